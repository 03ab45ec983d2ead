/*
 * Turns one JSON alert line into either a completed TAlert or a few views for the report's fold.
 * ParseJSON binds the whole record and then completes it in steps, where later steps read what
 * earlier ones wrote. AlertScanner::Scan instead walks the simdjson DOM with checks generated from
 * the records' JsonFields, and calls ParseJSON when simdjson refuses the line. Both paths choose
 * the source address by the same precedence. The blocklist is one process-wide optional that is
 * read without a lock, so it has to be in place before several threads use it.
 */
#include "nightly/quv_se_lib.h"

#include <array>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "core/path.h"
#include "core/quv_config.h"
#include "core/regex.h"
#include "core/wu_common.h"
#include "core/wu_file.h"
#include "core/wu_logwatch.h"
#include "nightly/wu_geo.h"

namespace quv_se_lib {

namespace {

using c_ossec_typedef::TAlert;

// MatchWafLine reads the groups by number, so a group added or moved here shifts its fields. A
// rule id of more than seven digits does not match, and such an alert is then handled as a HIDS
// one.
constinit const core::ConstRegex kWafLine(
    R"re(^\[modsecurity\] \[client (.*)\] \[domain (.*)\] \[(\d{3})\] \[(.*)\]\s+\[file "(.*)"\] \[line "(\d+)"\] \[id "(\d{1,7})"\].*\[msg "(.*)"\] \[severity.*$)re");

bool ValidAddress(std::string_view text) { return wu_common::ValidateIP(text, false, false, true); }

// The audit file named by the alert, inside the audit directory only.
std::string AuditText(std::string_view audit_log) {
  std::string dir = quv_config::QUVConfig().Get("MODSEC_AUDITDIR");
  std::string name = dir + std::string(audit_log);
  std::string clean_dir = core::Clean(dir);
  std::string clean = core::Clean(name);
  // The prefix test alone would take "/a/bc" as inside "/a/b", so the next character must be a
  // separator. The size test keeps that index in range and refuses the directory itself. The root
  // already ends in its separator and is exempt.
  bool inside = !dir.empty() && clean.size() > clean_dir.size() &&
                clean.compare(0, clean_dir.size(), clean_dir) == 0 &&
                (clean_dir == "/" || clean[clean_dir.size()] == '/');
  if (inside) {
    if (auto text = wu_file::FileReadString(name)) return *text;
  }
  return fmt::format("Alert {} is not available.", audit_log);
}

// --- The type check of the hot path, driven by the records' field lists ---

namespace dom = simdjson::dom;
using core::json::detail::FindField;

// Pointers to members of different types cannot be compared with ==, so the types are compared
// first and a mismatch is simply false. This lets Field test one member against fields of several
// records.
template <class A, class B>
constexpr bool SameMember(A a, B b) {
  if constexpr (std::is_same_v<A, B>)
    return a == b;
  else
    return false;
}

template <class T>
struct Check;

template <>
struct Check<std::string> {
  static bool Ok(dom::element e) {
    auto t = e.type();
    return t == dom::element_type::STRING || t == dom::element_type::NULL_VALUE;
  }
};
template <>
struct Check<bool> {
  static bool Ok(dom::element e) {
    auto t = e.type();
    return t == dom::element_type::BOOL || t == dom::element_type::NULL_VALUE;
  }
};
// An integer member takes integers without fraction or exponent in its range; simdjson types
// such a number INT64 (UINT64 only above the range).
template <>
struct Check<std::int64_t> {
  static bool Ok(dom::element e) {
    auto t = e.type();
    return t == dom::element_type::INT64 || t == dom::element_type::NULL_VALUE;
  }
};
// Items are checked with the one-argument Ok, so a list of records would not compile: the record
// check also needs the fold.
template <class T>
struct Check<std::vector<T>> {
  static bool Ok(dom::element e) {
    if (e.type() == dom::element_type::NULL_VALUE) return true;
    dom::array array;
    if (e.get(array) != simdjson::SUCCESS) return false;
    for (dom::element item : array)
      if (!Check<T>::Ok(item)) return false;
    return true;
  }
};

// kKeys and kChecks are both built in the order of JsonFields, so the index found for a key also
// selects its check.
template <class T>
  requires core::json::detail::Record<T>
struct Check<T> {
  static constexpr auto kFields = T::JsonFields();
  static constexpr std::size_t kCount = std::tuple_size_v<decltype(kFields)>;
  static constexpr std::array<std::string_view, kCount> kKeys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, kCount>{f.key...}; }, kFields);

