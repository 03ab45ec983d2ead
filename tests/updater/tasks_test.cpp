#include "updater/tasks.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "sysinfo/paths.h"
#include "sysinfo/sysinfo.h"

namespace zib {
namespace {

// A played task table that records what ran, with the fix flag it ran under.
class Runner : public sandbox::Test {
 public:
  void SetUp() override {
    sandbox::Test::SetUp();
    context = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ActiveTasks().clear();
    ran.clear();
    for (int n : {11, 19, 20, 29, 31, 51, 60, 61, 62, 7}) Record(n);
  }
  void TearDown() override { ResetTasks(); }

  void Record(int n, std::function<void(protocol::Interaction&)> also = {}) {
    ActiveTasks()[n] = {[this, n, also](protocol::Interaction& c) {
                          ran.push_back(std::to_string(n) + (c.Modes.Fix ? "f" : ""));
                          if (also) also(c);
                        },
                        {}};
  }

  std::unique_ptr<protocol::Interaction> context;
  std::vector<std::string> ran;
};

TEST_F(Runner, OrderHistoryAndPasses) {
  struct Case {
    const char* name;
    std::vector<int> queue;
    std::function<void(Runner&)> program;
    std::vector<std::string> ran;
    std::vector<int> history;
  } cases[] = {
      {"empty", {}, nullptr, {}, {}},
      {"queue order, unknown numbers do nothing", {62, 11, 99, 51}, nullptr, {"62", "11", "51"}, {62, 11, 99, 51}},
      {"19 and 20 queued before: both", {20, 19}, nullptr, {"20", "19"}, {20, 19}},
      {"19 queued during the pass skips 20", {60, 20},
       [](Runner& r) { r.Record(60, [](protocol::Interaction& c) { c.TasksDeferredAdd(19); }); },
       {"60", "19"}, {60, 20, 19}},
      {"20 queued again in a later pass with 19 before it", {61},
       [](Runner& r) {
         r.Record(61, [](protocol::Interaction& c) {
           c.TasksDeferredAdd(19);
           c.TasksDeferredAdd(20);
         });
       },
       {"61", "19", "20"}, {61, 19, 20}},
      {"60 queuing 11 runs it in a second pass", {60, 51},
       [](Runner& r) { r.Record(60, [](protocol::Interaction& c) { c.TasksDeferredAdd(11); }); },
       {"60", "51", "11"}, {60, 51, 11}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.program) c.program(*this);
    context->TasksDeferred = c.queue;
    runUpdateDeferredTasks(*context);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(context->TasksHistory, c.history);
    EXPECT_TRUE(context->TasksDeferred.empty());
  }
}

TEST_F(Runner, ModesPerTask) {
  Record(60, [](protocol::Interaction& c) {
    c.Modes.Silent = true;
    c.Modes.Fix = false;
    c.TasksDeferredAddWithMode(11, "f");
  });
  context->TasksDeferredAddWithMode(19, "fix");
  context->TasksDeferredAddWithMode(20, "F");
  context->TasksDeferredAdd(60);
  context->TasksDeferredAdd(51);
  runUpdateDeferredTasks(*context);
  // "fix" and "f" switch fix mode on for their task only; other texts do not; a task's own
  // changes to the modes are undone after it. The mode map is emptied after each pass, so a mode
  // given during a pass does not reach the next one.
  EXPECT_EQ(ran, (std::vector<std::string>{"19f", "20", "60", "51", "11"}));
  EXPECT_FALSE(context->Modes.Fix);
  EXPECT_FALSE(context->Modes.Silent);
  EXPECT_TRUE(context->TasksDeferredMode.empty());

  ran.clear();
  context->Modes.Fix = true;
  context->TasksDeferredAdd(60);
  runUpdateDeferredTasks(*context);
  EXPECT_EQ(ran, (std::vector<std::string>{"60f", "11f"}));
  EXPECT_TRUE(context->Modes.Fix);
}

// The real tasks end in two passes: only 60 and 62 queue another task, and that one queues none.
TEST(RealTasks, EndInTwoPasses) {
  const auto& table = DefaultTasks();
  EXPECT_EQ(table.size(), 9u);
  for (int n : {11, 19, 20, 29, 31, 51, 60, 61, 62}) EXPECT_TRUE(table.contains(n)) << n;
  std::function<int(int)> passes = [&](int n) {
    int most = 0;
    auto it = table.find(n);
    if (it == table.end()) return 1;
    for (int q : it->second.MayQueue) most = std::max(most, passes(q));
    return 1 + most;
  };
  int most = 0;
  for (const auto& [n, task] : table) most = std::max(most, passes(n));
  EXPECT_EQ(most, 2);
  EXPECT_EQ(table.at(60).MayQueue, std::vector<int>{11});
  EXPECT_EQ(table.at(62).MayQueue, std::vector<int>{51});
}

// Task 51 against the real nginx, with a recording systemctl.
class Nginx : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    sysinfo::ResetForTests();
    sandbox::WriteFile(sysinfo::paths::kOSDetection, R"([{"distro": "debian", "variants": [
        {"name": "Debian GNU/Linux", "key": "ID=debian", "version": "12"}]}])");
    for (const char* area : {"system", "packages", "nginx"}) sysinfo::Instance().Update(area);
    context = protocol::NewInteractionInternal(false, nullptr, nullptr);
    context->HandlerOutput = [this](protocol::Interaction&, std::string_view t) { out += t; };
    systemctl_log = sandbox::ScratchDir() + "/systemctl.log";
    sandbox::InstallStandInOnPath("systemctl", "#!/bin/sh\necho \"$@\" >> " + systemctl_log +
                                                   "\nexit ${SYSTEMCTL_EXIT:-0}\n");
  }
  std::unique_ptr<protocol::Interaction> context;
  std::string out, systemctl_log;
};

TEST_F(Nginx, RestartOrStart) {
  auto nginx = sysinfo::Instance().Nginx;
  ASSERT_TRUE(nginx && nginx->IsInstalled());
  restartNginx(*context);
  EXPECT_EQ(out, nginx->IsRunning() ? "Restarting nginx...\nOK\n" : "Starting nginx...\nOK\n");
  EXPECT_EQ(sandbox::ReadFile(systemctl_log), nginx->IsRunning() ? "restart nginx.service\n" : "start nginx.service\n");

  out.clear();
  setenv("SYSTEMCTL_EXIT", "1", 1);
  restartNginx(*context);
  unsetenv("SYSTEMCTL_EXIT");
  EXPECT_TRUE(out.ends_with("FAILED\n")) << out;

  // A configuration that fails its test: nothing is run.
  out.clear();
  sandbox::WriteFile("/etc/nginx/conf.d/broken.conf", "this is not nginx syntax\n");
  sysinfo::Instance().Update("nginx");
  restartNginx(*context);
  EXPECT_EQ(out, "Nginx configuration has errors, not restarting.\n");
  EXPECT_EQ(sandbox::ReadFile(systemctl_log), nginx->IsRunning() ? "restart nginx.service\nrestart nginx.service\n"
                                                                  : "start nginx.service\nstart nginx.service\n");
}

}  // namespace
}  // namespace zib
