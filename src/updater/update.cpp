/*
 * Brings installed packages and rule sets up to their remote versions. `update` builds one client,
 * gets the component list and takes each entry to the yum, apt or archive path; the updateResult
 * that comes back carries an Error, Updated or neither, and that decides what is printed and
 * recorded. Rule archives are downloaded to the updates directory, unpacked by the extractors and
 * deleted by a glob sweep. On a dpkg host with a testing channel the apt lists are switched before
 * the component list is fetched and switched back when `update` returns. Post-processing gets the
 * components after their "post" versions have been taken.
 */
#include "updater/update.h"

#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/paths.h"
#include "core/regex.h"
#include "core/text.h"
#include "sysinfo/sysinfo.h"
#include "updater/paths.h"
#include "updater/update_archive.h"
#include "updater/update_post.h"
#include "updater/vulnfeed.h"

namespace zib {
namespace {

constexpr const char* kUserAgent = "Morvane Updater Modified (6.0)";

// The context's own object wins over the process-wide one. Callers get a reference, so the refresh
// in `update` acts on the object that the update functions read.
sysinfo::SI& Hub(protocol::Interaction& context) {
  return context.Sysinfo ? *context.Sysinfo : sysinfo::Instance();
}

// An exact, case-sensitive match: "Beta" is an ordinary channel, which updateRPM takes as a
// repository name and getRulePath as a path.
bool IsBeta(std::string_view channel) { return channel == "beta" || channel == "testing"; }

// The current value through the name-to-setting map; empty for a name the store lacks.
std::string Current(const config::Config& settings, std::string_view name) {
  // A name may be mapped to a null setting, so both cases read as empty. A caller that must tell a
  // missing setting from an empty one has to look in Mapped itself.
  auto it = settings.Mapped.find(name);
  return it == settings.Mapped.end() || it->second == nullptr ? "" : it->second->Value_current;
}

// A time-out in seconds: a decimal integer, else (also when negative) the default.
std::int64_t Seconds(const config::Config& settings, std::string_view name, std::int64_t fallback) {
  std::string text = Current(settings, name);
  std::string_view digits = text;
  // from_chars accepts no leading plus, so one is dropped here: "+30" gives 30, and a lone "+"
  // leaves nothing and gives the default.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check rejects trailing text: "30s" stops at the "s" and gives the default, as does a
  // number too large for 64 bits. "0" passes.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < 0) {
    return fallback;
  }
  return value;
}

bool ValidVersion(std::string_view version) {
  // No slash may appear, so the version stays within one file name: "1.2~rc1" passes, "1/2" and an
  // empty text do not.
  static constinit const core::ConstRegex re("^[A-Za-z0-9._+~-]+$");
  return re->Match(version);
}

// A channel used as the server path: "/" added at both ends when missing; only a plain path.
std::string ChannelPath(std::string_view channel) {
  // The pattern needs at least one character, so front() and back() below have something to read.
  static constinit const core::ConstRegex re("^[A-Za-z0-9._/-]+$");
  if (!re->Match(channel) || channel.find("..") != std::string_view::npos) return "";
  std::string path(channel);
  // For example "rules/custom" becomes "/rules/custom/", while "/" alone stays as it is.
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (path.back() != '/') path.push_back('/');
  // An inner empty segment such as "a//b" is refused. The empty return makes updateRules fail
  // instead of falling back to a default path.
  if (path.find("//") != std::string::npos) return "";
  return path;
}

// The Part's "(%d) %s": the exit code and the captured error output, or for a program that could
// not be started "(0) " and the runner's error.
std::string ExitText(const exec::CmdResult& run) {
  // An exit code of 0 together with Err marks a program that did not start. With another exit code
  // the captured error output is shown, as in "(1) no such package".
  if (run.ExitCode == 0 && run.Err) return fmt::format("(0) {}", run.Err->text());
  return fmt::format("({}) {}", run.ExitCode, run.StderrOrNil());
}

// Shared end of the yum and apt paths. Success rests on the command's result alone, so NewVersion
// is the remote version known beforehand, not one read back; `update` collects the installed
// versions later in its "post" pass.
updateResult RunManager(const exec::Command& command, const Component& component) {
  updateResult result;
  auto run = exec::Exec({command});
  if (!exec::Succeeded(run)) {
    result.Error = core::Error(ExitText(run));
    return result;
  }
  result.Updated = true;
  result.NewVersion = component.VersionRemote;
  return result;
}

// Meant for the log line: words are joined without quoting, so the text can't be split back into
// the same command. The command itself runs from the word list.
std::string JoinWords(const exec::Command& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string QuotedList(const std::vector<std::string>& list) { return core::Quote(list); }

// The map iterates in key order, so equal maps log the same text, in the form map["a":"1"
// "b":"2"].
std::string QuotedMap(const std::map<std::string, std::string>& map) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ' ';
    first = false;
    out += core::Quote(k) + ":" + core::Quote(v);
  }
  return out + "]";
}

}  // namespace

