// Monitoring section records: rootcheck, security configuration assessment, vulnerability
// detection and log sources.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/xml.h"
#include "core/xml_patch.h"

namespace c_ossec_typedef {

// "rootcheck"
struct TConfigRootcheck {
  std::string BaseDirectory;
  std::string Frequency;
  std::string RootkitFiles;
  std::string RootkitTrojans;
  // The four audit and application lists are vectors because their elements may be repeated; the
  // other members of this record hold a single string.
  std::vector<std::string> SystemAudit;
  std::vector<std::string> WindowsAudit;
  std::vector<std::string> WindowsApps;
  std::vector<std::string> WindowsMalware;
  std::string ScanAll;
  // Disabled has the opposite sense to the Enabled member of TConfigSca and the other records
  // below, so the same text means the reverse when a setting is carried from one section to
  // another.
  std::string Disabled;
  std::string CheckDev;
  std::string CheckFiles;
  std::string CheckIf;
  std::string CheckPids;
  std::string CheckPolicy;
  std::string CheckPorts;
  std::string CheckSys;
  std::string CheckTrojans;
  std::string CheckUnixAudit;
  std::string CheckWinApps;
  std::string CheckWinAudit;
  std::string CheckWinMalware;
  std::string SkipNfs;
  bool operator==(const TConfigRootcheck&) const = default;
};

// "policies"
struct TConfigScaPolicy {
  // Stands for the wrapping element only. The entries sit one level further in, so from a
  // TConfigSca the first one is reached as Policies.Policy[0].
  std::vector<std::string> Policy;
  bool operator==(const TConfigScaPolicy&) const = default;
};

// "sca"
struct TConfigSca {
  std::string Enabled;
  std::string ScanOnStart;
  std::string Interval;
  std::string SkipNFS;
  // Held by value and so present even when no policy was given; test whether the inner vector is
  // empty to tell.
  TConfigScaPolicy Policies;
  bool operator==(const TConfigSca&) const = default;
};

// "os"
struct TConfigProviderOS {
  // Value is the element's text, with Path and Allow as attributes on it. An element with the text
  // "focal" and no attributes has only Value to fill, and the other two have no source.
  std::string Value;
  std::string Path;
  std::string Allow;
  bool operator==(const TConfigProviderOS&) const = default;
};

// "provider"
struct TConfigProvider {
  std::string Name;
  std::vector<TConfigProviderOS> OS;
  // Belongs to the provider as a whole and is a child element, unlike the Path of each OS entry,
  // which is an attribute of that entry.
  std::string Path;
  std::string Enabled;
  std::string UpdateInterval;
  std::string UpdateFromYear;
  bool operator==(const TConfigProvider&) const = default;
};

// "vulnerability-detector"
struct TConfigVulnerabilityDetector {
  std::string Enabled;
  std::string Interval;
  std::string IgnoreTime;
  std::string RunOnStart;
  // Providers are kept in order and may share a Name; the vector neither sorts nor merges them,
  // and a changed order makes two records unequal.
  std::vector<TConfigProvider> Provider;
  bool operator==(const TConfigVulnerabilityDetector&) const = default;
};

// "label"
struct TConfigLabel {
  // Has no Hidden member, unlike TConfigLabelsLabel of the "labels" section. The two are separate
  // types, so copying a label from one section to the other goes member by member.
  std::string Key;
  std::string Value;
  bool operator==(const TConfigLabel&) const = default;
};

// "localfile"
struct TConfigLocalFile {
  std::string LogFormat;
  std::string Location;
  std::string Command;
  std::string Alias;
  std::string Frequency;
  std::string CheckDiff;
  std::string OnlyFutureEvents;
  std::string Query;
  // Holds the labels directly, with no wrapping record such as TConfigLabels between the source
  // and its entries.
  std::vector<TConfigLabel> Labels;
  std::string Reconnect;
  std::string IgnoreBin;
  // Group, Os, Format and Entry have no entry in the XML list of this type, so values placed in
  // them are not carried by the file. They still count in operator==, which can make two sources
  // unequal whose XML fields all agree.
  std::string Group;
  std::string Os;
  std::string Format;
  std::string Entry;
  bool operator==(const TConfigLocalFile&) const = default;
};

}  // namespace c_ossec_typedef

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigRootcheck> {
  // Words are run together in some names: ScanAll is "scanall", CheckUnixAudit "check_unixaudit"
  // and CheckWinMalware "check_winmalware". Copy the spelling from here when searching a file. The
  // four vectors have no OmitEmpty, and the strings do.
  static constexpr auto list = std::tuple{
      xml::Child("base_directory", &c_ossec_typedef::TConfigRootcheck::BaseDirectory, xml::OmitEmpty),
      xml::Child("frequency", &c_ossec_typedef::TConfigRootcheck::Frequency, xml::OmitEmpty),
      xml::Child("rootkit_files", &c_ossec_typedef::TConfigRootcheck::RootkitFiles, xml::OmitEmpty),
      xml::Child("rootkit_trojans", &c_ossec_typedef::TConfigRootcheck::RootkitTrojans, xml::OmitEmpty),
      xml::Child("system_audit", &c_ossec_typedef::TConfigRootcheck::SystemAudit),
      xml::Child("windows_audit", &c_ossec_typedef::TConfigRootcheck::WindowsAudit),
      xml::Child("windows_apps", &c_ossec_typedef::TConfigRootcheck::WindowsApps),
      xml::Child("windows_malware", &c_ossec_typedef::TConfigRootcheck::WindowsMalware),
      xml::Child("scanall", &c_ossec_typedef::TConfigRootcheck::ScanAll, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigRootcheck::Disabled, xml::OmitEmpty),
      xml::Child("check_dev", &c_ossec_typedef::TConfigRootcheck::CheckDev, xml::OmitEmpty),
      xml::Child("check_files", &c_ossec_typedef::TConfigRootcheck::CheckFiles, xml::OmitEmpty),
      xml::Child("check_if", &c_ossec_typedef::TConfigRootcheck::CheckIf, xml::OmitEmpty),
      xml::Child("check_pids", &c_ossec_typedef::TConfigRootcheck::CheckPids, xml::OmitEmpty),
      xml::Child("check_policy", &c_ossec_typedef::TConfigRootcheck::CheckPolicy, xml::OmitEmpty),
      xml::Child("check_ports", &c_ossec_typedef::TConfigRootcheck::CheckPorts, xml::OmitEmpty),
      xml::Child("check_sys", &c_ossec_typedef::TConfigRootcheck::CheckSys, xml::OmitEmpty),
      xml::Child("check_trojans", &c_ossec_typedef::TConfigRootcheck::CheckTrojans, xml::OmitEmpty),
      xml::Child("check_unixaudit", &c_ossec_typedef::TConfigRootcheck::CheckUnixAudit, xml::OmitEmpty),
      xml::Child("check_winapps", &c_ossec_typedef::TConfigRootcheck::CheckWinApps, xml::OmitEmpty),
      xml::Child("check_winaudit", &c_ossec_typedef::TConfigRootcheck::CheckWinAudit, xml::OmitEmpty),
      xml::Child("check_winmalware", &c_ossec_typedef::TConfigRootcheck::CheckWinMalware, xml::OmitEmpty),
      xml::Child("skip_nfs", &c_ossec_typedef::TConfigRootcheck::SkipNfs, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigScaPolicy> {
  // The name applies to each string of the vector; the surrounding "policies" element is named in
  // the TConfigSca list.
  static constexpr auto list = std::tuple{
      xml::Child("policy", &c_ossec_typedef::TConfigScaPolicy::Policy)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSca> {
  // policies is the only entry without OmitEmpty and takes its content from the list above, which
  // must be declared first. SkipNFS shares the name "skip_nfs" with the SkipNfs member of the
  // rootcheck section, despite the different capitals.
  static constexpr auto list = std::tuple{
      xml::Child("enabled", &c_ossec_typedef::TConfigSca::Enabled, xml::OmitEmpty),
      xml::Child("scan_on_start", &c_ossec_typedef::TConfigSca::ScanOnStart, xml::OmitEmpty),
      xml::Child("interval", &c_ossec_typedef::TConfigSca::Interval, xml::OmitEmpty),
      xml::Child("skip_nfs", &c_ossec_typedef::TConfigSca::SkipNFS, xml::OmitEmpty),
      xml::Child("policies", &c_ossec_typedef::TConfigSca::Policies)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigProviderOS> {
  // The text has no OmitEmpty option while both attributes do, so an entry with only Value set is
  // an element with text and no attributes.
  static constexpr auto list = std::tuple{
      xml::CharData(&c_ossec_typedef::TConfigProviderOS::Value),
      xml::Attr("path", &c_ossec_typedef::TConfigProviderOS::Path, xml::OmitEmpty),
      xml::Attr("allow", &c_ossec_typedef::TConfigProviderOS::Allow, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigProvider> {
  // name is an attribute and the remaining entries are child elements. Each os entry is a record
  // described by the TConfigProviderOS list, so that list has to stay above this one.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigProvider::Name, xml::OmitEmpty),
      xml::Child("os", &c_ossec_typedef::TConfigProvider::OS),
      xml::Child("path", &c_ossec_typedef::TConfigProvider::Path, xml::OmitEmpty),
      xml::Child("enabled", &c_ossec_typedef::TConfigProvider::Enabled, xml::OmitEmpty),
      xml::Child("update_interval", &c_ossec_typedef::TConfigProvider::UpdateInterval, xml::OmitEmpty),
      xml::Child("update_from_year", &c_ossec_typedef::TConfigProvider::UpdateFromYear, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigVulnerabilityDetector> {
  // The levels chain from here: each provider goes through the TConfigProvider list, and each os
  // within it through the TConfigProviderOS list. A setting of the whole section belongs in this
  // tuple, one of a single provider in the other.
  static constexpr auto list = std::tuple{
      xml::Child("enabled", &c_ossec_typedef::TConfigVulnerabilityDetector::Enabled, xml::OmitEmpty),
      xml::Child("interval", &c_ossec_typedef::TConfigVulnerabilityDetector::Interval, xml::OmitEmpty),
      xml::Child("ignore_time", &c_ossec_typedef::TConfigVulnerabilityDetector::IgnoreTime, xml::OmitEmpty),
      xml::Child("run_on_start", &c_ossec_typedef::TConfigVulnerabilityDetector::RunOnStart, xml::OmitEmpty),
      xml::Child("provider", &c_ossec_typedef::TConfigVulnerabilityDetector::Provider)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigLabel> {
  // An empty Key drops the attribute and leaves the text. A label with Key "app" and Value "web"
  // has one attribute and the text "web".
  static constexpr auto list = std::tuple{
      xml::Attr("key", &c_ossec_typedef::TConfigLabel::Key, xml::OmitEmpty),
      xml::CharData(&c_ossec_typedef::TConfigLabel::Value)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigLocalFile> {
  // Eleven entries serve fifteen members. Names to watch are "only-future-events" with hyphens,
  // "reconnect_time" for Reconnect, "ignore_binaries" for IgnoreBin and the singular "label" for
  // the vector Labels. That vector is the one entry without OmitEmpty.
  static constexpr auto list = std::tuple{
      xml::Child("log_format", &c_ossec_typedef::TConfigLocalFile::LogFormat, xml::OmitEmpty),
      xml::Child("location", &c_ossec_typedef::TConfigLocalFile::Location, xml::OmitEmpty),
      xml::Child("command", &c_ossec_typedef::TConfigLocalFile::Command, xml::OmitEmpty),
      xml::Child("alias", &c_ossec_typedef::TConfigLocalFile::Alias, xml::OmitEmpty),
      xml::Child("frequency", &c_ossec_typedef::TConfigLocalFile::Frequency, xml::OmitEmpty),
      xml::Child("check_diff", &c_ossec_typedef::TConfigLocalFile::CheckDiff, xml::OmitEmpty),
      xml::Child("only-future-events", &c_ossec_typedef::TConfigLocalFile::OnlyFutureEvents, xml::OmitEmpty),
      xml::Child("query", &c_ossec_typedef::TConfigLocalFile::Query, xml::OmitEmpty),
      xml::Child("label", &c_ossec_typedef::TConfigLocalFile::Labels),
      xml::Child("reconnect_time", &c_ossec_typedef::TConfigLocalFile::Reconnect, xml::OmitEmpty),
      xml::Child("ignore_binaries", &c_ossec_typedef::TConfigLocalFile::IgnoreBin, xml::OmitEmpty)};
};

