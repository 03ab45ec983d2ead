// Wodle (module) records. Every module is a "wodle" element; its name attribute chooses the kind.
// TConfigWodle holds all of a file's modules, one list per kind; a module of a missing or unknown
// name is content the records do not model.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/xml.h"
#include "core/xml_patch.h"

namespace c_ossec_typedef {

// "agent-key-polling"
struct TConfigWodleAgentKeyPolling {
  // Settings are kept as the file's text, with no number or flag parsed, so whoever uses Enabled
  // or Timeout has to interpret the string. A setting missing from the file leaves its string
  // empty, which looks the same as an element with no text.
  std::string Enabled;
  std::string Timeout;
  std::string ExecPath;
  std::string Socket;
  std::string Threads;
  std::string QueueSize;
  std::string ForceInsert;
  // A member added to the struct joins this comparison by itself, but it is neither read nor
  // written until the Fields list for the struct names it too.
  bool operator==(const TConfigWodleAgentKeyPolling&) const = default;
};

// "discard_regex"
struct TConfigWodleAWSS3DiscardRegex {
  // Field comes from an attribute and Value from the element's own text: an element with field set
  // to "eventName" and the text "Get.*" gives Field "eventName" and Value "Get.*". The pattern is
  // not compiled here, so a malformed one is not noticed at this point.
  std::string Field;
  std::string Value;
  bool operator==(const TConfigWodleAWSS3DiscardRegex&) const = default;
};

// "bucket"
struct TConfigWodleAWSS3Bucket {
  // Type is this record's one attribute; the members after it are child elements.
  std::string Type;
  // A child element that labels the bucket, unlike the Name of the enclosing module, which is an
  // attribute and states the kind.
  std::string Name;
  std::string AWSAccountID;
  std::string AWSAccountAlias;
  // The enclosing TConfigWodleAWSS3 has an AccessKey and SecretKey of its own. The two pairs are
  // independent: an empty pair here is not filled from the module's.
  std::string AccessKey;
  std::string SecretKey;
  std::string AWSProfile;
  std::string IAMRoleARN;
  // Bound to the element "path_suffix", so searching a file for "path" will not find this setting.
  std::string Path;
  std::string OnlyLogsAfter;
  std::string Regions;
  std::string AWSOrganizationID;
  // One entry per discard_regex element. The order counts when buckets are compared: the same two
  // patterns swapped make the buckets unequal.
  std::vector<TConfigWodleAWSS3DiscardRegex> DiscardRegex;
  bool operator==(const TConfigWodleAWSS3Bucket&) const = default;
};

// "aws-s3"
struct TConfigWodleAWSS3 {
  // After reading this is always "aws-s3", since that value is what selected the list. A record
  // built in code has to set it to the same text, because the written name attribute is taken from
  // here.
  std::string Name;
  std::string Disabled;
  std::string Interval;
  std::string AccessKey;
  std::string SecretKey;
  std::string RemoveFromBucket;
  std::string RunOnStart;
  std::string SkipOnError;
  // Holds any number of buckets; an empty vector stands for a module without bucket elements.
  std::vector<TConfigWodleAWSS3Bucket> Bucket;
  bool operator==(const TConfigWodleAWSS3&) const = default;
};

// "request"
struct TConfigWodleAzureLogs_Request {
  // This type serves both the log_analytics and the graph record, so a member added here appears
  // in both.
  std::string Tag;
  std::string Query;
  std::string Workspace;
  std::string Timeout;
  // Kept apart from Timeout and, like it, as unparsed text; a unit suffix, if there is one, stays
  // in the string.
  std::string TimeOffset;
  bool operator==(const TConfigWodleAzureLogs_Request&) const = default;
};

// "log_analytics"
struct TConfigWodleAzureLogsLogAnalytics {
  // The members match those of TConfigWodleAzureLogsGraph one for one, but the types are separate
  // and each has its own Fields list, so a change meant for both has to be made twice.
  std::string ApplicationID;
  std::string ApplicationKey;
  std::string AuthPath;
  std::string TenantDomain;
  // Held by value, so there is room for one request only, and a missing request element looks the
  // same as one whose settings are all empty.
  TConfigWodleAzureLogs_Request Request;
  bool operator==(const TConfigWodleAzureLogsLogAnalytics&) const = default;
};

// "graph"
struct TConfigWodleAzureLogsGraph {
  std::string ApplicationID;
  std::string ApplicationKey;
  std::string AuthPath;
  std::string TenantDomain;
  // As in the log_analytics record, this is a single request that exists even when the file has
  // none; test its members to see whether it was filled.
  TConfigWodleAzureLogs_Request Request;
  bool operator==(const TConfigWodleAzureLogsGraph&) const = default;
};

// "container"
struct TConfigWodleAzureLogs_Container {
  // An attribute of the container element, whereas the Name of an S3 bucket is a child element.
  std::string Name;
  std::string Blobs;
  std::string ContentType;
  std::string Timeout;
  std::string TimeOffset;
  bool operator==(const TConfigWodleAzureLogs_Container&) const = default;
};

// "storage"
struct TConfigWodleAzureLogsStorage {
  // AccountName and AccountKey stand where the log_analytics and graph records have ApplicationID
  // and ApplicationKey; code that handles the three services alike has to allow for the different
  // names.
  std::string AccountName;
  std::string AccountKey;
  std::string AuthPath;
  // The tag belongs to the storage record itself, while in the other two services it sits inside
  // the request.
  std::string Tag;
  // A single container by value; a second one cannot be represented without turning this into a
  // vector.
  TConfigWodleAzureLogs_Container Container;
  bool operator==(const TConfigWodleAzureLogsStorage&) const = default;
};

// "azure-logs"
struct TConfigWodleAzureLogs {
  // Equal to "azure-logs" after reading; set it to that in records built by hand, so that the
  // written element is recognised again.
  std::string Name;
  std::string Disabled;
  std::string RunOnStart;
  // Day, WDay and Time are three independent strings. No rule about which of them may be set
  // together is enforced here.
  std::string Day;
  std::string WDay;
  std::string Time;
  std::string Timeout;
  // The three service records are always present as values. A module that uses only storage still
  // carries an empty LogAnalytics and an empty Graph, so presence has to be judged by their
  // members.
  TConfigWodleAzureLogsLogAnalytics LogAnalytics;
  TConfigWodleAzureLogsGraph Graph;
  TConfigWodleAzureLogsStorage Storage;
  bool operator==(const TConfigWodleAzureLogs&) const = default;
};

// "content"
struct TConfigWodleCISCATContent {
  // Type and Path are attributes of the content element, while Timeout and Profile are child
  // elements.
  std::string Type;
  std::string Path;
  std::string Timeout;
  // One profile only, unlike TConfigWodleOscapContent, which keeps a list of them.
  std::string Profile;
  bool operator==(const TConfigWodleCISCATContent&) const = default;
};

// "cis-cat"
struct TConfigWodleCISCAT {
  // Equal to "cis-cat" after reading, and the source of the name attribute on writing.
  std::string Name;
  std::string Disabled;
  std::string JavaPath;
  std::string CISCATPath;
  std::string Interval;
  // The element is spelled with hyphens, "scan-on-start", though its neighbours such as
  // "java_path" use underscores.
  std::string ScanOnStart;
  std::string Day;
  std::string WDay;
  std::string Time;
  // One entry per content element; each has its own Timeout, separate from the module's Interval.
  std::vector<TConfigWodleCISCATContent> Content;
  bool operator==(const TConfigWodleCISCAT&) const = default;
};

// "command"
struct TConfigWodleCommand {
  // States the kind and is no label for the command: several command modules read from a file all
  // have "command" here and can be told apart only by other members, such as Tag.
  std::string Name;
  std::string Disabled;
  std::string Tag;
  std::string Command;
  std::string Interval;
  std::string IgnoreOutput;
  std::string RunOnStart;
  std::string Timeout;
  // The three digests are separate strings and may be set in any combination. This record only
  // carries them; no hash is computed or compared here.
  std::string VerifyMD5;
  std::string VerifySHA1;
  std::string VerifySHA256;
  // Independent of the digests as far as this record goes: setting it does not clear them.
  std::string SkipVerification;
  bool operator==(const TConfigWodleCommand&) const = default;
};

// "docker-listener"
struct TConfigWodleDockerListener {
  // Equal to "docker-listener" after reading, and written back as the name attribute.
  std::string Name;
  std::string Disabled;
  std::string RunOnStart;
  // A count kept as text, so "5" and "05" make two records unequal.
  std::string Attempts;
  bool operator==(const TConfigWodleDockerListener&) const = default;
};

// "content"
struct TConfigWodleOscapContent {
  // This content type is distinct from the cis-cat one although both bind to an element called
  // "content"; which type applies follows from the enclosing module's kind.
  std::string Type;
  std::string Path;
  std::string Timeout;
  // The three ID members bind to hyphenated elements, for example "xccdf-id".
  std::string XCCDFID;
  std::string OvalID;
  std::string DatastreamID;
  std::string CPE;
  // One string per profile element. Two profile elements give two entries, and a content element
  // with none gives an empty vector.
  std::vector<std::string> Profile;
  bool operator==(const TConfigWodleOscapContent&) const = default;
};

// "open-scap"
struct TConfigWodleOscap {
  // Equal to "open-scap" after reading; the type name uses a shorter form, so take the string from
  // the kind table and not from the type.
  std::string Name;
  std::string Disabled;
  // The module's own timeout. Each content entry has another, and an empty one there is not filled
  // from here.
  std::string Timeout;
  std::string Interval;
  std::string ScanOnStart;
  // Entries are compared in order, so rearranging content elements counts as a change.
  std::vector<TConfigWodleOscapContent> Content;
  bool operator==(const TConfigWodleOscap&) const = default;
};

// "pack"
struct TConfigWodleOSQueryPack {
  // Name is the attribute and Value the element's text: a pack named "audit" whose text is a file
  // path gives Name "audit" and the path in Value.
  std::string Name;
  std::string Value;
  bool operator==(const TConfigWodleOSQueryPack&) const = default;
};

// "osquery"
struct TConfigWodleOSQuery {
  // States the kind, "osquery"; the names of the packs are in the Pack entries.
  std::string Name;
  std::string Disabled;
  std::string RunDaemon;
  std::string BinPath;
  std::string LogPath;
  std::string ConfigPath;
  std::string AddLabels;
  // Two packs of the same name stay two entries, since this is a list and not a map keyed by name.
  std::vector<TConfigWodleOSQueryPack> Pack;
  bool operator==(const TConfigWodleOSQuery&) const = default;
};

// "ports"
struct TConfigWodleSysCollectorPorts {
  // All is the attribute and Val the text: a ports element with all set to "no" and the text "yes"
  // gives All "no" and Val "yes".
  std::string All;
  std::string Val;
  bool operator==(const TConfigWodleSysCollectorPorts&) const = default;
};

// "syscollector"
struct TConfigWodleSysCollector {
  // Equal to "syscollector" after reading, and the source of the name attribute on writing.
  std::string Name;
  std::string Disabled;
  std::string Interval;
  // Here the element is "scan_on_start" with underscores, while the cis-cat and open-scap modules
  // spell it with hyphens.
  std::string ScanOnStart;
  std::string Hardware;
  std::string OS;
  std::string Network;
  std::string Packages;
  // The one optional member among these records. No value and a value with two empty strings are
  // different states and compare unequal, so test has_value before reading All or Val.
  std::optional<TConfigWodleSysCollectorPorts> Ports;
  std::string Processes;
  std::string Hotfixes;
  bool operator==(const TConfigWodleSysCollector&) const = default;
};

// "url"
struct TConfigWodleVulnerabilityDetectorFeedURL {
  // Port is the attribute and Value the element's text. The port is not converted to a number
  // here, so its range is not checked either.
  std::string Port;
  std::string Value;
  bool operator==(const TConfigWodleVulnerabilityDetectorFeedURL&) const = default;
};

// "feed"
struct TConfigWodleVulnerabilityDetectorFeed {
  // Labels the feed, while the Name of the enclosing module states the kind.
  std::string Name;
  std::string Disabled;
  std::string UpdateInterval;
  // Held by value, not as an optional like the Ports of syscollector, so a feed without a url
  // element has a URL with both strings empty.
  TConfigWodleVulnerabilityDetectorFeedURL URL;
  std::string Path;
  std::string Allow;
  // A year kept as text; "2010" is neither parsed nor compared with any other date here.
  std::string UpdateFromYear;
  bool operator==(const TConfigWodleVulnerabilityDetectorFeed&) const = default;
};

// "vulnerability-detector"
struct TConfigWodleVulnerabilityDetector {
  // Equal to "vulnerability-detector" after reading; a record made in code needs the same text
  // here to be recognised when read back.
  std::string Name;
  std::string Disabled;
  std::string Interval;
  std::string RunOnStart;
  std::string IgnoreTime;
  // One entry per feed element, in a list that does not merge feeds of the same name.
  std::vector<TConfigWodleVulnerabilityDetectorFeed> Feed;
  bool operator==(const TConfigWodleVulnerabilityDetector&) const = default;
};

}  // namespace c_ossec_typedef

