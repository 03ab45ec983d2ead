#include "scan/c_apache.h"

#include "sysinfo/sysinfo.h"

namespace c_apache {

// The inventory builds the same permissions at each Apache build; both go through one function
// so that they never differ.
void SetListPerms() {
  auto a = sysinfo::Instance().Apache;
  if (a && a->IsInstalled()) sysinfo::apache::ListPermissions(*a);
}

void SetAuditPerms() {
  auto a = sysinfo::Instance().Apache;
  if (a && a->IsInstalled()) sysinfo::apache::AuditPermissions(*a);
}

}  // namespace c_apache
