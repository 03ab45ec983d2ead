/*
 * Reads address records from a JSON array and edits the list in memory, with the IP text as key.
 * The loaders build on one another: NewAccesslist filters the result of LoadAccesslist, which is
 * NewIPListJSON with the built-in entries to add. Remove in turn uses Add on fresh lists to sort
 * and drop repeats. The address checks leave the judging to wu_common and copy its facts into the
 * types used here.
 */
#include "documents/iplist.h"

#include <map>
#include <set>

#include "core/files.h"
#include "core/wu_common.h"
#include "documents/document.h"
#include "documents/paths.h"

namespace documents::iplist {

namespace {

// The flags are set without parsing the text, so the address passed in has to be a valid IPv4 one.
IP AccesslistEntry(std::string address) {
  IP ip;
  ip.IP = std::move(address);
  ip.IsValid = true;
  ip.IsIPv4 = true;
  ip.IsAccesslisted = true;
  return ip;
}

// Filled by position, so the order must follow the members of CIDR; two swapped flags would still
// compile.
iplist::CIDR FromInfo(const wu_common::TCIDRInfo& info) {
  return {info.IPString, info.IPFirst, info.IPLast, info.IPCount, info.IsIPv4, info.IsIPv6};
}

}  // namespace

bool IP::IsExpired(core::TimePoint now) const {
  if (Expiration.empty()) return false;
  auto at = core::ParseRFC3339(Expiration);
  if (!at) return true;
  return !(*at > now);
}

std::vector<IP> BuiltinAccesslist() {
  return {AccesslistEntry("127.0.0.1"), AccesslistEntry(paths::kVendorAccesslistAddress)};
}

core::Status IPList::ReadJSON(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = core::json::Parse<std::vector<IP>>(*text);
  if (!parsed) return core::WrapFail(parsed.error(), path);
  records = std::move(*parsed);
  return {};
}

Changed IPList::Add(const std::vector<IP>& add) {
  std::map<std::string, IP> index;
  for (const IP& ip : records) index.insert_or_assign(ip.IP, ip);
  Changed out;
  for (const IP& ip : add) {
    // An IP already listed keeps its old record, flags and expiry included. With a and b listed,
    // adding b, c and c again reports one record, the first c.
    if (index.emplace(ip.IP, ip).second) out.records.push_back(ip);
  }
  out.any = !out.records.empty();
  if (out.any) {
    records.clear();
    records.reserve(index.size());
    for (auto& [key, ip] : index) records.push_back(std::move(ip));
  }
  return out;
}

Changed IPList::Remove(const std::vector<IP>& remove) {
  std::set<std::string, std::less<>> wanted;
  for (const IP& ip : remove) wanted.insert(ip.IP);
  std::vector<IP> moved, kept;
  // Copied rather than moved, because the list has to stay intact when nothing matches.
  for (const IP& ip : records) (wanted.contains(ip.IP) ? moved : kept).push_back(ip);
  // Add on an empty list keeps the first of a repeated IP, whereas Add keeps the last one of its
  // old list. Records b1, a, b2, where both b share an IP, come out as a, b1.
  IPList removed_list, kept_list;
  removed_list.Add(moved);
  kept_list.Add(kept);
  Changed out{std::move(removed_list.records), !moved.empty()};
  if (out.any) records = std::move(kept_list.records);
  return out;
}

bool IPList::Contains(std::string_view ip) const {
  for (const IP& record : records)
    if (record.IP == ip) return true;
  return false;
}

std::string IPList::String() const {
  std::string out;
  for (const IP& record : records) {
    out += record.IP;
    out += '\n';
  }
  return out;
}

IPList IPList::Active() const {
  // The clock is read once, so that all records are judged against the same instant.
  const core::TimePoint now = core::Now();
  IPList out;
  for (const IP& record : records)
    if (!record.IsExpired(now)) out.records.push_back(record);
  return out;
}

core::Result<IPList> NewIPListJSON(const std::string& path, const std::vector<IP>& add,
                                   const std::vector<IP>& remove) {
  IPList list;
  if (auto read = list.ReadJSON(path); !read) return std::unexpected(read.error());
  if (!add.empty()) list.Add(add);
  // Removing comes last, so an IP given in both arguments ends up absent.
  if (!remove.empty()) list.Remove(remove);
  return list;
}

core::Result<IPList> LoadAccesslist(const std::string& path) {
  return NewIPListJSON(path, BuiltinAccesslist(), {});
}

core::Result<IPList> NewAccesslist(const std::string& path) {
  auto list = LoadAccesslist(path);
  if (!list) return list;
  return list->Active();
}

bool ValidateIP(std::string_view text, bool allow_cidr, bool allow_zero, bool allow_private,
                IP* record) {
  wu_common::TIPInfo info;
  const bool valid = wu_common::ValidateIP(text, allow_cidr, allow_zero, allow_private, &info);
  // The facts are copied for a rejected text too, so the caller has to go by the return value.
  if (record) {
    *record = IP{};
    record->IP = info.IP;
    record->IsIPv4 = info.IsIPv4;
    record->IsIPv6 = info.IsIPv6;
    record->IsCIDR = info.IsCIDR;
    record->CIDR = FromInfo(info.CIDR);
  }
  return valid;
}

CIDRInfo CIDRGetInfo(std::string_view text) {
  auto result = wu_common::CIDRGetInfo(text);
  return {FromInfo(result.info), result.ok};
}

}  // namespace documents::iplist
