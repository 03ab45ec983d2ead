/*
 * Installs HIDS rules and decoders as one transaction: back up the live directories, copy the
 * feed, merge in the user's settings, write the changed rule files and let the log tester judge
 * the result. A failure after the backup leads to applyRestore, which relies on the backup and on
 * the list of newly created paths that applyCopy and Apply keep. Merge loads shipped and live
 * rules, works out which are switched off and adjusts levels and options. The ids it switches off,
 * with what caused each, stay in two shared containers that outlive the call.
 */
#include "scan/rulemanager_ossec.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "documents/paths.h"
#include "scan/hxlib.h"
#include "scan/rulemanager_files.h"
#include "scan/rulemanager_paths.h"

namespace rulemanager::ossec {

namespace rulesossec = documents::rulesossec;
namespace rulesuser = documents::rulesuser;
namespace rulemanifest = documents::rulemanifest;

namespace {

// The two containers belong together: sidrecurse adds an id to both at once, and Merge clears both
// before refilling them. A Merge that fails while loading leaves the previous contents. For an id
// that was switched off directly, the second container holds the id itself.
std::set<std::string> g_disabled;
std::map<std::string, std::string> g_disabled_by;

// Never removed from a target directory by the stale-file pass.
constexpr std::string_view kProtected[] = {"99_zz_xog_agent_excludes.xml",
                                           "99_wu_custom_user_rules.xml",
                                           "99_wu_custom_user_decoders.xml"};

const core::Regex& Re(std::string_view pattern) {
  // Every pattern here is a constant of this file; compiled once each.
  static std::map<std::string, core::Regex, std::less<>> cache;
  // The transparent comparison finds a string_view without building a string. References handed
  // out stay valid while the cache grows, because std::map does not move its elements.
  auto it = cache.find(pattern);
  if (it == cache.end()) it = cache.emplace(std::string(pattern), *core::Regex::Compile(pattern)).first;
  return it->second;
}

// One copy job. The pattern selects entry names in the source directory and is applied to the
// target directory as well, which limits what the stale-file pass can see there.
struct CopyRow {
  std::string source;
  std::string_view pattern;
  std::string target;
  // Programs that root runs: owner root, no group or world write.
  bool root_owned = false;
};

// The rows are worked through in this order. One source may appear twice with different patterns,
// as "/etc" does, to send its files to two targets.
std::vector<CopyRow> CopyTable() {
  const std::string feed = paths::kOssecFeed;
  return {
      {feed + "/etc", ".*xog.*", paths::kOssecDecodersD},
      {feed + "/templates", ".*", paths::kTemplates},
      {feed + "/etc", ".*template", paths::kTemplates},
      {feed + "/ar", ".*", paths::kActiveResponseBin, true},
      {feed + "/shared", ".*", paths::kOssecShared},
      {feed + "/lib", ".*", paths::kQuvLib, true},
      {feed + "/rules", "^\\d+_xog.*", paths::kOssecRulesD},
      {feed + "/threatfeed", ".*", paths::kOssecThreatLists},
  };
}

// Whether the stale-file pass removes the entry: the first test whose directory occurs in the
// path decides.
bool Stale(const std::string& path) {
  struct Test {
    const char* dir;
    std::string_view pattern;
  };
  static constexpr Test kTests[] = {{"/var/ossec/etc/decoders.d", "\\d+-xog.*"},
                                    {"/var/ossec/etc/rules.d", "\\d+-xog.*"},
                                    {"/var/ossec/etc/lists/threat", "threat.*"}};
  for (const auto& t : kTests) {
    if (path.find(t.dir) != std::string::npos) return Re(t.pattern).Match(core::Base(path));
  }
  // A path in none of the three directories is kept, so the other targets only ever gain or update
  // files.
  return false;
}

// These are the two directories that applyBackup saves, so only files newly created in them need
// to be remembered for applyRestore.
bool IsLiveRuleDir(const std::string& dir) {
  return dir == paths::kOssecDecodersD || dir == paths::kOssecRulesD;
}

// An unknown name and a failed lookup both give nullopt. The id is copied out at once because
// getpwnam returns a buffer that later lookups overwrite; Gid does the same for groups.
std::optional<uid_t> Uid(const char* name) {
  const passwd* pw = ::getpwnam(name);
  if (pw == nullptr) return std::nullopt;
  return pw->pw_uid;
}
std::optional<gid_t> Gid(const char* name) {
  const group* gr = ::getgrnam(name);
  if (gr == nullptr) return std::nullopt;
  return gr->gr_gid;
}

// Owner of every "*.xml" file directly in the directory; failures are ignored. A missing group
// leaves the group as it is.
void ChownXml(const std::string& dir, uid_t uid, std::optional<gid_t> gid) {
  auto names = files::ListNames(dir);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.ends_with(".xml")) continue;
    (void)core::ChownNoFollow(dir + "/" + name, uid, gid.value_or(static_cast<gid_t>(-1)));
  }
}