  template <std::size_t I>
  static bool Field(dom::element value, TAlertFold& fold) {
    constexpr auto member = std::get<I>(kFields).member;
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*member)>;
    // A nested record gets the same fold. Its fields are told apart by member pointer, not by key,
    // so the Src_ip of TAlertData lands in DataSrcIp and that of TAlert in SrcIp.
    if constexpr (core::json::detail::Record<M>) {
      return Check<M>::Ok(value, fold);
    } else {
      if (!Check<M>::Ok(value)) return false;
      // null leaves the member as it was
      if (value.type() == dom::element_type::NULL_VALUE) return true;
      // The unchecked reads below rely on the two tests above: the type is accepted and is not
      // null, so it is exactly INT64 or STRING.
      if constexpr (SameMember(member, &c_ossec_typedef::TAlertRule::Level)) {
        fold.Level = value.get_int64().value_unsafe();
      } else if constexpr (SameMember(member, &c_ossec_typedef::TAlertRule::Id)) {
        fold.RuleId = value.get_string().value_unsafe();
      } else if constexpr (SameMember(member, &TAlert::Full_log)) {
        fold.FullLog = value.get_string().value_unsafe();
      } else if constexpr (SameMember(member, &TAlert::Src_ip)) {
        fold.SrcIp = value.get_string().value_unsafe();
      } else if constexpr (SameMember(member, &c_ossec_typedef::TAlertData::Src_ip)) {
        fold.DataSrcIp = value.get_string().value_unsafe();
      } else if constexpr (SameMember(member, &c_ossec_typedef::TAlertWinEventData::IPAddress)) {
        fold.WinIp = value.get_string().value_unsafe();
      }
      return true;
    }
  }
  using FieldCheck = bool (*)(dom::element, TAlertFold&);
  static constexpr std::array<FieldCheck, kCount> kChecks =
      []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<FieldCheck, kCount>{&Field<I>...};
      }(std::make_index_sequence<kCount>{});

  static bool Ok(dom::element e, TAlertFold& fold) {
    if (e.type() == dom::element_type::NULL_VALUE) return true;
    dom::object object;
    if (e.get(object) != simdjson::SUCCESS) return false;
    std::size_t hint = 0;
    bool ok = true;
    // Unknown keys are skipped. A wrong type settles the verdict but the walk goes on, so the fold
    // may be partly filled when the result is false. If a key is repeated, each value is checked
    // and the last one that is not null stays.
    for (dom::key_value_pair member : object) {
      int f = FindField(kKeys, member.key, hint);
      if (f >= 0 && !kChecks[static_cast<std::size_t>(f)](member.value, fold)) ok = false;
    }
    return ok;
  }
};

}  // namespace

std::optional<TWafLine> MatchWafLine(std::string_view full_log) {
  // The pattern is anchored on this literal start: other texts cannot match.
  if (!full_log.starts_with("[modsecurity] [client ")) return std::nullopt;
  std::vector<std::string_view> groups = kWafLine->FindSubmatch(full_log);
  if (groups.empty()) return std::nullopt;
  // Group 0 is the whole match and group 1 the client, which TWafLine does not carry.
  return TWafLine{groups[2], groups[3], groups[4], groups[5], groups[6], groups[7], groups[8]};
}

std::string_view SourceAddress(std::string_view win_ip, std::string_view src_ip,
                               std::string_view data_src_ip) {
  if (!win_ip.empty() && ValidAddress(win_ip)) return win_ip;
  if (!src_ip.empty()) return src_ip;
  if (!data_src_ip.empty()) return data_src_ip;
  return "127.0.0.1";
}

