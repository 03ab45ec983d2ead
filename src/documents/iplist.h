// IP list documents (a JSON array of address records), above all the accesslist of addresses
// that must never be blocked: reading with the built-in entries, expiry, sorted adds and removes,
// and the address checks against private and reserved networks. Nothing here writes a list file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace documents::iplist {

// Facts of a CIDR text.
struct CIDR {
  std::string IP_s{};  // the text passed in
  std::string IP_first{};
  std::string IP_last{};
  std::uint32_t IP_count = 0;
  bool IsIPv4 = false;
  bool IsIPv6 = false;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("ip_string", &CIDR::IP_s),   Field("ip_first", &CIDR::IP_first),
                      Field("ip_last", &CIDR::IP_last),  Field("ip_count", &CIDR::IP_count),
                      Field("is_ipv4", &CIDR::IsIPv4),   Field("is_ipv6", &CIDR::IsIPv6)};
  }
  bool operator==(const CIDR&) const = default;
};

// One record; records are identified by their IP text, byte for byte.
struct IP {
  std::string IP{};
  bool IsValid = false;
  bool IsIPv4 = false;
  bool IsIPv6 = false;
  bool IsBlocked = false;
  bool IsAccesslisted = false;
  bool IsDenylisted = false;
  bool IsCIDR = false;
  iplist::CIDR CIDR{};
  core::TimePoint ListedTime = core::kZeroTime;
  std::string ListedBy{};
  std::string Reason{};
  std::string Expiration{};  // RFC 3339; empty: never expires
  std::string Action{};
  std::string AgentName{};
  std::string AgentID{};
  std::string CountryCode{};
  std::string RuleDesc{};
  std::int64_t Severity = 0;
  core::TimePoint LastUpdate = core::kZeroTime;
  bool IsActive = false;
  std::int64_t TimeoutSeconds = 0;
  std::int64_t Location = 0;

  static constexpr auto JsonFields();

  // An empty expiration never expires; one that is no RFC 3339 time counts as expired;
  // otherwise the entry has expired when its time is not later than `now`.
  bool IsExpired(core::TimePoint now) const;
};

constexpr auto IP::JsonFields() {
  using namespace core::json::fields;
  return std::tuple{Field("ip", &IP::IP),
                    Field("is_valid", &IP::IsValid),
                    Field("is_ipv4", &IP::IsIPv4),
                    Field("is_ipv6", &IP::IsIPv6),
                    Field("is_blocked", &IP::IsBlocked),
                    Field("is_accesslisted", &IP::IsAccesslisted),
                    Field("is_denylisted", &IP::IsDenylisted),
                    Field("is_cidr", &IP::IsCIDR),
                    Field("cidr", &IP::CIDR),
                    Field("listed_time", &IP::ListedTime),
                    Field("listed_by", &IP::ListedBy),
                    Field("reason", &IP::Reason),
                    Field("expiration", &IP::Expiration, OmitEmpty),
                    Field("action", &IP::Action),
                    Field("agent_name", &IP::AgentName),
                    Field("agent_id", &IP::AgentID),
                    Field("country_code", &IP::CountryCode),
                    Field("rule_desc", &IP::RuleDesc),
                    Field("severity", &IP::Severity),
                    Field("last_update", &IP::LastUpdate),
                    Field("is_active", &IP::IsActive),
                    Field("timeout_seconds", &IP::TimeoutSeconds),
                    Field("location", &IP::Location)};
}

struct Changed {
  std::vector<IP> records{};
  bool any = false;
};

// An ordered list of records; its JSON form is a bare array.
struct IPList {
  std::vector<IP> records{};

  // Parses the file's JSON array and replaces the list with it; on error the list is unchanged.
  core::Status ReadJSON(const std::string& path);
  // Adds the records whose IP is not there yet (the first of a repeated IP in `add`); when any
  // was added, the list becomes every record once (the last of a repeated IP in the old list)
  // sorted by IP in byte order. Otherwise the list stays exactly as it was.
  Changed Add(const std::vector<IP>& add);
  // Moves every record whose IP is among the given ones out of the list; both the removed and
  // the kept records come out sorted and free of repeats. Nothing removed: the list is unchanged.
  Changed Remove(const std::vector<IP>& remove);
  bool Contains(std::string_view ip) const;
  // The IP texts, each followed by a line feed, in list order.
  std::string String() const;
  // The records that have not expired at the current time, in list order.
  IPList Active() const;
};

// The built-in accesslist entries: the loopback address and the vendor's address.
std::vector<IP> BuiltinAccesslist();

// Reads the file; on success adds `add` (when not empty) and then removes `remove` (when not
// empty). A read or parse error gives an empty list and the error.
core::Result<IPList> NewIPListJSON(const std::string& path, const std::vector<IP>& add,
                                   const std::vector<IP>& remove);
// NewIPListJSON with the built-in entries to add.
core::Result<IPList> LoadAccesslist(const std::string& path);
// LoadAccesslist, then the entries that have not expired now.
core::Result<IPList> NewAccesslist(const std::string& path);

// Whether the text is a valid address (or, with allow_cidr, a CIDR text) under the switches; the
// facts go to *record when given: IP (set when accepted), the family flag of a judged address,
// IsCIDR and CIDR for a CIDR text. IsValid is never set.
bool ValidateIP(std::string_view text, bool allow_cidr, bool allow_zero, bool allow_private,
                IP* record = nullptr);

// The facts of a CIDR text; ok is false (only IP_s set) when it is none.
struct CIDRInfo {
  iplist::CIDR CIDR{};
  bool ok = false;
};
CIDRInfo CIDRGetInfo(std::string_view text);

}  // namespace documents::iplist