std::string FormatComponent(const Component& c) {
  // Both version maps are dereferenced here, so they must be set before a component is logged. The
  // doubled braces print as single ones.
  return fmt::format(
      "{{Key:{} VKey:{} Title:{} DownloadType:{} IsCurrent:{} VersionLocal:{} VersionRemote:{} "
      "Packages:{} RequiredRPM:{} RequiredConfig:{} WasUpdated:{} VersionsPre:{} VersionsPost:{}}}",
      core::Quote(c.Key), core::Quote(c.VKey), core::Quote(c.Title), core::Quote(c.DownloadType),
      core::FormatT(c.IsCurrent), core::Quote(c.VersionLocal), core::Quote(c.VersionRemote),
      QuotedList(c.Packages), core::Quote(c.RequiredRPM), core::Quote(c.RequiredConfig),
      core::FormatT(c.WasUpdated), QuotedMap(*c.VersionsPre), QuotedMap(*c.VersionsPost));
}

std::string FormatResult(const updateResult& r) {
  // A missing error prints as <nil> without quotes, which keeps it apart from an error whose text
  // is the same word.
  return fmt::format("{{Updated:{} NewVersion:{} Restarts:{} Error:{}}}", core::FormatT(r.Updated),
                     core::Quote(r.NewVersion), QuotedList(r.Restarts),
                     r.Error ? core::Quote(r.Error->text()) : std::string("<nil>"));
}

core::Result<wu_http::THTTPClient> NewClient(const config::Config& settings) {
  std::int64_t connect = Seconds(settings, "ZIB_TIMEOUT_CONNECT", 10);
  std::int64_t total = Seconds(settings, "ZIB_TIMEOUT_TRANSFER", 360);
  std::string proxy = Current(settings, "HTTP_PROXY");
  wu_http::THTTPClient client;
  // The address alone decides whether a proxy is used; its port and login are not read when the
  // address is empty.
  if (!proxy.empty()) {
    auto made = wu_http::NewProxy(connect, total, proxy, Current(settings, "HTTP_PROXY_USERNAME"),
                                  Current(settings, "HTTP_PROXY_PASSWORD"),
                                  Current(settings, "HTTP_PROXY_PORT"));
    if (!made) return std::unexpected(made.error());
    client = std::move(*made);
  } else {
    client = wu_http::New(connect, total);
  }
  // Set after the branches, because assigning the proxy client replaces the whole object and would
  // drop anything set earlier.
  client.UserAgentSet(kUserAgent);
  client.UseAuth = true;
  client.AuthUser = Current(settings, "USERNAME");
  client.AuthPass = Current(settings, "PASSWORD");
  return client;
}

