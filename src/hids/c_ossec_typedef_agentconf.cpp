/*
 * Reads, merges and writes agent.conf files made of several agent_config blocks while keeping the
 * text around them. Loading records for each block its source bytes, a snapshot of its values and
 * its place in the file. Rendering patches such blocks in place when the file still holds the same
 * bytes, and lays out other blocks anew. The merge functions change the block list in memory only;
 * nothing reaches the disk until one of the two write methods runs.
 */
#include "hids/c_ossec_typedef_agentconf.h"

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"
#include "core/wu_file.h"
#include "hids/c_ossec_group_files.h"

namespace c_ossec_typedef {

namespace xp = core::xml_patch;

namespace {

constexpr std::string_view kBlock = "agent_config";
constexpr std::string_view kOpen = "<agent_config";
constexpr std::string_view kClose = "</agent_config>";

// Lines of a rendered block the writer's layout leaves out.
constexpr std::string_view kDropped[] = {
    "<TAgentConfigs>",       "</TAgentConfigs>",          "<active-response></active-response>",
    "<client_buffer></client_buffer>", "<labels></labels>", "<rootcheck></rootcheck>",
    "<syscheck></syscheck>", "<policies></policies>",     "<socket></socket>",
    "<logging></logging>"};

// The next `what` at or after `from` outside comments; npos when none.
std::size_t FindOutsideComments(std::string_view text, std::string_view what, std::size_t from) {
  // Each pass either returns or jumps past one comment. In "<!-- <agent_config> --><agent_config>"
  // the first hit at 5 lies behind the comment at 0, so the search resumes at 23 and finds the
  // real tag there.
  for (;;) {
    std::size_t hit = text.find(what, from);
    std::size_t comment = text.find("<!--", from);
    if (hit == std::string_view::npos) return hit;
    if (comment == std::string_view::npos || hit < comment) return hit;
    std::size_t end = text.find("-->", comment + 4);
    // An unclosed comment hides the rest of the text, so nothing after it counts as a hit.
    if (end == std::string_view::npos) return std::string_view::npos;
    from = end + 3;
  }
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Name and profile must match exactly; only the OS ignores case, so "Linux" and "linux" are the
// same identity.
bool SameIdentity(const TAgentConfig& a, const TAgentConfig& b) {
  return a.Name == b.Name && a.Profile == b.Profile && Lower(a.OS) == Lower(b.OS);
}

// One block rendered anew in the writer's layout: four blanks before the block, eight before its
// members, dropped lines left out, '\n' between lines and none at the end.
core::Result<std::string> RenderBlock(const TAgentConfig& block) {
  xp::Options options = AgentConfigPatchOptions(block);
  auto text = xp::RenderWhole(kBlock, block, options, "    ", "\n");
  if (!text) return text;
  std::string out;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto line = core::Cut(rest, "\n");
    rest = line.after;
    if (line.before.empty() && !line.found) break;
    // The break goes before each line but the first, which is why the result has none at its end.
    if (!out.empty()) out += '\n';
    out += "    ";
    out += line.before;
  }
  return out;
}

// A block read from the file, with its members' changes patched in.
core::Result<std::string> PatchBlock(const TAgentConfig& block) {
  const TAgentConfigOrigin& o = block.Origin;
  xp::Patch patch(*o.source, AgentConfigPatchOptions(block));
  xp::Occurrences occ{&o.source->roots().front()};
  // Differences are taken between the snapshot from load time and the block as it stands now.
  if (auto s = xp::PatchFields(patch, occ, "", *o.read, block); !s) return std::unexpected(s.error());
  return patch.Apply();
}

}  // namespace

// Spans are half-open and cover both tags: a text that is just <agent_config
// os="x"></agent_config> gives {0, 36}. Blocks come in file order and do not overlap, which the
// gap arithmetic in Render relies on.
std::vector<xp::Span> FindAgentConfigBlocks(std::string_view text) {
  std::vector<xp::Span> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t start = FindOutsideComments(text, kOpen, from);
    if (start == std::string_view::npos) return out;
    std::size_t after = start + kOpen.size();
    // "<agent_configs" or the like is another element.
    if (after < text.size() && !(std::isspace(static_cast<unsigned char>(text[after])) || text[after] == '>' ||
                                 text[after] == '/')) {
      from = after;
      continue;
    }
    std::size_t end = FindOutsideComments(text, kClose, after);
    // A block without a closing tag ends the scan; the blocks found before it are still returned.
    if (end == std::string_view::npos) return out;
    out.push_back({start, end + kClose.size()});
    from = end + kClose.size();
  }
}

