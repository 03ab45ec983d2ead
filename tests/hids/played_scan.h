// The check run on a played HIDS installation: the kit's packages in the real package database,
// the component's real state and inventory, the settings and documents as a test lays them, and
// the two log callbacks, the console and the context kept for the test to look at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/quv_config.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_fim.h"
#include "hids/c_ossec_scan.h"
#include "hids/c_ossec_state.h"
#include "support/hids_kit.h"
#include "support/sandbox.h"
#include "sysinfo/sysinfo.h"

namespace played {

class PlayedScan : public sandbox::Test {
 protected:
  std::vector<std::string> errors, debug;  // "<level>:<message>"
  std::string output;
  std::unique_ptr<protocol::Interaction> ctx;
  std::unique_ptr<sandbox::HidsKit> kit;

  void SetUp() override {
    sandbox::Test::SetUp();
    Fresh();
  }

  // Everything a run keeps in the process back to a first start: the next Play lays a new host
  // (after sandbox::ResetOverlay() when a test plays several).
  void Fresh() {
    kit.reset();
    c_ossec::ScanSteps() = c_ossec::DefaultScanSteps();
    c_ossec::ResetState();
    c_ossec::ResetFimParityForTest();
    sysinfo::ResetForTests();
    quv_config::ResetQUVConfig();
    errors.clear();
    debug.clear();
    output.clear();
    c_ossec::InitZIB([this](int l, std::string_view m) { errors.push_back(std::to_string(l) + ":" + std::string(m)); },
                     [this](int l, std::string_view m) { debug.push_back(std::to_string(l) + ":" + std::string(m)); });
    NewContext();
  }
  void NewContext() {
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->Modes.NoColor = true;
    ctx->HandlerOutput = [this](protocol::Interaction&, std::string_view t) { output += t; };
  }

  // A HIDS of the flavour at the version, with the common "ossec-hids" package at its own version
  // when given, the server file and ossec.conf laid (so that only a missing internal_options.conf
  // forces fix mode) and the state refreshed once, as the component's start-up does.
  void Play(sandbox::HidsFlavour flavour, const std::string& version, std::optional<std::string> common,
            const std::string& conf) {
    sandbox::LayOSDetection();
    kit = std::make_unique<sandbox::HidsKit>();
    kit->InstallPackage(flavour, version);
    if (common) kit->InstallCommonPackage(*common);
    sysinfo::Instance().Update("packages");
    sandbox::WriteFile(c_ossec::kServerConf, "x");
    sandbox::WriteFile(kConf, conf, 0640);
    c_ossec::StateUpdate();
  }

  void Settings(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) quv_config::QUVConfig().Values[k] = v;
  }

  // One run through the real state; the accesslist is empty unless a test lays it.
  void Run(bool fix, bool real_accesslist = false) {
    c_ossec::TScanEnv env = c_ossec::StateScanEnv();
    if (!real_accesslist) env.ReadAccesslist = [](const std::string&) { return c_ossec::TAccesslist{}; };
    ctx->Modes.Fix = fix;
    output.clear();
    c_ossec::Scan(*ctx, env);
  }

  static bool Logged(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  static constexpr const char* kConf = "/var/ossec/etc/ossec.conf";
};

}  // namespace played
