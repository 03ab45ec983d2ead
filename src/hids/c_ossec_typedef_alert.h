// The HIDS manager's alert record, one JSON object per line of its JSON alert log. The field list
// of each record (key, member, and so the type) is the one description the binder reads by
// (ParseJSON) and the alert log's hot path type-checks by; keys not listed are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace c_ossec_typedef {

// TAlert reads this record from the key "web", although its member there is called QuvWeb. All
// three flags start false, so a false one cannot tell a key that was absent from a key that held
// false.
struct TAlertQuvWeb {
  // Without the initializers a plain local record would hold indeterminate bools, and using one
  // before the reader had filled it would be undefined behaviour.
  bool RuleBlocked = false;
  bool AlertBlocked = false;
  bool IPDisallowed = false;

  // The list is made of member pointers, so it can be asked for without a record, and each pointer
  // carries both the owning struct and the value type. A new member stays unbound until it gets an
  // entry here. A wrong member name fails to compile, but a misspelled key does not, since a key
  // is just text.
  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("rule_blocked", &TAlertQuvWeb::RuleBlocked),
                      Field("alert_blocked", &TAlertQuvWeb::AlertBlocked),
                      Field("ip_disallowed", &TAlertQuvWeb::IPDisallowed)};
  }
};

// These are three independent lists. Nothing ties entry n of Id to entry n of Tactic or Technique,
// so their sizes can differ, and code walking them side by side must check each size.
struct TAlertRuleMitre {
  std::vector<std::string> Id;
  std::vector<std::string> Tactic;
  std::vector<std::string> Technique;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("id", &TAlertRuleMitre::Id), Field("tactic", &TAlertRuleMitre::Tactic),
                      Field("technique", &TAlertRuleMitre::Technique)};
  }
};

// Nested records are held by value, so their types must be complete first: TAlertRuleMitre has to
// stand above this struct, and this struct above TAlert. Moving one below its holder breaks the
// build.
struct TAlertRule {
  // This is a signed 64-bit number, so levels compare by value and 9 is below 10.
  // TAlertWinSystem::Level is a separate field and is text.
  std::int64_t Level = 0;
  std::string Description;
  std::vector<std::string> Groups;
  std::string Comment;
  // Kept as text, so an id written "0100" keeps its leading zero and does not equal "100". Convert
  // it before comparing by number.
  std::string Id;
  // This list and the two after it can hold several entries or none, so looking for one
  // requirement means searching the list, not comparing a single string.
  std::vector<std::string> PCI_DSS;
  std::vector<std::string> GPG13;
  std::vector<std::string> GDPR;
  TAlertRuleMitre Mitre;
  // Zero is also the starting value, so a zero can mean that the key was absent as well as that
  // the line held 0.
  std::int64_t FiredTimes = 0;
  bool Mail = false;

  // Keys cannot be derived from member names by one rule: "firedtimes" has no underscore where
  // FiredTimes has two words, while "pci_dss" keeps one. Renaming a member is harmless to the
  // format, but changing a key is not.
  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{
        Field("level", &TAlertRule::Level),   Field("description", &TAlertRule::Description),
        Field("groups", &TAlertRule::Groups), Field("comment", &TAlertRule::Comment),
        Field("id", &TAlertRule::Id),         Field("pci_dss", &TAlertRule::PCI_DSS),
        Field("gpg13", &TAlertRule::GPG13),   Field("gdpr", &TAlertRule::GDPR),
        Field("mitre", &TAlertRule::Mitre),   Field("firedtimes", &TAlertRule::FiredTimes),
        Field("mail", &TAlertRule::Mail)};
  }
};

// The id is text, so "001" stays three characters and does not equal "1". A newly built record
// whose line has no agent object keeps all three strings empty.
struct TAlertAgent {
  std::string Id;
  std::string Name;
  std::string Ip;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("id", &TAlertAgent::Id), Field("name", &TAlertAgent::Name),
                      Field("ip", &TAlertAgent::Ip)};
  }
};

