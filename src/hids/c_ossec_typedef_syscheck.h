// File-integrity (syscheck) section records, with the agent's exec auditing (runtime telemetry).
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/xml.h"
#include "core/xml_patch.h"

namespace c_ossec_typedef {

// "directories"
struct TConfigSyscheckDirectories {
  // This text is the element's own content, while every other member of the record is bound to an
  // attribute of the same tag.
  std::string Value;
  // Options stay as text and are not parsed to bool, so "yes", "YES" and "no" are three different
  // values here and their meaning is left to the reader of the member. A plain string has no
  // separate state for a missing attribute: in a freshly made record, missing and empty look the
  // same.
  std::string Realtime;
  std::string WhoData;
  // Held as text like the rest, so nothing in this record checks that a limit or a level is a
  // number.
  std::string DiffSizeLimit;
  std::string CheckAll;
  std::string CheckSum;
  std::string CheckSHA1Sum;
  std::string CheckMd5Sum;
  std::string CheckSHA256Sum;
  std::string CheckSize;
  std::string CheckOwner;
  std::string CheckGroup;
  std::string CheckPerm;
  std::string CheckAttrs;
  std::string CheckMtime;
  std::string CheckInode;
  std::string Restrict;
  std::string Tags;
  std::string RecursionLevel;
  // Bound to the attribute follow_symbolic_link, not to a name derived from the member, so a
  // search for the one spelling does not find the other.
  std::string FollowSymlink;
  std::string ReportChanges;
  // The defaulted comparison goes member by member on exact text, so Realtime "yes" and "Yes" make
  // two records unequal. A new member joins the comparison by itself, but its XML binding has to
  // be added by hand to the Fields specialization further down.
  bool operator==(const TConfigSyscheckDirectories&) const = default;
};

// "ignore"
struct TConfigSyscheckIgnore {
  // Value comes before Type here, whereas TConfigSyscheckDiffNoDiff and
  // TConfigRuntimeTelemetryIgnore keep their content text last. Since all of these members are
  // strings, brace initialisation by position in the wrong order still compiles.
  std::string Value;
  std::string Type;
  bool operator==(const TConfigSyscheckIgnore&) const = default;
};

// "registry_ignore"
struct TConfigSyscheckRegistryIgnore {
  // The shape matches TConfigSyscheckIgnore, but the type is distinct, so the compiler refuses a
  // file ignore record where a registry one is expected.
  std::string Value;
  std::string Type;
  bool operator==(const TConfigSyscheckRegistryIgnore&) const = default;
};

// "windows_registry"
struct TConfigSyscheckWindowsRegistry {
  std::string Value;
  std::string Arch;
  bool operator==(const TConfigSyscheckWindowsRegistry&) const = default;
};

// "file_limit"
struct TConfigSyscheckFileLimit {
  // The parent keeps this record in an optional, so three states differ: no record at all, a
  // record whose Enabled is empty, and a record whose Enabled is "no". Code that tests only for
  // presence misses the last one.
  std::string Enabled;
  std::string Entries;
  bool operator==(const TConfigSyscheckFileLimit&) const = default;
};

// "registry_limit"
struct TConfigSyscheckRegistryLimit {
  std::string Enabled;
  std::string Entries;
  bool operator==(const TConfigSyscheckRegistryLimit&) const = default;
};

// "synchronization"
struct TConfigSyscheckSynchronization {
  std::string Enabled;
  std::string Interval;
  std::string MaxInterval;
  std::string ResponseTimeout;
  std::string QueueSize;
  std::string ThreadPool;
  // Three settings bind to a child called max_eps: this one, TConfigSyscheck::MaxEPS and
  // TConfigSyscheckRuntimeTelemetry::MaxEps. Only the enclosing element tells them apart, and the
  // last one is spelled differently in C++.
  std::string MaxEPS;
  bool operator==(const TConfigSyscheckSynchronization&) const = default;
};

// "disk_quota"
struct TConfigSyscheckDiffDiskQuota {
  std::string Enabled;
  std::string Limit;
  bool operator==(const TConfigSyscheckDiffDiskQuota&) const = default;
};

// "file_size"
struct TConfigSyscheckDiffFileSize {
  std::string Enabled;
  // Disk quota and file size both use the child names enabled and limit; the enclosing element
  // decides which limit is meant, so the two must stay under separate parents.
  std::string Limit;
  bool operator==(const TConfigSyscheckDiffFileSize&) const = default;
};

// "nodiff"
struct TConfigSyscheckDiffNoDiff {
  // Type is declared first and the element's content second, the reverse of TConfigSyscheckIgnore;
  // keep this in mind when filling the record by position.
  std::string Type;
  std::string Path;
  bool operator==(const TConfigSyscheckDiffNoDiff&) const = default;
};

// "registry_nodiff"
struct TConfigSyscheckDiffRegistryNoDiff {
  std::string Type;
  // Registry entries carry an architecture attribute that the file variant above lacks, which is
  // why the two lists of a diff section cannot share one record type.
  std::string Arch;
  std::string Path;
  bool operator==(const TConfigSyscheckDiffRegistryNoDiff&) const = default;
};

// "diff"
struct TConfigSyscheckDiff {
  // An optional lets the single sections be absent, while the two lists below express absence by
  // being empty. The nested records must be defined before this one, because std::optional needs a
  // complete type.
  std::optional<TConfigSyscheckDiffDiskQuota> DiskQuota;
  std::optional<TConfigSyscheckDiffFileSize> FileSize;
  std::vector<TConfigSyscheckDiffNoDiff> NoDiff;
  std::vector<TConfigSyscheckDiffRegistryNoDiff> RegistryNoDiff;
  // List comparison depends on order: the same nodiff entries in another sequence make two diff
  // sections unequal. An optional without a value also differs from one holding a record of empty
  // strings.
  bool operator==(const TConfigSyscheckDiff&) const = default;
};

// "whodata"
struct TConfigSyscheckWhodata {
  std::string Provider;
  std::string RestartAudit;
  std::string AuditKey;
  std::string StartupHealthcheck;
  // Unrelated to the queue_size of the synchronization section, although both use the same child
  // name.
  std::string QueueSize;
  bool operator==(const TConfigSyscheckWhodata&) const = default;
};

// "ignore"
struct TConfigRuntimeTelemetryIgnore {
  // The order Field, Type, Value is relied on by RuntimeTelemetryFromFilterRulesWithLog, which
  // builds the record as {e.Field, e.Type, e.Value}. Swapping these members would still compile
  // and would silently put texts in the wrong places.
  std::string Field;
  std::string Type;
  std::string Value;
  bool operator==(const TConfigRuntimeTelemetryIgnore&) const = default;
};

// "rule"
struct TConfigRuntimeTelemetryCompoundRule {
  // The rule's action is an attribute of the rule tag, whereas the conditions after it are child
  // elements.
  std::string Action;
  // Each condition has a single string, so a rule holds at most one value per condition; when the
  // converter meets the same name twice, the later value stays. An empty string stands for a
  // condition that was not given.
  std::string Comm;
  std::string ParentComm;
  std::string Filename;
  std::string ParentFilename;
  std::string Cmdline;
  std::string CgroupPath;
  std::string Username;
  std::string Tty;
  bool operator==(const TConfigRuntimeTelemetryCompoundRule&) const = default;
};

// "runtime_telemetry"
struct TConfigSyscheckRuntimeTelemetry {
  // ToRuntimeTelemetryXML sets this to the literal "yes" and returns no record at all when
  // auditing is off, so a record made there never holds another value.
  std::string Exec;
  // When made from a policy, this is either empty or the policy's own spelling of yes; a value
  // such as "no" is turned into empty text.
  std::string ContainersOnly;
  std::string MaxEps;
  std::string Profile;
  std::string ProcessNetwork;
  std::string ProcessExit;
  std::string HashExec;
  std::string HashMd5;
  std::string Pipeline;
  std::string SuppressAgent;
  std::string StartupQuietSec;
  // The policy conversion leaves this empty unless the policy's mode is "capture_only" after
  // trimming.
  std::string Mode;
  // The four lists from here share one element type and differ only in the XML name they are bound
  // to. Assigning one list to another's member therefore compiles, and would turn, for example, a
  // capture entry into an ignore entry.
  std::vector<TConfigRuntimeTelemetryIgnore> Ignores;
  std::vector<TConfigRuntimeTelemetryIgnore> IgnoreRegexes;
  std::vector<TConfigRuntimeTelemetryIgnore> Capture;
  std::vector<TConfigRuntimeTelemetryIgnore> CaptureRegexes;
  // Filled from the converted rules in their given order, and that order counts when two records
  // are compared.
  std::vector<TConfigRuntimeTelemetryCompoundRule> CompoundRules;
  bool operator==(const TConfigSyscheckRuntimeTelemetry&) const = default;
};

// "syscheck"
struct TConfigSyscheck {
  std::string Disabled;
  std::string AutoIgnore;
  std::string AlertNewFiles;
  std::string Frequency;
  // Repeated directories elements are kept as separate records, each with its own attributes;
  // nothing here merges two entries with the same content or removes duplicates.
  std::vector<TConfigSyscheckDirectories> Directories;
  std::vector<TConfigSyscheckIgnore> Ignore;
  std::string ScanTime;
  std::string ScanDay;
  std::string ScanOnStart;
  std::vector<TConfigSyscheckWindowsRegistry> WindowsRegistry;
  std::vector<TConfigSyscheckRegistryIgnore> RegistryIgnore;
  std::string PrefilterCmd;
  std::string SkipNfs;
  // The bound child name ends in "command" although the member ends in Cmd, while PrefilterCmd is
  // bound to the short form prefilter_cmd. Take care to use the right spelling for each.
  std::string AllowRemotePrefilterCmd;
  std::string Database;
  std::string MaxEPS;
  std::string MaxFilesPerSecond;
  std::string ProcessPriority;
  std::string SkipDev;
  std::string SkipProc;
  std::string SkipSys;
  // The optional sections keep "not configured" apart from "configured with empty fields", a
  // difference the plain string members cannot express.
  std::optional<TConfigSyscheckFileLimit> FileLimit;
  std::optional<TConfigSyscheckRegistryLimit> RegistryLimit;
  std::optional<TConfigSyscheckSynchronization> Synchronization;
  std::optional<TConfigSyscheckDiff> Diff;
  std::optional<TConfigSyscheckWhodata> Whodata;
  std::optional<TConfigSyscheckRuntimeTelemetry> RuntimeTelemetry;
  std::string WindowsAuditInterval;
  // This comparison relies on the operator== of every nested record. If one of them lost its own,
  // the defaulted operator here would become deleted and code comparing whole sections would stop
  // compiling.
  bool operator==(const TConfigSyscheck&) const = default;
};

}  // namespace c_ossec_typedef

