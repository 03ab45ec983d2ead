/*
 * Runs short host commands, parses their text and gathers the results into one Apache record. New
 * drives the build in a fixed order because later steps read what earlier ones stored: the flavour
 * flags choose the package, module and user lookups, PathBin is the program asked for its compiled
 * settings, and the resulting root leads to the configuration and rule paths. The user and group
 * found on the way then decide who owns the product files. The parsing functions work on text
 * alone and leave the host untouched. After the build, TestConfig stores its outcome under
 * configMu, while SetIsRunning writes its flag without a lock.
 */
#include "sysinfo/apache.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <span>

#include "core/exec.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/path.h"
#include "core/paths.h"
#include "core/regex.h"
#include "core/text.h"
#include "sysinfo/paths.h"

namespace sysinfo::apache {

namespace {

// The closing quote must be the last character, so the lazy value still runs past inner quotes:
// A="x"y" gives x"y.
constinit const core::ConstRegex kSettingLine(R"re(^([a-zA-Z0-9_]*)="(.*?)"$)re");
constinit const core::ConstRegex kExportLine(R"re(^export ([A-Z_]+)=(.*?)$)re");
constinit const core::ConstRegex kHttpdRoot(R"re(HTTPD_ROOT="([^"]*)")re");
constinit const core::ConstRegex kServerConfigFile(R"re(SERVER_CONFIG_FILE="([^"]*)")re");
constinit const core::ConstRegex kDefaultErrorlog(R"re(DEFAULT_ERRORLOG="([^"]*)")re");
constinit const core::ConstRegex kUserLine(R"re(^User (.*))re");
constinit const core::ConstRegex kGroupLine(R"re(^Group (.*))re");
// The greedy start runs to the last "=", so A=b=c gives c.
constinit const core::ConstRegex kAfterLastEquals(R"re(^.*=(.*))re");

constexpr auto kConfigTestDeadline = std::chrono::seconds(15);
constexpr const char* kNoBinary = "httpd binary not found";

// Started and ended with status 0.
using exec::Succeeded;

exec::CmdResult Run(exec::Command command) { return exec::Exec({std::move(command)}); }

// Anything at the path, a dangling link included.
bool Present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Something at the path once links are followed.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Read straight from the settings file on each call, not through the settings stores, so that
// a value changed since the program started is seen.
std::optional<std::string> LookupSetting(std::string_view name) {
  // The pattern is not anchored, so grep also returns commented lines and longer names that end in
  // this one. ParseSetting sorts those out by demanding a single line with the exact name. No
  // match at all makes grep exit with status 1, which ends in nothing one line below.
  auto r = Run({"grep", std::string(name) + "=.*", core::paths::kSettingsFile});
  if (!Succeeded(r)) return std::nullopt;
  return ParseSetting(name, r.StringTrim());
}

// Only an interrupted call is retried. Any other failure, such as a name that is already taken,
// ends the loop silently and leaves what is there, so callers must not assume that the link was
// made.
void Symlink(const std::string& target, const std::string& link) {
  while (::symlink(target.c_str(), link.c_str()) != 0 && errno == EINTR) {
  }
}

// Sets at most one of IsHttpd, IsEasyApache and IsApache2, which the later steps rely on when they
// branch. A server found as "httpd" counts as the plain kind first and changes to EasyApache only
// when the script's help run succeeds and prints something; an existing script that fails leaves
// IsHttpd set.
void DetectFlavour(Apache& a) {
  if (auto r = Run({"which", "httpd"}); Succeeded(r)) {
    a.Installed = true;
    a.IsHttpd = true;
    a.PathBin = r.StringTrim();
    if (Exists(paths::kEasyApacheScript)) {
      auto help = Run({paths::kEasyApacheScript, "--help"});
      std::string text = help.StringTrim();
      if (Succeeded(help) && !text.empty()) {
        a.IsHttpd = false;
        a.IsEasyApache = true;
        if (text.find("EasyApache4 is in effect") != std::string::npos) {
          a.IsEasyApache4 = true;
        } else {
          a.IsEasyApache3 = true;
        }
      }
    }
    // Ends the search, so "httpd" wins on a host that has both programs.
    return;
  }
  if (auto r = Run({"which", "apache2"}); Succeeded(r)) {
    a.Installed = true;
    a.IsApache2 = true;
    a.PathBin = r.StringTrim();
  }
}

void ExportEnvvars(Apache& a, const std::string& path) {
  auto read = core::ReadFileLines(path);
  // Existing variables are overwritten, and when a name occurs twice the later line wins both in
  // the environment and in Env.
  for (auto& [name, value] : ParseEnvvars(read.lines)) {
    ::setenv(name.c_str(), value.c_str(), 1);
    a.Env[name] = value;
  }
}

void PackageFacts(Apache& a, const packages::Lookup& pkgs) {
  packages::Found found;
  if (a.IsHttpd) {
    found = pkgs.Get("httpd");
  } else if (a.IsEasyApache) {
    // The two digits after "ea-apache" are left open, so the lookup is not tied to one release
    // branch such as ea-apache24.
    found = pkgs.GetRE("^ea-apache[0-9]{2}-[0-9.-]*.*");
  } else if (a.IsApache2) {
    found = pkgs.Get("apache2");
  }
  if (found.found) {
    a.RPM = found.Pkg;
    a.Version = found.Version;
    a.VersionRPM = found.Version;
  }
}

void ControlScript(Apache& a) {
  // The order is a preference: "apache2ctl" is tried only when "apachectl" is not found.
  for (const char* name : {"apachectl", "apache2ctl"}) {
    if (auto r = Run({"which", name}); Succeeded(r)) {
      a.PathApachectl = r.StringTrim();
      return;
    }
  }
}

// The first layout that matches wins, so an existing conf.d hides the other two. With only
// conf-enabled, this build leaves PathConfs empty and makes the link; Exists follows links, so the
// next build finds conf.d and takes the first branch.
void ConfigDirs(Apache& a) {
  const std::string& root = a.PathRoot;
  if (Exists(root + "/conf.d")) {
    a.PathConfs = root + "/conf.d/";
  } else if (Exists(root + "/mods-available")) {
    a.PathConfs = root + "/mods-available/";
  } else if (Exists(root + "/conf-enabled")) {
    // Rule installers write into conf.d; give them one that the server reads.
    Symlink(root + "/conf-enabled", root + "/conf.d");
    if (LookupSetting("WAF_MANAGE_CONF") == "yes") {
      std::string enabled = root + "/mods-enabled/security2.conf";
      // Present sees a dangling link too, which Exists would miss. The check is repeated
      // afterwards so that nothing is linked while the old name is still in place.
      if (Present(enabled)) ::unlink(enabled.c_str());
      if (!Present(enabled)) Symlink(root + "/mods-available/00_mod_security.conf", enabled);
    }
  }
}

// Fills the paths from the "-V" output, one line at a time. The root has to come before the
// configuration file, as it does in Apache's own listing, because PathConf is joined from both:
// HTTPD_ROOT="/etc/httpd" and SERVER_CONFIG_FILE="conf/httpd.conf" give
// /etc/httpd/conf/httpd.conf. When the run fails, the paths set here stay empty and PathConfOK
// stays false.
void Paths(Apache& a) {
  auto r = Run({a.PathBin, "-V"});
  if (!Succeeded(r)) return;
  for (const auto& line : r.Lines()) {
    auto setting = ParseCompiledSetting(line);
    switch (setting.kind) {
      case CompiledSetting::kRoot:
        a.PathRoot = setting.value;
        a.PathModule = a.PathRoot + "/modules/";
        ConfigDirs(a);
        break;
      case CompiledSetting::kConfigFile:
        a.PathConf = a.PathRoot + "/" + setting.value;
        break;
      case CompiledSetting::kErrorLog:
        a.PathLogs = LogDirOf(setting.value);
        break;
      case CompiledSetting::kNone:
        break;
    }
  }
  // Has to follow the loop, since the fixed Debian directories replace the module and log paths
  // derived from the compiled settings.
  if (a.IsApache2) {
    a.PathModule = paths::kApacheDebianModules;
    a.PathLogs = paths::kApacheDebianLogs;
  }
  a.PathConfOK = !a.PathConf.empty() && Exists(a.PathConf);
}

// The lookup succeeds with a null result for an unknown name, so both the status and the pointer
// are tested. The entry's strings live in buf, and only the number leaves the function. Unknown
// names, lookup errors and root itself all give 0, so callers can't tell them apart, and ownership
// steps that use the result then name root.
std::int64_t UserIdOf(const std::string& name) {
  struct passwd pw, *out = nullptr;
  std::vector<char> buf(16384);
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &out) != 0 || out == nullptr) return 0;
  return out->pw_uid;
}

// Works like UserIdOf on the group database, with the same meaning of 0.
std::int64_t GroupIdOf(const std::string& name) {
  struct group gr, *out = nullptr;
  std::vector<char> buf(16384);
  if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &out) != 0 || out == nullptr) return 0;
  return out->gr_gid;
}

// User, Group and both ids are set together or not at all: if either grep finds nothing, all four
// keep their defaults. EasyApache has no branch here, so its ids stay 0 and the later ownership
// steps use 0.
void UserAndGroup(Apache& a) {
  std::string user, group;
  if (a.IsHttpd) {
    auto u = Run({"grep", "-i", "^user", a.PathConf});
    auto g = Run({"grep", "-i", "^group", a.PathConf});
    if (!Succeeded(u) || !Succeeded(g)) return;
    user = ParseHttpdUser(u.Stdout);
    group = ParseHttpdGroup(g.Stdout);
  } else if (a.IsApache2) {
    // A compiled root without an envvars file is replaced by the Debian one. This changes PathRoot
    // for the rest of the build, including the fallback in RulesDir, but PathConf and PathConfs
    // were already derived from the old root and keep it.
    if (!Exists(a.PathRoot + "/envvars")) a.PathRoot = paths::kApacheDebianRoot;
    std::string envvars = a.PathRoot + "/envvars";
    auto u = Run({"grep", "APACHE_RUN_USER", envvars});
    auto g = Run({"grep", "APACHE_RUN_GROUP", envvars});
    if (!Succeeded(u) || !Succeeded(g)) return;
    user = ParseEnvvarsValue(u.Stdout);
    group = ParseEnvvarsValue(g.Stdout);
  } else {
    return;
  }
  a.User = user;
  a.Group = group;
  a.UserId = UserIdOf(user);
  a.GroupId = GroupIdOf(group);
}

// The setting counts only when its path exists, and it is returned exactly as written, with or
// without a final slash. The fallback is not checked: a root of /etc/httpd gives
// /etc/httpd/modsecurity.d/ even when that directory is absent.
std::string RulesDir(const Apache& a) {
  auto setting = LookupSetting("MODSEC_RULES_PATH");
  if (setting && Exists(*setting)) return *setting;
  return a.PathRoot + "/modsecurity.d/";
}

struct ModuleRow {
  const char* key;
  const char* package;
  const char* fallback;  // looked up when `package` is not installed; nullptr for none
  // Tells how PathConf is made from PathConfs and conf_name. kConcat pastes the two unchanged, so
  // "/etc/apache2/mods-available/" and "/security2.conf" give a doubled slash, which still names
  // the same file.
  enum ConfKind { kNoConf, kJoin, kConcat } conf;
  const char* conf_name;
  bool rules_dir;
};

// Picks one table by flavour and stores an entry for each of its rows. The map key is the same
// across flavours while the package name differs, so readers can ask for "mod_security" without
// knowing the flavour. Without a flavour the span stays empty and Modules gets nothing.
void ModuleTable(Apache& a, const packages::Lookup& pkgs) {
  static constexpr ModuleRow kHttpd[] = {
      {"mod_security", "mod_security", nullptr, ModuleRow::kJoin, "00_mod_security.conf", true},
      {"mod_ssl", "mod_ssl", nullptr, ModuleRow::kConcat, "ssl.conf", false},
      {"mod_evasive", "mod_evasive", nullptr, ModuleRow::kConcat, "mod_evasive.conf", false},
      {"mod_qos", "mod_qos", nullptr, ModuleRow::kConcat, "mod_qos.conf", false},
  };
  static constexpr ModuleRow kEasyApache[] = {
      {"mod_security", "ea-apache24-mod_security2", nullptr, ModuleRow::kNoConf, "", true},
      {"mod_ssl", "ea-apache24-mod_ssl", nullptr, ModuleRow::kNoConf, "", false},
      {"mod_evasive", "ea-apache24-mod_evasive", nullptr, ModuleRow::kNoConf, "", false},
      {"mod_qos", "ea-apache24-mod_qos", nullptr, ModuleRow::kNoConf, "", false},
  };
  static constexpr ModuleRow kDebian[] = {
      {"mod_security", "libapache2-mod-security2", "libapache2-modsecurity-plesk", ModuleRow::kConcat,
       "/security2.conf", true},
      {"mod_evasive", "libapache2-mod-evasive", nullptr, ModuleRow::kConcat, "/evasive.conf", false},
      {"mod_qos", "libapache2-mod-qos", nullptr, ModuleRow::kConcat, "/qos.conf", false},
  };
  std::span<const ModuleRow> rows;
  if (a.IsHttpd) {
    rows = kHttpd;
  } else if (a.IsEasyApache) {
    rows = kEasyApache;
  } else if (a.IsApache2) {
    rows = kDebian;
  }
  for (const auto& row : rows) {
    Module m;
    // Stays the first-choice package even when the fallback is the one installed; RPM then shows
    // which was found.
    m.Name = row.package;
    auto found = pkgs.Get(row.package);
    if (!found.found && row.fallback != nullptr) found = pkgs.Get(row.fallback);
    if (found.found) {
      m.Installed = true;
      m.RPM = found.Pkg;
      m.Version = found.Version;
      switch (row.conf) {
        case ModuleRow::kJoin:
          m.PathConf = core::Join({a.PathConfs, row.conf_name});
          break;
        case ModuleRow::kConcat:
          m.PathConf = a.PathConfs + row.conf_name;
          break;
        case ModuleRow::kNoConf:
          break;
      }
      if (row.rules_dir) m.PathConfs = RulesDir(a);
    }
    a.Modules[row.key] = std::move(m);
  }
}

// Needs the ids from UserAndGroup, so it runs last among the build steps. Results are dropped on
// purpose: a path that can't be changed must not stop the build.
void FilePermissions(const Apache& a) {
  ListPermissions(a);
  AuditPermissions(a);
  auto uid = static_cast<uid_t>(a.UserId);
  auto gid = static_cast<gid_t>(a.GroupId);
  (void)core::ChownNoFollow(paths::kMsaDir, uid, gid);
  (void)core::ChmodNoFollow(paths::kMsaDir, 0770);
}

}  // namespace

// The lists are read by the web server's root parent (ModSecurity loads them there), so the web
// user needs no write access: code running as that user must not be able to exempt itself.
void ListPermissions(const Apache& a) {
  auto gid = static_cast<gid_t>(a.GroupId);
  for (const char* list : {paths::kAccessList, paths::kDenyList}) {
    auto created = core::CreateFileNoFollow(list, 0640);
    // A false value means the list was already there, perhaps with another mode, so the mode is
    // set again. After a failed creation this is skipped, but the ownership change is still tried.
    if (created && !*created) (void)core::ChmodNoFollow(list, 0640);
    (void)core::ChownNoFollow(list, 0, gid);
  }
}

// The web server writes uploads for audit there; no step follows a link an unprivileged user may
// have put in place of a directory.
void AuditPermissions(const Apache& a) {
  auto uid = static_cast<uid_t>(a.UserId);
  auto gid = static_cast<gid_t>(a.GroupId);
  (void)core::MakeDirsNoFollow(paths::kAuditDir, 0755);
  (void)core::ChmodNoFollow(paths::kAuditDir, 0755);
  (void)core::ChownNoFollow(paths::kAuditDir, uid, gid);
  (void)core::ChmodNoFollow(paths::kSuspiciousDir, 0700);
  (void)core::ChownNoFollow(paths::kSuspiciousDir, uid, gid);
}

std::optional<std::string> ParseSetting(std::string_view name, std::string_view grep_output) {
  std::string_view out = core::TrimSpace(grep_output);
  auto m = kSettingLine->FindSubmatch(out);
  // A leading "#" is outside the name's character class, so a commented line fails the pattern; a
  // longer name passes it and is refused by this comparison. An empty quoted value is a result,
  // not a missing setting.
  if (m.empty() || m[1] != name) return std::nullopt;
  return std::string(m[2]);
}

// Reads the file as text without running it, so references other than the suffix stay unexpanded.
// For example, "export APACHE_PID_FILE=/var/run/apache2$SUFFIX/apache2.pid" gives
// /var/run/apache2/apache2.pid.
std::vector<std::pair<std::string, std::string>> ParseEnvvars(const std::vector<std::string>& lines) {
  // The file computes SUFFIX for side-by-side instances; this process serves the stock one.
  constexpr std::string_view kSuffix = "$SUFFIX";
  auto strip = [&](std::string_view text) {
    std::string out(text);
    // The search resumes at pos itself because erasing moves the following text down to it;
    // skipping ahead would miss a second marker directly behind the first.
    for (auto pos = out.find(kSuffix); pos != std::string::npos; pos = out.find(kSuffix, pos)) {
      out.erase(pos, kSuffix.size());
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> vars;
  for (const auto& raw : lines) {
    auto m = kExportLine->FindSubmatch(core::TrimSpace(raw));
    if (m.empty()) continue;
    vars.emplace_back(strip(m[1]), strip(m[2]));
  }
  return vars;
}

// The name decides the kind and the pattern only supplies the value, so a line that names a
// setting without a quoted value still gives that kind, with an empty value.
CompiledSetting ParseCompiledSetting(std::string_view line) {
  auto value_of = [&](const core::ConstRegex& re) {
    auto m = re->FindSubmatch(line);
    return m.empty() ? std::string() : std::string(m[1]);
  };
  if (line.find("HTTPD_ROOT") != std::string_view::npos) {
    return {CompiledSetting::kRoot, value_of(kHttpdRoot)};
  }
  if (line.find("SERVER_CONFIG_FILE") != std::string_view::npos) {
    return {CompiledSetting::kConfigFile, value_of(kServerConfigFile)};
  }
  if (line.find("DEFAULT_ERRORLOG") != std::string_view::npos) {
    return {CompiledSetting::kErrorLog, value_of(kDefaultErrorlog)};
  }
  return {};
}

// For example, "logs/error_log" gives "logs/", "/error_log" gives "/", and "error_log" gives "./".
// A relative result is not joined to the server root.
std::string LogDirOf(std::string_view errorlog) {
  auto slash = errorlog.rfind('/');
  if (slash == std::string_view::npos) return "./";
  return std::string(errorlog.substr(0, slash)) + "/";
}

// The replacement keeps only the text after the keyword and the trim drops grep's final newline,
// so "User apache" gives "apache".
std::string ParseHttpdUser(std::string_view grep_output) {
  return std::string(core::TrimSpace(kUserLine->ReplaceAll(grep_output, "$1")));
}

std::string ParseHttpdGroup(std::string_view grep_output) {
  return std::string(core::TrimSpace(kGroupLine->ReplaceAll(grep_output, "$1")));
}

// For example, "export APACHE_RUN_USER=www-data" gives "www-data". Only the first line counts when
// grep returned several.
std::string ParseEnvvarsValue(std::string_view grep_output) {
  std::string_view first = core::Cut(grep_output, "\n").before;
  auto m = kAfterLastEquals->FindSubmatch(first);
  if (m.empty()) return {};
  return std::string(core::TrimSpace(m[1]));
}

ConfigResult Apache::TestConfig() {
  if (PathBin.empty()) {
    std::lock_guard lock(configMu);
    ConfigOk = false;
    ConfigTimedOut = false;
    ConfigKnown = true;
    ConfigError = kNoBinary;
    ConfigTestedAt = core::Now();
    return {false, kNoBinary};
  }
  // Runs before the lock is taken, so the readers below don't wait up to 15 seconds. Overlapping
  // calls each run their own test, and the one that takes the lock last leaves its outcome.
  auto r = exec::ExecTimeout({{PathBin, "-t"}}, kConfigTestDeadline);
  std::lock_guard lock(configMu);
  ConfigTestedAt = core::Now();
  // Tested before the error and the exit status, so that a run cut off by the deadline can't
  // overwrite the verdict of the last finished test.
  if (r.TimedOut) {
    ConfigTimedOut = true;
    ConfigError = std::string("httpd -t timed out; often SecRemoteRules/network to ") +
                  core::paths::kUpdateServerHost;
    return {false, ConfigError};
  }
  ConfigTimedOut = false;
  ConfigKnown = true;
  // An error alone is not enough for this case: a non-zero status goes to the next branch, which
  // keeps the program's own output as the error text.
  if (r.Err && r.ExitCode == 0) {
    // Could not be started (a stale path): no test took place, so it did not pass.
    ConfigOk = false;
    ConfigError = r.Err->text();
  } else if (r.ExitCode != 0) {
    ConfigOk = false;
    ConfigError = r.Stdout + " -- " + r.Stderr;
  } else {
    ConfigOk = true;
    ConfigError.clear();
  }
  return {ConfigOk, ConfigError};
}

// This and the next three readers each take the lock separately, so two calls in a row may see
// different tests. The result of TestConfig holds a matching pair.
bool Apache::IsConfigOk() const {
  std::lock_guard lock(configMu);
  return ConfigOk;
}

bool Apache::IsConfigTimedOut() const {
  std::lock_guard lock(configMu);
  return ConfigTimedOut;
}

bool Apache::IsConfigKnown() const {
  std::lock_guard lock(configMu);
  return ConfigKnown;
}

std::string Apache::GetConfigError() const {
  std::lock_guard lock(configMu);
  return ConfigError;
}

void Apache::SetIsRunning() { SetIsRunningFrom(processes::List()); }

void Apache::SetIsRunningFrom(const exec::CmdResult& listing) {
  const char* name = nullptr;
  if (IsHttpd) {
    name = "httpd";
  } else if (IsApache2) {
    name = "apache2";
  } else {
    return;
  }
  // Written without a lock, so a caller that refreshes a shared record has to keep readers away
  // itself.
  if (processes::Count(listing, name) > 0) Running = true;
}

std::shared_ptr<Apache> New(const packages::Lookup& packages, const processes::Source& ps) {
  auto a = std::make_shared<Apache>();
  // An ignored server returns before any probing or file change, and its ConfigOk keeps the
  // default false.
  if (LookupSetting("APACHE_IGNORE") == "on") return a;
  DetectFlavour(*a);
  if (!a->Installed) return a;
  // Comes before Paths, because the server executable inherits these variables when it is run
  // there.
  if (a->IsApache2) ExportEnvvars(*a, paths::kApacheEnvvars);
  if (a->IsHttpd || a->IsApache2) a->SetIsRunningFrom(ps());
  PackageFacts(*a, packages);
  ControlScript(*a);
  Paths(*a);
  UserAndGroup(*a);
  ModuleTable(*a, packages);
  FilePermissions(*a);
  std::lock_guard lock(a->configMu);
  // A fresh record is presumed good until tested; ConfigKnown being false tells this presumption
  // from a real result.
  a->ConfigOk = true;
  a->ConfigTimedOut = false;
  a->ConfigKnown = false;
  a->ConfigError.clear();
  return a;
}

}  // namespace sysinfo::apache
