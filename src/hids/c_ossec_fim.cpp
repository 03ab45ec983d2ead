/*
 * Translates a FIM policy document into the syscheck section of the manager's configuration.
 * fimToSyscheck settles the global options first, then sorts watched and ignored paths into file
 * and registry lists, with Directory converting one watched directory. The helpers reduce loosely
 * filled policy fields to the few values the section uses, leaving the others empty.
 */
#include "hids/c_ossec_fim.h"

#include <algorithm>

#include "core/text.h"

namespace c_ossec {

namespace {

namespace fi = documents::fileintegrity;
using c_ossec_typedef::TConfigSyscheckDirectories;

// Case is folded for ASCII only: "Windows" matches, "windows 10" does not. The size test comes
// first because std::equal would otherwise read past the literal for a longer name.
bool IsWindows(std::string_view os) {
  return os.size() == 7 && std::equal(os.begin(), os.end(), "windows", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Backslashes are converted for Windows only, as elsewhere a backslash can be part of a file name.
std::string Slashes(std::string path, bool windows) {
  if (windows) std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string YesOnly(const std::string& v) { return v == "yes" ? "yes" : ""; }
std::string NoOnly(const std::string& v) { return v == "no" ? "no" : ""; }

TConfigSyscheckDirectories Directory(const fi::Watch& w, bool windows) {
  TConfigSyscheckDirectories d;
  d.Value = Slashes(w.Path, windows);
  d.Realtime = YesOnly(w.Realtime);
  d.WhoData = YesOnly(w.WhoData);
  d.ReportChanges = YesOnly(w.ReportChanges);
  d.FollowSymlink = YesOnly(w.FollowSymbolicLink);
  // These two exact values are left out of the section; another one, such as "100MB", is copied as
  // it stands.
  if (w.DiffSizeLimit != "50MB") d.DiffSizeLimit = w.DiffSizeLimit;
  if (w.RecursionLevel != "256") d.RecursionLevel = w.RecursionLevel;
  // Pairs a section member with its policy field, so a new checksum or attribute check needs one
  // row here to be copied and counted below.
  const std::pair<std::string TConfigSyscheckDirectories::*, const std::string*> checks[] = {
      {&TConfigSyscheckDirectories::CheckSum, &w.CheckSum},
      {&TConfigSyscheckDirectories::CheckSHA1Sum, &w.CheckSha1sum},
      {&TConfigSyscheckDirectories::CheckMd5Sum, &w.CheckMd5sum},
      {&TConfigSyscheckDirectories::CheckSHA256Sum, &w.CheckSha256sum},
      {&TConfigSyscheckDirectories::CheckSize, &w.CheckSize},
      {&TConfigSyscheckDirectories::CheckOwner, &w.CheckOwner},
      {&TConfigSyscheckDirectories::CheckGroup, &w.CheckGroup},
      {&TConfigSyscheckDirectories::CheckPerm, &w.CheckPerm},
      {&TConfigSyscheckDirectories::CheckAttrs, &w.CheckAttrs},
      {&TConfigSyscheckDirectories::CheckMtime, &w.CheckMtime},
      {&TConfigSyscheckDirectories::CheckInode, &w.CheckInode},
  };
  // One "no" among the checks is enough to set CheckAll to "no". With CheckSize "no" and the
  // others "yes", the result has CheckSize and CheckAll at "no" and the other checks empty.
  bool any_no = w.CheckAll == "no";
  for (const auto& [member, value] : checks) {
    d.*member = NoOnly(*value);
    any_no = any_no || *value == "no";
  }
  if (any_no) d.CheckAll = "no";
  d.Restrict = w.Restrict;
  d.Tags = w.Tags;
  return d;
}

}  // namespace

bool IsRegistryPath(std::string_view path) { return fi::IsRegistryPath(path); }

c_ossec_typedef::TConfigSyscheck fimToSyscheck(const fi::FIM& fim, bool use_settings, std::string_view disable,
                                               std::string_view report_changes) {
  c_ossec_typedef::TConfigSyscheck s;
  if (use_settings && disable == "yes") {
    s.Disabled = "yes";
    return s;
  }
  if (use_settings && report_changes == "yes") {
    s.AutoIgnore = "no";
    s.AlertNewFiles = "yes";
  } else {
    // The fallbacks differ: an empty or unknown value gives "no" for AutoIgnore but "yes" for
    // AlertNewFiles.
    s.AutoIgnore = fim.Global.AutoIgnore == "yes" ? "yes" : "no";
    s.AlertNewFiles = fim.Global.AlertNewFiles == "no" ? "no" : "yes";
  }
  // A frequency takes precedence; scan time and day are used only when it is empty.
  if (!fim.Global.Frequency.empty()) {
    s.Frequency = fim.Global.Frequency;
  } else {
    s.ScanTime = fim.Global.ScanTime;
    s.ScanDay = fim.Global.ScanDay;
  }
  s.ScanOnStart = fim.Global.ScanOnStart;
  s.SkipNfs = fim.Global.SkipNFS;
  const bool windows = IsWindows(fim.OS);
  if (fim.Watch) {
    for (const auto& w : *fim.Watch) {
      if (w.Path.empty()) continue;
      if (IsRegistryPath(w.Path)) {
        // An unknown architecture becomes empty, and the registry entry is still added.
        const bool arch = w.Arch == "both" || w.Arch == "32bit" || w.Arch == "64bit";
        s.WindowsRegistry.push_back({Slashes(w.Path, windows), arch ? w.Arch : ""});
      } else {
        s.Directories.push_back(Directory(w, windows));
      }
    }
  }
  if (fim.Ignore) {
    for (const auto& i : *fim.Ignore) {
      if (i.Path.empty()) continue;
      // A sregex pattern keeps its backslashes, which may belong to the pattern; replacing them
      // would change what it matches. Other types become empty.
      const bool sregex = i.Type == "sregex";
      std::string text = sregex ? i.Path : Slashes(i.Path, windows);
      std::string type = sregex ? "sregex" : "";
      if (IsRegistryPath(i.Path)) s.RegistryIgnore.push_back({std::move(text), std::move(type)});
      else s.Ignore.push_back({std::move(text), std::move(type)});
    }
  }
  return s;
}

}  // namespace c_ossec