// The list pairs each element name with the member it fills. It has no entry for the name
// attribute, because the record has no member for it; writing this record through its Fields alone
// would leave the kind out, which is why PutWodle adds it.
template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleAgentKeyPolling> {
  // A tuple, because the entries can differ in type, and auto, so that adding an entry changes the
  // type without further edits. A static constexpr member is implicitly inline, so the header may
  // be included in several sources.
  static constexpr auto list = std::tuple{
      xml::Child("enabled", &c_ossec_typedef::TConfigWodleAgentKeyPolling::Enabled, xml::OmitEmpty),
      xml::Child("timeout", &c_ossec_typedef::TConfigWodleAgentKeyPolling::Timeout, xml::OmitEmpty),
      xml::Child("exec_path", &c_ossec_typedef::TConfigWodleAgentKeyPolling::ExecPath, xml::OmitEmpty),
      xml::Child("socket", &c_ossec_typedef::TConfigWodleAgentKeyPolling::Socket, xml::OmitEmpty),
      xml::Child("threads", &c_ossec_typedef::TConfigWodleAgentKeyPolling::Threads, xml::OmitEmpty),
      xml::Child("queuesize", &c_ossec_typedef::TConfigWodleAgentKeyPolling::QueueSize, xml::OmitEmpty),
      xml::Child("force_insert", &c_ossec_typedef::TConfigWodleAgentKeyPolling::ForceInsert, xml::OmitEmpty)};
};