// The struct wraps a single string because the JSON nests it, at manager.name. Turning it into a
// plain string of TAlert would bind text to a key that holds an object.
struct TAlertManager {
  std::string Name;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("name", &TAlertManager::Name)};
  }
};

// This record is bound to the top-level key "file" and is independent of TAlertSyscheck, which has
// its own path and MD5 pair. Filling one does not fill the other, so a consumer that wants a path
// has to decide which of them to look at.
struct TAlertFile {
  std::string Path;
  std::string Md5_before;
  std::string Md5_after;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("path", &TAlertFile::Path),
                      Field("md5_before", &TAlertFile::Md5_before),
                      Field("md5_after", &TAlertFile::Md5_after)};
  }
};

// One id and name pair serves four keys of TAlertSyscheckAudit: user, group, login_user and
// effective_user. A field added here is therefore read for all four, including the group.
struct TAlertAuditId {
  std::string Id;
  std::string Name;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("id", &TAlertAuditId::Id), Field("name", &TAlertAuditId::Name)};
  }
};

// The parent process is described by flat keys beside the process's own, not by a nested object,
// so there is one level of ancestry and no chain to follow.
struct TAlertAuditProcess {
  std::string Id;
  std::string Name;
  std::string Cwd;
  std::string ParentName;
  std::string ParentCwd;
  // Both this and Id are text. Equality between them works on the strings as written, but numeric
  // ordering needs a conversion: as text, "900" sorts after "1000".
  std::string PPID;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("id", &TAlertAuditProcess::Id),
                      Field("name", &TAlertAuditProcess::Name),
                      Field("cwd", &TAlertAuditProcess::Cwd),
                      Field("parent_name", &TAlertAuditProcess::ParentName),
                      Field("parent_cwd", &TAlertAuditProcess::ParentCwd),
                      Field("ppid", &TAlertAuditProcess::PPID)};
  }
};

// The audit details sit one level below syscheck, so the process name is reached as
// Syscheck.Audit.Process.Name. Every part is held by value, which means an absent audit object
// shows up as empty strings and not as a null pointer.
struct TAlertSyscheckAudit {
  TAlertAuditId User;
  TAlertAuditProcess Process;
  TAlertAuditId Group;
  TAlertAuditId LoginUser;
  TAlertAuditId EffectiveUser;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("user", &TAlertSyscheckAudit::User),
                      Field("process", &TAlertSyscheckAudit::Process),
                      Field("group", &TAlertSyscheckAudit::Group),
                      Field("login_user", &TAlertSyscheckAudit::LoginUser),
                      Field("effective_user", &TAlertSyscheckAudit::EffectiveUser)};
  }
};

// Only the three digests are kept with both a before and an after value. Size, permissions, owner,
// group and modification time have just the after side, so a change in those cannot be worked out
// from this record's own fields.
struct TAlertSyscheck {
  std::string Mode;
  std::string Path;
  std::string SizeAfter;
  std::string PermAfter;
  std::string UIDAfter;
  std::string GIDAfter;
  // An empty before digest beside a filled after digest shows only that no earlier value was read.
  // Test for empty before comparing the pair, or the missing value will count as a difference.
  std::string MD5Before;
  std::string MD5After;
  std::string SHA1Before;
  std::string SHA1After;
  std::string SHA256Before;
  std::string SHA256After;
  std::string UnameAfter;
  std::string GnameAfter;
  std::string Mtime_after;
  // This is the one numeric member of the record; size, uid and gid beside it are text. Its
  // starting value of 0 cannot be told from a 0 in the line.
  std::int64_t Inode_after = 0;
  std::string Diff;
  TAlertSyscheckAudit Audit;

