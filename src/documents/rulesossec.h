// HIDS rule files in the manager's own XML dialect: the in-memory model of one file, reading a
// file or a rule directory, writing a file back in its normalised form, and the rule map the HIDS
// rule merge walks (every rule by id, and for every id the rules that depend on it).
//
// The manager's reader takes element text and attribute values byte for byte and decodes no
// entity, so files are read and written through the XML layer's raw mode: values keep their bytes,
// entities and CDATA sections included, and line breaks inside values are kept.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/xml.h"
#include "documents/document.h"

namespace documents::rulesossec {

// The inner XML of a match or regex element, as it stands.
struct RulesXML_RuleMatch {
  std::string Value;
  bool operator==(const RulesXML_RuleMatch&) const = default;
};
struct RulesXML_RuleRegex {
  std::string Value;
  bool operator==(const RulesXML_RuleRegex&) const = default;
};

struct RulesXML_Field {
  std::string Name;
  std::string Lookup;
  std::string CheckValue;
  std::string Value;
  bool operator==(const RulesXML_Field&) const = default;
};

struct RulesXML_List {
  std::string Field;
  std::string Lookup;
  std::string CheckValue;
  std::string Value;
  bool operator==(const RulesXML_List&) const = default;
};

struct RulesXML_Info {
  std::string Type;
  std::string Value;
  bool operator==(const RulesXML_Info&) const = default;
};

struct RulesXML_RuleMitre {
  std::vector<std::string> Id;
  bool operator==(const RulesXML_RuleMitre&) const = default;
};

// The rule's group names: read split at every comma (empty pieces kept), written joined by commas
// with one comma appended when the text is not empty and does not end in one.
struct RulesXML_RuleGroup {
  std::vector<std::string> Names;
  bool operator==(const RulesXML_RuleGroup&) const = default;
};

struct RulesXML_Rule {
  // In memory only, never read from or written to XML.
  bool IsDisabled = false;       // Marshal drops the rule
  std::string DisabledBy;        // id of the rule whose switching-off switched this one off
  bool IsModified = false;
  bool ModEmail = false;
  bool ModLog = false;
  bool ModActiveResponse = false;
  std::string ParentRuleId;
  std::set<std::string> ParentGroups;

  // Attributes, in their written order.
  std::string Id;
  std::string Level;
  std::string Maxsize;
  std::string Frequency;
  std::string Timeframe;
  std::string Ignore;
  std::string Overwrite;
  std::int64_t Noalert = 0;

  // Child elements, in their written order.
  std::vector<RulesXML_RuleMatch> Match;
  std::vector<RulesXML_RuleRegex> Regex;
  std::string DecodedAs;
  std::string Category;
  std::vector<RulesXML_Field> Field;
  std::string SrcIP;
  std::string DstIP;
  std::string SrcPort;
  std::string DstPort;
  std::string Data;
  std::string ExtraData;
  std::string User;
  std::string SystemName;
  std::string ProgramName;
  std::string Protocol;
  std::string Hostname;
  std::string Time;
  std::string Weekday;
  std::string Id2;
  std::string URL;
  std::string Location;
  std::string Action;
  std::string Status;
  std::string SrcGeoIP;
  std::string DstGeoIP;
  std::string IfSID;
  std::string IfGroup;
  std::string IfLevel;
  std::string IfMatchedSID;
  std::string IfMatchedGroup;
  std::vector<std::string> Description;
  rulesossec::RulesXML_List List;
  rulesossec::RulesXML_Info Info;
  std::vector<std::string> Options;
  rulesossec::RulesXML_RuleGroup Group;
  rulesossec::RulesXML_RuleMitre Mitre;
  std::string IfFts;
  std::string CheckDiff;
  std::string SameId;
  std::string DifferentId;
  std::string SameSrcIP;
  std::string DifferentSrcIP;
  std::string SameDstIP;
  std::string DifferentDstIP;
  std::string SameSrcPort;
  std::string DifferentSrcPort;
  std::string SameDstPort;
  std::string DifferentDstPort;
  std::string SameLocation;
  std::string DifferentLocation;
  std::string SameSrcUser;
  std::string DifferentSrcUser;
  std::string SameUser;
  std::string DifferentUser;
  std::string SameField;
  std::string DifferentField;
  std::string SameProtocol;
  std::string DifferentProtocol;
  std::string SameAction;
  std::string DifferentAction;
  std::string SameData;
  std::string DifferentData;
  std::string SameExtraData;
  std::string DifferentExtraData;
  std::string SameStatus;
  std::string DifferentStatus;
  std::string SameSystemName;
  std::string DifferentSystemName;
  std::string SameURL;
  std::string DifferentURL;
  std::string SameSrcGeoIP;
  std::string DifferentSrcGeoIP;
  std::string SameDstGeoIP;
  std::string DifferentDstGeoIP;
  std::string SameSourceIP;
  std::string SameSourcePort;

