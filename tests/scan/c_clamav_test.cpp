#include "scan/c_clamav.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/shell.h"
#include "core/wu_log.h"
#include "scan/scan_fixture.h"
#include "scan/service_stand_ins.h"
#include "support/sandbox.h"
#include "sysinfo/clamav.h"
#include "sysinfo/system.h"

namespace c_clamav {
namespace {

using hxscan::testing::AllCalls;
using hxscan::testing::Answer;
using hxscan::testing::Call;
using hxscan::testing::Record;
using hxscan::testing::RecordOnPath;

// systemd's answer for a unit it does not know: Debian's on-access unit is clamav-clamonacc.
const Answer kSystemctl{.then = "case \"$2\" in clamonacc) echo 'Unit clamonacc.service not found.' "
                                ">&2; exit 5;; esac\n"};

class ServiceControl : public hxscan::testing::ScanTest {
 protected:
  // Builds the system record by hand, so a test can pretend to be another distribution or a host
  // without systemd. The scanner is switched off at first, so tests see the daemon's commands
  // alone unless they ask for more.
  void SetUp() override {
    ScanTest::SetUp();
    auto system = std::make_shared<sysinfo::system::System>();
    system->OS.Distro = "debian";
    system->OS.IsSystemd = true;
    sysinfo::Instance().System = system;
    sysinfo::Instance().Clamav = std::make_shared<sysinfo::clamav::Clamav>();
    Settings({{"CLAMAV_ENABLE_REALTIME", "no"}});
    // The component's log goes to a file the test reads.
    log_path_ = sandbox::ScratchDir() + "/c_clamav.log";
    auto& log = Log();
    log.FilePath = log_path_;
    // The descriptor is opened here and owned by the fixture until TearDown closes it. Append mode
    // keeps the lines of several calls in one test together.
    log.FileHandle = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  void TearDown() override {
    auto& log = Log();
    if (log.FileHandle >= 0) ::close(log.FileHandle);
    // Reset to -1 because the system may give the closed number to another file, and a later log
    // line would then land there.
    log.FileHandle = -1;
    log.FilePath.clear();
    ScanTest::TearDown();
  }
  sysinfo::system::System& Host() { return *sysinfo::Instance().System; }
  std::string LogText() { return sandbox::ReadFile(log_path_); }

  std::string log_path_;
};

TEST_F(ServiceControl, ServiceNameFromTheUnitFiles) {
  const std::string dir = "/usr/lib/systemd/system/";
  // Starts without any of the three unit files. They are then added so that each step raises the
  // choice: clamav-daemon gives way to clamd@scan as soon as the clamd@ template exists.
  for (const char* unit : {"clamd@scan.service", "clamd@.service", "clamav-daemon.service"}) {
    ::unlink((dir + unit).c_str());
  }
  // With no unit file found, the fallback name keeps its ".service" ending, unlike the names
  // derived from files.
  EXPECT_EQ(getService(), "clamav-daemon.service");
  sandbox::WriteFile(dir + "clamav-daemon.service", "[Unit]\n");
  EXPECT_EQ(getService(), "clamav-daemon");
  sandbox::WriteFile(dir + "clamd@.service", "[Unit]\n");
  EXPECT_EQ(getService(), "clamd@scan");
  ::unlink((dir + "clamd@.service").c_str());
  // clamav-daemon.service is still there, so this shows that the instance file also wins over it
  // without the template.
  sandbox::WriteFile(dir + "clamd@scan.service", "[Unit]\n");
  EXPECT_EQ(getService(), "clamd@scan");
}

TEST_F(ServiceControl, CommandsBySystemdNotByDistribution) {
  struct Case {
    const char* distro;
    bool systemd;
    bool realtime;
    bool running;
    std::string output;
    std::vector<Call> calls;
  };
  const std::string onacc_failed =
      "Starting clamonacc ... FAILED\n(5) Execution failed: systemctl - exit status 5 [cmd: "
      "systemctl [start clamonacc]]\n";
  // The systemd flag picks the program, not the name of the distribution: "debian" appears with
  // both. The verb comes first for systemctl and last for service. The scanner is named only when
  // the realtime setting is on.
  const std::vector<Case> cases = {
      {"ubuntu", true, false, false, "Starting clamav ... ok\n",
       {{"systemctl", "start", "clamav-daemon"}}},
      {"debian", true, true, false, "Starting clamav ... ok\n" + onacc_failed,
       {{"systemctl", "start", "clamav-daemon"}, {"systemctl", "start", "clamonacc"}}},
      {"almalinux", true, false, false, "Starting clamav ... ok\n",
       {{"systemctl", "start", "clamav-daemon"}}},
      {"debian", false, true, false, "Starting clamav ... ok\nStarting clamonacc ... ok\n",
       {{"service", "clamav-daemon", "start"}, {"service", "clamonacc", "start"}}},
      // A running daemon is stopped first, the scanner with it.
      {"centos", true, true, true,
       "Stopping clamav ... ok\nStopping clamonacc ... FAILED\n(5) Execution failed: systemctl - "
       "exit status 5 [cmd: systemctl [stop clamonacc]]\nStarting clamav ... ok\n" + onacc_failed,
       {{"systemctl", "stop", "clamav-daemon"},
        {"systemctl", "stop", "clamonacc"},
        {"systemctl", "start", "clamav-daemon"},
        {"systemctl", "start", "clamonacc"}}},
  };
  RecordOnPath("systemctl", kSystemctl);
  RecordOnPath("service");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.distro) + (c.systemd ? " with systemd" : " without systemd"));
    const std::string calls_log = hxscan::testing::CallLog();
    ::unlink(calls_log.c_str());
    NewRun();
    Host().OS.Distro = c.distro;
    Host().OS.IsSystemd = c.systemd;
    // Start reads this field to decide whether to stop first. With it set, the expected calls are
    // stop daemon, stop scanner, start daemon, start scanner.
    sysinfo::Instance().Clamav->Running = c.running;
    Settings({{"CLAMAV_ENABLE_REALTIME", c.realtime ? "yes" : "no"}});
    Start(*ctx_);
    EXPECT_EQ(output_, c.output);
    EXPECT_EQ(AllCalls(), c.calls);
  }
  // The log is not emptied between cases, so these lines may come from any of them. The logged
  // text ends after the exit status, whereas the printed text goes on with the command.
  EXPECT_NE(LogText().find("c_clamav.Start:error:failed to start clamonacc service: (5) Execution "
                           "failed: systemctl - exit status 5\n"),
            std::string::npos)
      << LogText();
  EXPECT_NE(LogText().find("c_clamav.Stop:error:failed to stop clamonacc service: (5)"),
            std::string::npos);
}