  // Keys with a "_before" suffix are listed for md5, sha1 and sha256 alone. A "size_before" in the
  // line would be dropped, as it has neither a member nor an entry.
  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("mode", &TAlertSyscheck::Mode),
                      Field("path", &TAlertSyscheck::Path),
                      Field("size_after", &TAlertSyscheck::SizeAfter),
                      Field("perm_after", &TAlertSyscheck::PermAfter),
                      Field("uid_after", &TAlertSyscheck::UIDAfter),
                      Field("gid_after", &TAlertSyscheck::GIDAfter),
                      Field("md5_before", &TAlertSyscheck::MD5Before),
                      Field("md5_after", &TAlertSyscheck::MD5After),
                      Field("sha1_before", &TAlertSyscheck::SHA1Before),
                      Field("sha1_after", &TAlertSyscheck::SHA1After),
                      Field("sha256_before", &TAlertSyscheck::SHA256Before),
                      Field("sha256_after", &TAlertSyscheck::SHA256After),
                      Field("uname_after", &TAlertSyscheck::UnameAfter),
                      Field("gname_after", &TAlertSyscheck::GnameAfter),
                      Field("mtime_after", &TAlertSyscheck::Mtime_after),
                      Field("inode_after", &TAlertSyscheck::Inode_after),
                      Field("diff", &TAlertSyscheck::Diff),
                      Field("audit", &TAlertSyscheck::Audit)};
  }
};

// Rule_id here and TAlertRule::Id are separate fields, at waf.rule_id and rule.id, and nothing in
// these records keeps them equal.
struct TAlertWaf {
  std::string Rule_id;
  std::string Dest_host;
  std::string Http_response;
  std::string Audit_log;
  std::string Rules_file;
  // A line position held as text, so arithmetic or ordering needs a conversion that also copes
  // with an empty string.
  std::string Rules_line;
  std::string Rule_description;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("rule_id", &TAlertWaf::Rule_id),
                      Field("dest_host", &TAlertWaf::Dest_host),
                      Field("http_response", &TAlertWaf::Http_response),
                      Field("audit_log", &TAlertWaf::Audit_log),
                      Field("rules_file", &TAlertWaf::Rules_file),
                      Field("rules_line", &TAlertWaf::Rules_line),
                      Field("rule_description", &TAlertWaf::Rule_description)};
  }
};

// The key is "scanid", in one word, while TAlertSca binds its own ScanId to "scan_id". The two
// members share a name but not a key, so an entry copied from one to the other would miss its
// value.
struct TAlertDataMalware {
  std::string ScanId;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("scanid", &TAlertDataMalware::ScanId)};
  }
};

// A one-field record, again because the id lies in its own object: data.oscap.scan.benchmark.id.
// Any other key of that object is ignored.
struct TAlertOscapBenchmark {
  std::string Id;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("id", &TAlertOscapBenchmark::Id)};
  }
};

// Both strings belong to the profile object inside the scan, so this Id is distinct from the
// scan's Id and the benchmark's Id.
struct TAlertOscapProfile {
  std::string Id;
  std::string Title;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("id", &TAlertOscapProfile::Id),
                      Field("title", &TAlertOscapProfile::Title)};
  }
};

// Three ids meet here, at scan.id, scan.benchmark.id and scan.profile.id. They stay apart because
// each nested object has its own struct and its own field list.
struct TAlertOscapScan {
  std::string Id;
  std::string Content;
  // The score is text. Ordering must go through a number, since "9.5" sorts after "85.0" as a
  // string.
  std::string Score;
  TAlertOscapBenchmark Benchmark;
  TAlertOscapProfile Profile;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{
        Field("id", &TAlertOscapScan::Id), Field("content", &TAlertOscapScan::Content),
        Field("score", &TAlertOscapScan::Score), Field("benchmark", &TAlertOscapScan::Benchmark),
        Field("profile", &TAlertOscapScan::Profile)};
  }
};

// This keeps the id in its own object below the check, at check.oval.id, so it does not collide
// with check.id.
struct TAlertOscapOval {
  std::string Id;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("id", &TAlertOscapOval::Id)};
  }
};