  bool operator==(const RulesXML_Rule&) const = default;
};

struct RulesXML_Var {
  std::string Name;
  std::string Value;
  bool operator==(const RulesXML_Var&) const = default;
};

// Rules are held by reference, so the rule map's entries stay valid when Marshal shortens a
// group's list.
struct RulesXML_Group {
  std::string Name;
  std::vector<std::shared_ptr<RulesXML_Rule>> Rule;
};

// The parsed file: its top-level var and group elements (other top-level elements are dropped).
struct RulesXML {
  std::vector<RulesXML_Var> Var;
  std::vector<RulesXML_Group> Group;
};

// One rule file. Changed and IsEmpty are set by the rule merge, never here.
struct RuleFile {
  std::string FileName;  // base name; the directory is passed to each operation
  bool Changed = false;
  bool IsEmpty = false;
  RulesXML Data;

  // The file's normalised text; drops the disabled rules from the groups as a side effect. Fails,
  // naming the file, the rule and the member, on a value the dialect cannot hold, and on a line
  // longer than 65,535 bytes.
  core::Result<std::string> Marshal();
  // The marshalled text into FileName in the directory (mode 0644 for a new file), or, when the
  // text is blank, the removal of that file (a failed removal is not reported).
  core::Status Write(const std::string& dir);
};

// The record in every case, FileName set; on a read or parse error its data are empty and the
// error is returned. A parse error is also logged to the product daemon's log. A file name
// holding "/" is refused.
WithError<RuleFile> NewRuleFile(const std::string& dir, const std::string& name);

// The loaded files, shared with the rule map and the merge.
struct Rules {
  std::vector<std::shared_ptr<RuleFile>> Files;

  // Loads one file and appends it; on error nothing is appended.
  core::Status AddPath(const std::string& dir, const std::string& name);
  // For each file in order: a file marked IsEmpty is never written, and its copy in the target
  // directory is removed when there is one; any other file is written when it is Changed or its
  // copy is missing (a blank text removes the copy instead). True when a file was written or an
  // existing copy removed; the first failing write ends the loop with its error.
  core::Result<bool> WriteChanged(const std::string& dir);
};

// Every regular "*.xml" file of the directory in byte order of the names; stops at the first
// file that fails to load and gives the files loaded so far with that error.
WithError<Rules> NewRules(const std::string& dir);

struct RulesMapped {
  std::map<std::string, std::shared_ptr<RulesXML_Rule>, std::less<>> Mapped;  // id -> the rule
  std::map<std::string, std::set<std::string>, std::less<>> DepParent;  // id -> its dependants
  rulesossec::Rules Rules;

