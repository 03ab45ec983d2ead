// Small value helpers of the common library: list membership, dotted version comparison, the MD5
// digest of a text, address and CIDR validation, and a fresh UUID.
#pragma once

#include <concepts>
#include <cstdint>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"

namespace wu_common {

// --- List membership ---

namespace common_detail {
template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view>;

// A list is a range that is not itself a text.
template <class L>
concept List = std::ranges::input_range<const L> && !TextLike<L>;

// Values of one kind: the same type, or texts in any of their forms.
template <class V, class E>
concept SameKind = (std::same_as<std::remove_cvref_t<V>, std::remove_cvref_t<E>> &&
                    std::equality_comparable<std::remove_cvref_t<V>>) ||
                   (TextLike<V> && TextLike<E>);
}  // namespace common_detail

// True when the list holds an element of the value's own kind that equals it (records and nested
// lists compare member by member through their ==). An element of another kind never equals the
// value, so the number 1 is not in a list of texts; a second argument that is no list (a text
// included) gives false.
template <class V, class L>
bool InArray(const V& value, const L& list) {
  if constexpr (common_detail::List<L>) {
    using E = std::ranges::range_value_t<const L>;
    if constexpr (common_detail::SameKind<V, E>) {
      for (const auto& element : list) {
        if constexpr (common_detail::TextLike<V>) {
          if (std::string_view(value) == std::string_view(element)) return true;
        } else {
          if (element == value) return true;
        }
      }
    }
  }
  return false;
}

// --- Versions ---

// True when version a is at least version b. Each text is cut at its first "-" (the rest is
// ignored) and split at every "."; each part is a decimal integer with an optional sign, and a
// part that is no such integer counts 0. Parts are compared from the left, a missing part counting
// 0; the first difference decides, and equal versions give true. So "1.2.10" > "1.2.9",
// "4.2" == "4.2.0", "4.2.0-1234" == "4.2.0", and "" == "".
bool VersionCompare(std::string_view a, std::string_view b);

// --- Digest ---

// The MD5 digest of the text: 16 raw bytes.
std::string StringToMD5(std::string_view text);

// --- Addresses ---

// Facts of a CIDR text.
struct TCIDRInfo {
  std::string IPString;    // the text as given
  std::string IPFirst;     // the address as written before the "/", not reduced to the network
  std::string IPLast;      // IPv4 only: see CIDRGetInfo
  std::uint32_t IPCount = 0;
  bool IsIPv4 = false;
  bool IsIPv6 = false;

  bool operator==(const TCIDRInfo&) const = default;
};

// What ValidateIP learnt of a text.
struct TIPInfo {
  std::string IP;  // the text, set only when it was accepted
  bool IsIPv4 = false;
  bool IsIPv6 = false;
  bool IsCIDR = false;
  TCIDRInfo CIDR;

  bool operator==(const TIPInfo&) const = default;
};

// Address forms accepted everywhere here:
// - IPv4: four decimal numbers 0..255 separated by "."; a number has one to three digits and no
//   leading zero ("010" is refused);
// - IPv6: eight groups of one to four hex digits separated by ":", a single "::" standing for one
//   or more zero groups, and the last 32 bits optionally as an IPv4 address; no zone ("%eth0").
// A CIDR text is such an address, "/" and a prefix of decimal digits, at most 32 after an IPv4
// address and at most 128 after an IPv6 one. An IPv6 address of the form ::ffff:a.b.c.d (however
// written) counts as the IPv4 address a.b.c.d wherever a family is judged.

// Whether the text is an acceptable address, with the facts in *info when given (reset first):
// 1. "0.0.0.0" exactly is refused unless allow_zero.
// 2. A CIDR text is refused unless allow_cidr; otherwise it is accepted, with IP the text, IsCIDR
//    and CIDR = CIDRGetInfo(text). Ranges are never judged against the networks below.
// 3. Anything else must be one address; a host name is never valid.
// 4. Unless allow_private: an IPv4 address sets IsIPv4 and is refused inside 10.0.0.0/8,
//    172.16.0.0/12 or 192.168.0.0/16; any other sets IsIPv6 and is refused inside ::/128, ::1/128,
//    ::ffff:0:0/96, 64:ff9b::/96, 100::/64, 2001::/32, 2001:10::/28, 2001:20::/28, 2001:db8::/32,
//    fc00::/7, fe80::/10 or ff00::/8. A refused address keeps its family flag and no IP.
// 5. An accepted address gets IP = the text; with allow_private no family flag is set.
// Loopback 127.0.0.0/8 is not private here.
bool ValidateIP(std::string_view text, bool allow_cidr, bool allow_zero, bool allow_private,
                TIPInfo* info = nullptr);

// The address as one unsigned 32-bit number, first byte most significant (1.2.3.4 gives
// 16909060): an IPv4 address, or an IPv6 address of the IPv4-mapped form ::ffff:a.b.c.d (however
// written), in the forms above. Anything else is the error "not a valid IPv4".
core::Result<std::uint32_t> IPv4ToLongint(std::string_view address);

// The facts of a CIDR text; ok is false (and only IPString set) when it is no CIDR text.
// IPv4: IPCount is 2^(32 - prefix) in 32 bits, so /32 gives 1 and /0 gives 0; IPLast is the
// written address plus IPCount minus 2, modulo 2^32 (the last address below the broadcast address
// of a network written by its first address). An IPv4 address in IPv6 form counts its prefix
// from bit 96 on (a prefix below 96 covers all of IPv4). IPv6: IPCount is 2^(128 - prefix) kept in
// 32 bits (0 for a block of 2^32 addresses or more); IPLast stays empty.
struct CIDRInfoResult {
  TCIDRInfo info;
  bool ok = false;
};
CIDRInfoResult CIDRGetInfo(std::string_view text);

// --- UUID ---

// A fresh UUID from `uuidgen` (no arguments, no shell), trimmed of white space; the empty text
// when it cannot be run or does not end with status 0.
std::string UUIDGenerate();

}  // namespace wu_common