// References and Identifiers are single strings here, not lists. If several are packed into one
// value, splitting them is left to the consumer.
struct TAlertOscapCheck {
  std::string Title;
  std::string Id;
  std::string Result;
  std::string Severity;
  std::string Description;
  std::string Rationale;
  std::string References;
  std::string Identifiers;
  TAlertOscapOval Oval;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("title", &TAlertOscapCheck::Title),
                      Field("id", &TAlertOscapCheck::Id),
                      Field("result", &TAlertOscapCheck::Result),
                      Field("severity", &TAlertOscapCheck::Severity),
                      Field("description", &TAlertOscapCheck::Description),
                      Field("rationale", &TAlertOscapCheck::Rationale),
                      Field("references", &TAlertOscapCheck::References),
                      Field("identifiers", &TAlertOscapCheck::Identifiers),
                      Field("oval", &TAlertOscapCheck::Oval)};
  }
};

// Scan and check are both members in every record, so neither being present says which kind of
// line was read. A consumer has to look at whether their strings are empty.
struct TAlertOscap {
  TAlertOscapScan Scan;
  TAlertOscapCheck Check;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("scan", &TAlertOscap::Scan), Field("check", &TAlertOscap::Check)};
  }
};

// The CVSS version 2 metrics are kept as separate strings and not as one packed vector, and no
// numeric score is computed from them here.
struct TAlertCvss2Vector {
  std::string AttackVector;
  std::string AccessComplexity;
  std::string Authentication;
  std::string ConfidentialityImpact;
  std::string IntegrityImpact;
  std::string Availability;

  // The last key is "availability", without the "_impact" suffix that its confidentiality and
  // integrity neighbours carry. Making the names uniform would stop that value from being bound.
  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("attack_vector", &TAlertCvss2Vector::AttackVector),
                      Field("access_complexity", &TAlertCvss2Vector::AccessComplexity),
                      Field("authentication", &TAlertCvss2Vector::Authentication),
                      Field("confidentiality_impact", &TAlertCvss2Vector::ConfidentialityImpact),
                      Field("integrity_impact", &TAlertCvss2Vector::IntegrityImpact),
                      Field("availability", &TAlertCvss2Vector::Availability)};
  }
};

// The base score is stored as read and is not derived from Vector, so either can be filled while
// the other is empty.
struct TAlertCvss2 {
  TAlertCvss2Vector Vector;
  std::string BaseScore;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("vector", &TAlertCvss2::Vector),
                      Field("base_score", &TAlertCvss2::BaseScore)};
  }
};

// Version 3 has a score but no vector member, so a vector object under cvss3 is ignored.
struct TAlertCvss3 {
  std::string BaseScore;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("base_score", &TAlertCvss3::BaseScore)};
  }
};

// Both versions can be filled at once. Nothing here prefers one, so a consumer showing a single
// score must choose and must allow for an empty string.
struct TAlertCvss {
  TAlertCvss2 Cvss2;
  TAlertCvss3 Cvss3;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("cvss2", &TAlertCvss::Cvss2), Field("cvss3", &TAlertCvss::Cvss3)};
  }
};

// Version is plain text, and package versions do not order correctly as strings: "1.10" sorts
// before "1.9".
struct TAlertVulnerabilityPackage {
  std::string Name;
  std::string Version;
  std::string Architecture;
  std::string GeneratedCPE;
  std::string Condition;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("name", &TAlertVulnerabilityPackage::Name),
                      Field("version", &TAlertVulnerabilityPackage::Version),
                      Field("architecture", &TAlertVulnerabilityPackage::Architecture),
                      Field("generated_cpe", &TAlertVulnerabilityPackage::GeneratedCPE),
                      Field("condition", &TAlertVulnerabilityPackage::Condition)};
  }
};

// Cve is the natural member to test for presence: the struct exists in every TAlertData, so an
// empty Cve is how an alert without vulnerability data looks.
struct TAlertVulnerability {
  std::string Cve;
  std::string Title;
  std::string Severity;
  std::string Published;
  std::string State;
  TAlertCvss Cvss;
  TAlertVulnerabilityPackage Package;
  // This and the three reference members are single strings, unlike the lists in TAlertScaCheck,
  // so each holds one text value whatever it contains.
  std::string Advisories;
  std::string CweReference;
  std::string BugzillaReference;
  std::string Reference;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("cve", &TAlertVulnerability::Cve),
                      Field("title", &TAlertVulnerability::Title),
                      Field("severity", &TAlertVulnerability::Severity),
                      Field("published", &TAlertVulnerability::Published),
                      Field("state", &TAlertVulnerability::State),
                      Field("cvss", &TAlertVulnerability::Cvss),
                      Field("package", &TAlertVulnerability::Package),
                      Field("advisories", &TAlertVulnerability::Advisories),
                      Field("cwe_reference", &TAlertVulnerability::CweReference),
                      Field("bugzilla_reference", &TAlertVulnerability::BugzillaReference),
                      Field("reference", &TAlertVulnerability::Reference)};
  }
};