// Decoders get root's group, rules get the "ossec" group.
void ChownLiveXml() {
  ChownXml(paths::kOssecDecodersD, 0, 0);
  ChownXml(paths::kOssecRulesD, 0, Gid("ossec"));
}

// Every entry of `from` not beginning with a dot, copied into `to`. An entry that fails does not
// keep the others from being copied; the first failure is returned.
core::Status CopyDirEntries(const std::string& from, const std::string& to) {
  auto names = files::ListNames(from);
  if (!names) return std::unexpected(names.error());
  // A default status means success, so the test in the loop holds only until the first failure is
  // stored.
  core::Status first;
  for (const auto& name : *names) {
    if (name.starts_with(".")) continue;
    auto c = files::CopyEntry(from + "/" + name, to + "/" + name);
    if (!c && first) first = c;
  }
  return first;
}

// Owner of the tree, not following links (the HIDS user can write here).
void ChownTree(const std::string& root, uid_t uid, gid_t gid) {
  (void)core::ChownNoFollow(root, uid, gid);
  std::error_code ec;
  // The iterator does not descend into linked directories by default, and links themselves are
  // skipped in the body. An error ends the walk quietly, leaving the remaining entries with their
  // owner.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    (void)core::ChownNoFollow(it->path().string(), uid, gid);
  }
}

// Gives one subdirectory of the shared directory its own copy of the feed's shared entries. This
// is best effort: a failed step does not stop the next one.
void ApplyShared(const std::string& subdir) {
  const std::string feed = std::string(paths::kOssecFeed) + "/shared";
  if (auto names = files::ListNames(feed)) {
    for (const auto& name : *names) {
      if (!name.starts_with(".")) (void)files::CopyEntry(feed + "/" + name, subdir + "/" + name);
    }
  }
  // CopyEntry keeps the feed's owner, so ownership is handed over after the copying. It takes both
  // the user and the group; if either is missing, the owners stay and only the bits are set.
  const auto uid = Uid("ossec");
  const auto gid = Gid("ossec");
  if (uid && gid) ChownTree(subdir, *uid, *gid);
  (void)core::ChmodNoFollow(subdir, 0770);
  if (auto names = files::ListNames(subdir)) {
    for (const auto& name : *names) {
      if (!name.starts_with(".")) (void)core::ChmodNoFollow(subdir + "/" + name, 0660);
    }
  }
}

// The output is written only on success, so a caller's initial value survives text that is not a
// number.
bool IsInteger(std::string_view s, std::int64_t* out) {
  auto v = core::ParseInt64(s);
  if (!v) return false;
  *out = *v;
  return true;
}

bool Has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The decoder configuration when the host has none: every decoder file and decoder of the
// manifest listed and on.
rulemanifest::ConfigMaps DefaultSwitches(const rulemanifest::Manifest& manifest) {
  rulemanifest::ConfigMaps maps;
  for (const auto& f : manifest.DecoderFiles) {
    maps.files.insert_or_assign(f->Path, true);
    for (const auto& d : f->Decoders) {
      maps.decoders.insert_or_assign(d->Name, true);
      // RFMap leads from a decoder's name to rule files. A decoder without an entry there adds no
      // files, and a file reached through several decoders is simply set to true again.
      if (auto files = manifest.RFMap.find(d->Name); files != manifest.RFMap.end()) {
        for (const auto& [file, member] : files->second) maps.decoder_files.insert_or_assign(file, true);
      }
    }
  }
  return maps;
}