xp::Options AgentConfigPatchOptions(const TAgentConfig& block) {
  xp::Options o;
  std::string who = fmt::format("agent_config (name={} profile={} os={})", core::Quote(block.Name),
                                core::Quote(block.Profile), core::Quote(block.OS));
  // The identity text is captured by value, because the returned options may be used after the
  // block has changed or gone.
  o.check = [who](std::string_view path, std::string_view attribute, std::string_view value,
                  xp::ValueKind kind) -> core::Status {
    auto dot = path.find('.');
    // Splits at the first dot only: "syscheck.directories" gives section "syscheck" and field
    // "directories". An attribute is added to the field, as in "directories.realtime"; with an
    // empty path the section is agent_config and the field is the attribute itself.
    std::string_view section = path.empty() ? kBlock : path.substr(0, dot);
    std::string field(dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1));
    if (!attribute.empty()) field = field.empty() ? std::string(attribute) : fmt::format("{}.{}", field, attribute);
    core::Status s = kind == xp::ValueKind::kText ? core::xml::CheckDialectText(section, field, value)
                                                  : core::xml::CheckDialectAttribute(section, field, value);
    if (s) return s;
    return core::Fail("value not allowed in agent.conf: {}: {}.{}", who, section, field);
  };
  o.drop_line = [](std::string_view line) {
    // The whole line must match, so an element with an attribute or any content is kept.
    return std::find(std::begin(kDropped), std::end(kDropped), line) != std::end(kDropped);
  };
  return o;
}

core::Status TAgentConfigs::FromFile(const std::string& path) {
  auto bytes = wu_file::FileReadBytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto file = std::make_shared<TAgentConfigFile>();
  file->path = path;
  file->bytes = std::move(*bytes);
  file->blocks = FindAgentConfigBlocks(file->bytes);
  // Blocks gather in a local list, so a failure part way through leaves AgentConfig as it was.
  std::vector<TAgentConfig> blocks;
  blocks.reserve(file->blocks.size());
  for (std::size_t i = 0; i < file->blocks.size(); ++i) {
    const xp::Span& span = file->blocks[i];
    auto source = xp::Source::Locate(file->bytes.substr(span.begin, span.size()));
    if (!source) return std::unexpected(source.error());
    TAgentConfig block;
    core::xml::ReadOptions raw;
    raw.raw = true;
    if (auto s = core::xml::Decode(source->bytes(), kBlock, block, raw); !s) return s;
    // The snapshot is taken while Origin is still empty, so it holds values only and no link back
    // to the file or source.
    block.Origin.read = std::make_shared<const TAgentConfig>(block);
    block.Origin.source = std::make_shared<const xp::Source>(std::move(*source));
    block.Origin.index = i;
    blocks.push_back(std::move(block));
  }
  std::shared_ptr<const TAgentConfigFile> shared = file;
  // All blocks share one file object; Render recognises blocks of the same load by comparing this
  // pointer.
  for (TAgentConfig& b : blocks) b.Origin.file = shared;
  AgentConfig = std::move(blocks);
  return {};
}

