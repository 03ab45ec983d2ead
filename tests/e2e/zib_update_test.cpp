// zib -u and -uf on the demo host, inside the sandbox, with the update-server stand-in.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/update_server.h"

namespace {

constexpr const char* kLog = "/var/quv/log/zib.log";
constexpr const char* kTitle = "\n\x1b[1;36mMorvane Updater\x1b[0m\n\nAnalyzing system ... done.\n\n";

class ZibUpdate : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    std::string out;
    ASSERT_EQ(sandbox::Run({"bash", sandbox::SourceDir() + "/tests/support/demo-host/lay"}, &out), 0) << out;
    ASSERT_EQ(server.Start(sandbox::SourceDir() + "/tests/support/demo-host/update-server"), "");
  }

  struct Ran {
    int status = 0;
    std::string out;
    std::vector<std::string> log;  // after the date, time and the three analysis lines
    std::string raw_log;
  };

  // Removes the old log first, so the lines returned belong to this run alone.
  Ran Run(std::vector<std::string> args) {
    std::filesystem::remove(kLog);
    args.insert(args.begin(), sandbox::BuildDir() + "/zib");
    Ran r;
    r.status = sandbox::Run(args, &r.out);
    std::ifstream in(kLog);
    int n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      r.raw_log += line + "\n";
      // Skips indexes 0 to 3: the separator, the two analysis lines and the act line. What remains
      // starts with the command's own work.
      if (n >= 4) r.log.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return r;
  }

  sandbox::UpdateServer server;
};

TEST_F(ZibUpdate, RunsAndReportsEachComponent) {
  std::string version_before = sandbox::ReadFile("/var/quv/etc/VERSION");
  // The empty item between the options adds no row and no error. Forcing with -f makes zib attempt
  // the component although it is current: the log has IsCurrent:true and still an update result.
  Ran r = Run({"-u", "ossec", "", "-f", "-loglevel", "4", "-channel", "beta"});
  // A component's error shows in the table, the error list and the log, but the command itself
  // still returns 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kTitle) +
                       "\n\x1b[1;34mComponents\x1b[0m\n\n"
                       "Kestavon HIDS Rules       6.1.31          error\n"
                       "\nErrors encountered:\tcould not determine feed source\n"
                       "\n\x1b[1;34mApplying Updates\x1b[0m\n\n");
  // The remote version "0" belongs to a channel with no version for these rules. VersionsPost is
  // empty and WasUpdated false because the attempt ended before anything was installed.
  EXPECT_EQ(r.log, (std::vector<std::string>{
                       "update:c:{Key:\"ossec\" VKey:\"OSSEC\" Title:\"Kestavon HIDS Rules\" "
                       "DownloadType:\"rule\" IsCurrent:true VersionLocal:\"6.1.31\" VersionRemote:\"0\" "
                       "Packages:[] RequiredRPM:\"\" RequiredConfig:\"OSSEC_ENABLED\" WasUpdated:false "
                       "VersionsPre:map[\"ossec\":\"6.1.31\"] VersionsPost:map[]}",
                       "update:res:{Updated:false NewVersion:\"\" Restarts:[] Error:\"could not "
                       "determine feed source\"}",
                       "updates:ossec", "... ossec                    :6.1.31          -> 0", "done"}));
  // Nothing was updated: the version file stays as it was.
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/VERSION"), version_before);

  // Quiet mode is given before the command here and must still silence the title, the table and
  // any errors. The closing "done" in the log is then the sign that the run went through to its
  // end.
  Ran quiet = Run({"-q", "-u", "geomap"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.log.back(), "done");
}

}  // namespace