// The result of one check, nested in TAlertSca beside that record's totals. The id is text here as
// in the other records.
struct TAlertScaCheck {
  std::string Id;
  std::string Title;
  std::string Description;
  std::string Rationale;
  std::string Remediation;
  std::string References;
  // File and Directory are lists, while the "file" key one level up in TAlertSca is a single
  // string. The same key name therefore needs a different type depending on its depth.
  std::vector<std::string> File;
  std::string Result;
  std::vector<std::string> Directory;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("id", &TAlertScaCheck::Id),
                      Field("title", &TAlertScaCheck::Title),
                      Field("description", &TAlertScaCheck::Description),
                      Field("rationale", &TAlertScaCheck::Rationale),
                      Field("remediation", &TAlertScaCheck::Remediation),
                      Field("references", &TAlertScaCheck::References),
                      Field("file", &TAlertScaCheck::File),
                      Field("result", &TAlertScaCheck::Result),
                      Field("directory", &TAlertScaCheck::Directory)};
  }
};

// Totals for a whole scan and one single check share this record, so a line that carries only one
// of them leaves the other's strings empty in a new record.
struct TAlertSca {
  std::string Type;
  std::string ScanId;
  std::string Policy;
  std::string Description;
  std::string PolicyId;
  // The counts and the score are text. Convert before adding or comparing: as strings "9" is
  // greater than "10", and an empty string is not the same as "0".
  std::string Passed;
  std::string Failed;
  std::string Invalid;
  std::string TotalChecks;
  std::string Score;
  std::string File;
  TAlertScaCheck Check;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("type", &TAlertSca::Type),
                      Field("scan_id", &TAlertSca::ScanId),
                      Field("policy", &TAlertSca::Policy),
                      Field("description", &TAlertSca::Description),
                      Field("policy_id", &TAlertSca::PolicyId),
                      Field("passed", &TAlertSca::Passed),
                      Field("failed", &TAlertSca::Failed),
                      Field("invalid", &TAlertSca::Invalid),
                      Field("total_checks", &TAlertSca::TotalChecks),
                      Field("score", &TAlertSca::Score),
                      Field("file", &TAlertSca::File),
                      Field("check", &TAlertSca::Check)};
  }
};

// All members are text, including those that look numeric such as EventID and Level, so test
// EventID against "4625" and not against the number 4625.
struct TAlertWinSystem {
  std::string ProviderName;
  std::string ProviderGuid;
  std::string EventID;
  std::string Version;
  std::string Level;
  std::string Task;
  std::string OpCode;
  std::string Keywords;
  std::string SystemTime;
  std::string EventRecordID;
  std::string ProcessID;
  std::string ThreadID;
  std::string Channel;
  std::string Computer;
  std::string SeverityValue;
  std::string Message;

  // These keys are written in camel case, unlike the underscored keys of most other records here.
  // The one that departs from its member's word split is "opcode", for OpCode.
  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("providerName", &TAlertWinSystem::ProviderName),
                      Field("providerGuid", &TAlertWinSystem::ProviderGuid),
                      Field("eventID", &TAlertWinSystem::EventID),
                      Field("version", &TAlertWinSystem::Version),
                      Field("level", &TAlertWinSystem::Level),
                      Field("task", &TAlertWinSystem::Task),
                      Field("opcode", &TAlertWinSystem::OpCode),
                      Field("keywords", &TAlertWinSystem::Keywords),
                      Field("systemTime", &TAlertWinSystem::SystemTime),
                      Field("eventRecordID", &TAlertWinSystem::EventRecordID),
                      Field("processID", &TAlertWinSystem::ProcessID),
                      Field("threadID", &TAlertWinSystem::ThreadID),
                      Field("channel", &TAlertWinSystem::Channel),
                      Field("computer", &TAlertWinSystem::Computer),
                      Field("severityValue", &TAlertWinSystem::SeverityValue),
                      Field("message", &TAlertWinSystem::Message)};
  }
};