core::Result<std::string> TAgentConfigs::Render(const std::string& path, std::string_view present) const {
  // The blocks that were read from this file's present bytes keep their place in them.
  std::shared_ptr<const TAgentConfigFile> file;
  // Both path and bytes must match. If the file has changed since it was loaded, or the target is
  // another path, no file is chosen and each block is rendered anew.
  for (const TAgentConfig& b : AgentConfig) {
    if (b.Origin.file && b.Origin.file->path == path && b.Origin.file->bytes == present) {
      file = b.Origin.file;
      break;
    }
  }
  std::string out;
  std::vector<bool> emitted(file ? file->blocks.size() : 0, false);
  std::vector<bool> kept(emitted.size(), false);
  // Has to be complete before any output, because flush_dropped must know which blocks still
  // follow later in the list.
  for (const TAgentConfig& b : AgentConfig)
    if (file && b.Origin.file == file && b.Origin.source && b.Origin.read) kept[b.Origin.index] = true;
  std::size_t gaps_done = 0;  // gaps of file blocks before this index are out
  // The text between the previous block and block i. With blocks at [10, 50) and [60, 90), gap(0)
  // is bytes 0 to 10, gap(1) is 50 to 60, and the tail starts at 90.
  auto gap = [&](std::size_t i) {
    std::size_t begin = i == 0 ? 0 : file->blocks[i - 1].end;
    return std::string_view(file->bytes).substr(begin, file->blocks[i].begin - begin);
  };
  // Dropped blocks leave the text before them (their comments) in file order.
  auto flush_dropped = [&](std::size_t upto) {
    // Gaps of kept blocks are skipped here because they are written together with their block;
    // writing them here too would double them.
    for (; gaps_done < upto; ++gaps_done)
      if (!kept[gaps_done]) out += gap(gaps_done);
  };
  for (const TAgentConfig& b : AgentConfig) {
    // A copied block carries the same origin, so only its first occurrence is patched in place; a
    // second one is rendered as a new block.
    bool own = file && b.Origin.file == file && b.Origin.source && b.Origin.read && !emitted[b.Origin.index];
    if (own) {
      std::size_t i = b.Origin.index;
      flush_dropped(i);
      auto text = PatchBlock(b);
      if (!text) return text;
      out += gap(i);
      out += *text;
      emitted[i] = true;
      continue;
    }
    auto text = RenderBlock(b);
    if (!text) return text;
    if (text->empty()) continue;
    // Text taken from the file may end right after a closing tag, so a new block needs its own
    // line break.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += *text;
  }
  if (file) {
    // Covers blocks dropped after the last kept one, whose leading text has not been written yet.
    flush_dropped(file->blocks.size());
    std::size_t tail = file->blocks.empty() ? 0 : file->blocks.back().end;
    out += std::string_view(file->bytes).substr(tail);
  }
  return out;
}

// Returns the rendered text beside the status, also when the write is skipped because the file
// already holds it. An empty list or a blank result is an error, so it never empties an existing
// file.
std::pair<core::Status, std::string> TAgentConfigs::ToFile(const std::string& path, bool force) const {
  if (AgentConfig.empty()) return {core::Fail("nothing to write"), ""};
  std::string present;
  bool exists = wu_file::FileExists(path);
  if (exists) {
    auto bytes = wu_file::FileReadBytes(path);
    if (bytes) present = std::move(*bytes);
  }
  auto text = Render(path, present);
  if (!text) return {std::unexpected(text.error()), ""};
  if (core::TrimSpace(*text).empty()) return {core::Fail("nothing to write"), ""};
  if (!force && exists && *text == present) return {{}, *text};
  // The creation mask is applied by hand: a mask of 022 gives mode 0644.
  return {core::SafeWriteFile(path, *text, 0666 & ~core::CreationMask()), *text};
}

// Renders like ToFile but has no shortcut for unchanged text: it goes through the shared-file
// write, with owner and group, each time.
std::pair<core::Status, std::string> TAgentConfigs::ToSharedFile(const std::string& path, uid_t uid,
                                                                 gid_t gid) const {
  if (AgentConfig.empty()) return {core::Fail("nothing to write"), ""};
  std::string present;
  if (auto bytes = c_ossec::ReadSharedFile(path)) present = std::move(*bytes);
  auto text = Render(path, present);
  if (!text) return {std::unexpected(text.error()), ""};
  if (core::TrimSpace(*text).empty()) return {core::Fail("nothing to write"), ""};
  return {c_ossec::WriteSharedFile(path, *text, 0666 & ~core::CreationMask(), uid, gid), *text};
}

