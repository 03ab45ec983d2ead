// One section scan on a small ossec.conf fixture: the document as the run would write it, the
// change mark, the console output and the log callbacks; and the second run over what the first
// wrote. A test may also run the whole check run with a chosen row set on a played server.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol.h"
#include "core/quv_config.h"
#include "hids/c_ossec_scan.h"
#include "hids/c_ossec_steps.h"
#include "hids/c_ossec_typedef_config.h"
#include "support/sandbox.h"
#include "sysinfo/sysinfo.h"

namespace section_scan {

inline const std::string kConf = "/var/ossec/etc/ossec.conf";

// A file below tests/hids/data/<dir>.
inline std::string DataFile(const std::string& name, const std::string& dir = "section_scans") {
  return sandbox::ReadFile(sandbox::SourceDir() + "/tests/hids/data/" + dir + "/" + name);
}

// The mark the last step left in a check run, whatever the final write does with it. A row takes
// a plain function, so the mark lives here.
inline bool& ScanMark() {
  static bool mark = false;
  return mark;
}

class Fixture : public sandbox::Test {
 protected:
  c_ossec_typedef::TConfig config;
  bool mark = false;
  std::unique_ptr<protocol::Interaction> ctx;
  // Each run's log lines: by callback ("<level>:<text>"), and both in call order ("E<level>:" for
  // the error log, "D<level>:" for the debug log); the common log of a check run.
  std::vector<std::string> debug, errors, log, common;
  std::string output;
  std::vector<std::string> restart_side_files;  // of the last run
  // The installation the run is told of.
  c_ossec::TScanState state;

  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    sysinfo::ResetForTests();
    std::filesystem::create_directories("/var/ossec/etc/rules.d");
    std::filesystem::create_directories("/var/ossec/etc/lists");
    state = {};
    state.Server = true;
    state.Installed = true;
    state.Version = "4.3.10";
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
    Read();
  }
  // Reads ossec.conf as it is now.
  void Read() {
    config = {};
    ASSERT_TRUE(config.FromFile(kConf)) << sandbox::ReadFile(kConf);
  }
  // One step alone on the document read.
  void Run(const std::function<void(c_ossec::TScanRun&)>& step, bool fix) {
    Clear();
    ctx->Modes.Fix = fix;
    c_ossec::TScanRun run{*ctx, mark, config};
    run.error_log = ErrorLog();
    run.debug_log = DebugLog();
    run.state = state;
    step(run);
    restart_side_files = run.restart_side_files;
  }
  // The played server a check run needs before its rows: the files its state checks look at, and
  // the state of a running manager that reads the fixture's ossec.conf.
  void PlayServer() {
    sandbox::WriteFile("/var/ossec/etc/ossec-server.conf", "x");
    sandbox::WriteFile(c_ossec::kInternalOptions, "x");
    state = {};
    state.Installed = state.Server = true;
    state.PathConf = kConf;
    state.Version = "4.7.2";
    state.Gid = 0;
  }
  // Only the named row of the check run, then one that keeps the mark.
  void OnlyStep(std::string_view name) {
    auto& steps = c_ossec::ScanSteps();
    steps.clear();
    for (const c_ossec::TScanStep& s : c_ossec::DefaultScanSteps()) {
      if (name == s.name) steps.push_back(s);
    }
    steps.push_back({"mark", c_ossec::Gate::kAlways, nullptr, [](c_ossec::TScanRun& run) { ScanMark() = run.changes_made; }});
  }
  // The neighbours of a check run: the fixture's state, an empty accesslist, the fixture's logs.
  c_ossec::TScanEnv ScanEnv() {
    c_ossec::TScanEnv env;
    env.State = [this] { return state; };
    env.ReadAccesslist = [](const std::string&) { return c_ossec::TAccesslist{}; };
    env.ErrorLog = ErrorLog();
    env.DebugLog = DebugLog();
    env.CommonLog = [this](std::string_view m) { common.emplace_back(m); };
    return env;
  }
  // The whole check run over the rows set; true when the last row saw the mark set.
  bool RunScan(bool fix) {
    Clear();
    ctx->Modes.Fix = fix;
    const c_ossec::TScanEnv env = ScanEnv();
    c_ossec::Scan(*ctx, env);
    mark = ScanMark();
    return mark;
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
  bool Logged(const std::vector<std::string>& lines, const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

 private:
  void Clear() {
    mark = false;
    ScanMark() = false;
    debug.clear();
    errors.clear();
    log.clear();
    common.clear();
    output.clear();
  }
  c_ossec::LogFunc ErrorLog() {
    return [this](int l, std::string_view m) {
      errors.push_back(std::to_string(l) + ":" + std::string(m));
      log.push_back("E" + errors.back());
    };
  }
  c_ossec::LogFunc DebugLog() {
    return [this](int l, std::string_view m) {
      debug.push_back(std::to_string(l) + ":" + std::string(m));
      log.push_back("D" + debug.back());
    };
  }
};

}  // namespace section_scan