  // Mapped and DepParent anew from Rules.
  void BuildMap();
  // Appends the directory's "*.xml" files whose names are not loaded yet, in byte order; files
  // that cannot be examined or loaded are skipped. The maps are not rebuilt.
  void MergeExtra(const std::string& dir);
  // The ids of the rules of the named files, in file, group and rule order.
  std::vector<std::string> RuleIdsByPaths(const std::vector<std::string>& names) const;
};

// NewRules and BuildMap; on a load error no files and empty maps, with the error.
WithError<RulesMapped> NewRulesMapped(const std::string& dir);

}  // namespace documents::rulesossec

template <>
struct core::xml::Fields<documents::rulesossec::RulesXML_RuleMatch> {
  static constexpr auto list =
      std::tuple{core::xml::InnerXml(&documents::rulesossec::RulesXML_RuleMatch::Value)};
};
template <>
struct core::xml::Fields<documents::rulesossec::RulesXML_RuleRegex> {
  static constexpr auto list =
      std::tuple{core::xml::InnerXml(&documents::rulesossec::RulesXML_RuleRegex::Value)};
};
template <>
struct core::xml::Fields<documents::rulesossec::RulesXML_Field> {
  using F = documents::rulesossec::RulesXML_Field;
  static constexpr auto list = std::tuple{
      core::xml::Attr("name", &F::Name, core::xml::OmitEmpty),
      core::xml::Attr("lookup", &F::Lookup, core::xml::OmitEmpty),
      core::xml::Attr("check_value", &F::CheckValue, core::xml::OmitEmpty), core::xml::CharData(&F::Value)};
};
template <>
struct core::xml::Fields<documents::rulesossec::RulesXML_List> {
  using L = documents::rulesossec::RulesXML_List;
  static constexpr auto list = std::tuple{
      core::xml::Attr("field", &L::Field, core::xml::OmitEmpty),
      core::xml::Attr("lookup", &L::Lookup, core::xml::OmitEmpty),
      core::xml::Attr("check_value", &L::CheckValue, core::xml::OmitEmpty), core::xml::CharData(&L::Value)};
};
template <>
struct core::xml::Fields<documents::rulesossec::RulesXML_Info> {
  using I = documents::rulesossec::RulesXML_Info;
  static constexpr auto list = std::tuple{core::xml::Attr("type", &I::Type, core::xml::OmitEmpty),
                                          core::xml::CharData(&I::Value)};
};
template <>
struct core::xml::Fields<documents::rulesossec::RulesXML_RuleMitre> {
  static constexpr auto list =
      std::tuple{core::xml::Child("id", &documents::rulesossec::RulesXML_RuleMitre::Id)};
};
template <>
struct core::xml::Codec<documents::rulesossec::RulesXML_RuleGroup> {
  static core::Status Read(const Node& element, documents::rulesossec::RulesXML_RuleGroup& v);
  static core::Status Write(Writer& w, std::string_view name,
                            const documents::rulesossec::RulesXML_RuleGroup& v);
};
template <>
struct core::xml::Fields<documents::rulesossec::RulesXML_Rule> {
  using R = documents::rulesossec::RulesXML_Rule;
  static constexpr auto list = std::tuple{
      core::xml::Attr("id", &R::Id, core::xml::OmitEmpty),
      core::xml::Attr("level", &R::Level, core::xml::OmitEmpty),
      core::xml::Attr("maxsize", &R::Maxsize, core::xml::OmitEmpty),
      core::xml::Attr("frequency", &R::Frequency, core::xml::OmitEmpty),
      core::xml::Attr("timeframe", &R::Timeframe, core::xml::OmitEmpty),
      core::xml::Attr("ignore", &R::Ignore, core::xml::OmitEmpty),
      core::xml::Attr("overwrite", &R::Overwrite, core::xml::OmitEmpty),
      core::xml::Attr("noalert", &R::Noalert, core::xml::OmitEmpty),
      core::xml::Child("match", &R::Match),
      core::xml::Child("regex", &R::Regex),
      core::xml::Child("decoded_as", &R::DecodedAs, core::xml::OmitEmpty),
      core::xml::Child("category", &R::Category, core::xml::OmitEmpty),
      core::xml::Child("field", &R::Field),
      core::xml::Child("srcip", &R::SrcIP, core::xml::OmitEmpty),
      core::xml::Child("dstip", &R::DstIP, core::xml::OmitEmpty),
      core::xml::Child("srcport", &R::SrcPort, core::xml::OmitEmpty),
      core::xml::Child("dstport", &R::DstPort, core::xml::OmitEmpty),
      core::xml::Child("data", &R::Data, core::xml::OmitEmpty),
      core::xml::Child("extra_data", &R::ExtraData, core::xml::OmitEmpty),
      core::xml::Child("user", &R::User, core::xml::OmitEmpty),
      core::xml::Child("system_name", &R::SystemName, core::xml::OmitEmpty),
      core::xml::Child("program_name", &R::ProgramName, core::xml::OmitEmpty),
      core::xml::Child("protocol", &R::Protocol, core::xml::OmitEmpty),
      core::xml::Child("hostname", &R::Hostname, core::xml::OmitEmpty),
      core::xml::Child("time", &R::Time, core::xml::OmitEmpty),
      core::xml::Child("weekday", &R::Weekday, core::xml::OmitEmpty),
      core::xml::Child("id", &R::Id2, core::xml::OmitEmpty),
      core::xml::Child("url", &R::URL, core::xml::OmitEmpty),
      core::xml::Child("location", &R::Location, core::xml::OmitEmpty),
      core::xml::Child("action", &R::Action, core::xml::OmitEmpty),
      core::xml::Child("status", &R::Status, core::xml::OmitEmpty),
      core::xml::Child("srcgeoip", &R::SrcGeoIP, core::xml::OmitEmpty),
      core::xml::Child("dstgeoip", &R::DstGeoIP, core::xml::OmitEmpty),
      core::xml::Child("if_sid", &R::IfSID, core::xml::OmitEmpty),
      core::xml::Child("if_group", &R::IfGroup, core::xml::OmitEmpty),
      core::xml::Child("if_level", &R::IfLevel, core::xml::OmitEmpty),
      core::xml::Child("if_matched_sid", &R::IfMatchedSID, core::xml::OmitEmpty),
      core::xml::Child("if_matched_group", &R::IfMatchedGroup, core::xml::OmitEmpty),
      core::xml::Child("description", &R::Description),
      core::xml::Child("list", &R::List),
      core::xml::Child("info", &R::Info),
      core::xml::Child("options", &R::Options),
      core::xml::Child("group", &R::Group),
      core::xml::Child("mitre", &R::Mitre),
      core::xml::Child("if_fts", &R::IfFts, core::xml::OmitEmpty),
      core::xml::Child("check_diff", &R::CheckDiff, core::xml::OmitEmpty),
      core::xml::Child("same_id", &R::SameId, core::xml::OmitEmpty),
      core::xml::Child("different_id", &R::DifferentId, core::xml::OmitEmpty),
      core::xml::Child("same_srcip", &R::SameSrcIP, core::xml::OmitEmpty),
      core::xml::Child("different_srcip", &R::DifferentSrcIP, core::xml::OmitEmpty),
      core::xml::Child("same_dstip", &R::SameDstIP, core::xml::OmitEmpty),
      core::xml::Child("different_dstip", &R::DifferentDstIP, core::xml::OmitEmpty),
      core::xml::Child("same_srcport", &R::SameSrcPort, core::xml::OmitEmpty),
      core::xml::Child("different_srcport", &R::DifferentSrcPort, core::xml::OmitEmpty),
      core::xml::Child("same_dstport", &R::SameDstPort, core::xml::OmitEmpty),
      core::xml::Child("different_dstport", &R::DifferentDstPort, core::xml::OmitEmpty),
      core::xml::Child("same_location", &R::SameLocation, core::xml::OmitEmpty),
      core::xml::Child("different_location", &R::DifferentLocation, core::xml::OmitEmpty),
      core::xml::Child("same_srcuser", &R::SameSrcUser, core::xml::OmitEmpty),
      core::xml::Child("different_srcuser", &R::DifferentSrcUser, core::xml::OmitEmpty),
      core::xml::Child("same_user", &R::SameUser, core::xml::OmitEmpty),
      core::xml::Child("different_user", &R::DifferentUser, core::xml::OmitEmpty),
      core::xml::Child("same_field", &R::SameField, core::xml::OmitEmpty),
      core::xml::Child("different_field", &R::DifferentField, core::xml::OmitEmpty),
      core::xml::Child("same_protocol", &R::SameProtocol, core::xml::OmitEmpty),
      core::xml::Child("different_protocol", &R::DifferentProtocol, core::xml::OmitEmpty),
      core::xml::Child("same_action", &R::SameAction, core::xml::OmitEmpty),
      core::xml::Child("different_action", &R::DifferentAction, core::xml::OmitEmpty),
      core::xml::Child("same_data", &R::SameData, core::xml::OmitEmpty),
      core::xml::Child("different_data", &R::DifferentData, core::xml::OmitEmpty),
      core::xml::Child("same_extra_data", &R::SameExtraData, core::xml::OmitEmpty),
      core::xml::Child("different_extra_data", &R::DifferentExtraData, core::xml::OmitEmpty),
      core::xml::Child("same_status", &R::SameStatus, core::xml::OmitEmpty),
      core::xml::Child("different_status", &R::DifferentStatus, core::xml::OmitEmpty),
      core::xml::Child("same_system_name", &R::SameSystemName, core::xml::OmitEmpty),
      core::xml::Child("different_system_name", &R::DifferentSystemName, core::xml::OmitEmpty),
      core::xml::Child("same_url", &R::SameURL, core::xml::OmitEmpty),
      core::xml::Child("different_url", &R::DifferentURL, core::xml::OmitEmpty),
      core::xml::Child("same_srcgeoip", &R::SameSrcGeoIP, core::xml::OmitEmpty),
      core::xml::Child("different_srcgeoip", &R::DifferentSrcGeoIP, core::xml::OmitEmpty),
      core::xml::Child("same_dstgeoip", &R::SameDstGeoIP, core::xml::OmitEmpty),
      core::xml::Child("different_dstgeoip", &R::DifferentDstGeoIP, core::xml::OmitEmpty),
      core::xml::Child("same_source_ip", &R::SameSourceIP, core::xml::OmitEmpty),
      core::xml::Child("same_source_port", &R::SameSourcePort, core::xml::OmitEmpty)};
};
template <>
struct core::xml::Codec<std::shared_ptr<documents::rulesossec::RulesXML_Rule>> {
  static core::Status Read(const Node& element,
                           std::shared_ptr<documents::rulesossec::RulesXML_Rule>& v);
  static core::Status Write(Writer& w, std::string_view name,
                            const std::shared_ptr<documents::rulesossec::RulesXML_Rule>& v);
};
template <>
struct core::xml::Fields<documents::rulesossec::RulesXML_Var> {
  using V = documents::rulesossec::RulesXML_Var;
  static constexpr auto list = std::tuple{core::xml::Attr("name", &V::Name, core::xml::OmitEmpty),
                                          core::xml::CharData(&V::Value)};
};
template <>
struct core::xml::Fields<documents::rulesossec::RulesXML_Group> {
  using G = documents::rulesossec::RulesXML_Group;
  static constexpr auto list =
      std::tuple{core::xml::Attr("name", &G::Name), core::xml::Child("rule", &G::Rule)};
};
template <>
struct core::xml::Fields<documents::rulesossec::RulesXML> {
  using X = documents::rulesossec::RulesXML;
  static constexpr auto list =
      std::tuple{core::xml::Child("var", &X::Var), core::xml::Child("group", &X::Group)};
};