// The paths in the live rule directory that writing the list would create.
std::vector<std::string> NewRuleFiles(const rulesossec::Rules& rules) {
  // Has to run before the list is written, since afterwards the new files can no longer be told
  // from the old. It covers files that may end up not being written, so Apply checks the paths
  // again.
  std::vector<std::string> out;
  for (const auto& f : rules.Files) {
    const std::string path = std::string(paths::kOssecRulesD) + "/" + f->FileName;
    if (!files::Exists(path)) out.push_back(path);
  }
  return out;
}

}  // namespace

// Both accessors return references to the live containers, so the next Merge changes what a caller
// holds. Copy them to keep a result.
const std::set<std::string>& DisabledIds() { return g_disabled; }
const std::map<std::string, std::string>& DisabledBy() { return g_disabled_by; }

// Counts everything that is not a directory, links included, without descending. A directory that
// cannot be listed counts as 0, the same as an empty one.
int fileCount(const std::string& dir) {
  auto names = files::ListNames(dir);
  if (!names) return 0;
  int n = 0;
  for (const auto& name : *names) {
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ++n;
  }
  return n;
}

bool fileCompare(const std::string& a, const std::string& b) { return files::SameContent(a, b); }

// The paths and the map describe the same entries: a list in byte order and a lookup from bare
// name to full path. After a listing error only err is set and both are empty.
FilesByPattern filesByPattern(const std::string& dir, const core::Regex& pattern) {
  FilesByPattern out;
  auto names = files::ListNames(dir);
  if (!names) {
    out.err = names.error();
    return out;
  }
  for (const auto& name : *names) {
    if (!pattern.Match(name)) continue;
    out.paths.push_back(dir + "/" + name);
    out.byName[name] = out.paths.back();
  }
  return out;
}

core::Result<std::vector<std::string>> subdirsGet(const std::string& dir) {
  auto names = files::ListNames(dir);
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> out;
  for (const auto& name : *names) {
    struct stat st {};
    const std::string path = dir + "/" + name;
    // lstat does not follow links, so a link to a directory is left out and applyCopy does not
    // work through it.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(path);
  }
  return out;
}

core::Status applyBackup(protocol::Interaction&) {
  const std::string backup = paths::kOssecBackup;
  std::error_code ec;
  // Old backups go first; a file left over from an earlier run would otherwise be put back by
  // applyRestore. A backup directory that does not exist is no error for remove_all.
  std::filesystem::remove_all(backup, ec);
  if (ec) return core::Fail("remove {}: {}", backup, core::ErrnoText(ec.value()));
  // Both subdirectories are made even when there is nothing to save, because applyRestore lists
  // them and would fail on a missing one.
  for (const char* sub : {"/decoders.d", "/rules.d"}) {
    if (auto st = core::MakeDirsNoFollow(backup + sub, 0700); !st) return st;
  }
  if (fileCount(paths::kOssecDecodersD) > 0) {
    (void)CopyDirEntries(paths::kOssecDecodersD, backup + "/decoders.d");
  }
  if (fileCount(paths::kOssecRulesD) > 0) {
    (void)CopyDirEntries(paths::kOssecRulesD, backup + "/rules.d");
  }
  return {};
}