// These specializations tie each record to its XML names. They stand outside c_ossec_typedef
// because a specialization must be declared in a namespace enclosing its template, so the record
// types are written out in full, while the short xml:: is found through the enclosing core
// namespace. Each must be visible before its first use; a use that instantiated the general
// template earlier would make the program ill-formed.
template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckDirectories> {
  // The list pairs names with pointers to members, so renaming a member without changing it here
  // fails to compile, but a mistyped XML name does not. A static constexpr member is implicitly
  // inline, so several source files can include this header without duplicate definitions.
  static constexpr auto list = std::tuple{
      xml::CharData(&c_ossec_typedef::TConfigSyscheckDirectories::Value),
      xml::Attr("realtime", &c_ossec_typedef::TConfigSyscheckDirectories::Realtime, xml::OmitEmpty),
      xml::Attr("whodata", &c_ossec_typedef::TConfigSyscheckDirectories::WhoData, xml::OmitEmpty),
      xml::Attr("diff_size_limit", &c_ossec_typedef::TConfigSyscheckDirectories::DiffSizeLimit, xml::OmitEmpty),
      xml::Attr("check_all", &c_ossec_typedef::TConfigSyscheckDirectories::CheckAll, xml::OmitEmpty),
      xml::Attr("check_sum", &c_ossec_typedef::TConfigSyscheckDirectories::CheckSum, xml::OmitEmpty),
      xml::Attr("check_sha1sum", &c_ossec_typedef::TConfigSyscheckDirectories::CheckSHA1Sum, xml::OmitEmpty),
      xml::Attr("check_md5sum", &c_ossec_typedef::TConfigSyscheckDirectories::CheckMd5Sum, xml::OmitEmpty),
      xml::Attr("check_sha256sum", &c_ossec_typedef::TConfigSyscheckDirectories::CheckSHA256Sum, xml::OmitEmpty),
      xml::Attr("check_size", &c_ossec_typedef::TConfigSyscheckDirectories::CheckSize, xml::OmitEmpty),
      xml::Attr("check_owner", &c_ossec_typedef::TConfigSyscheckDirectories::CheckOwner, xml::OmitEmpty),
      xml::Attr("check_group", &c_ossec_typedef::TConfigSyscheckDirectories::CheckGroup, xml::OmitEmpty),
      xml::Attr("check_perm", &c_ossec_typedef::TConfigSyscheckDirectories::CheckPerm, xml::OmitEmpty),
      xml::Attr("check_attrs", &c_ossec_typedef::TConfigSyscheckDirectories::CheckAttrs, xml::OmitEmpty),
      xml::Attr("check_mtime", &c_ossec_typedef::TConfigSyscheckDirectories::CheckMtime, xml::OmitEmpty),
      xml::Attr("check_inode", &c_ossec_typedef::TConfigSyscheckDirectories::CheckInode, xml::OmitEmpty),
      xml::Attr("restrict", &c_ossec_typedef::TConfigSyscheckDirectories::Restrict, xml::OmitEmpty),
      xml::Attr("tags", &c_ossec_typedef::TConfigSyscheckDirectories::Tags, xml::OmitEmpty),
      xml::Attr("recursion_level", &c_ossec_typedef::TConfigSyscheckDirectories::RecursionLevel, xml::OmitEmpty),
      xml::Attr("follow_symbolic_link", &c_ossec_typedef::TConfigSyscheckDirectories::FollowSymlink, xml::OmitEmpty),
      xml::Attr("report_changes", &c_ossec_typedef::TConfigSyscheckDirectories::ReportChanges, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckIgnore> {
  // Only the type attribute is marked OmitEmpty; the content is bound without that mark, a pattern
  // shared by the other records that have character data.
  static constexpr auto list = std::tuple{
      xml::CharData(&c_ossec_typedef::TConfigSyscheckIgnore::Value),
      xml::Attr("type", &c_ossec_typedef::TConfigSyscheckIgnore::Type, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckRegistryIgnore> {
  static constexpr auto list = std::tuple{
      xml::CharData(&c_ossec_typedef::TConfigSyscheckRegistryIgnore::Value),
      xml::Attr("type", &c_ossec_typedef::TConfigSyscheckRegistryIgnore::Type, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckWindowsRegistry> {
  // The content and the arch attribute are both strings, so exchanging the two member pointers
  // would go unnoticed by the compiler.
  static constexpr auto list = std::tuple{
      xml::CharData(&c_ossec_typedef::TConfigSyscheckWindowsRegistry::Value),
      xml::Attr("arch", &c_ossec_typedef::TConfigSyscheckWindowsRegistry::Arch, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckFileLimit> {
  // Unlike the ignore records, this one has no content text of its own: both settings are child
  // elements, so binding them with Attr would describe a different document.
  static constexpr auto list = std::tuple{
      xml::Child("enabled", &c_ossec_typedef::TConfigSyscheckFileLimit::Enabled, xml::OmitEmpty),
      xml::Child("entries", &c_ossec_typedef::TConfigSyscheckFileLimit::Entries, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckRegistryLimit> {
  static constexpr auto list = std::tuple{
      xml::Child("enabled", &c_ossec_typedef::TConfigSyscheckRegistryLimit::Enabled, xml::OmitEmpty),
      xml::Child("entries", &c_ossec_typedef::TConfigSyscheckRegistryLimit::Entries, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckSynchronization> {
  // The names are relative to the synchronization element, so max_eps and queue_size here do not
  // clash with the same names bound in other records.
  static constexpr auto list = std::tuple{
      xml::Child("enabled", &c_ossec_typedef::TConfigSyscheckSynchronization::Enabled, xml::OmitEmpty),
      xml::Child("interval", &c_ossec_typedef::TConfigSyscheckSynchronization::Interval, xml::OmitEmpty),
      xml::Child("max_interval", &c_ossec_typedef::TConfigSyscheckSynchronization::MaxInterval, xml::OmitEmpty),
      xml::Child("response_timeout", &c_ossec_typedef::TConfigSyscheckSynchronization::ResponseTimeout, xml::OmitEmpty),
      xml::Child("queue_size", &c_ossec_typedef::TConfigSyscheckSynchronization::QueueSize, xml::OmitEmpty),
      xml::Child("thread_pool", &c_ossec_typedef::TConfigSyscheckSynchronization::ThreadPool, xml::OmitEmpty),
      xml::Child("max_eps", &c_ossec_typedef::TConfigSyscheckSynchronization::MaxEPS, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckDiffDiskQuota> {
  static constexpr auto list = std::tuple{
      xml::Child("enabled", &c_ossec_typedef::TConfigSyscheckDiffDiskQuota::Enabled, xml::OmitEmpty),
      xml::Child("limit", &c_ossec_typedef::TConfigSyscheckDiffDiskQuota::Limit, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckDiffFileSize> {
  static constexpr auto list = std::tuple{
      xml::Child("enabled", &c_ossec_typedef::TConfigSyscheckDiffFileSize::Enabled, xml::OmitEmpty),
      xml::Child("limit", &c_ossec_typedef::TConfigSyscheckDiffFileSize::Limit, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckDiffNoDiff> {
  // The path is the element's text and has no name of its own; a nodiff entry therefore has the
  // form of a tag with a type attribute around the path.
  static constexpr auto list = std::tuple{
      xml::Attr("type", &c_ossec_typedef::TConfigSyscheckDiffNoDiff::Type, xml::OmitEmpty),
      xml::CharData(&c_ossec_typedef::TConfigSyscheckDiffNoDiff::Path)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckDiffRegistryNoDiff> {
  static constexpr auto list = std::tuple{
      xml::Attr("type", &c_ossec_typedef::TConfigSyscheckDiffRegistryNoDiff::Type, xml::OmitEmpty),
      xml::Attr("arch", &c_ossec_typedef::TConfigSyscheckDiffRegistryNoDiff::Arch, xml::OmitEmpty),
      xml::CharData(&c_ossec_typedef::TConfigSyscheckDiffRegistryNoDiff::Path)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckDiff> {
  // No OmitEmpty here, because these members are optionals and vectors, which already show absence
  // by having no value or no entries. The strings inside the nested records carry the mark
  // themselves.
  static constexpr auto list = std::tuple{
      xml::Child("disk_quota", &c_ossec_typedef::TConfigSyscheckDiff::DiskQuota),
      xml::Child("file_size", &c_ossec_typedef::TConfigSyscheckDiff::FileSize),
      xml::Child("nodiff", &c_ossec_typedef::TConfigSyscheckDiff::NoDiff),
      xml::Child("registry_nodiff", &c_ossec_typedef::TConfigSyscheckDiff::RegistryNoDiff)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckWhodata> {
  static constexpr auto list = std::tuple{
      xml::Child("provider", &c_ossec_typedef::TConfigSyscheckWhodata::Provider, xml::OmitEmpty),
      xml::Child("restart_audit", &c_ossec_typedef::TConfigSyscheckWhodata::RestartAudit, xml::OmitEmpty),
      xml::Child("audit_key", &c_ossec_typedef::TConfigSyscheckWhodata::AuditKey, xml::OmitEmpty),
      xml::Child("startup_healthcheck", &c_ossec_typedef::TConfigSyscheckWhodata::StartupHealthcheck, xml::OmitEmpty),
      xml::Child("queue_size", &c_ossec_typedef::TConfigSyscheckWhodata::QueueSize, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigRuntimeTelemetryIgnore> {
  // The field attribute lacks OmitEmpty while type has it, so the two are not handled alike when
  // empty; keep the difference when editing. One binding serves the ignore, ignore_regex, capture
  // and capture_regex entries, so a change here affects all four.
  static constexpr auto list = std::tuple{
      xml::Attr("field", &c_ossec_typedef::TConfigRuntimeTelemetryIgnore::Field),
      xml::Attr("type", &c_ossec_typedef::TConfigRuntimeTelemetryIgnore::Type, xml::OmitEmpty),
      xml::CharData(&c_ossec_typedef::TConfigRuntimeTelemetryIgnore::Value)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigRuntimeTelemetryCompoundRule> {
  // The action is bound without OmitEmpty, unlike the conditions. The eight child names are the
  // same strings that RuntimeTelemetryFromFilterRulesWithLog compares against, so a new condition
  // needs a member, a line here and a branch there.
  static constexpr auto list = std::tuple{
      xml::Attr("action", &c_ossec_typedef::TConfigRuntimeTelemetryCompoundRule::Action),
      xml::Child("comm", &c_ossec_typedef::TConfigRuntimeTelemetryCompoundRule::Comm, xml::OmitEmpty),
      xml::Child("parent_comm", &c_ossec_typedef::TConfigRuntimeTelemetryCompoundRule::ParentComm, xml::OmitEmpty),
      xml::Child("filename", &c_ossec_typedef::TConfigRuntimeTelemetryCompoundRule::Filename, xml::OmitEmpty),
      xml::Child("parent_filename", &c_ossec_typedef::TConfigRuntimeTelemetryCompoundRule::ParentFilename, xml::OmitEmpty),
      xml::Child("cmdline", &c_ossec_typedef::TConfigRuntimeTelemetryCompoundRule::Cmdline, xml::OmitEmpty),
      xml::Child("cgroup_path", &c_ossec_typedef::TConfigRuntimeTelemetryCompoundRule::CgroupPath, xml::OmitEmpty),
      xml::Child("username", &c_ossec_typedef::TConfigRuntimeTelemetryCompoundRule::Username, xml::OmitEmpty),
      xml::Child("tty", &c_ossec_typedef::TConfigRuntimeTelemetryCompoundRule::Tty, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheckRuntimeTelemetry> {
  // Member names and element names part ways for the lists: Ignores is bound to ignore,
  // CompoundRules to rule. The lists have no OmitEmpty, whereas each string setting does.
  static constexpr auto list = std::tuple{
      xml::Child("exec", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::Exec, xml::OmitEmpty),
      xml::Child("containers_only", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::ContainersOnly, xml::OmitEmpty),
      xml::Child("max_eps", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::MaxEps, xml::OmitEmpty),
      xml::Child("profile", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::Profile, xml::OmitEmpty),
      xml::Child("process_network", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::ProcessNetwork, xml::OmitEmpty),
      xml::Child("process_exit", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::ProcessExit, xml::OmitEmpty),
      xml::Child("hash_exec", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::HashExec, xml::OmitEmpty),
      xml::Child("hash_md5", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::HashMd5, xml::OmitEmpty),
      xml::Child("pipeline", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::Pipeline, xml::OmitEmpty),
      xml::Child("suppress_agent", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::SuppressAgent, xml::OmitEmpty),
      xml::Child("startup_quiet_sec", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::StartupQuietSec, xml::OmitEmpty),
      xml::Child("mode", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::Mode, xml::OmitEmpty),
      xml::Child("ignore", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::Ignores),
      xml::Child("ignore_regex", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::IgnoreRegexes),
      xml::Child("capture", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::Capture),
      xml::Child("capture_regex", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::CaptureRegexes),
      xml::Child("rule", &c_ossec_typedef::TConfigSyscheckRuntimeTelemetry::CompoundRules)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyscheck> {
  // The name ignore directly under syscheck leads to TConfigSyscheckIgnore, while the same name
  // under runtime_telemetry leads to TConfigRuntimeTelemetryIgnore with its extra field attribute.
  // Strings are marked OmitEmpty; lists and optional sections are not. A member left out of this
  // tuple would still take part in operator== but would have no tie to the XML.
  static constexpr auto list = std::tuple{
      xml::Child("disabled", &c_ossec_typedef::TConfigSyscheck::Disabled, xml::OmitEmpty),
      xml::Child("auto_ignore", &c_ossec_typedef::TConfigSyscheck::AutoIgnore, xml::OmitEmpty),
      xml::Child("alert_new_files", &c_ossec_typedef::TConfigSyscheck::AlertNewFiles, xml::OmitEmpty),
      xml::Child("frequency", &c_ossec_typedef::TConfigSyscheck::Frequency, xml::OmitEmpty),
      xml::Child("directories", &c_ossec_typedef::TConfigSyscheck::Directories),
      xml::Child("ignore", &c_ossec_typedef::TConfigSyscheck::Ignore),
      xml::Child("scan_time", &c_ossec_typedef::TConfigSyscheck::ScanTime, xml::OmitEmpty),
      xml::Child("scan_day", &c_ossec_typedef::TConfigSyscheck::ScanDay, xml::OmitEmpty),
      xml::Child("scan_on_start", &c_ossec_typedef::TConfigSyscheck::ScanOnStart, xml::OmitEmpty),
      xml::Child("windows_registry", &c_ossec_typedef::TConfigSyscheck::WindowsRegistry),
      xml::Child("registry_ignore", &c_ossec_typedef::TConfigSyscheck::RegistryIgnore),
      xml::Child("prefilter_cmd", &c_ossec_typedef::TConfigSyscheck::PrefilterCmd, xml::OmitEmpty),
      xml::Child("skip_nfs", &c_ossec_typedef::TConfigSyscheck::SkipNfs, xml::OmitEmpty),
      xml::Child("allow_remote_prefilter_command", &c_ossec_typedef::TConfigSyscheck::AllowRemotePrefilterCmd, xml::OmitEmpty),
      xml::Child("database", &c_ossec_typedef::TConfigSyscheck::Database, xml::OmitEmpty),
      xml::Child("max_eps", &c_ossec_typedef::TConfigSyscheck::MaxEPS, xml::OmitEmpty),
      xml::Child("max_files_per_second", &c_ossec_typedef::TConfigSyscheck::MaxFilesPerSecond, xml::OmitEmpty),
      xml::Child("process_priority", &c_ossec_typedef::TConfigSyscheck::ProcessPriority, xml::OmitEmpty),
      xml::Child("skip_dev", &c_ossec_typedef::TConfigSyscheck::SkipDev, xml::OmitEmpty),
      xml::Child("skip_proc", &c_ossec_typedef::TConfigSyscheck::SkipProc, xml::OmitEmpty),
      xml::Child("skip_sys", &c_ossec_typedef::TConfigSyscheck::SkipSys, xml::OmitEmpty),
      xml::Child("file_limit", &c_ossec_typedef::TConfigSyscheck::FileLimit),
      xml::Child("registry_limit", &c_ossec_typedef::TConfigSyscheck::RegistryLimit),
      xml::Child("synchronization", &c_ossec_typedef::TConfigSyscheck::Synchronization),
      xml::Child("diff", &c_ossec_typedef::TConfigSyscheck::Diff),
      xml::Child("whodata", &c_ossec_typedef::TConfigSyscheck::Whodata),
      xml::Child("runtime_telemetry", &c_ossec_typedef::TConfigSyscheck::RuntimeTelemetry),
      xml::Child("windows_audit_interval", &c_ossec_typedef::TConfigSyscheck::WindowsAuditInterval, xml::OmitEmpty)};
};

