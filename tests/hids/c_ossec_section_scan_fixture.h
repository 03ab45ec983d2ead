// One section scan on a small ossec.conf fixture: the document as the run would write it, the
// change mark, the console output and both log callbacks; and the second run over what the first
// wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "core/quv_config.h"
#include "hids/c_ossec_steps.h"
#include "hids/c_ossec_typedef_config.h"
#include "support/sandbox.h"
#include "sysinfo/sysinfo.h"

namespace section_scan {

inline const std::string kConf = "/var/ossec/etc/ossec.conf";

inline std::string DataFile(const std::string& name) {
  return sandbox::ReadFile(sandbox::SourceDir() + "/tests/hids/data/section_scans/" + name);
}

class Fixture : public sandbox::Test {
 protected:
  c_ossec_typedef::TConfig config;
  bool mark = false;
  std::unique_ptr<protocol::Interaction> ctx;
  std::vector<std::string> debug, errors;
  std::string output;
  std::vector<std::string> restart_side_files;  // of the last run

  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    sysinfo::ResetForTests();
    std::filesystem::create_directories("/var/ossec/etc/rules.d");
    std::filesystem::create_directories("/var/ossec/etc/lists");
    NewContext();
  }
  void NewContext() {
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->Modes.NoColor = true;
    ctx->HandlerOutput = [this](protocol::Interaction&, std::string_view t) { output += t; };
  }
  void Settings(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) quv_config::QUVConfig().Values[k] = v;
  }
  // Lays the text as ossec.conf and reads it as the run does.
  void Lay(const std::string& text) {
    sandbox::WriteFile(kConf, text, 0640);
    config = {};
    ASSERT_TRUE(config.FromFile(kConf)) << text;
  }
  void Run(c_ossec::StepFunc step, bool fix) {
    mark = false;
    debug.clear();
    errors.clear();
    output.clear();
    ctx->Modes.Fix = fix;
    c_ossec::TScanRun run{*ctx, mark, config};
    run.error_log = [this](int l, std::string_view m) { errors.push_back(std::to_string(l) + ":" + std::string(m)); };
    run.debug_log = [this](int l, std::string_view m) { debug.push_back(std::to_string(l) + ":" + std::string(m)); };
    run.state.Server = true;
    run.state.Installed = true;
    run.state.Version = "4.3.10";
    step(run);
    restart_side_files = run.restart_side_files;
  }
  // The bytes the run's final write would put in ossec.conf.
  std::string Written() const {
    auto bytes = config.Render();
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text());
    return bytes ? *bytes : std::string();
  }
  // The run's final write when the mark is set, then a fresh read, as the next run starts.
  void WriteAndReread() {
    if (mark) sandbox::WriteFile(kConf, Written(), 0640);
    Lay(sandbox::ReadFile(kConf));
    NewContext();
  }
  bool Logged(const std::vector<std::string>& log, const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

}  // namespace section_scan
