/*
 * Checks an installed nginx and, in fix mode, repairs its directories, nginx.conf and the
 * ModSecurity files it uses. The edits to nginx.conf are computed on text alone and returned as an
 * NginxEdit, which FinishEdit turns into a result row and, where allowed, a write. A shared
 * `changed` flag passes through the steps: it says whether there is something to revert or to
 * restart for. The syntax test has to come after the edits, because a failed test reverts the
 * run's recorded changes and clears the flag.
 */
#include "scan/hxscan_nginx.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/error.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/path.h"
#include "core/protocol.h"
#include "core/regex.h"
#include "core/text.h"
#include "sysinfo/sysinfo.h"

namespace hxscan {

namespace {

// EnsureContent compares files byte for byte, so altering either text makes installed copies count
// as stale. A changed length stops the build here.
static_assert(kNginxSwitchContent.size() == 81);
static_assert(kNginxRulesInclude.size() == 47);

// Compared with a trimmed line: indentation does not matter, but a second blank after "include"
// makes the line unequal.
constexpr std::string_view kIncludeTrimmed = "include /etc/nginx/conf.d/*.conf;";

// Only blanks may stand before load_module, so a commented line does not count. The directory is
// optional: "modules/ngx_http_modsecurity_module.so" and the bare file name both match.
constinit const core::ConstRegex kModuleLoad(
    R"re((?m)^[ \t]*load_module[ \t]+(?:[^\s;]*/)?ngx_http_modsecurity_module\.so[ \t]*;)re");
constinit const core::ConstRegex kInclude(R"re(^include[ \t]+([^\s;]+)[ \t]*;)re");

// One line of a text: its bytes without the line end, and the line end ("\n", "\r\n" or none).
struct Line {
  // Both views point into the split text, which must outlive them. Joining body and end of every
  // line gives the text back byte for byte.
  std::string_view body;
  std::string_view end;
};

// The text's lines; false when one is too long for the line edits.
bool SplitKeepingEnds(std::string_view text, std::vector<Line>& lines) {
  // For "a\r\nb" the result is "a" with "\r\n", then "b" with no end. The length check counts a
  // trailing "\r", and an empty text gives no lines and succeeds.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    if (stop - at >= core::kDefaultMaxLine) return false;
    std::size_t body_end = stop;
    if (lf != std::string_view::npos && stop > at && text[stop - 1] == '\r') --body_end;
    std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back({text.substr(at, body_end - at), text.substr(body_end, next - body_end)});
    at = next;
  }
  return true;
}

// An inserted line copies its neighbour's "\r\n"; a last line without an end gives "\n", so the
// new line is always terminated.
std::string_view EndOrLF(std::string_view end) { return end == "\r\n" ? end : "\n"; }

sysinfo::nginx::Nginx* NginxOf(protocol::Interaction& ctx) {
  return ctx.Sysinfo == nullptr ? nullptr : ctx.Sysinfo->Nginx.get();
}

TestResult Result(protocol::Interaction& ctx, std::string_view name, std::string_view category) {
  return NewTestResult(name, "c_nginx", category, "info", ctx.Modes.Fix);
}

// stat follows symbolic links, so a link to a directory passes and a dangling link does not.
bool IsDirectory(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

// Makes one level only: a missing parent, or a plain file already holding the name, is returned as
// an error.
core::Status MakeDirectory(const char* path) {
  if (::mkdir(path, 0755) != 0) return core::Fail("mkdir {}: {}", path, core::ErrnoText(errno));
  // The creation mask must not narrow it.
  if (::chmod(path, 0755) != 0) return core::Fail("chmod {}: {}", path, core::ErrnoText(errno));
  return {};
}

// The outcome of creating a missing directory: a new directory is a change nginx must see.
void Created(protocol::Interaction& ctx, TestResult& r, const core::Status& made,
             std::string_view op, bool& changed) {
  if (!made) {
    LogError(ctx, std::string(op) + ":error:", made.error());
    r.SetResult("fail", "not fixed", made.error().text());
    return;
  }
  r.SetResult("pass", "fixed", "");
  changed = true;
  QueueTasks(ctx, {{kTaskRestartNginx, ""}});
}

// A line edit of nginx.conf, written through the run's writer in fix mode.
void FinishEdit(protocol::Interaction& ctx, TestResult& r, const NginxEdit& edit,
                std::string_view op, bool& changed, bool queue_restart) {
  switch (edit.outcome) {
    case NginxEdit::Outcome::kPresent:
      r.SetResult("pass", "verified", "");
      break;
    // In these cases the text cannot be edited, so the row fails in every mode and nothing is
    // written.
    case NginxEdit::Outcome::kNoHttpBlock:
    case NginxEdit::Outcome::kEmpty:
    case NginxEdit::Outcome::kLineTooLong:
      r.SetResult("fail", "not fixed", NginxEditMessage(edit.outcome));
      break;
    case NginxEdit::Outcome::kEdited:
      if (!ctx.Modes.Fix) {
        r.SetResult("info", "not fixed", "");
        break;
      }
      if (auto written = WriteLogged(ctx, paths::kNginxConf, edit.text, op,
                                     std::string(op) + ":error:", changed);
          !written) {
        r.SetResult("fail", "not fixed", written.error().text());
        break;
      }
      r.SetResult("pass", "fixed", "");
      // Without `queue_restart` the restart is left to ScanNginx, which decides after the syntax
      // test whether `changed` still holds.
      if (queue_restart) QueueTasks(ctx, {{kTaskRestartNginx, ""}});
      break;
  }
  Print(ctx, r);
}

// A file that must hold exactly `wanted`: pass / verified when it does (an unreadable file does
// not), fail / not fixed outside fix mode, else written: pass / fixed, or fail / not fixed with
// the write error, which is then returned.
core::Status EnsureContent(protocol::Interaction& ctx, TestResult& r, const char* path,
                           std::string_view wanted, std::string_view op, bool& changed) {
  if (auto current = core::ReadFile(path); current && *current == wanted) {
    r.SetResult("pass", "verified", "");
    return {};
  }
  // The row fails but the returned status is success: nothing was attempted, so
  // testNginxVorlexConfig has no write error to revert for.
  if (!ctx.Modes.Fix) {
    r.SetResult("fail", "not fixed", "");
    return {};
  }
  auto written = WriteLogged(ctx, path, wanted, op, std::string(op) + ":error:", changed);
  if (written) {
    r.SetResult("pass", "fixed", "");
  } else {
    r.SetResult("fail", "not fixed", written.error().text());
  }
  return written;
}

// Whether nginx.conf, or a file its top-level includes name, loads the ModSecurity module.
bool ModuleLoaded(std::string_view conf) {
  if (NginxLoadsModSecurity(conf)) return true;
  // nginx accepts load_module only outside blocks, so top-level includes are enough. One level is
  // followed; includes inside the included files are not. A bad pattern or unreadable file is
  // passed over as not loading the module.
  for (const auto& pattern : NginxTopLevelIncludes(conf, core::Dir(paths::kNginxConf))) {
    auto files = core::Glob(pattern);
    if (!files) continue;
    for (const auto& file : *files) {
      auto text = core::ReadFile(file);
      if (text && NginxLoadsModSecurity(*text)) return true;
    }
  }
  return false;
}

}  // namespace

std::string_view NginxEditMessage(NginxEdit::Outcome outcome) {
  switch (outcome) {
    case NginxEdit::Outcome::kNoHttpBlock: return "no http block to insert into";
    case NginxEdit::Outcome::kEmpty: return "nginx.conf is empty";
    // The size in this text has to agree with core::kDefaultMaxLine, the limit SplitKeepingEnds
    // applies.
    case NginxEdit::Outcome::kLineTooLong: return "line longer than 64 KiB";
    case NginxEdit::Outcome::kPresent:
    case NginxEdit::Outcome::kEdited: break;
  }
  return "";
}

// Puts the conf.d include just before the brace closing the http block. It relies on layout: the
// block opens with a line that is exactly "http {" and closes with an unindented "}", so an
// indented "}" of a server block is passed over. "http{" is not recognised and ends as
// kNoHttpBlock.
NginxEdit InsertConfDInclude(std::string_view conf) {
  std::vector<Line> lines;
  if (!SplitKeepingEnds(conf, lines)) return {NginxEdit::Outcome::kLineTooLong, {}};
  std::string out;
  out.reserve(conf.size() + kNginxIncludeLine.size() + 2);
  bool in_block = false;
  bool inserted = false;
  for (const auto& line : lines) {
    if (in_block && line.body == "}") {
      // A later http block gets no second include.
      if (!inserted) {
        out.append(kNginxIncludeLine).append(EndOrLF(line.end));
        inserted = true;
      }
      in_block = false;
    } else if (in_block && core::TrimSpace(line.body) == kIncludeTrimmed) {
      // Drops the text built so far, even when an earlier block already received the line, so the
      // file stays untouched.
      return {NginxEdit::Outcome::kPresent, {}};
    } else if (!in_block && line.body == "http {") {
      in_block = true;
    }
    out.append(line.body).append(line.end);
  }
  // Also reached for an empty text and for a block whose closing brace is indented or absent.
  if (!inserted) return {NginxEdit::Outcome::kNoHttpBlock, {}};
  return {NginxEdit::Outcome::kEdited, std::move(out)};
}

// The line goes to the very top because nginx rejects load_module after the events or http block.
// It does not look for an existing load; the caller must ask ModuleLoaded first, since nginx also
// refuses a module loaded twice.
NginxEdit PrependModuleLoad(std::string_view conf) {
  if (conf.empty()) return {NginxEdit::Outcome::kEmpty, {}};
  std::vector<Line> lines;
  if (!SplitKeepingEnds(conf, lines)) return {NginxEdit::Outcome::kLineTooLong, {}};
  std::string out;
  out.reserve(conf.size() + kNginxModuleLine.size() + 2);
  out.append(kNginxModuleLine).append(EndOrLF(lines.front().end)).append(conf);
  return {NginxEdit::Outcome::kEdited, std::move(out)};
}

bool NginxLoadsModSecurity(std::string_view text) { return kModuleLoad->Match(text); }

std::vector<std::string> NginxTopLevelIncludes(std::string_view text, std::string_view conf_dir) {
  std::vector<std::string> patterns;
  int depth = 0;
  for (const auto& line : core::SplitLines(text, {std::size_t(-1), core::OverLong::kStop}).lines) {
    const int depth_at_start = depth;
    // Braces and "#" inside quotes are plain characters. The state starts afresh on each line, so
    // a quoted string running over a line end is not followed.
    char quote = 0;
    for (char c : line) {
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '#') {
        break;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        // A stray closing brace must not make the depth negative, or the top-level lines after it
        // would be skipped.
        if (depth > 0) --depth;
      }
    }
    // The depth before the line decides, so an include followed by an opening brace on the same
    // line still counts.
    if (depth_at_start != 0) continue;
    auto m = kInclude->FindSubmatch(core::TrimSpace(line));
    if (m.empty()) continue;
    std::string pattern(m[1]);
    if (!pattern.starts_with('/')) pattern = core::Join({conf_dir, pattern});
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

void testNginxIsRunning(protocol::Interaction& ctx) {
  auto r = Result(ctx, "Is running", "");
  const auto* nginx = NginxOf(ctx);
  if (nginx != nullptr && nginx->IsRunning()) {
    r.SetResult("pass", "verified", "");
  } else if (ctx.Modes.Fix) {
    QueueTasks(ctx, {{kTaskRestartNginx, ""}});
    // The restart is only queued at this point, so the row reports the schedule rather than a
    // running server.
    r.SetResult("info", "verified", "restart scheduled");
  } else {
    r.SetResult("info", "not fixed", "");
  }
  Print(ctx, r);
}

void testNginxConfigsDirectory(protocol::Interaction& ctx, bool& changed) {
  auto r = Result(ctx, "Configuration directory", "mod_security");
  if (IsDirectory(paths::kNginxConfD)) {
    r.SetResult("pass", "verified", "");
  } else if (!ctx.Modes.Fix) {
    r.SetResult("fail", "not fixed", "");
  } else {
    Created(ctx, r, MakeDirectory(paths::kNginxConfD), "testNginxConfigsDirectory", changed);
  }
  Print(ctx, r);
}

void testNginxRulesDirectory(protocol::Interaction& ctx, bool& changed) {
  auto r = Result(ctx, "Rules directory", "mod_security");
  if (IsDirectory(paths::kNginxRulesDir)) {
    // An existing directory has its mode reset on every fix run. That does not set `changed`, as
    // nginx has nothing new to load.
    if (ctx.Modes.Fix && ::chmod(paths::kNginxRulesDir, 0755) != 0) {
      core::Error error(fmt::format("chmod {}: {}", paths::kNginxRulesDir, core::ErrnoText(errno)));
      LogError(ctx, "testNginxRulesDirectory:error:", error);
      r.SetResult("fail", "not fixed", error.text());
    } else {
      r.SetResult("pass", "verified", "");
    }
  } else if (!ctx.Modes.Fix) {
    r.SetResult("fail", "not fixed", "");
  } else {
    Created(ctx, r, core::MakeDirsNoFollow(paths::kNginxRulesDir, 0755), "testNginxRulesDirectory",
            changed);
  }
  Print(ctx, r);
}

// Returns whether nginx.conf is there, and ScanNginx skips the steps that need it when not. A
// supplied file leaves `changed` alone, so its restart is queued here.
bool testNginxConfig(protocol::Interaction& ctx, bool& /*changed*/) {
  auto r = Result(ctx, "Configuration exists", "");
  bool present = false;
  if (Exists(paths::kNginxConf)) {
    r.SetResult("pass", "verified", "");
    present = true;
  } else if (!ctx.Modes.Fix) {
    r.SetResult("fail", "not fixed", "");
  } else {
    // A plain write: nothing to revert to, and a revert must not take nginx's only configuration.
    core::Status supplied;
    if (auto content = core::ReadFile(paths::kNginxProductConf); !content) {
      supplied = std::unexpected(content.error());
    } else {
      supplied = core::SafeWriteFile(paths::kNginxConf, *content, 0644);
    }
    if (!supplied) {
      LogError(ctx, "testNginxConfig:error:", supplied.error());
      r.SetResult("fail", "not fixed", supplied.error().text());
    } else {
      ctx.Log(0, fmt::format("testNginxConfig:updated:{}", paths::kNginxConf));
      r.SetResult("pass", "fixed", "");
      QueueTasks(ctx, {{kTaskRestartNginx, ""}});
      present = true;
    }
  }
  Print(ctx, r);
  return present;
}

void testNginxIncludes(protocol::Interaction& ctx, bool& changed) {
  auto conf = core::ReadFile(paths::kNginxConf);
  if (!conf) {
    LogError(ctx, "testNginxIncludes:error:", conf.error());
    return;
  }
  auto r = Result(ctx, "Includes", "mod_security");
  FinishEdit(ctx, r, InsertConfDInclude(*conf), "testNginxIncludes", changed, true);
}

void testNginxModsecModule(protocol::Interaction& ctx, bool& changed) {
  const auto* nginx = NginxOf(ctx);
  if (nginx == nullptr) return;
  auto entry = nginx->Modules.find("mod_security");
  if (entry == nginx->Modules.end() || !entry->second.IsInstalled()) return;
  // Ends without a row: a load line for a module file that is not on disk would stop nginx from
  // starting.
  if (nginx->PathModule.empty() ||
      !Exists(core::Join({nginx->PathModule, paths::kNginxModSecurityModule}).c_str())) {
    return;
  }
  auto conf = core::ReadFile(paths::kNginxConf);
  if (!conf) {
    LogError(ctx, "testNginxModsecModule:error:", conf.error());
    return;
  }
  auto r = Result(ctx, "ModSecurity module", "mod_security");
  NginxEdit edit;
  if (!ModuleLoaded(*conf)) edit = PrependModuleLoad(*conf);
  FinishEdit(ctx, r, edit, "testNginxModsecModule", changed, false);
}

void testNginxModsecConfig(protocol::Interaction& ctx, bool& changed) {
  auto r = Result(ctx, "ModSecurity configuration", "mod_security");
  // The status can be dropped because a failed write is already in the row and calls for no revert
  // here.
  EnsureContent(ctx, r, paths::kNginxSwitchFile, kNginxSwitchContent, "testNginxModsecConfig",
                changed);
  Print(ctx, r);
}

void testNginxVorlexConfig(protocol::Interaction& ctx, bool& changed) {
  auto r = Result(ctx, "Vorlex config", "mod_security");
  auto product = core::ReadFile(paths::kNginxProductWAF);
  if (!product) {
    LogError(ctx, "testNginxVorlexConfig:error:", product.error());
    r.SetResult("fail", "not fixed", product.error().text());
    Print(ctx, r);
    return;
  }
  std::string wanted = *product;
  wanted.append(kNginxRulesInclude);
  // The wanted text is the product's file with the rules include appended. Only a failed write
  // gets in here; a difference found outside fix mode returns success.
  if (!EnsureContent(ctx, r, paths::kNginxWAF, wanted, "testNginxVorlexConfig", changed)) {
    // Nothing of the run is left in place, so nothing counts as changed any more.
    if (auto reverted = ctx.RBCRevertAll(); !reverted) {
      LogError(ctx, "testNginxVorlexConfig:error:revert:", reverted.error());
    }
    changed = false;
  }
  Print(ctx, r);
}

void testNginxConfigOk(protocol::Interaction& ctx, bool& changed) {
  auto r = Result(ctx, "Config syntax", "");
  auto* nginx = NginxOf(ctx);
  // TestConfig must run first, as the timeout and error text read below describe its outcome.
  if (nginx != nullptr && nginx->TestConfig()) {
    r.SetResult("pass", "verified", "");
  } else if (nginx != nullptr && nginx->IsConfigTimedOut()) {
    r.SetResult("info", "not fixed", "config test timed out (inconclusive); changes kept, restart skipped");
  } else {
    r.SetResult("info", "not fixed", "error in config, reverting changes");
    if (nginx != nullptr) ctx.Log(0, "testNginxConfigOk:error:" + nginx->GetConfigError());
    if (changed) {
      if (auto reverted = ctx.RBCRevertAll(); !reverted) {
        LogError(ctx, "testNginxConfigOk:error:revert:", reverted.error());
      }
      // Cleared even if the revert failed, so ScanNginx does not queue a restart for these
      // changes.
      changed = false;
    }
  }
  Print(ctx, r);
}

bool ScanNginx(protocol::Interaction& ctx) {
  auto* found = NginxOf(ctx);
  if (found == nullptr || !found->IsInstalled()) return false;
  // Keep the record alive through the scan even if the hub rebuilds the area meanwhile.
  std::shared_ptr<sysinfo::nginx::Nginx> held = ctx.Sysinfo->Nginx;

  ctx.OutputScanHeader2("Nginx check");
  bool changed = false;
  testNginxIsRunning(ctx);
  testNginxConfigsDirectory(ctx, changed);
  testNginxRulesDirectory(ctx, changed);
  if (testNginxConfig(ctx, changed)) {
    testNginxIncludes(ctx, changed);
    testNginxModsecModule(ctx, changed);
    testNginxModsecConfig(ctx, changed);
    testNginxVorlexConfig(ctx, changed);
    testNginxConfigOk(ctx, changed);
  }
  if (changed) {
    // A timed-out test proves nothing either way: the changes stay and the function still returns
    // true, but no restart is queued at this point.
    if (held->IsConfigTimedOut()) {
      ctx.Output("Nginx config test timed out (inconclusive); skipping nginx restart.\n");
    } else {
      QueueTasks(ctx, {{kTaskRestartNginx, ""}});
    }
  }
  // Queued on every fix run, whether or not a file changed.
  if (ctx.Modes.Fix) QueueTasks(ctx, {{kTaskNginxWAFRules, "f"}});
  return changed;
}

}  // namespace hxscan