TEST_F(ServiceControl, ExitCodesAndAProgramThatCannotStart) {
  // Exit status 62 counts as success here, while status 1 below counts as a failure.
  RecordOnPath("systemctl", {.exit = 62});
  Start(*ctx_);
  EXPECT_EQ(output_, "Starting clamav ... ok\n");

  NewRun();
  RecordOnPath("systemctl", {.exit = 1, .err = "Job failed.\n"});
  Stop(*ctx_);
  // The program's own error text, "Job failed.", does not appear. The message is made from the
  // exit status and the command.
  EXPECT_EQ(output_, "Stopping clamav ... FAILED\n(1) Execution failed: systemctl - exit status 1 "
                     "[cmd: systemctl [stop clamav-daemon]]\n");
  EXPECT_NE(LogText().find("c_clamav.Stop:error:failed to stop service: (1) Execution failed: "
                           "systemctl - exit status 1\n"),
            std::string::npos)
      << LogText();

  // No service manager at all: a failure with code 0 and the start error, never "ok".
  NewRun();
  // Copied into a string before the variable changes, because the pointer from getenv may no
  // longer be valid after setenv.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  Start(*ctx_);
  ::setenv("PATH", path.c_str(), 1);
  // Only the beginning is compared, as the rest of the start error is left open. The command at
  // the end is checked separately below.
  EXPECT_EQ(output_.rfind("Starting clamav ... FAILED\n(0) Execution failed: systemctl - exec: ", 0),
            0u)
      << output_;
  EXPECT_NE(output_.find(" [cmd: systemctl [start clamav-daemon]]\n"), std::string::npos);
}