updateResult updateRPM(protocol::Interaction& context, const std::string& channel,
                       const Component& component) {
  auto& si = Hub(context);
  // Without HX both flags are false, and only the channel text decides which repository is
  // enabled.
  bool full = si.HX && si.HX->IsHX();
  bool rules_only = si.HX && si.HX->IsZIB();
  std::string enable;
  // The order of these cases matters. A rules-only host ignores a channel name that is not a
  // testing one, and a testing channel on a host with neither flag falls to the last case and is
  // passed on as a repository name, "--enablerepo=beta".
  if (IsBeta(channel) && full) {
    enable = "--enablerepo=xog-6.0-testing";
  } else if (IsBeta(channel) && rules_only) {
    enable = "--enablerepo=vorlex-common-testing";
  } else if (rules_only) {
    enable = "--enablerepo=vorlex-common";
  } else if (!channel.empty()) {
    enable = "--enablerepo=" + channel;
  }
  if (!enable.empty()) context.Log(1, "updateRPM:channel:" + enable);

  std::string disable;
  struct stat st {};
  if (::stat("/etc/yum.repos.d/morvane.repo", &st) == 0) disable = "morvane";
  // A rules-only host also turns off the full product's repositories, if their file exists; with
  // both files present the two parts are joined by a comma.
  if (rules_only && ::stat("/etc/yum.repos.d/xog.repo", &st) == 0) {
    if (!disable.empty()) disable += ',';
    disable += "xog-4.0,xog-4.0-testing,xog-6.0,xog-6.0-testing";
  }

  exec::Command command = {si.Packages ? si.Packages->PathBin : "", "-y", "--disableexcludes=all"};
  // yum applies the repository options in order, so the enable must follow the disable to bring
  // back a repository that both name.
  if (!disable.empty()) command.push_back("--disablerepo=" + disable);
  if (!enable.empty()) command.push_back(enable);
  command.push_back("upgrade");
  // The package names have to follow the verb. With no names yum would upgrade every package, so
  // the list is what limits the run to this component.
  command.insert(command.end(), component.Packages.begin(), component.Packages.end());
  context.Log(0, "updateRPM:params:" + JoinWords(command));
  return RunManager(command, component);
}

// The channel is left unnamed since it isn't needed here: `update` has already switched the apt
// source lists for a testing channel, and apt takes its choice from them.
updateResult updateDPKG(protocol::Interaction& context, const std::string&,
                        const Component& component) {
  auto& si = Hub(context);
  // "-o" and its value as two words: as one word apt would set an option whose name starts
  // with a blank, dpkg would never see --force-confold and would stop at its conffile prompt.
  exec::Command command = {si.Packages ? si.Packages->PathBin : "", "-y", "-o",
                           "Dpkg::Options::=--force-confold", "upgrade"};
  command.insert(command.end(), component.Packages.begin(), component.Packages.end());
  return RunManager(command, component);
}

// The key picks the row, then the channel or feed picks the path within it. For example "modsec"
// with feed "subscription" and channel "rules/x" gives "/rules/x/", while with feed "plesk" the
// channel has no effect.
std::string getRulePath(std::string_view key, std::string_view channel, std::string_view feed) {
  // Rows whose channel text itself is the path take it through ChannelPath.
  auto by_channel = [&](const char* testing, const char* plain) -> std::string {
    // The testing names and the empty channel are handled first, so neither is read as a path. A
    // channel that ChannelPath refuses gives an empty result, not the plain row.
    if (IsBeta(channel)) return testing;
    if (channel.empty()) return plain;
    return ChannelPath(channel);
  };
  if (key == "ossec") return by_channel("/channels/rules/hids-testing/", "/channels/rules/hids/");
  if (key == "clamav" || key == "geomap" || (key == "modsec" && feed == "subscription")) {
    return by_channel("/channels/rules/subscription-testing/", "/channels/rules/subscription/");
  }
  // The subscription feed was taken by the condition above, so this sees the other feeds; an
  // unknown feed name gets the free rules.
  if (key == "modsec") return feed == "plesk" ? "/channels/rules/plesk/" : "/channels/rules/free-waf/";
  if (key == "nginx-waf") {
    // This row exists for subscribers only; for others the empty path becomes an error in
    // updateRules.
    if (feed != "subscription") return "";
    return IsBeta(channel) ? "/channels/rules/nginx-testing/" : "/channels/rules/nginx-latest/";
  }
  if (key == "vulnerability-feed") return "/channels/rules/vulnerability/";
  return "";
}