// Handles one table row at a time: list both sides, copy what is new or different, bring the bits
// into line, then remove stale entries. The first failed copy or removal ends the whole pass, and
// the paths recorded so far let Apply undo the additions to the live directories.
core::Status applyCopy(protocol::Interaction& ctx, Created& created) {
  (void)core::MakeDirsNoFollow(paths::kOssecThreatLists, 0750);
  for (const CopyRow& row : CopyTable()) {
    const core::Regex& pattern = Re(row.pattern);
    const FilesByPattern source = filesByPattern(row.source, pattern);
    // Skipping the row also skips its stale-file pass, so a missing or empty feed directory does
    // not cause installed files to be removed.
    if (source.err || source.paths.empty()) continue;
    // Taken before anything is copied, so the stale-file pass sees the directory as it was.
    const FilesByPattern target = filesByPattern(row.target, pattern);
    if (target.err) continue;
    const files::CopyOptions options{row.root_owned};
    for (const auto& [name, src] : source.byName) {
      const std::string dst = row.target + "/" + name;
      const bool had = target.byName.contains(name);
      // A directory never compares as equal, so it is always copied again and merged into the one
      // at the target.
      if (!had || !fileCompare(src, dst)) {
        // Asked before the copy, since afterwards the path exists either way. A replaced file must
        // not be recorded: applyRestore brings it back from the backup instead.
        const bool existed = files::Exists(dst);
        if (auto c = files::CopyEntry(src, dst, options); !c) {
          ctx.Log(0, fmt::format("ossec.Apply:copy:{}:{}:{}", src, dst, c.error().text()));
          return c;
        }
        if (!existed && IsLiveRuleDir(row.target)) created.paths.push_back(dst);
      }
      // Runs for unchanged files too, because a comparison of contents does not notice altered
      // bits. With root_owned set, source bits 0775 become 0755; otherwise they stay 0775. The
      // owner again comes before the bits.
      struct stat st {};
      if (::lstat(src.c_str(), &st) == 0) {
        if (row.root_owned) (void)core::ChownNoFollow(dst, 0, static_cast<gid_t>(-1));
        (void)core::ChmodNoFollow(dst, files::CopyMode(st.st_mode, options));
      }
    }
    for (const auto& [name, path] : target.byName) {
      // An entry is removed only if the feed has no such name, it is not on the protected list and
      // Stale agrees. Unshipped files that fail the last test, such as a user's own, stay.
      if (source.byName.contains(name)) continue;
      if (std::find(std::begin(kProtected), std::end(kProtected), name) != std::end(kProtected)) {
        continue;
      }
      if (!Stale(path)) continue;
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      if (ec) {
        const std::string why = core::ErrnoText(ec.value());
        ctx.Log(0, fmt::format("ossec.Apply:remove:{}:{}", path, why));
        return core::Fail("remove {}: {}", path, why);
      }
    }
    ::unlink((std::string(paths::kOssecRulesD) + "/50_xog_f5_bigip_rules.xml").c_str());
  }
  // Listed after the rows are done, so subdirectories that the shared row has just created are
  // included.
  auto subdirs = subdirsGet(paths::kOssecShared);
  if (!subdirs) return std::unexpected(subdirs.error());
  for (const auto& dir : *subdirs) ApplyShared(dir);
  return {};
}

// Undoes changes in the two live directories only; what was copied to the other targets stays. The
// created paths are removed first, because copying the backup overwrites and adds files but does
// not delete any. Files taken away as stale return with the backup.
core::Status applyRestore(const Created& created) {
  for (const auto& path : created.paths) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  const std::string backup = paths::kOssecBackup;
  if (auto c = CopyDirEntries(backup + "/decoders.d", paths::kOssecDecodersD); !c) return c;
  if (auto c = CopyDirEntries(backup + "/rules.d", paths::kOssecRulesD); !c) return c;
  // The entries come back with the owners they had when saved; this puts the XML files under the
  // regular ones again.
  ChownLiveXml();
  return {};
}

bool ApplyTest(protocol::Interaction& ctx) {
  const auto r = exec::Exec({{paths::kOssecLogtest, "-t"}});
  if (exec::Succeeded(r)) return true;
  // This combination means that the program never ran, so there is no output of its own to show.
  // Otherwise its error output is logged.
  if (r.Err && r.ExitCode == 0 && r.Err->text().starts_with("exec:")) {
    ctx.Log(0, fmt::format("ossec.ApplyTest:error:cannot start {}", paths::kOssecLogtest));
    return false;
  }
  ctx.Log(0, "ossec.ApplyTest:error:" + r.Stderr);
  return false;
}