// Own blocks replace inherited ones of the same identity, pairing in order and keeping the
// inherited position. Inherited {A, A, B} with own {A1, C} gives {A1, A, B, C}.
void TAgentConfigs::MergeUp(const std::vector<TAgentConfig>& own) {
  std::vector<TAgentConfig> merged;
  merged.reserve(AgentConfig.size() + own.size());
  std::vector<bool> taken(own.size(), false);
  std::vector<bool> matches_inherited(own.size(), false);
  // Settled against the inherited list before it is replaced; only own blocks whose identity is
  // absent there are appended at the end.
  for (std::size_t j = 0; j < own.size(); ++j)
    for (const TAgentConfig& inh : AgentConfig)
      if (SameIdentity(inh, own[j])) {
        matches_inherited[j] = true;
        break;
      }
  for (const TAgentConfig& inh : AgentConfig) {
    // The next own block of this identity not yet paired.
    std::size_t pick = own.size();
    for (std::size_t j = 0; j < own.size(); ++j)
      if (!taken[j] && SameIdentity(inh, own[j])) {
        pick = j;
        break;
      }
    if (pick == own.size()) {
      merged.push_back(inh);
    } else {
      // Marks the own block as used, so a second inherited block of this identity cannot take it
      // again.
      taken[pick] = true;
      merged.push_back(own[pick]);
    }
  }
  for (std::size_t j = 0; j < own.size(); ++j)
    if (!matches_inherited[j]) merged.push_back(own[j]);
  AgentConfig = std::move(merged);
}

// Updates the first block whose OS matches without regard to case; its name and profile are not
// considered. Only the members listed are copied, so others, such as RuntimeTelemetry, keep the
// block's value. Without a match, a new block takes the section whole.
core::Status TAgentConfigs::SyscheckMerge(std::string_view os, const TConfigSyscheck& s) {
  std::string want = Lower(os);
  for (TAgentConfig& b : AgentConfig) {
    if (Lower(b.OS) != want) continue;
    TConfigSyscheck& t = b.Syscheck;
    t.Disabled = s.Disabled;
    t.AutoIgnore = s.AutoIgnore;
    t.AlertNewFiles = s.AlertNewFiles;
    t.Frequency = s.Frequency;
    t.ScanTime = s.ScanTime;
    t.ScanDay = s.ScanDay;
    t.ScanOnStart = s.ScanOnStart;
    t.SkipNfs = s.SkipNfs;
    t.WindowsRegistry = s.WindowsRegistry;
    t.Directories = s.Directories;
    t.RegistryIgnore = s.RegistryIgnore;
    t.Ignore = s.Ignore;
    return {};
  }
  TAgentConfig b;
  b.OS = std::string(os);
  b.Syscheck = s;
  AgentConfig.push_back(std::move(b));
  return {};
}

// Unlike SyscheckMerge, blanks around the OS are ignored in the match. An empty optional clears
// the telemetry of the matching block; a newly added block stores the OS as passed, blanks
// included.
core::Status TAgentConfigs::SyscheckMergeRuntimeTelemetry(
    std::string_view os, const std::optional<TConfigSyscheckRuntimeTelemetry>& telemetry) {
  std::string want = Lower(core::TrimSpace(os));
  for (TAgentConfig& b : AgentConfig) {
    if (Lower(core::TrimSpace(b.OS)) != want) continue;
    b.Syscheck.RuntimeTelemetry = telemetry;
    return {};
  }
  TAgentConfig b;
  b.OS = std::string(os);
  b.Syscheck.RuntimeTelemetry = telemetry;
  AgentConfig.push_back(std::move(b));
  return {};
}

core::Status VerifyTemplate(std::vector<TAgentConfig>& own, const std::string& template_path) {
  TAgentConfigs tmpl;
  if (auto s = tmpl.FromFile(template_path); !s) return s;
  // One shared non-empty profile or OS is enough, whatever the name: a template block for "linux"
  // counts as present if a named own block has OS "linux". Case matters here, unlike in
  // SameIdentity.
  auto matches = [](const TAgentConfig& t, const TAgentConfig& o) {
    if (t.Name.empty() && t.Profile.empty() && t.OS.empty() && o.Name.empty() && o.Profile.empty() && o.OS.empty())
      return true;
    if (!t.Profile.empty() && t.Profile == o.Profile) return true;
    if (!t.OS.empty() && t.OS == o.OS) return true;
    // Else a name-only block would be appended on every run.
    return t.Name == o.Name && t.Profile == o.Profile && t.OS == o.OS;
  };
  for (TAgentConfig& t : tmpl.AgentConfig) {
    // Searches own as it grows, so a later template block can also match one added earlier in this
    // loop.
    bool found = std::any_of(own.begin(), own.end(), [&](const TAgentConfig& o) { return matches(t, o); });
    if (found) continue;
    t.Origin = {};  // a template block is new to the group's file
    own.push_back(std::move(t));
  }
  return {};
}

}  // namespace c_ossec_typedef
