// HIDS rule files: loading a rule directory into the rule map against pugixml parsing the same
// files with the binder's flags and visiting every element (rules_read), and writing the files'
// normalised text against pugixml saving the same documents (rules_write). The directory is
// generated with a fixed seed: 100 files, 5,000 rules, shaped like real rule sets (several groups
// per file, comments, self-closing elements, multi-line patterns, CDATA, entities).
//
// Each side also reports its peak heap use during one pass per byte of rule files loaded.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pugixml.hpp>
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "documents/rulesossec.h"
#include "ratio.h"

// --- Heap accounting: live bytes and their peak, for the memory figures. ---
//
// Only a pass run for the figure is counted, so the timed loops allocate as they would without
// the accounting. Each pass frees what it allocated and nothing older, so the counts balance.

namespace {
// Compares the rule file reader and writer with pugixml on one generated directory, in time and in
// peak heap. The replaced global allocation functions and pugixml's own hooks lead to one pair of
// counting functions, which count only while PeakOf runs a pass. Read measures whole loads from
// disk on both sides. Write loads the documents and the rule map once, then measures only turning
// them into text. In both, the memory passes come first and the interleaved timing follows with
// counting off.
std::atomic<bool> counting{false};
// Signed, and meaningful only within one PeakOf pass, which starts it at zero; memory allocated
// earlier is not in it.
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};

// Counts the usable size of the block, not the requested one, because Uncounted can ask for the
// same figure again from the pointer alone. A zero request becomes one byte, since malloc(0) may
// return null and would look like a failure.
void* Counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    const std::int64_t now = live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = peak_bytes.load();
    // Raises the peak without a lock. A failed exchange reloads peak with the current value, so
    // the loop ends once this thread has stored its total or another has stored one at least as
    // high.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}
