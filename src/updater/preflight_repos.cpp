// The product's package repositories and the HTTP proxy in yum's and apt's configuration.
#include <sys/stat.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/paths.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/userinfo.h"
#include "sysinfo/sysinfo.h"
#include "updater/paths.h"
#include "updater/preflight.h"

namespace preflight {
namespace {

constexpr const char* kYumConf = "/etc/yum.conf";
constexpr const char* kAptConf = "/etc/apt/apt.conf";
constexpr const char* kAptAuth = "/etc/apt/auth.conf.d/kestavon.conf";

constinit const core::ConstRegex kTesting(".*testing.*");

// A setting's current value; nullopt when the store does not hold the key.
std::optional<std::string> Setting(const config::Config& settings, std::string_view name) {
  return settings.Get(name);
}

// Treats an unset key as empty. Callers that must tell the two apart, such as the policy check in
// YumRepos, use Setting.
std::string Value(const config::Config& settings, std::string_view name) {
  return Setting(settings, name).value_or("");
}

std::string RemoveAll(std::string text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
  return text;
}

bool HasControl(std::string_view text) {
  // Unsigned, so bytes from 0x80 up, as in UTF-8 text, compare above 0x20 and pass.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// An empty host passes; it means no proxy, and RewriteLines then drops the proxy lines. isalnum
// needs a value in the range of unsigned char, so c must not become a plain char.
bool HostChars(std::string_view host) {
  for (unsigned char c : host) {
    if (!std::isalnum(c) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']') return false;
  }
  return true;
}

// The file's lines, or the error of reading it; a line over the reader's limit fails, so the file
// is never rewritten from part of it.
core::Result<std::vector<std::string>> ReadLines(core::LineReader& reader) {
  std::vector<std::string> lines;
  while (auto line = reader.Next()) lines.emplace_back(*line);
  // Next gives nothing both at the end of the file and on an error, so the status decides whether
  // the lines are complete.
  if (!reader.status()) return std::unexpected(reader.status().error());
  return lines;
}

core::Result<core::LineReader> OpenLines(const char* path) {
  return core::LineReader::Open(path, {.over_long = core::OverLong::kFail});
}

// The package index refresh after a change of apt's sources or proxy.
exec::CmdResult AptUpdate(protocol::Interaction& context) {
  std::string bin;
  if (context.Sysinfo && context.Sysinfo->Packages) bin = context.Sysinfo->Packages->PathBin;
  return exec::Exec({{bin, "update", "-y"}});
}

bool AptUpdateFailed(const exec::CmdResult& r) { return r.ExitCode != 0; }

// Through the revertible writer, with exactly `mode` also over an existing file: the file holds
// the product's login.
core::Status WriteSecret(protocol::Interaction& context, const std::string& path,
                         std::string_view content, mode_t mode) {
  return context.RBC(path, content, mode, core::WriteMode::Exact(mode));
}

template <class Line>
Rewrite RewriteLines(const std::vector<std::string>& lines, const Proxy& proxy, Line&& proxy_line) {
  Rewrite out;
  std::vector<std::string> kept;
  for (const auto& raw : lines) {
    // Trimming first lets an indented option match. It does not set changed, so a file that
    // differs only in outer blanks is not written.
    std::string line(core::TrimSpace(raw));
    auto replacement = proxy_line(line);
    if (!replacement) {
      kept.push_back(std::move(line));
      continue;
    }
    if (proxy.Host.empty()) {
      out.changed = true;
      continue;
    }
    if (*replacement != line) out.changed = true;
    kept.push_back(std::move(*replacement));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out.text += '\n';
    out.text += kept[i];
  }
  return out;
}

}  // namespace

const std::vector<std::string>& MirrorChannels() {
  static const std::vector<std::string> channels = {
      "xog-4.0", "xog-4.0-testing", "xog-6.0",   "xog-6.0-testing", "quv-6.0",
      "quv-6.0-testing", "xog-7.0", "xog-7.0-testing", "quv-7.0", "quv-7.0-testing",
      "vorlex", "vorlex-testing", "vorlex-kernel", "vorlex-kernel-testing"};
  return channels;
}

const std::vector<std::string>& MirrorHosts() {
  static const std::vector<std::string> hosts = {core::paths::kUpdateServerHost,
                                                 zib::paths::kDownloadHosts[0],
                                                 zib::paths::kDownloadHosts[1],
                                                 zib::paths::kDownloadHosts[2]};
  return hosts;
}

core::Result<Proxy> ProxyFromSettings(const config::Config& settings) {
  Proxy p;
  p.Host = RemoveAll(RemoveAll(Value(settings, "HTTP_PROXY"), "http://"), "https://");
  p.Port = Value(settings, "HTTP_PROXY_PORT");
  if (p.Port.empty()) p.Port = "80";
  auto port = core::ParseInt64(p.Port);
  if (!port || *port < 0 || *port > 65535) return core::Fail("invalid port");
  p.Username = Value(settings, "HTTP_PROXY_USERNAME");
  p.Password = Value(settings, "HTTP_PROXY_PASSWORD");
  // The values go into configuration lines that other programs parse: nothing in them may end
  // the line or the quoted value early.
  if (!HostChars(p.Host) || HasControl(p.Username) || HasControl(p.Password)) {
    return core::Fail("invalid proxy setting");
  }
  return p;
}

// Login and password stand on lines of their own here, so they go in as plain text, not
// percent-encoded as in RewriteAptConf.
Rewrite RewriteYumConf(const std::vector<std::string>& lines, const Proxy& proxy) {
  return RewriteLines(lines, proxy, [&](const std::string& line) -> std::optional<std::string> {
    if (line.starts_with("proxy=")) return fmt::format("proxy=http://{}:{}", proxy.Host, proxy.Port);
    if (line.starts_with("proxy_username=")) return "proxy_username=" + proxy.Username;
    if (line.starts_with("proxy_password=")) return "proxy_password=" + proxy.Password;
    return std::nullopt;
  });
}

Rewrite RewriteAptConf(const std::vector<std::string>& lines, const Proxy& proxy) {
  auto option = [](std::string_view line, std::string_view name) {
    // The size test guards the read of the next character below: a line that is just the option
    // name has none.
    if (!line.starts_with(name) || line.size() == name.size()) return false;
    char next = line[name.size()];
    return next == ' ' || next == '\t' || next == '"';
  };
  std::string login = core::UserinfoEscape(proxy.Username);
  std::string password = core::UserinfoEscape(proxy.Password);
  return RewriteLines(lines, proxy, [&](const std::string& line) -> std::optional<std::string> {
    // No line matches both names, which part at the "s" of "https", so the order of the schemes
    // does not matter.
    for (std::string_view scheme : {"https", "http"}) {
      std::string name = fmt::format("Acquire::{}::Proxy", scheme);
      if (option(line, name)) {
        return fmt::format("{} \"{}://{}:{}@{}:{}\";", name, scheme, login, password, proxy.Host,
                           proxy.Port);
      }
    }
    return std::nullopt;
  });
}

std::string MirrorList(const std::string& login, const std::string& password,
                       const std::string& channel, const std::string& distro,
                       const std::string& major) {
  std::string out;
  // Channel quv-7.0 on centos 7 gives /channels/quv-7.0/centos/7/$basearch on each host. $basearch
  // stays as written, for yum to fill in.
  for (const auto& host : MirrorHosts()) {
    out += fmt::format("https://{}:{}@{}/channels/{}/{}/{}/$basearch\n", core::UserinfoEscape(login),
                       core::UserinfoEscape(password), host, channel, distro, major);
  }
  return out;
}

core::Status Repos(protocol::Interaction& context, bool full_product, config::Config& settings) {
  if (Value(settings, "AIR_GAPPED") == "yes") return {};
  if (!context.Sysinfo || !context.Sysinfo->System) return {};
  const std::string& distro = context.Sysinfo->System->OS.Distro;
  if (distro == "redhat" || distro == "centos") {
    if (auto s = YumProxy(context, settings); !s) return s;
    return YumRepos(context, full_product, settings);
  }
  if (distro == "ubuntu" || distro == "debian") {
    // The proxy comes first because AptRepos may run apt update, which must already go through it.
    if (auto s = AptProxy(context, settings); !s) return s;
    return AptRepos(context, full_product, settings);
  }
  return {};
}

core::Status YumProxy(protocol::Interaction& context, config::Config& settings) {
  if (Value(settings, "REPO_MANAGEMENT_POLICY") == "disable") return {};
  auto proxy = ProxyFromSettings(settings);
  if (!proxy) return std::unexpected(proxy.error());
  auto reader = OpenLines(kYumConf);
  // A missing yum.conf is an error here, and Repos then does not reach YumRepos. AptProxy instead
  // takes a failure to open apt.conf as nothing to do.
  if (!reader) return std::unexpected(reader.error());
  auto lines = ReadLines(*reader);
  if (!lines) return std::unexpected(lines.error());
  Rewrite r = RewriteYumConf(*lines, *proxy);
  if (!r.changed) return {};
  return context.RBC(kYumConf, r.text, 0644);
}

core::Status AptProxy(protocol::Interaction& context, config::Config& settings) {
  if (Value(settings, "REPO_MANAGEMENT_POLICY") == "disable") return {};
  auto proxy = ProxyFromSettings(settings);
  if (!proxy) return std::unexpected(proxy.error());
  auto reader = OpenLines(kAptConf);
  if (!reader) return {};  // no apt.conf: nothing to keep in line
  auto lines = ReadLines(*reader);
  if (!lines) return std::unexpected(lines.error());
  Rewrite r = RewriteAptConf(*lines, *proxy);
  if (!r.changed) return {};
  // The new file must be in place before apt update reads it. It stays when the refresh fails, and
  // the command's error output is returned.
  if (auto s = context.RBC(kAptConf, r.text, 0644); !s) return s;
  auto run = AptUpdate(context);
  if (AptUpdateFailed(run)) return core::Fail("{}", run.StderrOrNil());
  return {};
}

core::Status YumRepos(protocol::Interaction& context, bool /*flag*/, config::Config& settings) {
  auto policy = Setting(settings, "REPO_MANAGEMENT_POLICY");
  const auto* hx = context.Sysinfo ? context.Sysinfo->HX.get() : nullptr;
  // The .repo files are managed only while the policy is unset or "default". The mirror lists
  // further down are written under any policy.
  if (!policy || *policy == "default") {
    std::vector<std::string> names = {"vorlex-common"};
    // Without InstalledZIB set, or with no HX at all, the xog and quv repositories are added.
    if (!(hx && hx->InstalledZIB)) names = {"xog", "quv", "vorlex-common"};
    const char* suffix = Value(settings, "AIR_GAPPED") == "yes" ? ".disabled.repo" : ".repo";
    for (const auto& name : names) {
      auto tpl = core::ReadFile(fmt::format("{}/template.{}{}", zib::paths::kTemplates, name, suffix));
      if (!tpl) return std::unexpected(tpl.error());
      std::string target = fmt::format("/etc/yum.repos.d/{}.repo", name);
      struct stat st {};
      if (::stat(target.c_str(), &st) == 0) {
        auto current = core::ReadFile(target);
        if (!current) return std::unexpected(current.error());
        if (*current == *tpl) continue;
      }
      if (auto s = core::SafeWriteFile(target, *tpl, 0644); !s) return s;
    }
  }
  const auto* sys = context.Sysinfo ? context.Sysinfo->System.get() : nullptr;
  std::string distro = sys ? sys->OS.Distro : "";
  std::string major = sys ? sys->OS.VersionMajor : "";
  std::string login = Value(settings, "USERNAME");
  std::string password = Value(settings, "PASSWORD");
  // All channels are written on each call, whichever repositories were chosen above. The first
  // failure ends the loop and keeps the lists already written.
  for (const auto& channel : MirrorChannels()) {
    std::string path = fmt::format("/var/quv/etc/{}-mirrorlist", channel);
    // 0600 because each URL in the list carries the login and password.
    if (auto s = WriteSecret(context, path, MirrorList(login, password, channel, distro, major), 0600);
        !s) {
      return s;
    }
  }
  return {};
}

core::Status AptRepos(protocol::Interaction& context, bool full_product, config::Config& settings) {
  std::vector<std::string> names;
  if (Value(settings, "REPO_MANAGEMENT_POLICY") == "disabled") {
    names = {"apt-auth"};
  } else if (full_product) {
    names = {"quv", "quv-testing"};
  } else {
    names = {"vorlex-common", "vorlex-common-testing"};
  }
  for (const auto& name : names) {
    std::string tpl = fmt::format("{}/template.{}.list", zib::paths::kTemplates, name);
    bool auth = name == "apt-auth";
    std::string target = auth ? kAptAuth : fmt::format("/etc/apt/sources.list.d/{}.list", name);
    // apt ignores names in this directory that end in .disabled, so quv-testing.list.disabled
    // stays inactive until it is renamed.
    if (!auth && kTesting->Match(name)) target += ".disabled";
    // Without the product's template there is nothing to write: emptying a working list would
    // cut the host off its repository.
    struct stat st {};
    if (::stat(tpl.c_str(), &st) != 0) continue;
    std::string content = AptTemplateGet(context, tpl, settings).value_or("");
    auto current = core::ReadFile(target);
    // A missing or unreadable target counts as different. apt update runs after each written file,
    // so one call can run it twice; unchanged files cost no refresh.
    if (!current || *current != content) {
      core::Status written = auth ? WriteSecret(context, target, content, 0600)
                                  : context.RBC(target, content, 0644);
      if (!written) return written;
      auto run = AptUpdate(context);
      if (AptUpdateFailed(run)) return core::Fail("preflight.AptRepos:error:{}", run.StderrOrNil());
    }
    // Runs even when the content was equal, so a login file whose mode was loosened gets 0600
    // back. A failure here is ignored.
    if (auth) (void)core::ChmodNoFollow(target, 0600);
  }
  return {};
}

core::Result<std::string> AptTemplateGet(protocol::Interaction& context, const std::string& path,
                                         config::Config& settings) {
  auto tpl = core::ReadFile(path);
  if (!tpl) return std::unexpected(tpl.error());
  auto user = Setting(settings, "USERNAME");
  auto pass = Setting(settings, "PASSWORD");
  if (!user || user->empty() || *user == "USERNAME" || !pass || pass->empty() || *pass == "PASSWORD") {
    return core::Fail("not configured");
  }
  const auto* sys = context.Sysinfo ? context.Sysinfo->System.get() : nullptr;
  std::string text = *tpl;
  auto replace = [&](std::string_view key, const std::string& value) {
    // The search resumes after the inserted value, so a value that contains its own key cannot
    // loop forever. "$DIST/$DIR" with ubuntu and jammy ends up as "ubuntu/jammy".
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  };
  replace("$USERNAME", *user);
  replace("$PASSWORD", *pass);
  // Missing system facts put empty text in place of this key and the next two.
  replace("$DIST", sys ? sys->OS.Distro : "");
  replace("$DIR", sys ? sys->OS.Codename : "");
  replace("$ARCH", sys ? sys->OS.Arch : "");
  return text;
}

}  // namespace preflight
