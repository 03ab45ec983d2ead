/*
 * Builds an Nginx record by running host commands and parsing what they print, and later stores
 * the outcome of configuration tests in it. New asks the package list first and runs nothing when
 * nginx is not listed. Otherwise DetectPaths goes first, because the module listing, DetectModules
 * and DetectUser all use the paths it stores. The parsers touch no host state, so they can be
 * tested on plain text. After the build, TestConfig and the getters share the three outcome fields
 * under configMu, while SetRunning may raise the Running flag.
 */
#include "sysinfo/nginx.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/exec.h"
#include "core/path.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/wu_file.h"

namespace sysinfo::nginx {

namespace {

// In these four patterns the leading ".*" consumes whatever precedes the option, so replacing the
// match with "$1" leaves the value alone: "--sbin-path=/usr/sbin/nginx" becomes "/usr/sbin/nginx".
constinit const core::ConstRegex kSbinPath(R"re(.*--sbin-path=([^ ]*))re");
constinit const core::ConstRegex kModulesPath(R"re(.*--modules-path=([^ ]*))re");
constinit const core::ConstRegex kConfPath(R"re(.*--conf-path=([^ ]*))re");
constinit const core::ConstRegex kErrorLogPath(R"re(.*--error-log-path=([^ ]*))re");
// Exactly one blank may separate the words, and the ";" must follow the last name directly. "user
// www-data;" therefore fails here for want of a second name and is left to kUserOnly.
constinit const core::ConstRegex kUserAndGroup(R"re(^user ([a-zA-Z-]*) ([a-zA-Z-]+);)re");
constinit const core::ConstRegex kUserOnly(R"re(^user ([a-zA-Z-]*);)re");
constinit const core::ConstRegex kGroupList(R"re(.*: (.*))re");

// The test may wait on the network for remote rules, so it gets a limit that the quick local
// commands go without.
constexpr auto kConfigTestDeadline = std::chrono::seconds(15);
constexpr const char* kTimedOutText = "nginx -t timed out; often remote ModSecurity rules/network";

// The ModSecurity connector: its package, and where its configuration and rules live below the
// configuration directory.
constexpr const char* kModSecurityKey = "mod_security";
// Debian names the library package by its soname.
constexpr const char* kModSecurityPackages[] = {"libmodsecurity", "libmodsecurity3"};
constexpr const char* kModSecurityConf = "00_mod_security.conf";
constexpr const char* kModSecurityRules = "modsecurity.d";
constexpr const char* kConfDir = "conf.d";

// Started and ended with status 0.
using exec::Succeeded;

exec::CmdResult Run(exec::Command command) { return exec::Exec({std::move(command)}); }

// Every occurrence of `what` removed.
std::string RemoveAll(std::string_view text, std::string_view what) {
  // The search resumes behind each removed occurrence, so text that only comes together through a
  // removal stays: taking "ab" out of "aabb" leaves "ab". `what` must not be empty, since an empty
  // text is found at every position and `at` would never advance.
  std::string out;
  std::size_t at = 0;
  while (true) {
    std::size_t next = text.find(what, at);
    if (next == std::string_view::npos) break;
    out.append(text.substr(at, next - at));
    at = next + what.size();
  }
  out.append(text.substr(at));
  return out;
}

// The names of the entries of `dir` that are not directories (a link is not followed), in
// byte order; none when the directory cannot be listed.
std::vector<std::string> ListNonDirectories(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return names;
  // The increment with an error code turns the iterator into the end iterator on failure, so the
  // loop stops without an exception and ec still tells why.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // is_directory follows links, so a link to a directory needs the second test to stay in the
    // list. type_ec is separate from ec: a failed type query keeps the entry and does not count as
    // a failed listing.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) continue;
    names.push_back(it->path().filename().string());
  }
  // A listing that broke off midway is dropped whole, so the caller gets either the full set of
  // names or none.
  if (ec) return {};
  std::sort(names.begin(), names.end());
  return names;
}

// The path from "which" is only a first answer, needed to run the executable. Its own build
// settings then replace it if they name an --sbin-path. When "which" fails, every path stays empty
// and PathConfOk false.
void DetectPaths(Nginx& n) {
  auto which = Run({"which", "nginx"});
  if (!Succeeded(which)) return;
  n.PathBin = which.StringTrim();

  auto settings = Run({n.PathBin, "-V"});
  if (Succeeded(settings)) {
    BuildPaths p = ParseBuildSettings(settings.Stdout, settings.Stderr);
    if (p.PathBin) n.PathBin = *p.PathBin;
    n.PathModule = p.PathModule;
    n.PathConf = p.PathConf;
    n.PathRoot = p.PathRoot;
    n.PathConfs = p.PathConfs;
    n.PathLogs = p.PathLogs;
  }
  n.PathConfOk = !n.PathConf.empty() && wu_file::FileExists(n.PathConf);
}

// Needs PathConfs and PathRoot from DetectPaths. The two package names are tried in order and the
// first one listed supplies version and text. The entry is stored even when neither is, with
// Installed false and empty paths.
void DetectModules(Nginx& n, const packages::Lookup& packages) {
  Module sec;
  sec.Name = kModSecurityKey;
  packages::Found found;
  for (const char* name : kModSecurityPackages) {
    found = packages.Get(name);
    if (found.found) break;
  }
  if (found.found) {
    sec.Installed = true;
    sec.Version = found.Version;
    sec.RPM = found.Pkg;
    sec.PathConf = core::Join({n.PathConfs, kModSecurityConf});
    sec.PathConfs = core::Join({n.PathRoot, kModSecurityRules});
  }
  n.Modules[kModSecurityKey] = std::move(sec);
}

void DetectUser(Nginx& n) {
  auto grep = Run({"grep", "-i", "^user", n.PathConf});
  // grep ends with status 1 when no line matches, so a configuration without a user directive
  // leaves here just like an unreadable one.
  if (!Succeeded(grep)) return;
  UserDirective d = ParseUserDirective(grep.StringTrim());
  n.User = d.User;
  n.Group = d.Group;
  if (!d.needs_groups) return;
  // After "--" the name read from the configuration can never be taken for an option.
  auto groups = Run({"groups", "--", d.User});
  // Group receives the whole list, for example "www-data adm", not just one name. It stays empty
  // when "groups" fails, because a directive that needs the lookup carried no group.
  if (Succeeded(groups)) n.Group = ParseGroups(groups.StringTrim());
}

}  // namespace