// Uses the caller's rules if given, else those Merge produces. A failed backup returns at once,
// since nothing has been changed yet; later failures go through the fail helper. The bool returned
// on success is the one from WriteChanged.
core::Result<bool> Apply(protocol::Interaction& ctx, rulesossec::Rules* rules) {
  if (auto b = applyBackup(ctx); !b) {
    ctx.Log(0, "ossec.Apply:error:backup:" + b.error().text());
    return std::unexpected(b.error());
  }
  const std::string feed = paths::kOssecFeed;
  // Done on the feed before the copy, because CopyEntry carries the source's owner and group over
  // to the target.
  ChownXml(feed + "/etc", 0, 0);
  ChownXml(feed + "/rules", 0, Gid("ossec"));
  Created created;
  // The caller gets the error that stopped the run; a failure of the restore itself does not
  // replace it.
  auto fail = [&](const core::Error& e) -> core::Result<bool> {
    (void)applyRestore(created);
    return std::unexpected(e);
  };
  if (auto c = applyCopy(ctx, created); !c) {
    ctx.Log(0, "ossec.Apply:error:copy:" + c.error().text());
    return fail(c.error());
  }
  // Declared outside the branch because rules then points into it and is used until the end of the
  // function. The merge has to follow the copy, as it also reads the live rule directory.
  rulesossec::RulesMapped merged;
  if (rules == nullptr) {
    auto m = Merge(ctx);
    if (!m) return fail(m.error());
    merged = std::move(*m);
    rules = &merged.Rules;
  }
  const auto fresh = NewRuleFiles(*rules);
  auto written = rules->WriteChanged(std::string(paths::kOssecRulesD) + "/");
  // Checked before looking at the write's result: a write that failed halfway may already have
  // created some files, and these have to be removed too. Files that were absent before and exist
  // now are the ones created.
  for (const auto& path : fresh) {
    if (files::Exists(path)) created.paths.push_back(path);
  }
  if (!written) {
    ctx.Log(0, "ossec.Apply:error:write:" + written.error().text());
    return fail(written.error());
  }
  ChownLiveXml();
  if (ApplyTest(ctx)) return *written;
  return fail(core::Error("ossec.Apply:error:rule update test failed"));
}

// A group's rules.json wins only if the host has a group, its path can be found and the file
// exists. In all other cases the user rule path is returned, whether or not a file is there, so
// Merge checks for it.
std::string getModPath(protocol::Interaction& ctx) {
  if (!ctx.Group.empty()) {
    if (auto group = hxlib::GroupPathGet(ctx.Group)) {
      const std::string path = (*group)[1] + "/rules.json";
      if (files::Exists(path)) return path;
    }
  }
  return documents::paths::kUserRules;
}

std::set<std::string> getDisabledIds(protocol::Interaction&, const rulesuser::Rules& user,
                                     const rulesossec::RulesMapped& loaded,
                                     const rulemanifest::Manifest& manifest,
                                     const rulemanifest::ConfigMaps& switches) {
  // Ids are only ever added, so one reason is enough to switch a rule off and no later setting
  // brings it back. The rules that depend on these are not included; sidrecurse adds them.
  std::set<std::string> out;
  auto add = [&](const std::vector<std::string>& ids) { out.insert(ids.begin(), ids.end()); };
  for (const auto& e : user.ByRule) {
    // Both conditions are needed: an entry with another SettingType does not switch the rule off
    // here, even if Disable is "yes".
    if (e.SettingType == "G" && e.Disable == "yes") out.insert(e.RuleId);
  }
  // Listed in the switches: on unless the user switched it off; not listed: off unless the user
  // switched it on.
  auto on = [](rulesuser::Found found, bool listed) { return found.exists ? found.enabled : listed; };
  for (const auto& f : manifest.DecoderFiles) {
    if (!on(user.IsFileEnabled(f->Path), switches.files.contains(f->Path))) {
      add(manifest.GetRuleIdsByDecoderFiles({f->Path}));
      // A decoder file that is off takes all its rules with it. Its decoders are not looked at, so
      // one that is switched on inside it makes no difference.
      continue;
    }
    for (const auto& d : f->Decoders) {
      if (!on(user.IsDecoderEnabled(d->Name), switches.decoders.contains(d->Name))) {
        add(manifest.GetRuleIdsByDecoders({d->Name}));
      }
    }
  }
  add(loaded.RuleIdsByPaths(user.ByRuleFile));
  std::vector<std::string> off_files;
  for (const auto& [path, enabled] : switches.decoder_files) {
    if (!enabled) off_files.push_back(path);
  }
  add(loaded.RuleIdsByPaths(off_files));
  return out;
}