// An explicit specialization must be declared before the first use that would instantiate it. The
// lists of nested records therefore stand ahead of those of the records that contain them; keep
// that order when adding one.
template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleAWSS3DiscardRegex> {
  // The text entry takes no element name, since it stands for the content of the element itself.
  static constexpr auto list = std::tuple{
      xml::Attr("field", &c_ossec_typedef::TConfigWodleAWSS3DiscardRegex::Field, xml::OmitEmpty),
      xml::CharData(&c_ossec_typedef::TConfigWodleAWSS3DiscardRegex::Value)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleAWSS3Bucket> {
  // The member Path goes with "path_suffix"; elsewhere in this list the element name follows the
  // member's. DiscardRegex has no OmitEmpty, as a vector with no entries already stands for no
  // elements.
  static constexpr auto list = std::tuple{
      xml::Attr("type", &c_ossec_typedef::TConfigWodleAWSS3Bucket::Type, xml::OmitEmpty),
      xml::Child("name", &c_ossec_typedef::TConfigWodleAWSS3Bucket::Name, xml::OmitEmpty),
      xml::Child("aws_account_id", &c_ossec_typedef::TConfigWodleAWSS3Bucket::AWSAccountID, xml::OmitEmpty),
      xml::Child("aws_account_alias", &c_ossec_typedef::TConfigWodleAWSS3Bucket::AWSAccountAlias, xml::OmitEmpty),
      xml::Child("access_key", &c_ossec_typedef::TConfigWodleAWSS3Bucket::AccessKey, xml::OmitEmpty),
      xml::Child("secret_key", &c_ossec_typedef::TConfigWodleAWSS3Bucket::SecretKey, xml::OmitEmpty),
      xml::Child("aws_profile", &c_ossec_typedef::TConfigWodleAWSS3Bucket::AWSProfile, xml::OmitEmpty),
      xml::Child("iam_role_arn", &c_ossec_typedef::TConfigWodleAWSS3Bucket::IAMRoleARN, xml::OmitEmpty),
      xml::Child("path_suffix", &c_ossec_typedef::TConfigWodleAWSS3Bucket::Path, xml::OmitEmpty),
      xml::Child("only_logs_after", &c_ossec_typedef::TConfigWodleAWSS3Bucket::OnlyLogsAfter, xml::OmitEmpty),
      xml::Child("regions", &c_ossec_typedef::TConfigWodleAWSS3Bucket::Regions, xml::OmitEmpty),
      xml::Child("aws_organization_id", &c_ossec_typedef::TConfigWodleAWSS3Bucket::AWSOrganizationID, xml::OmitEmpty),
      xml::Child("discard_regex", &c_ossec_typedef::TConfigWodleAWSS3Bucket::DiscardRegex)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleAWSS3> {
  // The name attribute is an ordinary entry here, so reading fills Name and writing takes it from
  // there, with nothing added by PutWodle.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleAWSS3::Name, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigWodleAWSS3::Disabled, xml::OmitEmpty),
      xml::Child("interval", &c_ossec_typedef::TConfigWodleAWSS3::Interval, xml::OmitEmpty),
      xml::Child("access_key", &c_ossec_typedef::TConfigWodleAWSS3::AccessKey, xml::OmitEmpty),
      xml::Child("secret_key", &c_ossec_typedef::TConfigWodleAWSS3::SecretKey, xml::OmitEmpty),
      xml::Child("remove_from_bucket", &c_ossec_typedef::TConfigWodleAWSS3::RemoveFromBucket, xml::OmitEmpty),
      xml::Child("run_on_start", &c_ossec_typedef::TConfigWodleAWSS3::RunOnStart, xml::OmitEmpty),
      xml::Child("skip_on_error", &c_ossec_typedef::TConfigWodleAWSS3::SkipOnError, xml::OmitEmpty),
      xml::Child("bucket", &c_ossec_typedef::TConfigWodleAWSS3::Bucket)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleAzureLogs_Request> {
  // One list serves both places where a request occurs, so renaming an element here changes the
  // log_analytics and the graph form together.
  static constexpr auto list = std::tuple{
      xml::Child("tag", &c_ossec_typedef::TConfigWodleAzureLogs_Request::Tag, xml::OmitEmpty),
      xml::Child("query", &c_ossec_typedef::TConfigWodleAzureLogs_Request::Query, xml::OmitEmpty),
      xml::Child("workspace", &c_ossec_typedef::TConfigWodleAzureLogs_Request::Workspace, xml::OmitEmpty),
      xml::Child("timeout", &c_ossec_typedef::TConfigWodleAzureLogs_Request::Timeout, xml::OmitEmpty),
      xml::Child("time_offset", &c_ossec_typedef::TConfigWodleAzureLogs_Request::TimeOffset, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleAzureLogsLogAnalytics> {
  // "tenantdomain" has no underscore, unlike "auth_path" beside it. Request is listed without
  // OmitEmpty, which only the plain strings carry.
  static constexpr auto list = std::tuple{
      xml::Child("application_id", &c_ossec_typedef::TConfigWodleAzureLogsLogAnalytics::ApplicationID, xml::OmitEmpty),
      xml::Child("application_key", &c_ossec_typedef::TConfigWodleAzureLogsLogAnalytics::ApplicationKey, xml::OmitEmpty),
      xml::Child("auth_path", &c_ossec_typedef::TConfigWodleAzureLogsLogAnalytics::AuthPath, xml::OmitEmpty),
      xml::Child("tenantdomain", &c_ossec_typedef::TConfigWodleAzureLogsLogAnalytics::TenantDomain, xml::OmitEmpty),
      xml::Child("request", &c_ossec_typedef::TConfigWodleAzureLogsLogAnalytics::Request)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleAzureLogsGraph> {
  // The element names are the same as in the log_analytics list; keep the two in step when one
  // changes.
  static constexpr auto list = std::tuple{
      xml::Child("application_id", &c_ossec_typedef::TConfigWodleAzureLogsGraph::ApplicationID, xml::OmitEmpty),
      xml::Child("application_key", &c_ossec_typedef::TConfigWodleAzureLogsGraph::ApplicationKey, xml::OmitEmpty),
      xml::Child("auth_path", &c_ossec_typedef::TConfigWodleAzureLogsGraph::AuthPath, xml::OmitEmpty),
      xml::Child("tenantdomain", &c_ossec_typedef::TConfigWodleAzureLogsGraph::TenantDomain, xml::OmitEmpty),
      xml::Child("request", &c_ossec_typedef::TConfigWodleAzureLogsGraph::Request)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleAzureLogs_Container> {
  // Name is declared with Attr. Changing it to Child would stop existing files from filling it.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleAzureLogs_Container::Name, xml::OmitEmpty),
      xml::Child("blobs", &c_ossec_typedef::TConfigWodleAzureLogs_Container::Blobs, xml::OmitEmpty),
      xml::Child("content_type", &c_ossec_typedef::TConfigWodleAzureLogs_Container::ContentType, xml::OmitEmpty),
      xml::Child("timeout", &c_ossec_typedef::TConfigWodleAzureLogs_Container::Timeout, xml::OmitEmpty),
      xml::Child("time_offset", &c_ossec_typedef::TConfigWodleAzureLogs_Container::TimeOffset, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleAzureLogsStorage> {
  // Container is a nested record whose own list, just above, describes its attribute and children.
  static constexpr auto list = std::tuple{
      xml::Child("account_name", &c_ossec_typedef::TConfigWodleAzureLogsStorage::AccountName, xml::OmitEmpty),
      xml::Child("account_key", &c_ossec_typedef::TConfigWodleAzureLogsStorage::AccountKey, xml::OmitEmpty),
      xml::Child("auth_path", &c_ossec_typedef::TConfigWodleAzureLogsStorage::AuthPath, xml::OmitEmpty),
      xml::Child("tag", &c_ossec_typedef::TConfigWodleAzureLogsStorage::Tag, xml::OmitEmpty),
      xml::Child("container", &c_ossec_typedef::TConfigWodleAzureLogsStorage::Container)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleAzureLogs> {
  // The three services are listed by member and not by a kind attribute, so one module can hold
  // all of them at once, in contrast to the wodle element itself.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleAzureLogs::Name, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigWodleAzureLogs::Disabled, xml::OmitEmpty),
      xml::Child("run_on_start", &c_ossec_typedef::TConfigWodleAzureLogs::RunOnStart, xml::OmitEmpty),
      xml::Child("day", &c_ossec_typedef::TConfigWodleAzureLogs::Day, xml::OmitEmpty),
      xml::Child("wday", &c_ossec_typedef::TConfigWodleAzureLogs::WDay, xml::OmitEmpty),
      xml::Child("time", &c_ossec_typedef::TConfigWodleAzureLogs::Time, xml::OmitEmpty),
      xml::Child("timeout", &c_ossec_typedef::TConfigWodleAzureLogs::Timeout, xml::OmitEmpty),
      xml::Child("log_analytics", &c_ossec_typedef::TConfigWodleAzureLogs::LogAnalytics),
      xml::Child("graph", &c_ossec_typedef::TConfigWodleAzureLogs::Graph),
      xml::Child("storage", &c_ossec_typedef::TConfigWodleAzureLogs::Storage)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleCISCATContent> {
  // Type and Path use Attr here; the same two names in other records may be child elements, so
  // check the list before copying an entry.
  static constexpr auto list = std::tuple{
      xml::Attr("type", &c_ossec_typedef::TConfigWodleCISCATContent::Type, xml::OmitEmpty),
      xml::Attr("path", &c_ossec_typedef::TConfigWodleCISCATContent::Path, xml::OmitEmpty),
      xml::Child("timeout", &c_ossec_typedef::TConfigWodleCISCATContent::Timeout, xml::OmitEmpty),
      xml::Child("profile", &c_ossec_typedef::TConfigWodleCISCATContent::Profile, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleCISCAT> {
  // Hyphens and underscores are mixed on purpose of the format: "scan-on-start" but "ciscat_path".
  // The strings must match the file exactly, so do not make them uniform.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleCISCAT::Name, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigWodleCISCAT::Disabled, xml::OmitEmpty),
      xml::Child("java_path", &c_ossec_typedef::TConfigWodleCISCAT::JavaPath, xml::OmitEmpty),
      xml::Child("ciscat_path", &c_ossec_typedef::TConfigWodleCISCAT::CISCATPath, xml::OmitEmpty),
      xml::Child("interval", &c_ossec_typedef::TConfigWodleCISCAT::Interval, xml::OmitEmpty),
      xml::Child("scan-on-start", &c_ossec_typedef::TConfigWodleCISCAT::ScanOnStart, xml::OmitEmpty),
      xml::Child("day", &c_ossec_typedef::TConfigWodleCISCAT::Day, xml::OmitEmpty),
      xml::Child("wday", &c_ossec_typedef::TConfigWodleCISCAT::WDay, xml::OmitEmpty),
      xml::Child("time", &c_ossec_typedef::TConfigWodleCISCAT::Time, xml::OmitEmpty),
      xml::Child("content", &c_ossec_typedef::TConfigWodleCISCAT::Content)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleCommand> {
  // The element "command" inside this record is the command line, while the name attribute holding
  // "command" is the kind; the two share only their spelling.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleCommand::Name, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigWodleCommand::Disabled, xml::OmitEmpty),
      xml::Child("tag", &c_ossec_typedef::TConfigWodleCommand::Tag, xml::OmitEmpty),
      xml::Child("command", &c_ossec_typedef::TConfigWodleCommand::Command, xml::OmitEmpty),
      xml::Child("interval", &c_ossec_typedef::TConfigWodleCommand::Interval, xml::OmitEmpty),
      xml::Child("ignore_output", &c_ossec_typedef::TConfigWodleCommand::IgnoreOutput, xml::OmitEmpty),
      xml::Child("run_on_start", &c_ossec_typedef::TConfigWodleCommand::RunOnStart, xml::OmitEmpty),
      xml::Child("timeout", &c_ossec_typedef::TConfigWodleCommand::Timeout, xml::OmitEmpty),
      xml::Child("verify_md5", &c_ossec_typedef::TConfigWodleCommand::VerifyMD5, xml::OmitEmpty),
      xml::Child("verify_sha1", &c_ossec_typedef::TConfigWodleCommand::VerifySHA1, xml::OmitEmpty),
      xml::Child("verify_sha256", &c_ossec_typedef::TConfigWodleCommand::VerifySHA256, xml::OmitEmpty),
      xml::Child("skip_verification", &c_ossec_typedef::TConfigWodleCommand::SkipVerification, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleDockerListener> {
  // "run_on_start" is used here, where cis-cat and open-scap have "scan-on-start"; the two
  // settings are not interchangeable between modules.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleDockerListener::Name, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigWodleDockerListener::Disabled, xml::OmitEmpty),
      xml::Child("run_on_start", &c_ossec_typedef::TConfigWodleDockerListener::RunOnStart, xml::OmitEmpty),
      xml::Child("attempts", &c_ossec_typedef::TConfigWodleDockerListener::Attempts, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleOscapContent> {
  // Profile is a vector of strings, so its entry binds repeated elements directly, without a
  // nested record or a Fields list for it.
  static constexpr auto list = std::tuple{
      xml::Attr("type", &c_ossec_typedef::TConfigWodleOscapContent::Type, xml::OmitEmpty),
      xml::Attr("path", &c_ossec_typedef::TConfigWodleOscapContent::Path, xml::OmitEmpty),
      xml::Child("timeout", &c_ossec_typedef::TConfigWodleOscapContent::Timeout, xml::OmitEmpty),
      xml::Child("xccdf-id", &c_ossec_typedef::TConfigWodleOscapContent::XCCDFID, xml::OmitEmpty),
      xml::Child("oval-id", &c_ossec_typedef::TConfigWodleOscapContent::OvalID, xml::OmitEmpty),
      xml::Child("datastream-id", &c_ossec_typedef::TConfigWodleOscapContent::DatastreamID, xml::OmitEmpty),
      xml::Child("cpe", &c_ossec_typedef::TConfigWodleOscapContent::CPE, xml::OmitEmpty),
      xml::Child("profile", &c_ossec_typedef::TConfigWodleOscapContent::Profile)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleOscap> {
  // Content uses the open-scap content type. Pointing it at the cis-cat one would lose the ID
  // elements and all but a single profile.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleOscap::Name, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigWodleOscap::Disabled, xml::OmitEmpty),
      xml::Child("timeout", &c_ossec_typedef::TConfigWodleOscap::Timeout, xml::OmitEmpty),
      xml::Child("interval", &c_ossec_typedef::TConfigWodleOscap::Interval, xml::OmitEmpty),
      xml::Child("scan-on-start", &c_ossec_typedef::TConfigWodleOscap::ScanOnStart, xml::OmitEmpty),
      xml::Child("content", &c_ossec_typedef::TConfigWodleOscap::Content)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleOSQueryPack> {
  // With the name as attribute and the rest as text, a pack element has no child elements in this
  // model.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleOSQueryPack::Name, xml::OmitEmpty),
      xml::CharData(&c_ossec_typedef::TConfigWodleOSQueryPack::Value)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleOSQuery> {
  // Pack is the only repeated entry; the settings before it are single strings.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleOSQuery::Name, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigWodleOSQuery::Disabled, xml::OmitEmpty),
      xml::Child("run_daemon", &c_ossec_typedef::TConfigWodleOSQuery::RunDaemon, xml::OmitEmpty),
      xml::Child("bin_path", &c_ossec_typedef::TConfigWodleOSQuery::BinPath, xml::OmitEmpty),
      xml::Child("log_path", &c_ossec_typedef::TConfigWodleOSQuery::LogPath, xml::OmitEmpty),
      xml::Child("config_path", &c_ossec_typedef::TConfigWodleOSQuery::ConfigPath, xml::OmitEmpty),
      xml::Child("add_labels", &c_ossec_typedef::TConfigWodleOSQuery::AddLabels, xml::OmitEmpty),
      xml::Child("pack", &c_ossec_typedef::TConfigWodleOSQuery::Pack)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleSysCollectorPorts> {
  // Val takes the text, so a ports element without the attribute still fills it and leaves All
  // empty.
  static constexpr auto list = std::tuple{
      xml::Attr("all", &c_ossec_typedef::TConfigWodleSysCollectorPorts::All, xml::OmitEmpty),
      xml::CharData(&c_ossec_typedef::TConfigWodleSysCollectorPorts::Val)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleSysCollector> {
  // The ports entry needs no OmitEmpty, since the optional itself tells whether there is an
  // element.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleSysCollector::Name, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigWodleSysCollector::Disabled, xml::OmitEmpty),
      xml::Child("interval", &c_ossec_typedef::TConfigWodleSysCollector::Interval, xml::OmitEmpty),
      xml::Child("scan_on_start", &c_ossec_typedef::TConfigWodleSysCollector::ScanOnStart, xml::OmitEmpty),
      xml::Child("hardware", &c_ossec_typedef::TConfigWodleSysCollector::Hardware, xml::OmitEmpty),
      xml::Child("os", &c_ossec_typedef::TConfigWodleSysCollector::OS, xml::OmitEmpty),
      xml::Child("network", &c_ossec_typedef::TConfigWodleSysCollector::Network, xml::OmitEmpty),
      xml::Child("packages", &c_ossec_typedef::TConfigWodleSysCollector::Packages, xml::OmitEmpty),
      xml::Child("ports", &c_ossec_typedef::TConfigWodleSysCollector::Ports),
      xml::Child("processes", &c_ossec_typedef::TConfigWodleSysCollector::Processes, xml::OmitEmpty),
      xml::Child("hotfixes", &c_ossec_typedef::TConfigWodleSysCollector::Hotfixes, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeedURL> {
  // The address is the element's text, and a port given inside that text is not moved into Port.
  static constexpr auto list = std::tuple{
      xml::Attr("port", &c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeedURL::Port, xml::OmitEmpty),
      xml::CharData(&c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeedURL::Value)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeed> {
  // "path" and "url" are separate entries and both may be filled; no preference between them is
  // expressed here.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeed::Name, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeed::Disabled, xml::OmitEmpty),
      xml::Child("update_interval", &c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeed::UpdateInterval, xml::OmitEmpty),
      xml::Child("url", &c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeed::URL),
      xml::Child("path", &c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeed::Path, xml::OmitEmpty),
      xml::Child("allow", &c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeed::Allow, xml::OmitEmpty),
      xml::Child("update_from_year", &c_ossec_typedef::TConfigWodleVulnerabilityDetectorFeed::UpdateFromYear, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigWodleVulnerabilityDetector> {
  // The feed entry relies on the feed list above, which in turn relies on the one for its url.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &c_ossec_typedef::TConfigWodleVulnerabilityDetector::Name, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigWodleVulnerabilityDetector::Disabled, xml::OmitEmpty),
      xml::Child("interval", &c_ossec_typedef::TConfigWodleVulnerabilityDetector::Interval, xml::OmitEmpty),
      xml::Child("run_on_start", &c_ossec_typedef::TConfigWodleVulnerabilityDetector::RunOnStart, xml::OmitEmpty),
      xml::Child("ignore_time", &c_ossec_typedef::TConfigWodleVulnerabilityDetector::IgnoreTime, xml::OmitEmpty),
      xml::Child("feed", &c_ossec_typedef::TConfigWodleVulnerabilityDetector::Feed)};
};

namespace c_ossec_typedef {

// Every wodle element of a file, grouped by kind; written kind by kind in this order.
struct TConfigWodle {
  // It takes part in the comparison below, so two values with equal lists still differ if the last
  // modules read had different names.
  std::string Name;  // not in the file: the name attribute of the last wodle element read
  // A new kind needs a list here and a line in EachKind; reading, writing, patching and checking
  // then all pick it up from there.
  std::vector<TConfigWodleAgentKeyPolling> WodleAgentKeyPolling;
  std::vector<TConfigWodleAWSS3> WodleAWSS3;
  std::vector<TConfigWodleAzureLogs> WodleAzureLogs;
  std::vector<TConfigWodleCISCAT> WodleCISCAT;
  std::vector<TConfigWodleCommand> WodleCommand;
  std::vector<TConfigWodleDockerListener> WodleDockerListener;
  std::vector<TConfigWodleOscap> WodleOscap;
  std::vector<TConfigWodleOSQuery> WodleOSQuery;
  // Several modules of one kind are allowed, so even a kind that usually occurs once is a list,
  // and callers must allow for it being empty.
  std::vector<TConfigWodleSysCollector> WodleSysCollector;
  std::vector<TConfigWodleVulnerabilityDetector> WodleVulnerabilityDetector;
  bool operator==(const TConfigWodle&) const = default;
};

}  // namespace c_ossec_typedef

// A hand-written codec stands here in place of a Fields list, because the target list depends on
// the value of an attribute. Read adds to what value already holds, so reading a whole file means
// calling it for each element on the same object, and starting afresh means passing a new one.
template <>
struct core::xml::Codec<c_ossec_typedef::TConfigWodle> {
  // Appends the element to its kind's list; a missing or unknown name is passed over.
  static Status Read(const Node& element, c_ossec_typedef::TConfigWodle& value);
  // The name argument is ignored: elements are written as "wodle" whatever the caller passes. The
  // Name member is not written either.
  static Status Write(Writer& w, std::string_view name, const c_ossec_typedef::TConfigWodle& value);
};

// Each kind's list is patched against the wodle elements of that name.
template <>
struct core::xml_patch::PatchForm<c_ossec_typedef::TConfigWodle> {
  using T = c_ossec_typedef::TConfigWodle;
  // parents must not be empty, as its last element is dereferenced for each kind. old should
  // describe the elements as they stand in the source, since its lists are matched with the
  // elements found there.
  static Status Apply(Patch& p, const Occurrences& parents, const Element* place,
                      std::string_view name, std::string_view path, const T& old, const T& now);
  // Stops at the first entry that fails, so one error is returned even if several entries are bad.
  // It reads the value alone and needs no source document.
  static Status Check(const Options& options, std::string_view path, const T& value);
};
