#include "hids/c_ossec_sca.h"

#include <fmt/format.h>

#include "core/quv_config.h"
#include "hids/c_ossec_section_builders.h"
#include "hids/c_ossec_steps.h"
#include "hids/c_ossec_typedef_templates.h"
#include "sysinfo/sysinfo.h"

namespace c_ossec {

bool ApplySca(c_ossec_typedef::TConfigSca& live, const c_ossec_typedef::TConfigSca& tmpl,
              const sysinfo::system::OS* os, std::string_view module) {
  const c_ossec_typedef::TConfigSca before = live;
  bool aligned = false;
  configScaApplyTemplate(aligned, live, tmpl, os);
  live.Enabled = module == "yes" || module == "on" ? "yes" : "no";
  // Judged on the result: a template value the setting overrides again is no change, else every
  // run would restart the manager.
  return live != before;
}

void scanSca(TScanRun& run) {
  c_ossec_typedef::TConfigSca tmpl;
  if (auto s = c_ossec_typedef::FromFile(tmpl, kScaTemplate); !s) {
    run.Error(fmt::format("c_ossec.scan_sca:error:{}", s.error().text()));
    return;
  }
  if (!run.config.Sca) run.config.Sca.emplace();
  auto system = sysinfo::Instance().System;
  if (ApplySca(*run.config.Sca, tmpl, system ? &system->OS : nullptr,
               quv_config::QUVConfig().Get("HIDS_SCA_MODULE")))
    run.changes_made = true;
}

}  // namespace c_ossec