TParsed ParseJSON(std::string_view line, bool with_audit_log, bool with_blocklist) {
  TParsed out;
  TAlert& a = out.Alert;
  if (!c_ossec_typedef::ReadAlert(line, a)) {
    out.Alert = TAlert();
    return out;
  }
  const std::string& win_ip = a.Data.Win.EventData.IPAddress;
  // Done before the agent test below, so a valid win event address counts as a real source there.
  if (!win_ip.empty() && ValidAddress(win_ip)) a.Src_ip = win_ip;
  a.UIDisplayType = "hub";
  if (a.Agent.Id != "000" && a.Agent.Id != "0" &&
      (a.Src_ip.empty() || a.Src_ip == "0" || a.Src_ip == "127.0.0.1")) {
    // From an agent without a real source address.
    if (a.Agent.Ip.empty()) {
      a.UIDisplayType = "agent";
    } else if (ValidAddress(a.Agent.Ip)) {
      a.ReporterIp = a.Agent.Ip;
      a.UIDisplayType = "agent";
    }
    // Set even when the agent's address is present but invalid; the display type then stays "hub"
    // and no reporter is set.
    a.IsReallyLocal = true;
  } else if (a.Agent.Ip.empty() && a.Src_ip.empty() && ValidAddress(a.Location)) {
    a.ReporterIp = a.Location;
    a.IsReallyLocal = true;
    a.UIDisplayType = "agentless";
  }
  // Has to follow the reporter step. Filled earlier, the address would never be empty for the
  // agentless case, and data.srcip could stop an agent's alert from counting as local.
  if (a.Src_ip.empty()) a.Src_ip = a.Data.Src_ip.empty() ? "127.0.0.1" : a.Data.Src_ip;
  if (a.Srcgeoip.empty() && a.Src_ip != "127.0.0.1" && !a.Data.Srcgeoip.empty())
    a.Srcgeoip = a.Data.Srcgeoip;
  // The views in waf point into Full_log, so they are used up before the audit text is appended,
  // which may move the string.
  if (auto waf = MatchWafLine(a.Full_log)) {
    a.Is_waf = true;
    a.Waf.Dest_host = waf->DestHost;
    a.Waf.Http_response = waf->HttpResponse;
    a.Waf.Audit_log = waf->AuditLog;
    a.Waf.Rules_file = waf->RulesFile;
    a.Waf.Rules_line = waf->RulesLine;
    a.Waf.Rule_id = waf->RuleId;
    a.Waf.Rule_description = waf->RuleDescription;
    if (with_audit_log) a.Full_log += "<br/><br/><xmp>" + AuditText(a.Waf.Audit_log) + "</xmp>";
  } else {
    a.Is_waf = false;
    a.Is_hids = true;
  }
  // Comes last because it needs the final Src_ip and the HIDS or web-firewall verdict. The rule is
  // looked up only when the address itself is not disallowed.
  if (with_blocklist && Blocklist()) {
    a.QuvWeb.IPDisallowed = BlocklistIsDisallowed(a.Src_ip);
    if (!a.QuvWeb.IPDisallowed) {
      const auto& rules = Blocklist()->RuleIds;
      if (a.Is_hids)
        a.QuvWeb.RuleBlocked = rules.contains(a.Rule.Id);
      else if (a.Is_waf)
        a.QuvWeb.RuleBlocked = rules.contains(a.Waf.Rule_id);
    }
  }
  out.Ok = true;
  return out;
}

std::optional<TBlocklist>& Blocklist() {
  static std::optional<TBlocklist> blocklist;
  return blocklist;
}

bool BlocklistIsDisallowed(std::string_view address) {
  // These addresses are disallowed even when no blocklist is loaded.
  if (address.empty() || address == "0" || address == "127.0.0.1") return true;
  const auto& list = Blocklist();
  if (!list) return false;
  if (list->Addresses.contains(address)) return true;
  auto bytes = wu_geo::ParseIP(address);
  if (!bytes) return false;
  for (const auto& net : list->Networks) {
    bool inside = true;
    for (std::size_t i = 0; i < 16 && inside; ++i)
      inside = ((*bytes)[i] & net.Mask[i]) == (net.Address[i] & net.Mask[i]);
    if (inside) return true;
  }
  return false;
}

namespace dom = simdjson::dom;

static_assert(wu_logwatch::kPadding >= simdjson::SIMDJSON_PADDING);

AlertScanner::AlertScanner() {
  // Once, to the longest line the follower hands over: no line makes it grow again.
  // Should it fail, parse grows the parser on the first line instead.
  if (parser_.allocate(wu_logwatch::kLineMax) != simdjson::SUCCESS) parser_ = dom::parser();
}

bool AlertScanner::Scan(std::string_view line, TAlertFold& out) {
  out = TAlertFold();
  dom::element root;
  // The false tells simdjson not to copy the line for padding, which is why the padding must
  // already follow it.
  if (parser_.parse(line.data(), line.size(), false).get(root) == simdjson::SUCCESS)
    return Check<TAlert>::Ok(root, out);
  // simdjson refuses what the binder may still take (invalid UTF-8 in a text, say): its verdict.
  ++binder_lines_;
  // Kept in a member because the views set below point into its strings.
  fallback_ = ParseJSON(line, false, false);
  if (!fallback_.Ok) return false;
  const TAlert& a = fallback_.Alert;
  // WinIp and DataSrcIp stay empty here, so Source() gives SrcIp, which ParseJSON never leaves
  // empty.
  out.Level = a.Rule.Level;
  out.RuleId = a.Rule.Id;
  out.FullLog = a.Full_log;
  out.SrcIp = a.Src_ip;  // already completed
  return true;
}

}  // namespace quv_se_lib