void AppendDefaultForm(std::string& out, const Module& m) {
  out.push_back('{');
  out.append(m.Name);
  out.push_back(' ');
  out.append(core::FormatT(m.Installed));
  out.push_back(' ');
  out.append(core::FormatT(m.Loaded));
  for (const std::string* text : {&m.RPM, &m.Version, &m.PathConf, &m.PathConfs}) {
    out.push_back(' ');
    out.append(*text);
  }
  out.push_back('}');
}

BuildPaths ParseBuildSettings(std::string_view stdout_text, std::string_view stderr_text) {
  std::string_view text = core::TrimSpace(stdout_text);
  // nginx prints its "-V" text on standard error, so the fallback is the usual case.
  if (text.empty()) text = core::TrimSpace(stderr_text);

  BuildPaths p;
  bool conf_seen = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t blank = text.find(' ', at);
    if (blank == std::string_view::npos) blank = text.size();
    std::string_view piece = text.substr(at, blank - at);
    // For the last piece `blank` is text.size(), so `at` ends up one past it and the loop stops.
    // An empty text makes one round with an empty piece that matches nothing. If an option occurs
    // twice, the later value overwrites the earlier.
    at = blank + 1;

    if (kSbinPath->Match(piece)) {
      p.PathBin = kSbinPath->ReplaceAll(piece, "$1");
    } else if (kModulesPath->Match(piece)) {
      p.PathModule = kModulesPath->ReplaceAll(piece, "$1");
    } else if (kConfPath->Match(piece)) {
      p.PathConf = kConfPath->ReplaceAll(piece, "$1");
      conf_seen = true;
    } else if (kErrorLogPath->Match(piece)) {
      p.PathLogs = kErrorLogPath->ReplaceAll(piece, "$1");
    }
  }
  // "/etc/nginx/nginx.conf" gives the root "/etc/nginx" and from it "/etc/nginx/conf.d". The flag
  // prevents a "conf.d" path from being built on an empty root when the option was absent.
  if (conf_seen) {
    p.PathRoot = RemoveAll(p.PathConf, "/nginx.conf");
    p.PathConfs = core::Join({p.PathRoot, kConfDir});
  }
  return p;
}

