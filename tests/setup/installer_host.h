// The demo host with the settings the installer reads and writes: the demo schema and settings
// file plus a section "Installer". Header-only, shared by the installer's unit and whole-program
// tests.
#pragma once

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"

namespace installer_test {

inline constexpr const char* kConfig = "/var/quv/etc/config";
inline constexpr const char* kSchema = "/var/quv/etc/config.json";

// The schema's added section. FEED_SOURCE takes the listed values (default empty), so a host
// where "subscription" is not allowed keeps it empty after the migration and gets the question.
inline std::string InstallerSection(const std::string& feed_values) {
  auto setting = [](const char* name, const char* type, const char* dflt, const char* values = "") {
    nlohmann::json s = {{"name", name}, {"setting_type", type}, {"value_default", dflt}};
    if (*values) s["value"] = nlohmann::json::parse(values);
    return s;
  };
  nlohmann::json section = {
      {"section_name", "Installer"},
      {"config_setting",
       {setting("EMAIL_SUPPORT", "string", ""),
        setting("UPDATE_TYPE", "select", "all", R"(["all","rules-only","exclude-kernel"])"),
        setting("AUTOMATIC_UPDATES", "select", "daily", R"(["none","hourly","daily"])"),
        setting("FEED_SOURCE", "select", "", feed_values.c_str()),
        setting("MODSEC_50_PLESK", "checkbox", "no"),
        setting("CONFIGURED", "checkbox", "no"),
        setting("MODSEC_UPLOADDIR", "string", "/var/quv/data/suspicious"),
        setting("MODSEC_DATADIR", "string", "/var/quv/data/msa"),
        setting("MODSEC_AUDITDIR", "string", "/var/quv/data/audit"),
        setting("OSSEC_USE_MYSQL", "checkbox", "no"),
        setting("HIDS_OUTPUT_JSON", "checkbox", "yes"),
        setting("XOGHOME", "string", "/var/quv"),
        setting("ACCOUNT_LINK", "reference", "")}}};
  return section.dump();
}

// Lays the demo host (tests/support/demo-host/lay), extends its schema and settings file.
// `extra` is appended to the settings file as it stands.
inline void LayInstallerHost(const std::string& extra = "",
                             const std::string& feed_values = R"(["","subscription","free-waf","plesk"])") {
  std::string out;
  ASSERT_EQ(sandbox::Run({"bash", sandbox::SourceDir() + "/tests/support/demo-host/lay"}, &out), 0) << out;
  auto schema = nlohmann::json::parse(sandbox::ReadFile(kSchema));
  schema["section"].push_back(nlohmann::json::parse(InstallerSection(feed_values)));
  sandbox::WriteFile(kSchema, schema.dump(2), 0644);
  sandbox::WriteFile(kConfig,
                     sandbox::ReadFile(kConfig) +
                         "\n# Installer\nEMAIL_SUPPORT=\"\"\nUPDATE_TYPE=\"all\"\nAUTOMATIC_UPDATES=\"daily\"\n"
                         "FEED_SOURCE=\"\"\nMODSEC_50_PLESK=\"no\"\nCONFIGURED=\"no\"\n"
                         "MODSEC_UPLOADDIR=\"/var/quv/data/suspicious\"\nMODSEC_DATADIR=\"/var/quv/data/msa\"\n"
                         "MODSEC_AUDITDIR=\"/var/quv/data/audit\"\nOSSEC_USE_MYSQL=\"no\"\nHIDS_OUTPUT_JSON=\"yes\"\n"
                         "XOGHOME=\"/var/quv\"\n" + extra,
                     0640);
}

}  // namespace installer_test
