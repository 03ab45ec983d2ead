// What the scan tests share: a per-run context whose console output and log lines are kept, a
// fresh process-wide settings store and inventory hub for each test.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol.h"
#include "core/quv_config.h"
#include "core/text.h"
#include "support/sandbox.h"
#include "sysinfo/sysinfo.h"

namespace hxscan::testing {

// A result line as the scans print it with colour off.
inline std::string Line(std::string_view label, std::string_view name, std::string_view status,
                        std::string_view message = "") {
  return "  [" + core::Center(label, 8) + "] " + core::PadRight(name, 43) + ": " +
         core::PadRight(status, 10) + " " + std::string(message) + "\n";
}

class RecordingLogger : public protocol::Logger {
 public:
  std::vector<std::string> lines;
  void Close() override {}
  void Log(int level, std::string_view text) override {
    lines.push_back(std::to_string(level) + " " + std::string(text));
  }
  void SetLevel(int) override {}
};

class ScanTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    sysinfo::ResetForTests();
    logger_ = std::make_shared<RecordingLogger>();
    NewRun();
  }
  void TearDown() override {
    ctx_.reset();
    sysinfo::ResetForTests();
    quv_config::ResetQUVConfig();
  }

  // A fresh context for a further run (the earlier one's writer, tasks and output stay apart).
  void NewRun() {
    ctx_ = protocol::NewInteractionInternal(false, logger_, nullptr);
    ctx_->Sysinfo = &sysinfo::Instance();
    ctx_->Modes.NoColor = true;
    ctx_->HandlerOutput = [this](protocol::Interaction&, std::string_view text) {
      output_.append(text);
    };
    output_.clear();
    logger_->lines.clear();
  }

  // Sets settings of the process-wide store.
  static void Settings(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) quv_config::QUVConfig().Values[k] = v;
  }

  // Every log line, each "LEVEL TEXT\n".
  std::string Logged() const {
    std::string out;
    for (const auto& l : logger_->lines) out += l + "\n";
    return out;
  }
  bool LoggedLine(std::string_view text) const {
    for (const auto& l : logger_->lines) {
      if (l == "0 " + std::string(text)) return true;
    }
    return false;
  }

  std::shared_ptr<RecordingLogger> logger_;
  std::unique_ptr<protocol::Interaction> ctx_;
  std::string output_;
};

}  // namespace hxscan::testing
