#include "documents/rulesossec.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/clock.h"
#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "documents/paths.h"

namespace documents::rulesossec {

namespace {

// Elements the dialect writes as self-closing tags; the model holds them as the text SELFCLOSED.
constexpr std::string_view kSelfClosed[] = {
    "check_diff",         "same_id",           "same_source_ip",     "same_source_port",
    "same_dst_port",      "same_location",     "expect",             "if_fts",
    "different_id",       "same_srcip",        "different_srcip",    "same_dstip",
    "different_dstip",    "same_srcport",      "different_srcport",  "same_dstport",
    "different_dstport",  "different_location", "same_srcuser",      "different_srcuser",
    "same_user",          "different_user",    "same_field",         "different_field",
    "same_protocol",      "different_protocol", "same_action",       "different_action",
    "same_data",          "different_data",    "same_extra_data",    "different_extra_data",
    "same_status",        "different_status",  "same_system_name",   "different_system_name",
    "same_url",           "different_url",     "same_srcgeoip",      "different_srcgeoip",
    "same_dstgeoip",      "different_dstgeoip"};
// Elements written only to be left out when they hold nothing.
constexpr std::string_view kDropWhenEmpty[] = {"list", "info", "email_alerts", "if_fts", "mitre"};
constexpr std::string_view kSelfClosedText = "SELFCLOSED";
// Starts every line the writer begins, so that line breaks inside values are told apart.
constexpr char kLineMark = '\x01';
constexpr std::size_t kMaxLine = 65535;

// The pieces between the separators, empty ones kept; an empty text is one empty piece.
std::vector<std::string_view> SplitKeep(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// The rule's group names as written: joined by commas, with one comma after the last name.
std::string GroupText(const RulesXML_RuleGroup& group) {
  std::string text;
  for (std::size_t i = 0; i < group.Names.size(); ++i) {
    if (i) text += ',';
    text += group.Names[i];
  }
  if (!text.empty() && !text.ends_with(',')) text += ',';
  return text;
}

bool IsSelfClosedName(std::string_view name) {
  return std::find(std::begin(kSelfClosed), std::end(kSelfClosed), name) != std::end(kSelfClosed);
}

// The text the reader parses: NUL bytes out, the root wrapper around, and the table's
// self-closing tags as elements holding SELFCLOSED.
std::string PrepareText(std::string_view input) {
  std::string without_nul;
  std::string_view raw = input;
  if (input.find('\0') != std::string_view::npos) {
    without_nul.assign(input);
    std::erase(without_nul, '\0');
    raw = without_nul;
  }
  std::string out;
  out.reserve(raw.size() + raw.size() / 8 + 32);
  out += "<root>\n";
  std::size_t copied = 0;
  std::size_t at = 0;
  while ((at = raw.find("/>", at)) != std::string_view::npos) {
    const std::size_t lt = raw.rfind('<', at);
    if (lt != std::string_view::npos && lt >= copied) {
      std::string_view name = raw.substr(lt + 1, at - lt - 1);
      if (name.ends_with(' ')) name.remove_suffix(1);
      if (IsSelfClosedName(name)) {
        out.append(raw.substr(copied, lt - copied));
        out += '<';
        out += name;
        out += '>';
        out += kSelfClosedText;
        out += "</";
        out += name;
        out += '>';
        copied = at + 2;
      }
    }
    at += 2;
  }
  out.append(raw.substr(copied));
  out += "</root>\n";
  return out;
}

void LogParseError(const std::string& path, const std::string& message) {
  if (!core::MakeDirsNoFollow(core::Dir(paths::kDaemonLog), 0755)) return;
  const int fd = ::open(paths::kDaemonLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line =
      fmt::format("[{}] rules_parse_error path={} error={}\n",
                  core::FormatTime(core::Now(), core::TimeLayout::kDashDateTime), path, message);
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// The "*.xml" regular files of a directory in byte order of their names.
core::Result<std::vector<std::string>> ListRuleFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return core::Fail("open {}: {}", dir, core::ErrnoText(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.ends_with(".xml")) continue;
    struct stat st {};
    if (::stat(core::Join({dir, name}).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// --- The dialect check over every value of a file ---

// What a value holds of the bytes the checks look at, gathered in one pass.
enum : unsigned char { kHasMark = 1, kHasLt = 2, kHasNul = 4, kHasQuoteOrBreak = 8 };
constexpr auto kByteClass = [] {
  std::array<unsigned char, 256> t{};
  t[static_cast<unsigned char>(kLineMark)] = kHasMark;
  t['<'] = kHasLt;
  t[0] = kHasNul;
  for (unsigned char c : {'"', '\r', '\n'}) t[c] = kHasQuoteOrBreak;
  return t;
}();

// Most values hold none of them: the walk stops looking closely at the first one that does.
unsigned ClassesOf(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && kByteClass[static_cast<unsigned char>(value[i])] == 0) ++i;
  unsigned seen = 0;
  for (; i < value.size(); ++i) seen |= kByteClass[static_cast<unsigned char>(value[i])];
  return seen;
}

// Values are checked in the writer's order; the first refusal is kept and ends the walk.
struct Checker {
  const std::string& file;
  std::string_view kind;  // "rule", "group", "var"
  std::string_view name;  // the rule's id, the group's or the variable's name
  std::optional<core::Error> error;

  // The refusals and the closer checks are rare: kept out of line, so that the walk over a
  // rule's many empty members stays a few instructions each.
  [[gnu::noinline]] bool Refuse(const core::Error& why) {
    error = core::Error(fmt::format("{}: {} {}: {}", file, kind, name, why.text()));
    return false;
  }
  [[gnu::noinline]] bool NotAllowed(std::string_view element, std::string_view field) {
    return Refuse(core::Error(fmt::format("value not allowed in <{}>.{}", element, field)));
  }
  bool Attribute(std::string_view element, std::string_view field, std::string_view value) {
    const unsigned seen = ClassesOf(value);
    return seen == 0 || AttributeHolding(element, field, value, seen);
  }
  [[gnu::noinline]] bool AttributeHolding(std::string_view element, std::string_view field,
                                          std::string_view value, unsigned seen) {
    // The writer's line mark inside a value would cut it into lines of their own; XML cannot
    // hold the byte anyway.
    if (seen & kHasMark) return NotAllowed(element, field);
    auto s = core::xml::CheckDialectAttribute(element, field, value);
    return s || Refuse(s.error());
  }
  // Character data; one that holds markup (a CDATA section, say) is inner XML, which must read
  // back as exactly these bytes. Without markup the two checks are the same, and the text one is
  // cheaper.
  bool Text(std::string_view element, std::string_view field, std::string_view value) {
    const unsigned seen = ClassesOf(value);
    return (seen & (kHasMark | kHasLt | kHasNul)) == 0 || TextHolding(element, field, value, seen);
  }
  [[gnu::noinline]] bool TextHolding(std::string_view element, std::string_view field,
                                     std::string_view value, unsigned seen) {
    if (seen & kHasMark) return NotAllowed(element, field);
    auto s = (seen & kHasLt) ? core::xml::CheckDialectInner(element, field, value)
                             : core::xml::CheckDialectText(element, field, value);
    return s || Refuse(s.error());
  }
  bool Text(std::string_view name, std::string_view value) { return Text("rule", name, value); }

  bool Member(std::string_view name, const std::string& v) { return Text(name, v); }
  bool Member(std::string_view name, const std::vector<std::string>& v) {
    for (const auto& s : v)
      if (!Text(name, s)) return false;
    return true;
  }
  bool Member(std::string_view name, const std::vector<RulesXML_RuleMatch>& v) {
    for (const auto& m : v)
      if (!Text(name, m.Value)) return false;
    return true;
  }
  bool Member(std::string_view name, const std::vector<RulesXML_RuleRegex>& v) {
    for (const auto& m : v)
      if (!Text(name, m.Value)) return false;
    return true;
  }
  bool Member(std::string_view name, const std::vector<RulesXML_Field>& v) {
    for (const auto& f : v) {
      if (!Attribute(name, "name", f.Name) || !Attribute(name, "lookup", f.Lookup) ||
          !Attribute(name, "check_value", f.CheckValue) || !Text(name, "value", f.Value))
        return false;
    }
    return true;
  }
  bool Member(std::string_view name, const RulesXML_List& l) {
    return Attribute(name, "field", l.Field) && Attribute(name, "lookup", l.Lookup) &&
           Attribute(name, "check_value", l.CheckValue) && Text(name, "value", l.Value);
  }
  bool Member(std::string_view name, const RulesXML_Info& i) {
    return Attribute(name, "type", i.Type) && Text(name, "value", i.Value);
  }
  bool Member(std::string_view name, const RulesXML_RuleMitre& m) {
    for (const auto& id : m.Id)
      if (!Text(name, "id", id)) return false;
    return true;
  }
  bool Member(std::string_view name, const RulesXML_RuleGroup& g) { return Text(name, GroupText(g)); }

  template <class F>
  bool Field(const RulesXML_Rule& rule, const F& f) {
    const auto& value = rule.*(f.member);
    using M = std::remove_cvref_t<decltype(value)>;
    if constexpr (F::role == core::xml::detail::Role::kAttr) {
      if constexpr (std::is_same_v<M, std::string>) return Attribute("rule", f.name, value);
      return true;
    } else {
      return Member(f.name, value);
    }
  }
};

// A rule has some eighty members, most of them empty: its description is walked at compile time
// here, straight into the writer, with the layout PutFields gives it. With a checker, each
// member is checked as it is written; a refusal ends the walk.
template <class F>
bool PutMember(core::xml::Writer& w, const RulesXML_Rule& rule, const F& f, Checker* check) {
  const auto& value = rule.*(f.member);
  using M = std::remove_cvref_t<decltype(value)>;
  if constexpr (std::is_same_v<M, RulesXML_RuleGroup>) {
    // The joined text is made once, for the check and the writer.
    const std::string text = GroupText(value);
    if (check && !check->Text(f.name, text)) return false;
    w.Open(f.name);
    w.Text(text);
    w.Close();
    return true;
  }
  if (check && !check->Field(rule, f)) return false;
  if constexpr (F::role == core::xml::detail::Role::kAttr) {
    if constexpr (std::is_same_v<M, std::string>) {
      if (!value.empty()) w.Attribute(f.name, value);
    } else {
      if (value != 0) w.Attribute(f.name, std::to_string(value));
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (value.empty()) return true;
    w.Open(f.name);
    w.Text(value);
    w.Close();
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    for (const std::string& text : value) {
      w.Open(f.name);
      w.Text(text);
      w.Close();
    }
  } else if constexpr (std::is_same_v<M, std::vector<RulesXML_RuleMatch>> ||
                       std::is_same_v<M, std::vector<RulesXML_RuleRegex>>) {
    for (const auto& inner : value) {
      w.Open(f.name);
      w.Raw(inner.Value);
      w.Close();
    }
  } else if constexpr (!std::is_same_v<M, RulesXML_RuleGroup>) {
    (void)core::xml::Put(w, f.name, value);
  }
  return true;
}

bool PutRule(core::xml::Writer& w, const RulesXML_Rule& rule, Checker* check) {
  w.Open("rule");
  const bool ok = std::apply([&](const auto&... f) { return (PutMember(w, rule, f, check) && ...); },
                             core::xml::Fields<RulesXML_Rule>::list);
  w.Close();
  return ok;
}

// The document as the writer lays it out, every value checked on the way.
core::Status PutChecked(core::xml::Writer& w, const std::string& file, const RulesXML& data) {
  w.Open("root");
  for (const auto& var : data.Var) {
    Checker c{file, "var", var.Name, std::nullopt};
    if (!c.Attribute("var", "name", var.Name) || !c.Text("var", "value", var.Value))
      return std::unexpected(*c.error);
    if (auto s = core::xml::Put(w, "var", var); !s) return s;
  }
  for (const auto& group : data.Group) {
    Checker g{file, "group", group.Name, std::nullopt};
    if (!g.Attribute("group", "name", group.Name)) return std::unexpected(*g.error);
    w.Open("group");
    w.Attribute("name", group.Name);
    for (const auto& rule : group.Rule) {
      Checker c{file, "rule", rule->Id, std::nullopt};
      if (!PutRule(w, *rule, &c)) return std::unexpected(*c.error);
    }
    w.Close();
  }
  w.Close();
  return w.status();
}

// The element that ends the line, when it is one of the table's holding SELFCLOSED (it becomes
// the self-closing tag) or one of the drop list holding nothing (it goes); the caller then joins
// the next line to what is kept.
struct EndRewrite {
  std::size_t keep = 0;         // bytes of the line before the element
  std::string_view self_close;  // the name for "<name/>", empty when the element just goes
};

std::optional<EndRewrite> RewriteOfEnd(std::string_view l) {
  if (!l.ends_with('>')) return std::nullopt;
  const std::size_t close = l.rfind("</");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view name = l.substr(close + 2, l.size() - close - 3);
  const std::string_view before = l.substr(0, close);
  // The start tag directly in front, possibly followed by the text SELFCLOSED.
  const auto ends_with_open = [&](std::string_view text) {
    return text.size() >= name.size() + 2 && text.ends_with('>') &&
           text.substr(text.size() - name.size() - 1, name.size()) == name &&
           text[text.size() - name.size() - 2] == '<';
  };
  if (before.ends_with(kSelfClosedText) && IsSelfClosedName(name) &&
      ends_with_open(before.substr(0, before.size() - kSelfClosedText.size())))
    return EndRewrite{close - kSelfClosedText.size() - name.size() - 2, name};
  if (before.ends_with('>') && ends_with_open(before) &&
      std::find(std::begin(kDropWhenEmpty), std::end(kDropWhenEmpty), name) != std::end(kDropWhenEmpty))
    return EndRewrite{close - name.size() - 2, {}};
  return std::nullopt;
}

// The longest run without a line feed, as a line reader would meet it.
std::size_t LongestRun(std::string_view line) {
  std::size_t longest = 0;
  while (true) {
    const std::size_t nl = line.find('\n');
    longest = std::max(longest, nl == std::string_view::npos ? line.size() : nl);
    if (nl == std::string_view::npos) return longest;
    line.remove_prefix(nl + 1);
  }
}

// The written text normalised, on the lines the writer began: the root wrapper out, self-closing
// tags back, empty elements of the drop list out, two blanks off every line, empty groups out.
core::Result<std::string> PostProcess(const std::string& file, std::string_view written) {
  std::vector<std::string_view> lines;
  const std::string mark = std::string("\n") + kLineMark;
  for (std::size_t begin = 0;;) {
    const std::size_t end = written.find(mark, begin);
    lines.push_back(written.substr(begin, end - begin));
    if (end == std::string_view::npos) break;
    begin = end + mark.size();
  }
  if (!lines.empty() && !lines.front().empty() && lines.front().front() == kLineMark)
    lines.front().remove_prefix(1);
  // The root element: alone on one line when the file holds nothing.
  if (lines.size() < 2) return std::string();
  std::string out;
  out.reserve(written.size());
  std::string joined;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A line whose last element is rewritten is copied, to join the next line to it.
    if (i + 2 < lines.size()) {
      if (auto rewrite = RewriteOfEnd(line)) {
        joined.assign(line);
        do {
          joined.resize(rewrite->keep);
          if (!rewrite->self_close.empty()) {
            joined += '<';
            joined += rewrite->self_close;
            joined += "/>";
          }
          joined.append(lines[++i]);
        } while (i + 2 < lines.size() && (rewrite = RewriteOfEnd(joined)));
        line = joined;
      }
    }
    if (line.size() > kMaxLine && LongestRun(line) > kMaxLine)
      return core::Fail("{}: line longer than {} bytes", file, kMaxLine);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 2) continue;
    std::string_view kept = line.substr(2);
    const std::size_t open = kept.find("<group");
    const std::size_t close = open == std::string_view::npos ? open : kept.rfind("></group>");
    if (close != std::string_view::npos && close >= open + 6) {
      out.append(kept.substr(0, open));
      out.append(kept.substr(close + 9));
    } else {
      out.append(kept);
    }
    out += '\n';
  }
  return out;
}

bool IsBlank(std::string_view text) { return core::TrimSpace(text).empty(); }

enum class Outcome { kNothing, kWritten, kRemoved };

core::Error SlashInName(std::string_view name) {
  return core::Error(fmt::format("rule file name {} holds a slash", core::Quote(name)));
}

core::Result<Outcome> WriteOrRemove(RuleFile& file, const std::string& dir) {
  if (file.FileName.find('/') != std::string::npos) return std::unexpected(SlashInName(file.FileName));
  auto text = file.Marshal();
  if (!text) return std::unexpected(text.error());
  const std::string path = core::Join({dir, file.FileName});
  if (IsBlank(*text)) return ::unlink(path.c_str()) == 0 ? Outcome::kRemoved : Outcome::kNothing;
  if (auto s = WriteDocument(path, *text, 0644); !s) return std::unexpected(s.error());
  return Outcome::kWritten;
}

}  // namespace

core::Result<std::string> RuleFile::Marshal() {
  for (auto& group : Data.Group) {
    if (std::any_of(group.Rule.begin(), group.Rule.end(), [](const auto& r) { return r->IsDisabled; }))
      std::erase_if(group.Rule, [](const auto& r) { return r->IsDisabled; });
  }
  core::xml::Writer w({.prefix = std::string(1, kLineMark), .indent = "  ", .raw = true});
  if (auto s = PutChecked(w, FileName, Data); !s) return std::unexpected(s.error());
  auto written = w.Finish();
  if (!written) return written;
  return PostProcess(FileName, *written);
}

core::Status RuleFile::Write(const std::string& dir) {
  auto outcome = WriteOrRemove(*this, dir);
  if (!outcome) return std::unexpected(outcome.error());
  return {};
}

WithError<RuleFile> NewRuleFile(const std::string& dir, const std::string& name) {
  WithError<RuleFile> out;
  out.Value.FileName = name;
  if (name.find('/') != std::string::npos) {
    out.Err = SlashInName(name);
    return out;
  }
  const std::string path = core::Join({dir, name});
  auto raw = core::ReadFile(path);
  if (!raw) {
    out.Err = raw.error();
    return out;
  }
  const std::string text = PrepareText(*raw);
  if (auto s = core::xml::Decode(text, "root", out.Value.Data, {.raw = true}); !s) {
    out.Value.Data = {};
    LogParseError(path, s.error().text());
    out.Err = core::Wrap(s.error(), path);
  }
  return out;
}

core::Status Rules::AddPath(const std::string& dir, const std::string& name) {
  auto file = NewRuleFile(dir, name);
  if (file.Err) return std::unexpected(*file.Err);
  Files.push_back(std::make_shared<RuleFile>(std::move(file.Value)));
  return {};
}

core::Result<bool> Rules::WriteChanged(const std::string& dir) {
  bool any = false;
  for (const auto& file : Files) {
    if (file->FileName.find('/') != std::string::npos) return std::unexpected(SlashInName(file->FileName));
    const std::string path = core::Join({dir, file->FileName});
    const bool exists = !IsMissing(path);
    if (file->IsEmpty) {
      if (exists && ::unlink(path.c_str()) == 0) any = true;
      continue;
    }
    if (!file->Changed && exists) continue;
    auto outcome = WriteOrRemove(*file, dir);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome != Outcome::kNothing) any = true;
  }
  return any;
}

WithError<Rules> NewRules(const std::string& dir) {
  WithError<Rules> out;
  auto names = ListRuleFiles(dir);
  if (!names) {
    out.Err = names.error();
    return out;
  }
  for (const std::string& name : *names) {
    if (auto s = out.Value.AddPath(dir, name); !s) {
      out.Err = s.error();
      return out;
    }
  }
  return out;
}

namespace {

// One file's rules into the maps, in group and rule order.
void MapFile(RulesMapped& m, const RuleFile& file) {
  const auto depends = [&m](std::string_view parent, const std::string& id) {
    auto it = m.DepParent.find(parent);
    if (it == m.DepParent.end()) it = m.DepParent.emplace(std::string(parent), std::set<std::string>{}).first;
    it->second.insert(id);
  };
  for (const auto& group : file.Data.Group) {
    for (const auto& rule : group.Rule) {
      // Ids mostly ascend through a rule set: then the new entry goes last without a search.
      if (m.Mapped.empty() || m.Mapped.rbegin()->first < rule->Id)
        m.Mapped.emplace_hint(m.Mapped.end(), rule->Id, rule);
      else
        m.Mapped.insert_or_assign(rule->Id, rule);
      if (!rule->IfSID.empty()) {
        // Blanks separate ids as commas do.
        std::string_view sids = rule->IfSID;
        while (true) {
          const std::size_t at = sids.find_first_of(", ");
          depends(sids.substr(0, at), rule->Id);
          if (at == std::string_view::npos) break;
          sids.remove_prefix(at + 1);
        }
      } else if (!rule->IfMatchedSID.empty()) {
        depends(rule->IfMatchedSID, rule->Id);
      } else if (!m.DepParent.contains(rule->Id)) {
        m.DepParent.emplace(rule->Id, std::set<std::string>{});
      }
    }
  }
}

}  // namespace

void RulesMapped::BuildMap() {
  Mapped.clear();
  DepParent.clear();
  for (const auto& file : Rules.Files) MapFile(*this, *file);
}

void RulesMapped::MergeExtra(const std::string& dir) {
  auto names = ListRuleFiles(dir);
  if (!names) return;
  std::set<std::string, std::less<>> loaded;
  for (const auto& file : Rules.Files) loaded.insert(file->FileName);
  for (const std::string& name : *names) {
    if (loaded.contains(name)) continue;
    (void)Rules.AddPath(dir, name);
  }
}

std::vector<std::string> RulesMapped::RuleIdsByPaths(const std::vector<std::string>& names) const {
  std::vector<std::string> out;
  for (const auto& file : Rules.Files) {
    if (std::find(names.begin(), names.end(), file->FileName) == names.end()) continue;
    for (const auto& group : file->Data.Group)
      for (const auto& rule : group.Rule) out.push_back(rule->Id);
  }
  return out;
}

WithError<RulesMapped> NewRulesMapped(const std::string& dir) {
  // NewRules and BuildMap in one walk: each file is mapped right after it is read, while its
  // records are still in the cache.
  WithError<RulesMapped> out;
  auto names = ListRuleFiles(dir);
  if (!names) {
    out.Err = names.error();
    return out;
  }
  for (const std::string& name : *names) {
    if (auto s = out.Value.Rules.AddPath(dir, name); !s) {
      out.Value = RulesMapped{};
      out.Err = s.error();
      return out;
    }
    MapFile(out.Value, *out.Value.Rules.Files.back());
  }
  return out;
}

}  // namespace documents::rulesossec

core::Status core::xml::Codec<documents::rulesossec::RulesXML_RuleGroup>::Read(
    const Node& element, documents::rulesossec::RulesXML_RuleGroup& v) {
  v.Names.clear();
  const std::string text = element.Text();
  for (std::string_view piece : documents::rulesossec::SplitKeep(text, ',')) v.Names.emplace_back(piece);
  return {};
}

core::Status core::xml::Codec<documents::rulesossec::RulesXML_RuleGroup>::Write(
    Writer& w, std::string_view name, const documents::rulesossec::RulesXML_RuleGroup& v) {
  w.Open(name);
  w.Text(documents::rulesossec::GroupText(v));
  w.Close();
  return w.status();
}

core::Status core::xml::Codec<std::shared_ptr<documents::rulesossec::RulesXML_Rule>>::Read(
    const Node& element, std::shared_ptr<documents::rulesossec::RulesXML_Rule>& v) {
  v = std::make_shared<documents::rulesossec::RulesXML_Rule>();
  return BindFields(element, *v);
}

core::Status core::xml::Codec<std::shared_ptr<documents::rulesossec::RulesXML_Rule>>::Write(
    Writer& w, std::string_view name, const std::shared_ptr<documents::rulesossec::RulesXML_Rule>& v) {
  if (name != "rule") return PutFields(w, name, *v);
  documents::rulesossec::PutRule(w, *v, nullptr);
  return w.status();
}