TEST_F(ServiceControl, DockerStartsTheProgramsInTheBackground) {
  // With Docker as the virtualization and no systemd, Start runs the programs directly instead of
  // asking a service manager.
  Host().Virtualization = {true, "docker"};
  Host().OS.IsSystemd = false;
  // The daemon stand-in leaves a process named clamd behind, as clamd does when it forks.
  const std::string daemon = "/usr/local/lib/zib-test/clamd";
  const std::string pid_file = sandbox::ScratchDir() + "/daemon.pid";
  sandbox::WriteFile(daemon, "");
  // A copy of sleep under the name clamd gives a harmless process that carries the name Start
  // waits for. The empty file written before it makes sure the directory exists.
  ASSERT_TRUE(core::SafeCopyFile("/usr/bin/sleep", daemon, 0755, core::WriteMode::Exact(0755)));
  Record("/usr/bin/freshclam");
  Record("/usr/sbin/clamd", {.then = core::ShellQuote(daemon) + " 30 </dev/null >/dev/null 2>&1 & echo $! > " +
                                      core::ShellQuote(pid_file) + "\n"});
  Start(*ctx_);
  EXPECT_EQ(output_, "ok\n") << LogText();
  // The updater is started as a daemon with -d before the scanner daemon.
  EXPECT_EQ(AllCalls(), (std::vector<Call>{{"/usr/bin/freshclam", "-d"}, {"/usr/sbin/clamd"}}));
  EXPECT_NE(LogText().find("c_clamav.Start:started service\n"), std::string::npos);
  // Start returns once a clamd process is up, which can be before the stand-in's shell has
  // written the pid down.
  pid_t pid = 0;
  // Waits at most 1000 times 10 ms, about 10 s. A file that is missing or still empty fails the
  // read and sets the pid back to 0, so the loop goes on.
  for (int i = 0; i < 1000 && pid <= 0; ++i) {
    std::ifstream in(pid_file);
    if (!(in >> pid)) pid = 0;
    if (pid <= 0) usleep(10000);
  }
  ASSERT_GT(pid, 0);
  // Must happen before the next part, which would otherwise find this clamd still running and
  // report success.
  sandbox::KillAndReap(pid);

  // A daemon that does not come up within 5 s is an error, although the shell line succeeded.
  NewRun();
  Record("/usr/sbin/clamd");
  Start(*ctx_);
  EXPECT_EQ(output_, "error\n");
  EXPECT_NE(LogText().find("c_clamav.Start:error:failed to start service: (0) no process named "
                           "clamd after 5 s\n"),
            std::string::npos)
      << LogText();
}

TEST(ServiceCommands, Table) {
  struct Case {
    bool systemd;
    const char* service;
    const char* verb;
    Commands want;
  };
  // CommandsFor returns the commands without running them, so the table needs no host. Each row
  // holds the program, the daemon's arguments and the scanner's arguments. For service the name
  // "clamav-daemon.service" loses its ending, while systemctl gets it whole.
  for (const auto& c : std::vector<Case>{
           {true, "clamd@scan", "start", {"systemctl", {"start", "clamd@scan"}, {"start", "clamonacc"}}},
           {true, "clamav-daemon.service", "stop",
            {"systemctl", {"stop", "clamav-daemon.service"}, {"stop", "clamonacc"}}},
           // service takes the name without the unit ending.
           {false, "clamav-daemon.service", "stop",
            {"service", {"clamav-daemon", "stop"}, {"clamonacc", "stop"}}},
           {false, "clamd@scan", "start", {"service", {"clamd@scan", "start"}, {"clamonacc", "start"}}},
       }) {
    auto got = CommandsFor(c.systemd, c.service, c.verb);
    EXPECT_EQ(got.program, c.want.program) << c.service;
    EXPECT_EQ(got.daemon, c.want.daemon) << c.service;
    EXPECT_EQ(got.scanner, c.want.scanner) << c.service;
  }
}

}  // namespace
}  // namespace c_clamav