// One flat record covers the data of many kinds of Windows event, and any one event fills only
// some of it. An empty string means no value was read, so check before using a member.
struct TAlertWinEventData {
  std::string SubjectUserSid;
  std::string SubjectUserName;
  std::string SubjectDomainName;
  std::string SubjectLogonId;
  std::string TargetUserSid;
  std::string TargetDomainName;
  std::string FailureReason;
  std::string SubStatus;
  std::string LogonProcessName;
  std::string AuthenticationPackageName;
  std::string WorkstationName;
  std::string KeyLength;
  // The key is "processId", while the system record spells its own "processID". They are two
  // different values in two objects, and the difference in the last letter is easy to lose when
  // copying entries.
  std::string ProcessId;
  std::string ProcessName;
  std::string TargetUserName;
  // Text can carry a code written as 0x0 unchanged. A JSON number could not, since JSON has no
  // hexadecimal form.
  std::string Status;
  std::string TargetSid;
  std::string ServiceName;
  std::string TicketOptions;
  std::string PreAuthType;
  std::string IPAddress;
  std::string IPPort;
  std::string LogonType;

  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{
        Field("subjectUserSid", &TAlertWinEventData::SubjectUserSid),
        Field("subjectUserName", &TAlertWinEventData::SubjectUserName),
        Field("subjectDomainName", &TAlertWinEventData::SubjectDomainName),
        Field("subjectLogonId", &TAlertWinEventData::SubjectLogonId),
        Field("targetUserSid", &TAlertWinEventData::TargetUserSid),
        Field("targetDomainName", &TAlertWinEventData::TargetDomainName),
        Field("failureReason", &TAlertWinEventData::FailureReason),
        Field("subStatus", &TAlertWinEventData::SubStatus),
        Field("logonProcessName", &TAlertWinEventData::LogonProcessName),
        Field("authenticationPackageName", &TAlertWinEventData::AuthenticationPackageName),
        Field("workstationName", &TAlertWinEventData::WorkstationName),
        Field("keyLength", &TAlertWinEventData::KeyLength),
        Field("processId", &TAlertWinEventData::ProcessId),
        Field("processName", &TAlertWinEventData::ProcessName),
        Field("targetUserName", &TAlertWinEventData::TargetUserName),
        Field("status", &TAlertWinEventData::Status),
        Field("targetSid", &TAlertWinEventData::TargetSid),
        Field("serviceName", &TAlertWinEventData::ServiceName),
        Field("ticketOptions", &TAlertWinEventData::TicketOptions),
        Field("preAuthType", &TAlertWinEventData::PreAuthType),
        Field("ipAddress", &TAlertWinEventData::IPAddress),
        Field("ipPort", &TAlertWinEventData::IPPort),
        Field("logonType", &TAlertWinEventData::LogonType)};
  }
};

// The two halves stay separate because both have process ids: win.system.processID and
// win.eventdata.processId.
struct TAlertWin {
  TAlertWinSystem System;
  TAlertWinEventData EventData;

  // "eventdata" is all lower case, although the keys inside that object are in camel case.
  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("system", &TAlertWin::System),
                      Field("eventdata", &TAlertWin::EventData)};
  }
};