void Uncounted(void* p) {
  if (!p) return;
  // The size has to be read before the block is freed.
  if (counting.load(std::memory_order_relaxed)) live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

// Plain, array and sized forms all go through the same pair, so each block from malloc goes back
// to free and is subtracted as it was added. The sized forms can ignore their size argument.
void* operator new(std::size_t size) { return Counted(size); }
void* operator new[](std::size_t size) { return Counted(size); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { Uncounted(p); }

namespace {

const bool kGoals = (bench::Goal("rules_read", 3.0), bench::Goal("rules_write", 2.0), true);
// pugixml's own allocations count too, on both sides.
const bool kPugiCounted = (pugi::set_memory_management_functions(Counted, Uncounted), true);

constexpr int kFiles = 100;
constexpr int kRulesPerFile = 50;

struct Seeded {
  std::uint32_t seed = 20240601;
  std::uint32_t Next() { return seed = seed * 1103515245u + 12345u; }
  // Drops the low eight bits, which repeat after at most 256 draws; the lowest alternates between
  // 0 and 1. n must not be zero.
  std::uint32_t Below(std::uint32_t n) { return (Next() >> 8) % n; }
};

// Takes the generator by reference, so a file's content depends on the files made before it.
// Changing the number or order of draws here changes the rest of the set.
std::string GenerateFile(int file, Seeded& rnd) {
  std::ostringstream out;
  out << "<!-- Generated rule set " << file << ": local detections. -->\n";
  if (file % 4 == 0) out << "<var name=\"BAD_WORDS_" << file << "\">failure|error|attack|denied|fatal</var>\n\n";
  const int groups = 2 + static_cast<int>(rnd.Below(3));
  int rule = 0;
  for (int g = 0; g < groups; ++g) {
    out << "<group name=\"local,set" << file << ",part" << g << ",\">\n";
    // The last group takes what the division leaves over: 50 rules in 3 groups make 16, 16 and 18,
    // so a file always has kRulesPerFile rules.
    const int in_group = g + 1 == groups ? kRulesPerFile - rule : kRulesPerFile / groups;
    for (int i = 0; i < in_group; ++i, ++rule) {
      // Ids run on across files without gaps or repeats, from 200000 to 204999. OursRead relies on
      // this when it compares the map's size.
      const int id = 200000 + file * kRulesPerFile + rule;
      const std::uint32_t shape = rnd.Below(6);
      out << "  <rule id=\"" << id << "\" level=\"" << rnd.Below(15) << "\"";
      if (shape == 3) out << " frequency=\"6\" timeframe=\"120\"";
      out << ">\n";
      if (rule == 0) {
        out << "    <decoded_as>decoder" << file % 10 << "</decoded_as>\n";
      } else if (shape == 3) {
        out << "    <if_matched_sid>" << id - 1 << "</if_matched_sid>\n    <same_source_ip />\n";
      } else {
        // Picks a parent among the earlier rules of the same file. For rule 5 the draw is 0 to 4,
        // giving id - 1 down to id - 5, the file's first rule. Rule 0 has no earlier rule and
        // takes the branch above.
        out << "    <if_sid>" << id - 1 - rnd.Below(static_cast<std::uint32_t>(rule)) << "</if_sid>\n";
      }
      // Shapes 3 and 5 have no case of their own and get the program name.
      switch (shape) {
        case 0: out << "    <match>illegal user|invalid user " << rnd.Next() << "</match>\n"; break;
        case 1:
          out << "    <regex>^\\S+ \\S+ \\S+ \\[[^]]+\\] \"POST\n"
                 "      [^\"]* HTTP/1\\.\\d\" 20" << rnd.Below(10) << "</regex>\n";
          break;
        case 2: out << "    <match><![CDATA[<script>alert(" << rnd.Below(100) << ")]]></match>\n"; break;
        case 4: out << "    <match>&lt;iframe src=" << rnd.Below(1000) << "</match>\n    <check_diff/>\n"; break;
        default: out << "    <program_name>cron" << rnd.Below(5) << "</program_name>\n"; break;
      }
      if (shape == 5) out << "    <!-- kept for the audit trail -->\n    <options>no_email_alert</options>\n";
      out << "    <description>Rule " << id << ": suspicious activity &amp; more</description>\n";
      if (rnd.Below(3) == 0) out << "    <mitre>\n      <id>T" << 1000 + rnd.Below(600) << "</id>\n    </mitre>\n";
      out << "    <group>local_" << shape << ",pci_dss_10.2.4</group>\n";
      out << "  </rule>\n\n";
    }
    out << "</group>\n\n";
  }
  return out.str();
}

struct RuleSet {
  std::string dir;
  std::vector<std::string> names;
  std::int64_t bytes = 0;
};

// The directory is written on the first call, and later calls return the same set. mkdtemp fills
// in the template in place, so it must be a writable array.
const RuleSet& Set() {
  static const RuleSet set = [] {
    RuleSet s;
    char tmpl[] = "/tmp/rules_bench.XXXXXX";
    s.dir = mkdtemp(tmpl);
    Seeded rnd;
    for (int f = 0; f < kFiles; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "%04d-local_rules.xml", f);
      const std::string text = GenerateFile(f, rnd);
      // The temporary stream closes at the end of the statement, so the file is flushed before it
      // is read.
      std::ofstream(s.dir + "/" + name) << text;
      s.names.emplace_back(name);
      s.bytes += static_cast<std::int64_t>(text.size());
    }
    return s;
  }();
  return set;
}

// Returns the number of elements below the node, at all depths. Names, attribute values and text
// are handed to DoNotOptimize so that the walk is not optimised away.
int VisitElements(pugi::xml_node node) {
  int count = 0;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      ++count;
      benchmark::DoNotOptimize(c.name());
      for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
        benchmark::DoNotOptimize(a.value());
      count += VisitElements(c);
    } else {
      benchmark::DoNotOptimize(c.value());
    }
  }
  return count;
}

// Comments are dropped, while CDATA and blank text stay as nodes. Without parse_escapes entities
// stay as written: "&lt;iframe" is not turned into "<iframe", which the printing flags in Write
// depend on.
constexpr unsigned kBinderFlags = pugi::parse_cdata | pugi::parse_ws_pcdata;