UserDirective ParseUserDirective(std::string_view text) {
  UserDirective d;
  if (kUserAndGroup->Match(text)) {
    d.User = kUserAndGroup->ReplaceAll(text, "$1");
    d.Group = kUserAndGroup->ReplaceAll(text, "$2");
  } else if (kUserOnly->Match(text)) {
    d.User = kUserOnly->ReplaceAll(text, "$1");
    d.needs_groups = true;
  }
  return d;
}

std::string ParseGroups(std::string_view text) {
  // Without this test, a text holding no ": " would come back unchanged from ReplaceAll and pass
  // for a group list.
  if (!kGroupList->Match(text)) return {};
  return kGroupList->ReplaceAll(text, "$1");
}

bool Nginx::TestConfig() {
  if (!Installed) return false;
  auto r = exec::ExecTimeout({{PathBin, "-t"}}, kConfigTestDeadline);

  // Locked only after the command has ended, so the getters never wait out a running test. PathBin
  // and Installed need no lock, being written only during the build.
  std::lock_guard lock(configMu);
  if (r.TimedOut) {
    ConfigTimedOut = true;
    ConfigError = kTimedOutText;
    return false;
  }
  ConfigTimedOut = false;
  // Must come before the exit status check: a program that never started also shows exit code 0
  // and would otherwise fall through to the success branch.
  if (r.Err && r.ExitCode == 0) {
    // Never started: no test ran, so nothing passed.
    ConfigOk = false;
    ConfigError = r.Err->text();
  } else if (r.ExitCode != 0) {
    ConfigOk = false;
    ConfigError = r.Stdout + " -- " + r.Stderr;
  } else {
    ConfigOk = true;
    ConfigError.clear();
  }
  return ConfigOk;
}

bool Nginx::IsConfigTimedOut() const {
  std::lock_guard lock(configMu);
  return ConfigTimedOut;
}

bool Nginx::IsConfigOk() const {
  std::lock_guard lock(configMu);
  return ConfigOk;
}

std::string Nginx::GetConfigError() const {
  std::lock_guard lock(configMu);
  return ConfigError;
}

bool Nginx::SetRunning() { return SetRunningFrom(processes::List()); }

bool Nginx::SetRunningFrom(const exec::CmdResult& listing) {
  if (processes::Count(listing, "nginx") == 0) return false;
  Running = true;
  return true;
}

std::string Nginx::Pretty() const {
  std::string out;
  // The longest name passed has ten characters, so a width of 15 keeps the colons aligned.
  auto line = [&out](std::string_view name, std::string_view value) {
    fmt::format_to(std::back_inserter(out), "    {:<15}: {}\n", name, value);
  };
  line("Installed", core::FormatT(Installed));
  line("Version", Version);
  line("VersionRPM", VersionRPM);
  line("RPM", RPM);
  line("PathBin", PathBin);
  line("ConfigOk", core::FormatT(ConfigOk));
  line("PathRoot", PathRoot);
  line("PathConf", PathConf);
  line("PathConfs", PathConfs);
  line("PathModule", PathModule);
  line("PathLogs", PathLogs);
  line("Modules", core::FormatV(Modules));
  line("PathConfOk", core::FormatT(PathConfOk));
  line("User", User);
  line("Group", Group);
  return out;
}

std::shared_ptr<Nginx> New(const packages::Lookup& packages, const processes::Source& ps) {
  auto n = std::make_shared<Nginx>();
  auto found = packages.Get("nginx");
  // The record goes back untouched: all flags false, no module entry, and `ps` not called.
  if (!found.found) return n;
  n->Installed = true;
  n->RPM = found.Pkg;
  n->Version = found.Version;
  n->VersionRPM = found.Version;

  DetectPaths(*n);
  if (!n->PathModule.empty()) n->LoadedModules = ListNonDirectories(n->PathModule);
  DetectModules(*n, packages);
  DetectUser(*n);
  {
    // No other thread holds the record yet; the lock keeps to the rule that these three fields
    // change under configMu. Until a first test has run, the configuration counts as good.
    std::lock_guard lock(n->configMu);
    n->ConfigOk = true;
    n->ConfigTimedOut = false;
    n->ConfigError.clear();
  }
  n->SetRunningFrom(ps());
  return n;
}

}  // namespace sysinfo::nginx