// Checks its inputs before it creates a file, then downloads, renames, unpacks and sweeps. A
// result with neither Error nor Updated means there was nothing to install, and `update` prints it
// as current.
updateResult updateRules(protocol::Interaction& context, const std::string& channel,
                         const config::Config& settings, wu_http::THTTPClient& client,
                         const Component& component) {
  updateResult result;
  // Sets the error in the shared result and returns a copy, so that a failing step can store it
  // and leave in one statement.
  auto fail = [&](std::string text) {
    result.Error = core::Error(std::move(text));
    return result;
  };
  const std::string& version = component.VersionRemote;
  // The version becomes part of a file name and of the address.
  if (!ValidVersion(version)) return fail("invalid remote version:" + core::Quote(version));
  const bool feed = component.Key == "vulnerability-feed";
  // Version 1.2 gives "vulnerability-scanner-1.2.tar.zst" for the feed and "ossec-1.2.tar.bz2" for
  // the key "ossec". The ending chooses the extractor below.
  std::string file = feed ? fmt::format("vulnerability-scanner-{}.tar.zst", version)
                          : fmt::format("{}-{}.tar.bz2", component.Key, version);
  std::string archive = fmt::format("{}/{}", paths::kUpdatesDir, file);

  // Looked up directly and not through Current, so that a missing setting gets its own error while
  // an empty value goes on to getRulePath.
  auto source = settings.Mapped.find("FEED_SOURCE");
  if (source == settings.Mapped.end() || source->second == nullptr) {
    return fail("could not determine feed source");
  }
  const std::string& feed_source = source->second->Value_current;
  std::string path = getRulePath(component.Key, channel, feed_source);
  if (path.empty()) {
    return fail(fmt::format("could not determine path:{}:{}:{}", component.Key, channel, feed_source));
  }
  std::string url = fmt::format("https://{}{}{}", core::paths::kUpdateServerHost, path, file);

  auto write_failed = [&](const std::string& why) {
    context.Log(0, fmt::format("error:download:{}:write:{}", url, why));
    return fail("failed to write file:" + why);
  };
  // The body goes into a fresh file beside the archive and takes the archive's name only whole.
  std::string temp_path = fmt::format("{}/.{}.XXXXXX", paths::kUpdatesDir, file);
  // mkostemp writes the chosen letters into temp_path, which holds the real name from here on. The
  // leading dot and the suffix keep a download in progress out of the archive sweep's patterns.
  int fd = ::mkostemp(temp_path.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return write_failed(fmt::format("open {}: {}", temp_path, core::ErrnoText(errno)));
  Fd temp(fd);
  // Deletes the temporary file on each return between here and the rename, so a broken download
  // leaves nothing behind.
  struct Unlink {
    const std::string& path;
    bool keep = false;
    ~Unlink() {
      if (!keep) ::unlink(path.c_str());
    }
  } unlink_temp{temp_path};
  // mkostemp creates the file with mode 0600; the archive is to be readable by other users too.
  if (::fchmod(temp.get(), 0644) != 0) {
    return write_failed(fmt::format("chmod {}: {}", temp_path, core::ErrnoText(errno)));
  }

  auto got = client.PostToFile(url, {}, temp.get());
  // Transport errors come first, then write errors, then the status: a 200 answer whose body could
  // not be stored must not count as a download.
  if (got.Err) {
    context.Log(0, fmt::format("error:download:{}:{}:{}", url, got.Status, got.Err->text()));
    return fail("download failed:" + got.Err->text());
  }
  if (got.WriteErr) return write_failed(got.WriteErr->text());
  // A testing channel need not carry each archive. The result is still empty here, so the
  // component shows as current, and the guard removes the stored answer. On an ordinary channel a
  // 404 is an error.
  if (got.Status == 404 && IsBeta(channel)) return result;
  if (got.Status != 200) {
    context.Log(0, fmt::format("error:download:{}:{}", url, got.Status));
    return fail(fmt::format("error:{}:{}", url, got.Status));
  }
  // The data must be on disk before the rename, or a crash could leave the archive's name on an
  // incomplete file.
  if (::fsync(temp.get()) != 0) {
    return write_failed(fmt::format("sync {}: {}", temp_path, core::ErrnoText(errno)));
  }
  // Both names are in one directory, so the rename replaces an older archive of the same name in a
  // single step.
  if (::rename(temp_path.c_str(), archive.c_str()) != 0) {
    return write_failed(fmt::format("rename {}: {}", archive, core::ErrnoText(errno)));
  }
  unlink_temp.keep = true;

  if (archive.ends_with(".tar.zst")) {
    extractZSTD(context, result, component.Key, archive);
  } else {
    extractBZ2(context, result, component.Key, archive);
  }
  // The archive stays in place after a failed unpack; the sweep at the end of `update` removes it.
  if (result.Error) return result;
  // The feed is unpacked to a staging directory first, and it counts as updated only once its
  // databases have been installed from there.
  if (feed) {
    if (auto s = installVulnerabilityFeedArtifacts(context); !s) {
      context.Log(0, "error:vulnerability-feed:install:" + s.error().text());
      return fail(s.error().text());
    }
    context.Log(0, fmt::format("vulnerability-feed: downloaded {}, extracted to {}, moved "
                               "databases to /var/lib/vuls",
                               file, paths::kFeedStaging));
  }
  // Deletes the other archives in the directory along with this one, so it has to wait until the
  // extractor has finished reading.
  removeRuleUpdateArchivesInDir(context, paths::kUpdatesDir);
  result.NewVersion = version;
  result.Updated = true;
  return result;
}

void removeRuleUpdateArchivesInDir(protocol::Interaction& context, const std::string& directory) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const char* pattern : {"*.tar.zst", "*.tar.bz2"}) {
    std::string full = directory + "/" + pattern;
    glob_t matches{};
    // With no flags glob skips names that start with a dot, so temporary downloads are left alone.
    // A directory without archives gives GLOB_NOMATCH, which is not logged.
    int rc = ::glob(full.c_str(), 0, nullptr, &matches);
    if (rc == 0) {
      for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
        std::string p = matches.gl_pathv[i];
        if (seen.insert(p).second) paths.push_back(std::move(p));
      }
    } else if (rc != GLOB_NOMATCH) {
      context.Log(0, fmt::format("updates:cleanup:glob:{}:{}", full,
                                 rc == GLOB_NOSPACE ? "out of memory" : "read error"));
    }
    ::globfree(&matches);
  }
  int removed = 0;
  for (const auto& p : paths) {
    // A file that has vanished since the glob is neither counted nor logged; other failures are
    // logged and the loop goes on.
    if (::unlink(p.c_str()) == 0) {
      ++removed;
    } else if (errno != ENOENT) {
      context.Log(0, fmt::format("updates:cleanup:remove:{}:remove {}: {}", p, p,
                                 core::ErrnoText(errno)));
    }
  }
  if (removed > 0) {
    context.Log(0, fmt::format("updates:cleanup:removed {} archive(s) from {}", removed, directory));
  }
}