// One pass of the baseline reader: each file read, wrapped in its root, parsed and walked.
std::vector<pugi::xml_document> PugiLoad(int* elements) {
  std::vector<pugi::xml_document> docs(Set().names.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    auto text = core::ReadFile(Set().dir + "/" + Set().names[i]);
    // A file holds several top-level elements; the wrapper gives each document a single first
    // child, which Write prints as the whole file.
    const std::string wrapped = "<root>\n" + *text + "</root>\n";
    // load_buffer parses its own copy, so the document outlives wrapped.
    docs[i].load_buffer(wrapped.data(), wrapped.size(), kBinderFlags, pugi::encoding_utf8);
    *elements += VisitElements(docs[i]);
  }
  return docs;
}

template <class F>
std::int64_t PeakOf(F&& pass) {
  // Both counters are reset before counting starts. The pass's returned string is freed within its
  // statement, while counting is still on.
  live_bytes = 0;
  peak_bytes = 0;
  counting = true;
  pass();
  counting = false;
  return peak_bytes.load();
}

// Peak heap of one pass of each side, per byte of rule files loaded.
void SetMemory(benchmark::State& state, std::int64_t baseline, std::int64_t ours) {
  const double bytes = static_cast<double>(Set().bytes);
  state.counters["baseline_peak_per_byte"] = static_cast<double>(baseline) / bytes;
  state.counters["ours_peak_per_byte"] = static_cast<double>(ours) / bytes;
}

// The documents are destroyed before the call returns, so freeing them is part of the measured
// pass.
std::string PugiRead() {
  int elements = 0;
  auto docs = PugiLoad(&elements);
  benchmark::DoNotOptimize(docs.data());
  return elements > 0 ? "" : "pugixml found no elements";
}

std::string OursRead() {
  auto mapped = documents::rulesossec::NewRulesMapped(Set().dir);
  if (mapped.Err) return mapped.Err->text();
  // A load that lost rules would look faster, so anything but 100 * 50 = 5,000 entries fails the
  // benchmark.
  if (mapped.Value.Mapped.size() != static_cast<std::size_t>(kFiles * kRulesPerFile))
    return "the rule set did not load whole";
  return "";
}

void Read(benchmark::State& state) {
  SetMemory(state, PeakOf(PugiRead), PeakOf(OursRead));
  bench::Interleave(state, PugiRead, OursRead);
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  // pugixml may deliver one document in several pieces, so each is appended.
  void write(const void* data, std::size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

void Write(benchmark::State& state) {
  int elements = 0;
  const auto docs = PugiLoad(&elements);
  auto mapped = documents::rulesossec::NewRulesMapped(Set().dir);
  if (mapped.Err) {
    state.SkipWithError(mapped.Err->text().c_str());
    return;
  }
  auto& files = mapped.Value.Rules.Files;
  const bench::Side baseline = [&] {
    std::size_t total = 0;
    for (const auto& doc : docs) {
      StringWriter w;
      // The text still holds its entities as read; escaping it again would write "&amp;lt;" for
      // "&lt;".
      doc.first_child().print(w, "  ", pugi::format_indent | pugi::format_no_escapes);
      total += w.out.size();
    }
    benchmark::DoNotOptimize(total);
    return std::string(total > 0 ? "" : "pugixml wrote nothing");
  };
  const bench::Side ours = [&] {
    std::size_t total = 0;
    for (auto& file : files) {
      auto text = file->Marshal();
      if (!text) return text.error().text();
      total += text->size();
    }
    benchmark::DoNotOptimize(total);
    return std::string(total > 0 ? "" : "nothing was written");
  };
  // The documents and the rule map already exist here, so the peaks hold only what writing
  // allocates.
  SetMemory(state, PeakOf(baseline), PeakOf(ours));
  bench::Interleave(state, baseline, ours);
}

BENCHMARK(Read)->Name("rules_read/interleaved")->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(Write)->Name("rules_write/interleaved")->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
