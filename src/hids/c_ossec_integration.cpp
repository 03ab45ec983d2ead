/*
 * Keeps one integration entry of the configuration list in step with the settings. scanIntegration
 * reads the shipped template, asks IntegrationEnabled whether the entry is wanted, fills in the
 * API key for virustotal, and hands the result to ApplyIntegration, which adds, replaces or erases
 * the entry. A template that cannot be read ends the check before the list is touched, even if the
 * integration is switched off.
 */
#include "hids/c_ossec_integration.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/quv_config.h"
#include "core/text.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

using c_ossec_typedef::TConfigIntegration;

std::string IntegrationTemplate(std::string_view name) {
  return fmt::format("{}template.ossec.{}.xml", kSectionTemplates, name);
}

bool IntegrationEnabled(std::string_view name, const SettingFunc& setting) {
  if (name == "slack") return false;
  std::string key = "HIDS_INTEGRATION_";
  // Changes ASCII letters only, whatever the locale: "virustotal" asks for
  // HIDS_INTEGRATION_VIRUSTOTAL.
  for (char c : name) key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return setting(key) == "yes";
}

bool ApplyIntegration(std::vector<TConfigIntegration>& list, std::string_view name,
                      const std::optional<TConfigIntegration>& wanted) {
  // Only the first entry of that name is replaced or erased.
  auto it = std::find_if(list.begin(), list.end(), [&](const TConfigIntegration& i) { return i.Name == name; });
  if (it == list.end()) {
    if (!wanted) return false;
    list.push_back(*wanted);
    return true;
  }
  if (!wanted) {
    list.erase(it);
    return true;
  }
  // An equal entry reports no change, so a run with the same settings and template does not set
  // changes_made.
  if (*it == *wanted) return false;
  *it = *wanted;
  return true;
}

void scanIntegration(TScanRun& run, std::string_view name) {
  TConfigIntegration tmpl;
  if (auto e = ReadSectionTemplate(IntegrationTemplate(name), "integration", tmpl)) {
    run.Error(fmt::format(fmt::runtime(e->read ? "c_ossec.scanIntegration:error:template read for {}: {}"
                                  : "c_ossec.scanIntegration:error:xml for {}: {}"),
                          name, e->error.text()));
    return;
  }
  auto setting = [](std::string_view k) { return quv_config::QUVConfig().Get(k); };
  std::optional<TConfigIntegration> wanted;
  if (IntegrationEnabled(name, setting)) {
    wanted = std::move(tmpl);
    if (name == "virustotal") {
      std::string key(core::TrimSpace(setting("HIDS_INTEGRATION_VIRUSTOTAL_API_KEY")));
      if (auto s = ValueAllowed("integration.api_key", key); !s) {
        // The refusal names the field only: the key is a secret. The entry keeps the key it has.
        run.Error(fmt::format("c_ossec.scanIntegration:error:{}", s.error().text()));
        auto it = std::find_if(run.config.Integrations.begin(), run.config.Integrations.end(),
                               [&](const TConfigIntegration& i) { return i.Name == name; });
        // With no entry in the list yet, the key from the template is used.
        key = it != run.config.Integrations.end() ? it->APIKey : wanted->APIKey;
      }
      wanted->APIKey = std::move(key);
    }
  }
  if (ApplyIntegration(run.config.Integrations, name, wanted)) run.changes_made = true;
}

void scanIntegrationVirustotal(TScanRun& run) { scanIntegration(run, "virustotal"); }
void scanIntegrationSlack(TScanRun& run) { scanIntegration(run, "slack"); }

}  // namespace c_ossec
