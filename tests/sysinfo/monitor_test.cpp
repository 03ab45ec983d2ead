/*
 * Checks the monitor in three stages: parsers on fixed text, sample histories under a fixed clock,
 * and New() inside a sandboxed host. The parser tests pin how unusable text is told from a real
 * zero: most results are optionals, while ParseFloat32 falls back to 0. The history tests create
 * the clock before adding samples, because peak times are taken from it. The host tests install
 * their replacement commands before calling New(), which gathers one round of figures as it builds
 * the record.
 */
#include "sysinfo/monitor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/lines.h"
#include "support/sandbox.h"

// POSIX leaves the declaration of environ to the program. The spawned process below receives this
// environment.
extern char** environ;

namespace sysinfo::monitor {
namespace {

// --- Pure steps ---

TEST(MonitorParse, DfPicksRootVarAndBootByTheMountPoint) {
  const std::string df =
      "Filesystem     1K-blocks     Used Available Use% Mounted on\n"
      "udev             4012345        0   4012345   0% /dev\n"
      "/dev/sda1      102400000 51200000  46000000  53% /\n"
      "/dev/sda2        1000000   200000    700000  23% /boot\n"
      "/dev/sdb1       50000000 10000000  40000000  20% /var\n"
      "/dev/sdc1       30000000  3000000  27000000  10% /srv/var\n"  // the last /var line wins
      "/dev/sdd1              -        -         -    - /boot/efi\n";
  // The expected Var comes from the /srv/var row, so a mount point that ends in /var is enough to
  // match. The earlier row sets 50000000 and the later one replaces it with 30000000.
  auto d = ParseDf(df);
  // The optionals are dereferenced below, so an empty one has to end the test here.
  ASSERT_TRUE(d.Root && d.Var && d.Boot);
  EXPECT_EQ(*d.Root, (Figures{102400000, 51200000, 46000000}));
  EXPECT_EQ(*d.Var, (Figures{30000000, 3000000, 27000000}));
  EXPECT_EQ(*d.Boot, (Figures{1000000, 200000, 700000}));
}

TEST(MonitorParse, DfLinesWithoutNumbersAreIgnored) {
  struct Case {
    std::string text;
    bool root;
  } cases[] = {
      {"/dev/sda1 - - - - /\n", false},
      {"/dev/sda1 10 5\n", false},
      {"  /dev/sda1   10  5  5  50%  /  \n", true},  // trimmed first
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDf(c.text).Root.has_value(), c.root) << c.text;
  // A line that does not carry numbers keeps an earlier one.
  auto d = ParseDf("/dev/a 10 5 5 50% /\n/dev/b x y z 1% /\n");
  // The second row is also mounted on / but has x y z where the figures belong, so Root still
  // holds the 10 from the first row.
  ASSERT_TRUE(d.Root);
  EXPECT_EQ(d.Root->Total, 10);
  // A number too large for the figure counts as 0.
  d = ParseDf("/dev/a 99999999999999999999 5 5 50% /\n");
  // Twenty digits exceed a signed 64-bit integer, yet the row still matches: Root is replaced and
  // its total becomes 0, rather than keeping the earlier 10.
  EXPECT_EQ(d.Root->Total, 0);
}

TEST(MonitorParse, FreeGivesMemoryAndSwap) {
  const std::string free =
      "               total        used        free      shared     buffers       cache   available\n"
      "Mem:        24680656     7058852    12526352       13888       89332     5421728    17621804\n"
      "Swap:        2097148        1024     2096124\n";
  auto m = ParseFree(free);
  ASSERT_TRUE(m.Memory && m.Swap);
  EXPECT_EQ(*m.Memory, (Figures{24680656, 7058852, 12526352}));
  EXPECT_EQ(*m.Swap, (Figures{2097148, 1024, 2096124}));

  // A host without swap reports three zeros, which is a present value. Words in place of numbers
  // leave the optional empty, so the two cases stay distinct.
  auto partial = ParseFree("Mem: lots\nSwap: 0 0 0\n");
  EXPECT_FALSE(partial.Memory);
  EXPECT_EQ(*partial.Swap, (Figures{0, 0, 0}));
}

TEST(MonitorParse, LoadavgTakesTheOneMinuteFigure) {
  struct Case {
    std::string text;
    std::optional<float> want;
  } cases[] = {
      {"0.52 0.58 0.59 1/456 12345\n", 0.52f},
      {"42.82 31.68 17.81 21/326 20716\n", 42.82f},
      {"1.2.3 0.5 0.5 1/2 3\n", std::nullopt},  // carries the numbers but does not parse
      {"0.52 0.58\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLoadavg(c.text), c.want) << c.text;
}

TEST(MonitorParse, Float32OrZero) {
  struct Case {
    std::string text;
    float want;
  } cases[] = {{"12.5", 12.5f}, {" 3 ", 3.0f}, {"0.0", 0.0f}, {"", 0.0f}, {"1.5%", 0.0f},
               {"abc", 0.0f}};
  // The whole trimmed text has to be a number, so the percent sign in "1.5%" gives 0 rather than
  // 1.5. A caller can't tell "0.0" from text that failed to parse.
  for (const auto& c : cases) EXPECT_EQ(ParseFloat32(c.text), c.want) << c.text;
}

// --- Histories ---

TEST(MonitorHistory, KeepsTheNewest120AndTheirPeak) {
  core::FixedClock clock(core::FromUnixSeconds(1000));
  Monitor m;
  // Samples 0 to 119 fill the history exactly. The next one pushes out the 0 at the front, leaving
  // 1 to 119 followed by the new 1.
  for (int i = 0; i < 120; ++i) m.LoadAdd(static_cast<float>(i));
  ASSERT_EQ(m.Load.size(), 120u);
  EXPECT_EQ(m.Load.front(), 0.0f);
  m.LoadAdd(1.0f);
  ASSERT_EQ(m.Load.size(), 120u);
  EXPECT_EQ(m.Load.front(), 1.0f);  // the oldest went
  EXPECT_EQ(m.Load.back(), 1.0f);
  EXPECT_EQ(m.LoadPeak, 119.0f);  // a lower sample leaves the peak
  EXPECT_EQ(m.LoadPeakTime, core::FromUnixSeconds(1000));
}

TEST(MonitorHistory, ATieMovesThePeakTime) {
  core::FixedClock clock(core::FromUnixSeconds(1000));
  Monitor m;
  m.LoadAddQUVD(5.0f);
  EXPECT_EQ(m.LoadQUVDPeakTime, core::FromUnixSeconds(1000));
  clock.Set(core::FromUnixSeconds(2000));
  m.LoadAddQUVD(4.0f);
  EXPECT_EQ(m.LoadQUVDPeakTime, core::FromUnixSeconds(1000));
  // The peak of 5 was set at 1000 and the 4 at 2000 left it alone. This second 5 equals the peak,
  // so the value stays and its time moves to 2000.
  m.LoadAddQUVD(5.0f);
  EXPECT_EQ(m.LoadQUVDPeak, 5.0f);
  EXPECT_EQ(m.LoadQUVDPeakTime, core::FromUnixSeconds(2000));
  // The histories are separate.
  EXPECT_TRUE(m.Load.empty());
  EXPECT_TRUE(m.LoadQUVWebd.empty());
  m.LoadAddQUVWebd(0.0f);  // the first sample, even 0, sets the peak time
  EXPECT_EQ(m.LoadQUVWebdPeakTime, core::FromUnixSeconds(2000));
}

TEST(MonitorHistory, WebResponseShowsEveryFigure) {
  core::FixedClock clock(core::FromUnixSeconds(0));
  Monitor m;
  m.CPUCount = 4;
  m.LoadAdd(0.52f);
  auto view = m.WebResponse();
  // The count covers the whole view, so adding or dropping an entry has to change this number too.
  EXPECT_EQ(view.size(), 25u);
  using core::json::Value;
  EXPECT_EQ(view["CPUCount"], Value(4));
  // The float 0.52f widens to about 0.51999998, so a plain widening followed by an exact
  // comparison with the double 0.52 would fail here.
  EXPECT_EQ(view["Load"], Value(Value::Array{0.52}));
  EXPECT_EQ(view["LoadPeak"], Value(0.52));
  EXPECT_EQ(view["LoadQUVD"], Value(Value::Array{}));
  EXPECT_TRUE(view["LoadPeakTime"].is_string());
}

// --- The gatherer ---

class MonitorHost : public sandbox::Test {};

TEST_F(MonitorHost, SamplesTheRealHostOnce) {
  // Building the record takes the first sample, which is why each history below holds exactly one
  // entry. A daemon that isn't running is recorded as 0, not skipped.
  auto m = New();
  EXPECT_GT(m->DiskRootTotal, 0);
  EXPECT_GT(m->DiskRootUsed + m->DiskRootFree, 0);
  EXPECT_EQ(m->CPUCount, sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(m->Load.size(), 1u);
  EXPECT_GT(m->MemoryTotal, 0);
  EXPECT_GT(m->MemoryTotal, m->MemoryFree);
  // Neither daemon runs in the sandbox.
  EXPECT_EQ(m->LoadQUVD, std::vector<float>{0.0f});
  EXPECT_EQ(m->LoadQUVWebd, std::vector<float>{0.0f});
}

TEST_F(MonitorHost, FailedCommandsLeaveTheirFiguresAtZero) {
  // The printed row would parse as a valid root disk with a total of 10. A total of 0 therefore
  // shows that the exit status is honoured, not that the text was unreadable.
  for (const char* tool : {"df", "free", "grep", "pgrep"}) {
    sandbox::InstallStandInOnPath(tool, "#!/bin/sh\necho '/dev/a 10 5 5 50% /'\nexit 1\n");
  }
  auto m = New();
  EXPECT_EQ(m->DiskRootTotal, 0);
  EXPECT_EQ(m->CPUCount, 0);
  EXPECT_EQ(m->MemoryTotal, 0);
  EXPECT_EQ(m->SwapTotal, 0);
  EXPECT_EQ(m->Load.size(), 1u);  // read from the file, not a command
  EXPECT_EQ(m->LoadQUVD, std::vector<float>{0.0f});
}

TEST_F(MonitorHost, ARunningDaemonGivesItsProcessorUse) {
  // A process whose name is the daemon's, and a ps that reports its use.
  const std::string daemon = sandbox::ScratchDir() + "/quvd";
  // Linux names a process after the file it executes, so a copy of sleep called quvd looks like
  // the daemon to a search by name.
  ASSERT_EQ(sandbox::Run({"cp", "/bin/sleep", daemon}), 0);
  const std::string log = sandbox::ScratchDir() + "/ps.log";
  sandbox::InstallStandInOnPath("ps", "#!/bin/sh\necho \"$*\" >> " + log + "\necho ' 12.5'\n");
  char arg0[] = "quvd", arg1[] = "30";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, daemon.c_str(), nullptr, nullptr, argv, environ), 0);

  // The process must still be alive while New() looks for it. It is then killed and reaped so that
  // it doesn't outlast the test.
  auto m = New();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  EXPECT_EQ(m->LoadQUVD, std::vector<float>{12.5f});
  EXPECT_EQ(m->LoadQUVDPeak, 12.5f);
  EXPECT_EQ(m->LoadQUVWebd, std::vector<float>{0.0f});  // not running: ps is not asked
  // One logged line means ps ran once, for the process started here. The blank before 12.5 in its
  // answer is trimmed before parsing.
  EXPECT_EQ(core::ReadFileLines(log).lines,
            std::vector<std::string>{"-p " + std::to_string(pid) + " -o pcpu="});
}

}  // namespace
}  // namespace sysinfo::monitor
