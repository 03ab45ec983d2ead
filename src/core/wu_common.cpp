#include "core/wu_common.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/text.h"
#include "core/wu_exec.h"

namespace wu_common {
namespace {

// --- Versions ---

std::vector<std::int64_t> VersionNumbers(std::string_view version) {
  std::string_view rest = core::Cut(version, "-").before;
  std::vector<std::int64_t> numbers;
  while (true) {
    core::CutResult part = core::Cut(rest, ".");
    core::Result<std::int64_t> n = core::ParseInt64(part.before);
    numbers.push_back(n ? *n : 0);
    if (!part.found) break;
    rest = part.after;
  }
  return numbers;
}

// --- Addresses ---

using Bytes16 = std::array<std::uint8_t, 16>;

struct Address {
  Bytes16 bytes{};
  bool dotted = false;  // written as a bare IPv4 address

  // IPv4, also in the ::ffff:a.b.c.d form.
  bool IsV4() const {
    for (int i = 0; i < 10; ++i)
      if (bytes[i] != 0) return false;
    return bytes[10] == 0xff && bytes[11] == 0xff;
  }
  std::uint32_t V4() const {
    return (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
           (std::uint32_t{bytes[14]} << 8) | std::uint32_t{bytes[15]};
  }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<std::uint8_t, 4>> ParseV4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    core::CutResult part = core::Cut(text, ".");
    if (i < 3 && !part.found) return std::nullopt;
    if (i == 3 && part.found) return std::nullopt;
    std::string_view digits = part.before;
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    int value = 0;
    for (char c : digits) {
      if (!IsDigit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(value);
    text = part.after;
  }
  return out;
}

// The groups of one side of "::", appended to out as bytes. The last group of the whole address
// may be an IPv4 address, worth two groups.
bool ParseV6Groups(std::string_view side, bool last_side, std::vector<std::uint8_t>& out) {
  if (side.empty()) return true;
  while (true) {
    core::CutResult group = core::Cut(side, ":");
    std::string_view g = group.before;
    if (!group.found && last_side && g.find('.') != std::string_view::npos) {
      auto v4 = ParseV4(g);
      if (!v4) return false;
      out.insert(out.end(), v4->begin(), v4->end());
      return true;
    }
    if (g.empty() || g.size() > 4) return false;
    int value = 0;
    for (char c : g) {
      int h = HexValue(c);
      if (h < 0) return false;
      value = value * 16 + h;
    }
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    if (!group.found) return true;
    side = group.after;
  }
}

std::optional<Bytes16> ParseV6(std::string_view text) {
  std::size_t ellipsis = text.find("::");
  std::vector<std::uint8_t> head, tail;
  if (ellipsis == std::string_view::npos) {
    if (!ParseV6Groups(text, true, head) || head.size() != 16) return std::nullopt;
  } else {
    std::string_view left = text.substr(0, ellipsis);
    std::string_view right = text.substr(ellipsis + 2);
    if (right.find("::") != std::string_view::npos) return std::nullopt;
    if (!ParseV6Groups(left, false, head) || !ParseV6Groups(right, true, tail)) return std::nullopt;
    // "::" stands for at least one zero group.
    if (head.size() + tail.size() > 14) return std::nullopt;
  }
  Bytes16 out{};
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(tail.begin(), tail.end(), out.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return out;
}

std::optional<Address> ParseAddress(std::string_view text) {
  // The first of "." and ":" tells the family, as a dotted tail only follows colons.
  std::size_t sep = text.find_first_of(".:");
  if (sep == std::string_view::npos) return std::nullopt;
  Address a;
  if (text[sep] == '.') {
    auto v4 = ParseV4(text);
    if (!v4) return std::nullopt;
    a.bytes[10] = a.bytes[11] = 0xff;
    std::copy(v4->begin(), v4->end(), a.bytes.begin() + 12);
    a.dotted = true;
    return a;
  }
  auto v6 = ParseV6(text);
  if (!v6) return std::nullopt;
  a.bytes = *v6;
  return a;
}

struct Cidr {
  Address address;
  int prefix = 0;
};

std::optional<Cidr> ParseCidr(std::string_view text) {
  core::CutResult parts = core::Cut(text, "/");
  if (!parts.found) return std::nullopt;
  auto address = ParseAddress(parts.before);
  if (!address) return std::nullopt;
  std::string_view digits = parts.after;
  if (digits.empty()) return std::nullopt;
  const int max = address->dotted ? 32 : 128;
  int prefix = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    prefix = prefix * 10 + (c - '0');
    if (prefix > max) return std::nullopt;
  }
  return Cidr{*address, prefix};
}

struct Network {
  Bytes16 bytes;
  int prefix;  // of the 128 bits

  bool Contains(const Bytes16& a) const {
    int bits = prefix;
    for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
      std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
      if ((a[i] & mask) != (bytes[i] & mask)) return false;
    }
    return true;
  }
};

Network MustNetwork(std::string_view text) {
  auto cidr = ParseCidr(text);
  // The tables below are fixed; a typo there is a programming error.
  if (!cidr) std::abort();
  int prefix = cidr->address.dotted ? cidr->prefix + 96 : cidr->prefix;
  return Network{cidr->address.bytes, prefix};
}

const std::vector<Network>& PrivateV4() {
  static const std::vector<Network> nets = {
      MustNetwork("10.0.0.0/8"),
      MustNetwork("172.16.0.0/12"),
      MustNetwork("192.168.0.0/16"),
  };
  return nets;
}

const std::vector<Network>& ReservedV6() {
  static const std::vector<Network> nets = {
      MustNetwork("::/128"),        MustNetwork("::1/128"),       MustNetwork("::ffff:0:0/96"),
      MustNetwork("64:ff9b::/96"),  MustNetwork("100::/64"),      MustNetwork("2001::/32"),
      MustNetwork("2001:10::/28"),  MustNetwork("2001:20::/28"),  MustNetwork("2001:db8::/32"),
      MustNetwork("fc00::/7"),      MustNetwork("fe80::/10"),     MustNetwork("ff00::/8"),
  };
  return nets;
}

bool InAny(const std::vector<Network>& nets, const Bytes16& a) {
  for (const Network& n : nets)
    if (n.Contains(a)) return true;
  return false;
}

std::string DottedQuad(std::uint32_t v) {
  return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

// 2^bits in 32 bits: 0 once the block has 2^32 addresses or more.
std::uint32_t BlockSize(int bits) { return bits >= 32 ? 0 : std::uint32_t{1} << bits; }

}  // namespace

bool VersionCompare(std::string_view a, std::string_view b) {
  std::vector<std::int64_t> x = VersionNumbers(a);
  std::vector<std::int64_t> y = VersionNumbers(b);
  std::size_t n = std::max(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t p = i < x.size() ? x[i] : 0;
    std::int64_t q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return true;
}

std::string StringToMD5(std::string_view text) { return core::Md5(text); }

core::Result<std::uint32_t> IPv4ToLongint(std::string_view address) {
  auto a = ParseAddress(address);
  constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!a || !std::equal(kMapped.begin(), kMapped.end(), a->bytes.begin()))
    return core::Fail("not a valid IPv4");
  return std::uint32_t{a->bytes[12]} << 24 | std::uint32_t{a->bytes[13]} << 16 |
         std::uint32_t{a->bytes[14]} << 8 | a->bytes[15];
}

CIDRInfoResult CIDRGetInfo(std::string_view text) {
  CIDRInfoResult r;
  r.info.IPString = std::string(text);
  auto cidr = ParseCidr(text);
  if (!cidr) return r;
  r.info.IPFirst = std::string(core::Cut(text, "/").before);
  const Address& a = cidr->address;
  if (a.IsV4()) {
    r.info.IsIPv4 = true;
    int prefix = a.dotted ? cidr->prefix : std::max(cidr->prefix - 96, 0);
    r.info.IPCount = BlockSize(32 - prefix);
    r.info.IPLast = DottedQuad(a.V4() + r.info.IPCount - 2);
  } else {
    r.info.IsIPv6 = true;
    r.info.IPCount = BlockSize(128 - cidr->prefix);
  }
  r.ok = true;
  return r;
}

bool ValidateIP(std::string_view text, bool allow_cidr, bool allow_zero, bool allow_private,
                TIPInfo* info) {
  TIPInfo local;
  TIPInfo& out = info ? *info : local;
  out = TIPInfo{};
  if (!allow_zero && text == "0.0.0.0") return false;
  if (ParseCidr(text)) {
    if (!allow_cidr) return false;
    out.IP = std::string(text);
    out.IsCIDR = true;
    CIDRInfoResult cidr = CIDRGetInfo(text);
    out.CIDR = std::move(cidr.info);
    return cidr.ok;
  }
  auto address = ParseAddress(text);
  if (!address) return false;
  if (!allow_private) {
    if (address->IsV4()) {
      out.IsIPv4 = true;
      if (InAny(PrivateV4(), address->bytes)) return false;
    } else {
      out.IsIPv6 = true;
      if (InAny(ReservedV6(), address->bytes)) return false;
    }
  }
  out.IP = std::string(text);
  return true;
}

std::string UUIDGenerate() {
  wu_exec::ExecResult r = wu_exec::Exec("uuidgen", {});
  if (r.ExitCode != 0 || !r.ErrorText.empty()) return "";
  return std::string(core::TrimSpace(r.StdoutText));
}

}  // namespace wu_common
