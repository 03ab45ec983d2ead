#include "scan/rulemanager.h"

#include "scan/rulemanager_apache.h"
#include "scan/rulemanager_clamav.h"
#include "scan/rulemanager_nginx.h"
#include "scan/rulemanager_ossec.h"
#include "sysinfo/sysinfo.h"

namespace rulemanager {

namespace {

// Whether the inventory finds the area's server installed; an area not built yet is built.
template <class Area>
bool Installed(protocol::Interaction& ctx, std::shared_ptr<Area> sysinfo::SI::*member,
               std::string_view name) {
  if (ctx.Sysinfo == nullptr) return false;
  if (!(ctx.Sysinfo->*member)) ctx.Sysinfo->Update(name);
  const auto area = ctx.Sysinfo->*member;
  return area && area->IsInstalled();
}

}  // namespace

void Apply(protocol::Interaction& ctx, std::string_view kind) {
  if (kind == "ossec") {
    (void)ossec::Apply(ctx, nullptr);
  } else if (kind == "clamav") {
    clamav::Apply(ctx);
  } else if (kind == "modsec") {
    // nginx first: its generated rules take the first ids of the run.
    if (Installed(ctx, &sysinfo::SI::Nginx, "nginx")) nginx::Apply(ctx);
    if (Installed(ctx, &sysinfo::SI::Apache, "apache")) apache::Apply(ctx);
  }
}

}  // namespace rulemanager
