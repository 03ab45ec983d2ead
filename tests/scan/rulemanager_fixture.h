// What the rule installer tests share: a per-run context whose log lines are kept, a fresh
// settings store and inventory hub for each test, and the module facts the installers read.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol.h"
#include "core/quv_config.h"
#include "support/sandbox.h"
#include "sysinfo/sysinfo.h"

namespace rulemanager::testing {

class RecordingLogger : public protocol::Logger {
 public:
  std::vector<std::string> lines;
  void Close() override {}
  void Log(int, std::string_view text) override { lines.emplace_back(text); }
  void SetLevel(int) override {}
};

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class InstallerTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    sysinfo::ResetForTests();
    NewRun();
  }
  void TearDown() override {
    ctx_.reset();
    sysinfo::ResetForTests();
    quv_config::ResetQUVConfig();
  }

  // A new per-run context: fresh id counters, no queued tasks, no log lines.
  void NewRun(bool fix = true) {
    logger_ = std::make_shared<RecordingLogger>();
    ctx_ = protocol::NewInteractionInternal(false, logger_, nullptr);
    ctx_->Sysinfo = &sysinfo::Instance();
    ctx_->Modes.Fix = fix;
  }

  static void Settings(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) quv_config::QUVConfig().Values[k] = v;
  }

  // Apache's "mod_security" module entry.
  static void ApacheModule(const std::string& version, const std::string& dir, bool installed = true) {
    auto area = std::make_shared<sysinfo::apache::Apache>();
    area->Installed = true;
    auto& m = area->Modules["mod_security"];
    m.Name = "libapache2-mod-security2";
    m.Installed = installed;
    m.Version = version;
    m.PathConfs = dir;
    sysinfo::Instance().Apache = area;
  }
  // nginx's "mod_security" module entry: on Debian the inventory finds no package facts for it,
  // so they are given here.
  static void NginxModule(const std::string& version, const std::string& dir, bool installed = true) {
    auto area = std::make_shared<sysinfo::nginx::Nginx>();
    area->Installed = true;
    auto& m = area->Modules["mod_security"];
    m.Name = "libnginx-mod-http-modsecurity";
    m.Installed = installed;
    m.Version = version;
    m.PathConfs = dir;
    sysinfo::Instance().Nginx = area;
  }

  std::vector<std::string> Logged() const { return logger_->lines; }
  bool LoggedLine(std::string_view text) const {
    for (const auto& l : logger_->lines) {
      if (l == text) return true;
    }
    return false;
  }
  std::vector<int> Tasks() const { return ctx_->TasksDeferred; }

  std::shared_ptr<RecordingLogger> logger_;
  std::unique_ptr<protocol::Interaction> ctx_;
};

}  // namespace rulemanager::testing