// The optional details of all the alert kinds are held by value side by side, with no tag that
// says which of them applies. Consumers tell by a filled member, for example a non-empty
// Vulnerability.Cve or Win.System.EventID.
struct TAlertData {
  // TAlert has a Src_ip and a Srcgeoip of its own, read from the same key names at the top level.
  // No fallback between the two places happens here, so a consumer that needs the address may have
  // to look at both.
  std::string Src_ip;
  std::string Srcgeoip;
  std::string SrcUser;
  std::string DstUser;
  std::string Id;
  std::string Status;
  std::string ExtraData;
  std::string SystemName;
  std::string TypeString;
  std::string SecurityId;
  std::string AccountName;
  std::string AccountDomain;
  std::string Filename;
  std::string Virus;
  TAlertDataMalware Malware;
  TAlertOscap Oscap;
  TAlertVulnerability Vulnerability;
  TAlertSca Sca;
  TAlertWin Win;

  // "type" goes to TypeString and "srcip" to Src_ip, so search by key, not by member name, when
  // tracing a value from the log.
  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("srcip", &TAlertData::Src_ip),
                      Field("srcgeoip", &TAlertData::Srcgeoip),
                      Field("srcuser", &TAlertData::SrcUser),
                      Field("dstuser", &TAlertData::DstUser),
                      Field("id", &TAlertData::Id),
                      Field("status", &TAlertData::Status),
                      Field("extra_data", &TAlertData::ExtraData),
                      Field("system_name", &TAlertData::SystemName),
                      Field("type", &TAlertData::TypeString),
                      Field("security_id", &TAlertData::SecurityId),
                      Field("account_name", &TAlertData::AccountName),
                      Field("account_domain", &TAlertData::AccountDomain),
                      Field("filename", &TAlertData::Filename),
                      Field("virus", &TAlertData::Virus),
                      Field("malware", &TAlertData::Malware),
                      Field("oscap", &TAlertData::Oscap),
                      Field("vulnerability", &TAlertData::Vulnerability),
                      Field("sca", &TAlertData::Sca),
                      Field("win", &TAlertData::Win)};
  }
};

// The root of the record family, matching one whole line. It owns all its strings and nested
// records, so a copy shares nothing with the original but duplicates every string in it; pass it
// by reference where many lines are handled.
struct TAlert {
  bool Is_waf = false;
  bool Is_hids = false;
  // Stored as the text of the line, with no parsing or check here. Whoever sorts or filters by
  // time has to parse it and handle a malformed or empty value.
  std::string Timestamp;
  std::string Id;
  TAlertQuvWeb QuvWeb;
  TAlertRule Rule;
  TAlertAgent Agent;
  TAlertManager Manager;
  TAlertFile File;
  TAlertSyscheck Syscheck;
  std::string Location;
  std::string Full_log;
  std::string Src_ip;
  std::string Srcgeoip;
  std::string User;
  TAlertWaf Waf;
  TAlertData Data;
  bool IsReallyLocal = false;  // set by the parser; never read from or written to JSON
  std::string ReporterIp;
  std::string UIDisplayType;

  // IsReallyLocal is the one member without an entry, which is what keeps a line from setting it.
  // Adding it to this list would let the log's content decide its value.
  static constexpr auto JsonFields() {
    using core::json::Field;
    return std::tuple{Field("is_waf", &TAlert::Is_waf),
                      Field("is_hids", &TAlert::Is_hids),
                      Field("timestamp", &TAlert::Timestamp),
                      Field("id", &TAlert::Id),
                      Field("web", &TAlert::QuvWeb),
                      Field("rule", &TAlert::Rule),
                      Field("agent", &TAlert::Agent),
                      Field("manager", &TAlert::Manager),
                      Field("file", &TAlert::File),
                      Field("syscheck", &TAlert::Syscheck),
                      Field("location", &TAlert::Location),
                      Field("full_log", &TAlert::Full_log),
                      Field("srcip", &TAlert::Src_ip),
                      Field("srcgeoip", &TAlert::Srcgeoip),
                      Field("user", &TAlert::User),
                      Field("waf", &TAlert::Waf),
                      Field("data", &TAlert::Data),
                      Field("reporter_ip", &TAlert::ReporterIp),
                      Field("ui_display_type", &TAlert::UIDisplayType)};
  }
};

// Reads one line into the record by the binder's rules (core/json.h); the record is not to be
// used on an error.
core::Status ReadAlert(std::string_view line, TAlert& alert);

}  // namespace c_ossec_typedef
