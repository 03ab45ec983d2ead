/*
 * Runs the once-per-process step that brings each group's FIM documents and its agent.conf into
 * line with each other. The fixture builds a small group tree and an empty global database, and
 * collects the log. One test follows a full pass over good, odd and unreadable input, then calls
 * the step again, first as it is and then after a reset, to show that it acts once and that a
 * repeated pass rewrites nothing. The other removes the database, so that no group can be built
 * and each failure is logged.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hids/c_ossec.h"
#include "hids/c_ossec_agents.h"
#include "hids/c_ossec_fim.h"
#include "hids/c_ossec_groups.h"
#include "support/sandbox.h"
#include "support/stand_in.h"

using namespace c_ossec;

namespace {

// The groups' documents and agent.conf files are under R, where web/api is nested. Under S the
// same group is just api.
const std::string R = "/var/quv/etc/agents";
const std::string S = "/var/ossec/etc/shared";

// Inode and modification time together catch both ways of rewriting a file: replacing it changes
// the inode, and writing in place changes the time.
struct Times {
  ino_t ino;
  struct timespec mtime;
};
// A missing file fails the test here, with its path, and the zeroed values are returned.
Times TimesOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

// Sets up the tree and the once-only state for each test. The log callback captures the fixture,
// so TearDown swaps it for null callbacks.
class FimParity : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    ResetState();
    // The step remembers that it has run for the life of the process. Without this reset only the
    // first test to call it would see it act.
    ResetFimParityForTest();
    State().Version = "4.7.2";
    State().Uid = static_cast<int>(::getuid());
    State().Gid = static_cast<int>(::getgid());
    InitZIB([this](int level, std::string_view m) { log.push_back(std::to_string(level) + ":" + std::string(m)); },
            nullptr);
    std::filesystem::remove_all(R);
    std::filesystem::remove_all(S);
    // An empty file is enough for the groups to be built; when it is missing, building fails for
    // each of them.
    sandbox::WriteFile(State().GlobalDBPath, "");
    for (const char* g : {"default", "web", "web/api", "bad"}) std::filesystem::create_directories(R + "/" + g);
    for (const char* g : {"default", "web", "api", "bad"}) std::filesystem::create_directories(S + "/" + g);
  }
  void TearDown() override {
    ResetFimParityForTest();
    InitZIB(nullptr, nullptr);
    ResetState();
  }
  // The step's own lines; building a group logs lines of its own.
  std::vector<std::string> Parity() const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.find("fimParityFixOnce") != std::string::npos) out.push_back(l);
    return out;
  }
  std::vector<std::string> log;
};

// A watch entry as the document writes it: every member, empty ones included.
std::string WatchJson(const std::string& path, const std::string& realtime, const std::string& md5) {
  std::string out = "        {\n            \"path\": \"" + path + "\"";
  for (const char* key : {"realtime", "who_data", "check_all", "check_sum", "check_sha1sum", "check_md5sum",
                          "check_sha256sum", "check_size", "check_owner", "check_group", "check_perm", "check_attrs",
                          "check_mtime", "check_inode", "restrict", "tags", "recursion_level", "follow_symbolic_link",
                          "report_changes", "arch", "diff_size_limit"}) {
    std::string_view k = key;
    const std::string& v = k == "realtime" ? realtime : k == "check_md5sum" ? md5 : std::string();
    out += ",\n            \"" + std::string(k) + "\": \"" + v + "\"";
  }
  return out + "\n        }";
}

// web has its own linux document and an agent.conf whose blocks add a path, carry an os that
// cannot name a file, and keep a comment; api has nothing of its own and nothing to fall back
// on; bad has an agent.conf that cannot be read.
TEST_F(FimParity, GroupFilesAndAgentConf) {
  // Lists /etc twice, and /var/www before it, so that the result shows both the removal of
  // duplicates and the sorting by path.
  sandbox::WriteFile(R + "/web/web-linux.json",
                     R"({"os":"linux","global":{"frequency":"3600","auto_ignore":"yes"},)"
                     R"("watch":[{"path":"/var/www","realtime":"yes","check_md5sum":"no"},{"path":"/etc"},)"
                     R"({"path":"/etc"}],"ignore":[{"path":"/var/www/cache"}]})");
  // The first block says "Linux" while the document says "linux"; they are treated as the same
  // system. Its /srv is missing from the document and has to be added there.
  sandbox::WriteFile(R + "/web/agent.conf",
                     "<!-- web servers -->\n"
                     "<agent_config os=\"Linux\">\n"
                     "    <syscheck>\n"
                     "        <directories>/srv</directories>\n"
                     "    </syscheck>\n"
                     "</agent_config>\n"
                     "<agent_config os=\"../x\">\n"
                     "    <syscheck>\n"
                     "        <directories>/opt</directories>\n"
                     "    </syscheck>\n"
                     "</agent_config>\n");
  // The end tag that does not match begins at offset 24, after the 14 characters of <agent_config>
  // and the 10 of <syscheck>. That is the offset in the logged error.
  const std::string bad_conf = "<agent_config><syscheck></agent_config>";
  sandbox::WriteFile(R + "/bad/agent.conf", bad_conf);
  sandbox::WriteFile(R + "/bad/bad-linux.json", R"({"os":"linux","global":{},"watch":[{"path":"/data"}]})");
  // Gives no output; it is there to record calls, so that the test can show there were none.
  sandbox::RecordingStandIn wdbclient(kWdbClientProgram);

  FimParityBootCheck();

  // The document is completed from agent.conf: /srv joins the two paths it had, sorted, with /etc
  // once. Members without a value are written as empty strings for a watch or ignore entry, but
  // left out of "global". The text ends without a newline.
  EXPECT_EQ(sandbox::ReadFile(R + "/web/web-linux.json"),
            "{\n"
            "    \"os\": \"linux\",\n"
            "    \"global\": {\n"
            "        \"frequency\": \"3600\",\n"
            "        \"auto_ignore\": \"yes\"\n"
            "    },\n"
            "    \"watch\": [\n" +
                WatchJson("/etc", "", "") + ",\n" + WatchJson("/srv", "", "") + ",\n" +
                WatchJson("/var/www", "yes", "no") +
                "\n"
                "    ],\n"
                "    \"ignore\": [\n"
                "        {\n"
                "            \"path\": \"/var/www/cache\",\n"
                "            \"type\": \"\"\n"
                "        }\n"
                "    ],\n"
                "    \"notify\": null\n"
                "}");
  // The same content in comma-separated form, one line per entry, with the global settings last.
  // Empty values keep their commas, so that the position of a value still tells which one it is.
  EXPECT_EQ(sandbox::ReadFile(R + "/web/web-linux"),
            "watch,/etc,,,,,,,,,,,\n"
            "watch,/srv,,,,,,,,,,,\n"
            "watch,/var/www,yes,,,,no,,,,,,\n"
            "ignore,/var/www/cache,\n"
            "global,3600,,,yes,,\n");
  // The os of the second block cannot name a file: merged all the same.
  EXPECT_EQ(sandbox::ReadFile(R + "/web/agent.conf"),
            "<!-- web servers -->\n"
            "<agent_config os=\"Linux\">\n"
            "    <syscheck>\n"
            "        <auto_ignore>yes</auto_ignore>\n"
            "        <alert_new_files>yes</alert_new_files>\n"
            "        <frequency>3600</frequency>\n"
            "        <directories>/etc</directories>\n"
            "        <directories>/srv</directories>\n"
            "        <directories realtime=\"yes\" check_all=\"no\" check_md5sum=\"no\">/var/www</directories>\n"
            "        <ignore>/var/www/cache</ignore>\n"
            "    </syscheck>\n"
            "</agent_config>\n"
            "<agent_config os=\"../x\">\n"
            "    <syscheck>\n"
            "        <auto_ignore>no</auto_ignore>\n"
            "        <alert_new_files>yes</alert_new_files>\n"
            "        <directories>/opt</directories>\n"
            "    </syscheck>\n"
            "</agent_config>\n");
  // Lists what begins with "web-" in the group's directory, to show that the second block left no
  // document of its own.
  std::vector<std::string> web_files;
  for (const auto& e : std::filesystem::directory_iterator(R + "/web"))
    if (e.path().filename().string().starts_with("web-")) web_files.push_back(e.path().filename());
  std::sort(web_files.begin(), web_files.end());
  EXPECT_EQ(web_files, (std::vector<std::string>{"web-linux", "web-linux.json"}));
  // Joined to the directory of web, "../x" would lead to these two places, one level up.
  EXPECT_FALSE(std::filesystem::exists(R + "/x.json"));
  EXPECT_FALSE(std::filesystem::exists(R + "/x"));
  EXPECT_FALSE(std::filesystem::exists(R + "/web/api/agent.conf"));  // no FIM document at all
  // An agent.conf that cannot be parsed is left byte for byte, but the group's documents are still
  // brought up to date from what they hold.
  EXPECT_EQ(sandbox::ReadFile(R + "/bad/agent.conf"), bad_conf);
  // The global line is written even when no global setting has a value.
  EXPECT_EQ(sandbox::ReadFile(R + "/bad/bad-linux"), "watch,/data,,,,,,,,,,,\nglobal,,,,,,\n");
  EXPECT_TRUE(wdbclient.Calls().empty());  // the step lists no agents
  // bad comes before web in name order. The odd os is refused twice, once for each form of the
  // document.
  const std::vector<std::string> logged = {
      "0:c_ossec.fimParityFixOnce:error:write agent.conf:bad:left as it is: xml patch: offset 24: end tag does "
      "not match",
      "0:c_ossec.fimParityFixOnce:error:Write:web:../x:os \"../x\" cannot name a file",
      "0:c_ossec.fimParityFixOnce:error:WriteV5:web:../x:os \"../x\" cannot name a file"};
  EXPECT_EQ(Parity(), logged);

  // Once per process: a second call does nothing at all.
  const std::vector<std::string> files = {R + "/web/web-linux.json", R + "/web/web-linux", R + "/web/agent.conf",
                                          R + "/bad/bad-linux.json", R + "/bad/bad-linux"};
  // Recorded before the file is deleted below, while each of them still exists.
  std::vector<Times> before;
  for (const auto& f : files) before.push_back(TimesOf(f));
  log.clear();
  // Deleted on purpose: a step that ran again would bring it back, as the pass after the reset
  // does.
  std::filesystem::remove(R + "/bad/bad-linux");
  FimParityBootCheck();
  EXPECT_FALSE(std::filesystem::exists(R + "/bad/bad-linux"));
  EXPECT_TRUE(log.empty());

  // Let it act again over the files it wrote: nothing is rewritten.
  ResetFimParityForTest();
  FimParityBootCheck();
  // The same errors come back, since their causes, the broken agent.conf and the odd os, are still
  // there.
  EXPECT_EQ(Parity(), logged);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // This one was deleted and written anew, so its inode and times may differ. Its return is
    // checked after the loop.
    if (files[i] == R + "/bad/bad-linux") continue;
    const Times now = TimesOf(files[i]);
    EXPECT_EQ(now.ino, before[i].ino) << files[i];
    EXPECT_EQ(now.mtime.tv_sec, before[i].mtime.tv_sec) << files[i];
    EXPECT_EQ(now.mtime.tv_nsec, before[i].mtime.tv_nsec) << files[i];
  }
  EXPECT_TRUE(std::filesystem::exists(R + "/bad/bad-linux"));
}

// One line is logged for each group, in name order, and a failure does not stop the others. The
// nested group is reported as api, without its parent.
TEST_F(FimParity, GroupsThatCannotBeBuiltAreLogged) {
  std::filesystem::remove(State().GlobalDBPath);
  FimParityBootCheck();
  EXPECT_EQ(Parity(), (std::vector<std::string>{"0:c_ossec.fimParityFixOnce:error:GroupGet:api",
                                                "0:c_ossec.fimParityFixOnce:error:GroupGet:bad",
                                                "0:c_ossec.fimParityFixOnce:error:GroupGet:default",
                                                "0:c_ossec.fimParityFixOnce:error:GroupGet:web"}));
}

}  // namespace
