/*
 * Checks how a process listing is filtered and counted by name, and how several areas share one
 * listing. The first test passes in ready-made command results, so it starts no process. The
 * second puts a ps on the PATH that logs each run and prints its own run number, so the text an
 * area receives tells which listing it came from.
 */
#include "sysinfo/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/sandbox.h"

namespace sysinfo::processes {
namespace {

constexpr const char* kListing =
    "    PID TTY          TIME CMD\n"
    "      1 ?        00:00:00 init\n"
    "     40 ?        00:00:01 apache2\n"
    "     41 ?        00:00:00 apache2\n"
    "     50 ?        00:00:00 nginx\n"
    "     60 ?        00:00:00 ossec-remoted\n";

exec::CmdResult Listed(std::string text, int exit_code = 0) {
  exec::CmdResult r;
  r.Cmds = {"ps -A"};
  r.Stdout = std::move(text);
  r.ExitCode = exit_code;
  // Err goes with a non-zero code alone: exit code 2 carries "exit status 2", exit code 0 carries
  // no error.
  if (exit_code != 0) r.Err = core::Error("exit status " + std::to_string(exit_code));
  return r;
}

TEST(ProcessesGrep, AsPsGrepWcWouldGive) {
  struct Case {
    const char* name;
    exec::CmdResult listing;
    int exit_code;
    std::string out;
    int count;
  };
  const Case cases[] = {
      {"apache2", Listed(kListing), 0,
       "     40 ?        00:00:01 apache2\n     41 ?        00:00:00 apache2\n", 2},
      {"nginx", Listed(kListing), 0, "     50 ?        00:00:00 nginx\n", 1},
      {"ossec", Listed(kListing), 0, "     60 ?        00:00:00 ossec-remoted\n", 1},
      {"httpd", Listed(kListing), 1, "", 0},
      // A last line without LF counts, as for grep.
      {"nginx", Listed("  7 ?  00:00:00 nginx"), 0, "  7 ?  00:00:00 nginx\n", 1},
      // ps failed: its failure, nothing found.
      {"nginx", Listed("     50 ?        00:00:00 nginx\n", 2), 2, "", 0},
  };
  for (const Case& c : cases) {
    exec::CmdResult found = Grep(c.listing, c.name);
    // As with grep, 1 means no match. A failed listing keeps its own code, here 2, even though its
    // text contains the name.
    EXPECT_EQ(found.ExitCode, c.exit_code) << c.name;
    EXPECT_EQ(found.Stdout, c.out) << c.name;
    EXPECT_EQ(exec::Succeeded(found), c.exit_code == 0) << c.name;
    EXPECT_EQ(Count(c.listing, c.name), c.count) << c.name;
  }
}

class SharedListing : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    log_ = sandbox::ScratchDir() + "/ps.runs";
    // The run is logged before the lines are counted, so the first run already prints "run 1".
    sandbox::InstallStandInOnPath("ps", "#!/bin/sh\necho \"$*\" >> " + log_ + "\necho run $(wc -l < " +
                                            log_ + ")\n");
  }
  int Runs() {
    if (access(log_.c_str(), F_OK) != 0) return 0;
    std::string text = sandbox::ReadFile(log_);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  std::string log_;
};

TEST_F(SharedListing, EachAreaOnceThenAfresh) {
  Shared shared;
  EXPECT_EQ(Runs(), 0);  // nothing listed before an area asks
  EXPECT_EQ(shared.For("apache").Stdout, "run 1\n");
  EXPECT_EQ(shared.SourceFor("nginx")().Stdout, "run 1\n");
  EXPECT_EQ(shared.For("ossec").Stdout, "run 1\n");
  EXPECT_EQ(sandbox::ReadFile(log_), "-A\n");
  // A rebuild of an area lists again; the others share the newer listing.
  EXPECT_EQ(shared.For("apache").Stdout, "run 2\n");
  EXPECT_EQ(shared.For("nginx").Stdout, "run 2\n");
  // nginx has already had run 2, so asking again starts run 3.
  EXPECT_EQ(shared.For("nginx").Stdout, "run 3\n");
  shared.Reset();
  // apache has not seen run 3 and would be given it, had Reset not dropped it.
  EXPECT_EQ(shared.For("apache").Stdout, "run 4\n");
  EXPECT_EQ(Runs(), 4);
}

}  // namespace
}  // namespace sysinfo::processes
