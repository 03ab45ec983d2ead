/*
 * Keeps the rootcheck section in line with one setting. scanRootcheck derives the wanted disabled
 * value, which is the setting's meaning turned round, and compares it with the section in the
 * document. On a mismatch it puts the whole shipped section in place and marks the configuration
 * changed; the file itself is not written here.
 */
#include "hids/c_ossec_rootcheck.h"

#include "core/quv_config.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

std::pair<std::string, bool> ExpectedDisabled(std::string_view module) {
  if (module == "yes" || module == "on") return {"no", true};
  if (module == "no" || module == "off") return {"yes", true};
  return {"no", false};
}

std::string getExpectedDisabledValue(const TScanRun& run) {
  auto [disabled, valid] = ExpectedDisabled(quv_config::QUVConfig().Get("HIDS_ROOTCHECK_MODULE"));
  if (!valid) run.Error("Invalid value for HIDS_ROOTCHECK_MODULE");
  return disabled;
}

c_ossec_typedef::TConfigRootcheck RootcheckDefaults(std::string disabled) {
  c_ossec_typedef::TConfigRootcheck r;
  r.Frequency = "43200";
  r.RootkitFiles = "/var/ossec/etc/shared/rootkit_files.txt";
  r.RootkitTrojans = "/var/ossec/etc/shared/rootkit_trojans.txt";
  r.SystemAudit = {"/var/ossec/etc/shared/system_audit_rcl.txt", "/var/ossec/etc/shared/system_audit_ssh.txt",
                   "/var/ossec/etc/shared/cis_rhel_linux_rcl.txt"};
  r.SkipNfs = "yes";
  r.Disabled = std::move(disabled);
  return r;
}

void scanRootcheck(TScanRun& run) {
  std::string disabled = getExpectedDisabledValue(run);
  auto& section = run.config.Rootcheck;
  // Only the disabled value is compared, so other values edited in the section survive until this
  // one differs; then they are lost with the whole section.
  if (section && section->Disabled == disabled) return;
  section = RootcheckDefaults(std::move(disabled));
  run.Error("c_ossec.scan_rootcheck:error:section missing or 'disabled' value mismatch, added defaults");
  run.changes_made = true;
}

}  // namespace c_ossec