// Switches off a rule and everything that depends on it, directly or through other rules. If 200
// and 300 depend on 100, and 400 on 200, starting at 100 visits 100, 200, 400, 300. The cause
// stored for 400 is 200, its direct parent, not 100.
void sidrecurse(const std::string& rule_id, const std::string& reached_by,
                const rulesossec::RulesMapped& loaded) {
  // An explicit stack: if_sid chains run thousands deep.
  std::vector<std::pair<std::string, std::string>> stack{{rule_id, reached_by}};
  while (!stack.empty()) {
    auto [id, by] = std::move(stack.back());
    stack.pop_back();
    // An id already in the set is not followed again, which ends cycles and handles rules with
    // several parents. The cause recorded first is kept.
    if (!g_disabled.insert(id).second) continue;
    g_disabled_by.emplace(id, by);
    auto deps = loaded.DepParent.find(id);
    if (deps == loaded.DepParent.end()) continue;
    // Pushed last to first, so the dependants are visited in byte order.
    for (auto it = deps->second.rbegin(); it != deps->second.rend(); ++it) {
      if (!g_disabled.contains(*it)) stack.emplace_back(*it, id);
    }
  }
}

// Rebuilds the alert options of a rule from its own settings and the user's entries. With level
// "5", noalert 0, options "no_log" and "x" and an entry with Email "yes", the result is "x",
// "alert_by_email", "no_log".
std::vector<std::string> ruleOptsGet(std::string_view level, std::int64_t noalert,
                                     const std::vector<std::string>& options,
                                     const std::vector<rulesuser::WAF_HIDS>& entries) {
  const bool any = std::any_of(entries.begin(), entries.end(), [](const rulesuser::WAF_HIDS& e) {
    return !e.Email.empty() || !e.Log.empty() || !e.ActiveResponse.empty();
  });
  // Without a say on email, log or active response the list is returned untouched. Merge compares
  // old and new options, so a mere reordering would mark the file as changed.
  if (!any) return options;
  std::vector<std::string> out;
  for (const auto& o : options) {
    if (o != "no_ar" && o != "alert_by_email" && o != "no_email_alert" && o != "log_alert" &&
        o != "no_log") {
      out.push_back(o);
    }
  }
  bool email = false, log = false, ar = false;
  std::int64_t n = 0;
  // Rules of level 1 or below, with a level that is not a number, or with noalert 1 start with all
  // three switches off, whatever their options say. Only the user's entries can turn them on.
  if (IsInteger(level, &n) && n > 1 && noalert != 1) {
    log = true;
    ar = true;
    for (const auto& o : options) {
      if (o == "no_log") log = false;
      if (o == "no_ar") ar = false;
      // Of the two email options, the one later in the list wins.
      if (o == "alert_by_email") email = true;
      if (o == "no_email_alert") email = false;
    }
  }
  auto apply = [](const std::string& v, bool& sw) {
    if (v == "yes") sw = true;
    if (v == "no") sw = false;
  };
  // Entries apply in order, so the last "yes" or "no" for a switch decides. Other values, the
  // empty one included, leave it as it is.
  for (const auto& e : entries) {
    apply(e.Email, email);
    apply(e.Log, log);
    apply(e.ActiveResponse, ar);
  }
  // Active response is on when "no_ar" is absent, so only the off state is written. Email and log
  // get an explicit option for either state.
  if (!ar) out.emplace_back("no_ar");
  out.emplace_back(email ? "alert_by_email" : "no_email_alert");
  out.emplace_back(log ? "log_alert" : "no_log");
  return out;
}