void AptListsToggle::On() {
  for (const char* name : {"quv", "vorlex-common"}) {
    std::string base = fmt::format("{}/{}", paths::kAptSources, name);
    // For each base name the plain list is disabled and the testing list enabled. The two renames
    // are independent: if a file is missing, that rename fails and the other is still tried.
    for (auto [from, to] : {std::pair{base + ".list", base + ".list.disabled"},
                            std::pair{base + "-testing.list.disabled", base + "-testing.list"}}) {
      // An admin's disabled list of the same name is never overwritten.
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        // Recording just the renames that worked keeps Off away from lists that were already in
        // their state before On.
        Renamed.emplace_back(from, to);
      }
    }
  }
  (void)exec::Exec({{paths::kApt, "update"}});
}

void AptListsToggle::Off() {
  for (auto it = Renamed.rbegin(); it != Renamed.rend(); ++it) {
    (void)::renameat2(AT_FDCWD, it->second.c_str(), AT_FDCWD, it->first.c_str(), RENAME_NOREPLACE);
  }
  // With the record emptied, a second Off renames nothing.
  Renamed.clear();
  (void)exec::Exec({{paths::kApt, "update"}});
}

void update(protocol::Interaction& context, const std::string& channel,
            const std::vector<std::string>& items, const config::Config& settings) {
  context.OutputScanHeader2("Components");
  auto& si = Hub(context);
  // Its destructor covers the early return below as well as the normal end, where the lists are
  // switched back after post-processing and the final sweep.
  struct SwitchBack {
    std::optional<AptListsToggle> lists;
    ~SwitchBack() {
      if (lists) lists->Off();
    }
  } switch_back;
  // Comes before the component list is fetched, so that the apt index already matches the testing
  // lists. yum hosts select the repository per command in updateRPM instead.
  if (si.Packages && si.Packages->DPKG && IsBeta(channel)) {
    switch_back.lists.emplace();
    switch_back.lists->On();
  }

  // One client serves all rule downloads. If its proxy address can't be parsed the run ends here,
  // package components included.
  auto client = NewClient(settings);
  if (!client) {
    context.Log(0, "error:" + client.error().text());
    return;
  }
  auto components = componentsGet(context, channel, items, settings);
  std::vector<std::string> errors;
  for (auto& c : components) {
    c.IsCurrent = sysinfo::Versions::Compare(c.VersionRemote, c.VersionLocal);
    // Starts the component's output line without ending it; each outcome below adds its text and
    // the line break.
    context.Output(fmt::format("{} {} ", core::PadRight(c.Title, 25), core::PadRight(c.VersionLocal, 15)));
    if (!c.RequiredConfig.empty()) {
      std::string value = Current(settings, c.RequiredConfig);
      bool known = settings.Mapped.contains(c.RequiredConfig);
      // A component tied to a setting runs only for exactly "yes" or "on". An unknown setting, an
      // empty value and "Yes" all disable it.
      if (!known || (value != "yes" && value != "on")) {
        context.Output(fmt::format("disabled by configuration ({})\n", c.RequiredConfig));
        continue;
      }
    }
    // Fix mode goes on with a component that is already current, so it is installed again.
    if (c.IsCurrent && !context.Modes.Fix) {
      context.Output("current\n");
      continue;
    }
    updateResult result;
    // The type "rpm" stands for packages in general, and the host's package manager picks the
    // command. Without package information such a component ends in the error below.
    if (c.DownloadType == "rpm" && si.Packages && si.Packages->RPM) {
      result = updateRPM(context, channel, c);
    } else if (c.DownloadType == "rpm" && si.Packages && si.Packages->DPKG) {
      result = updateDPKG(context, channel, c);
    } else if (c.DownloadType == "rule") {
      result = updateRules(context, channel, settings, *client, c);
    } else {
      result.Error = core::Error("unknown download type");
    }
    // Logged before the result is applied, so WasUpdated and VersionLocal show the state from
    // before this step.
    context.Log(1, "update:c:" + FormatComponent(c));
    context.Log(1, "update:res:" + FormatResult(result));
    // Errors are kept and printed together after the loop; the remaining components still get
    // their turn.
    if (result.Error) {
      context.Output("error\n");
      errors.push_back(result.Error->text());
    } else if (result.Updated) {
      context.Output(fmt::format("-> {}\n", result.NewVersion));
      c.WasUpdated = true;
      c.VersionLocal = result.NewVersion;
    } else {
      context.Output("current\n");
    }
  }
  // The upgrades changed what is installed, so the package data is refreshed before the "post"
  // versions are taken. That pass covers skipped and failed components too.
  si.Update("packages");
  for (auto& c : components) {
    c.Versions(context, "post");
    c.VersionsCompare(context);
  }
  if (!errors.empty()) {
    context.Output("\nErrors encountered:");
    for (const auto& e : errors) context.Output(fmt::format("\t{}\n", e));
  }
  updatePost(context, components);
  // Catches archives whose unpacking or installation failed, since updateRules returns before its
  // own sweep in those cases.
  removeRuleUpdateArchivesInDir(context, paths::kUpdatesDir);
}

}  // namespace zib