// Builds the rule list to be written: load the shipped rules, add the live extras, read the user's
// settings and the decoder switches, collect the disabled ids, then go through each file rule by
// rule. The result holds new file and group objects around the loaded rules. An unreadable user
// rule or decoder configuration file ends the merge with an error rather than dropping the
// settings.
core::Result<rulesossec::RulesMapped> Merge(protocol::Interaction& ctx) {
  auto loaded = rulesossec::NewRulesMapped(documents::paths::kShippedHidsRules);
  if (loaded.Err) return std::unexpected(*loaded.Err);
  // The live files the feed does not ship (the user's own among them) are written back as they
  // are; the dependency sets stay those of the shipped rules, so switching a shipped rule off
  // never empties a file of the user's.
  loaded.Value.MergeExtra(documents::paths::kHidsRulesD);

  // A host without overrides has no user rule file; one that exists must be readable.
  const std::string mod_path = getModPath(ctx);
  rulesuser::Rules user;
  if (files::Exists(mod_path)) {
    auto doc = rulesuser::New(mod_path);
    if (doc.Err) return std::unexpected(*doc.Err);
    user = std::move(doc.Value);
  }
  user.BuildMaps();

  auto manifest = rulemanifest::NewManifestFromFile(documents::paths::kRuleManifest);
  rulemanifest::ConfigMaps switches;
  if (files::Exists(documents::paths::kDecoderConfig)) {
    auto configs = rulemanifest::NewConfigsFromFile(documents::paths::kDecoderConfig);
    if (configs.Err) return std::unexpected(*configs.Err);
    switches = configs.Value.ToMap();
  } else {
    switches = DefaultSwitches(manifest.Value);
  }

  const auto direct = getDisabledIds(ctx, user, loaded.Value, manifest.Value, switches);
  // Has to happen before the walk: sidrecurse stops at ids it finds in the set, so leftovers would
  // stay disabled and hide their dependants.
  g_disabled.clear();
  g_disabled_by.clear();
  // The ids come in byte order. If 100 and 200 are both switched off and 200 depends on 100, then
  // 200 is reached from 100 first and keeps 100 as its cause.
  for (const auto& id : direct) sidrecurse(id, id, loaded.Value);

  rulesossec::RulesMapped out;
  for (const auto& file : loaded.Value.Rules.Files) {
    auto nf = std::make_shared<rulesossec::RuleFile>();
    nf->FileName = file->FileName;
    nf->Data.Var = file->Data.Var;
    bool changed = false;
    int enabled = 0;
    for (const auto& group : file->Data.Group) {
      rulesossec::RulesXML_Group ng;
      ng.Name = group.Name;
      // The loaded rules belong to this call alone, so each is changed in place and handed on.
      for (const auto& rule : group.Rule) {
        const auto entries = rulesuser::GetById(user.ByRule, rule->Id);
        std::string level = rule->Level;
        // The first entry whose level is set and differs from the rule's wins. For a rule of level
        // 5 and entries with 5, 7 and 9, the level becomes 7.
        for (const auto& e : entries) {
          if (!e.Level.empty() && e.Level != rule->Level) {
            level = e.Level;
            break;
          }
        }
        auto options = ruleOptsGet(rule->Level, rule->Noalert, rule->Options, entries);
        if (g_disabled.contains(rule->Id)) {
          rule->IsDisabled = true;
          const auto& by = g_disabled_by[rule->Id];
          // The cause is left empty for a rule that was switched off directly, so a filled field
          // always names another rule.
          rule->DisabledBy = by != rule->Id ? by : std::string();
          changed = true;
        } else {
          ++enabled;
        }
        // Options and level are compared before they are assigned, so an override that repeats the
        // present value does not count as a difference here.
        if (options != rule->Options) {
          rule->Options = std::move(options);
          changed = true;
        }
        if (level != rule->Level) {
          rule->Level = level;
          changed = true;
        }
        // Any matching entry marks the rule as modified, and its file as changed, even if neither
        // options nor level came out different.
        rule->IsModified = !entries.empty();
        if (rule->IsModified) changed = true;
        // Read from the options after they were replaced. A switch counts as on when its "no_"
        // option is absent, so a rule that names none of them has all three on.
        rule->ModEmail = !Has(rule->Options, "no_email_alert");
        rule->ModLog = !Has(rule->Options, "no_log");
        rule->ModActiveResponse = !Has(rule->Options, "no_ar");
        ng.Rule.push_back(rule);
      }
      if (!ng.Rule.empty()) nf->Data.Group.push_back(std::move(ng));
    }
    // Groups without rules were left out above; a file with no group remaining is not passed on at
    // all.
    if (nf->Data.Group.empty()) continue;
    nf->Changed = changed;
    // A file whose rules are all disabled stays in the list with IsEmpty set. It is also marked as
    // changed, so the new state is not taken for an untouched file.
    if (enabled == 0) {
      nf->Changed = true;
      nf->IsEmpty = true;
    }
    out.Rules.Files.push_back(std::move(nf));
  }
  // Comes last because the map has to cover the complete file list.
  out.BuildMap();
  return out;
}

}  // namespace rulemanager::ossec
