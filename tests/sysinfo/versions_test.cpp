// The version registry: the version file's form, the comparison, the views, and builds against
// the update-server stand-in (list present, absent, unreachable, malformed, through a proxy).
#include "sysinfo/versions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/connect_proxy.h"
#include "support/sandbox.h"
#include "support/update_server.h"

namespace sysinfo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Both the path the tests give an answer for and the path a build is expected to ask for.
constexpr const char* kListPath = "/channels/rules/VERSION6";

// What the hub gives a build on a host with the full product and nginx installed.
const std::map<std::string, std::string> kInitial = {
    {"APPINV", ""},  {"CLAMAV", ""},         {"GEOMAP", ""},      {"MODSEC", ""},
    {"GRSEC", ""},   {"VULNERABILITY_FEED", ""}, {"WAF_DELAYED", ""},
    {"QUV", "6.1.0-1234"}, {"QUVWEB", ""}, {"ZIB", ""}, {"QUV_VULNSCANNER", ""},
    {"NGINX", "1.22.1"},   {"OSSEC", "3.7.0"}};

// The mask drops the file type and keeps the permission and set-id bits, so results compare
// directly with values such as 0644. If stat fails, the check reports it and the zeroed struct
// makes the result 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// --- The version file's form ---

TEST(VersionLine, ReaderRules) {
  // An empty optional means the line is not taken at all. That differs from an empty version:
  // "GRSEC_VERSION=" is a valid entry with the text "", and filling from the published list later
  // depends on that difference. A line needs exactly one equals sign, so "1=2" as a version loses
  // the whole line.
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const std::vector<Case> cases = {
      {"OSSEC_VERSION=3.7.0", std::pair{"OSSEC", "3.7.0"}},
      {" \tMODSEC_VERSION=1.5 \r", std::pair{"MODSEC", "1.5"}},
      {"QUV_TESTING_VERSION=6.2.0-1", std::pair{"QUV_TESTING", "6.2.0-1"}},
      {"GRSEC_VERSION=", std::pair{"GRSEC", ""}},
      // Every "_VERSION" goes, wherever it stands; blanks inside the line stay.
      {"A_VERSION_B_VERSION=x", std::pair{"A_B", "x"}},
      {"KEY = v", std::pair{"KEY ", " v"}},
      {"OTHER=value", std::pair{"OTHER", "value"}},
      {"=", std::pair{"", ""}},
      {"CLAMAV_VERSION=1=2", std::nullopt},
      {"no equals sign", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseVersionLine(c.line), c.want) << c.line;
  }
}

TEST(VersionText, KeepsOrderAndStopsAtAnOverLongLine) {
  // The run of 65536 characters ends the reading, so C behind it is lost while the entries before
  // it stay. The result is a list, not a map: A appears twice, and it is the code storing the
  // pairs that makes the later one win.
  std::string text = "A_VERSION=1\r\nbroken\nB_VERSION=2\nA_VERSION=3\n" +
                     std::string(64 * 1024, 'x') + "\nC_VERSION=4\n";
  EXPECT_THAT(ParseVersionText(text),
              ElementsAre(Pair("A", "1"), Pair("B", "2"), Pair("A", "3")));
  // Just under the limit the long line is read (and skipped for want of "="), and reading goes on.
  std::string under = std::string(64 * 1024 - 1, 'x') + "\nC_VERSION=4";
  // A run of 65535 characters is still within the limit. The last line is read although no newline
  // ends it.
  EXPECT_THAT(ParseVersionText(under), ElementsAre(Pair("C", "4")));
}

TEST(VersionFile, WritesTheTwentyFiveKeysInOrder) {
  VersionMap local;
  // The current flag is given here because the entries need one; it does not appear in the written
  // text.
  for (const auto& [key, version] : kInitial) local[key] = {version, false};
  local["CLAMAV"] = {"2024.1", true};
  local["OSSEC"] = {"0", false};
  // Eleven keys come with a testing twin, and WAF_DELAYED, GRSEC and KERNEL stand alone: 22 + 3 =
  // 25. A key missing from the map is written as "0", while a key present with an empty version
  // keeps it empty, as QUVWEB and its testing twin show. NGINX is in the map but is not one of the
  // written keys. The text ends without a newline.
  EXPECT_EQ(FormatVersionFile(local),
            "QUV_VERSION=6.1.0-1234\n"
            "QUV_TESTING_VERSION=0\n"
            "QUVWEB_VERSION=\n"
            "QUVWEB_TESTING_VERSION=0\n"
            "ZIB_VERSION=\n"
            "ZIB_TESTING_VERSION=0\n"
            "APPINV_VERSION=\n"
            "APPINV_TESTING_VERSION=0\n"
            "CLAMAV_VERSION=2024.1\n"
            "CLAMAV_TESTING_VERSION=0\n"
            "GEOMAP_VERSION=\n"
            "GEOMAP_TESTING_VERSION=0\n"
            "MODSEC_VERSION=\n"
            "MODSEC_TESTING_VERSION=0\n"
            "NGINX_MODSEC_VERSION=0\n"
            "NGINX_MODSEC_TESTING_VERSION=0\n"
            "OSSEC_VERSION=0\n"
            "OSSEC_TESTING_VERSION=0\n"
            "VULNERABILITY_FEED_VERSION=\n"
            "VULNERABILITY_FEED_TESTING_VERSION=0\n"
            "QUV_VULNSCANNER_VERSION=\n"
            "QUV_VULNSCANNER_TESTING_VERSION=0\n"
            "WAF_DELAYED_VERSION=\n"
            "GRSEC_VERSION=\n"
            "KERNEL_VERSION=0");
  EXPECT_EQ(FormatVersionFile({}).find("NGINX_VERSION"), std::string::npos);
}

// --- Comparison ---

TEST(VersionCompare, CurrentWhenEqualOrLocalIsNewer) {
  // The published version comes first and the local one second; swapping them turns the answer
  // round. Equal texts are current. Otherwise the first three dotted numbers and the release after
  // "-" are compared, and the local side has to be strictly greater. For 3.7.0-1 against 3.7.0 the
  // dotted parts tie and release 1 beats 0, so the local version is not current.
  struct Case {
    const char* published;
    const char* local;
    bool current;
  };
  const Case cases[] = {
      {"3.7.0", "3.7.0", true},
      {"3.7.0-1", "3.7.0", false},  // a missing release is 0, older than 1
      {"3.7.0", "3.7.0-1", true},
      {"3.8", "3.7.9", false},
      {"3.7.9", "3.8", true},
      {"1.10", "1.9", false},  // numbers, not texts
      {"1.9", "1.10", true},
      {"6.1", "6.1.0", false},  // equal numbers, different texts
      {"1.2.3", "1.2.3.9", false},  // a fourth part is ignored
      {"1-2-3", "1-2-9", false},    // so is a third "-" part
      {"2024.1", "2024.1-2", true},
      {"x", "y", false},
      {"x", "1", true},  // a part that is no number counts 0
      {"", "", true},
      {"0", "", false},
      {"3.7.0", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Versions::Compare(c.published, c.local), c.current)
        << c.published << " against " << c.local;
  }
}

// --- The views and the in-memory operations ---

TEST(VersionsViews, RemoteTestingAndLocal) {
  // The path leads nowhere on purpose: this test and the ones after it work on the maps in memory,
  // and neither building the object nor Set needs the file.
  Versions v("/nonexistent/VERSION");
  v.Set("remote", "OSSEC", "3.7", true);
  v.Set("remote", "OSSEC_TESTING", "3.8", true);
  v.Set("remote", "CLAMAV", "2024.1", true);
  // Stored with a false flag to show that the view passes on the stored flag and does not mark
  // remote entries current by itself. EXTRA below stands for a key outside the fixed 25.
  v.Set("remote", "WAF_DELAYED", "5", false);
  v.Set("remote", "EXTRA", "1", true);
  v.Set("local", "QUV", "6.1.0-1234", true);
  v.Set("local", "NGINX", "1.22.1", true);

  // The view has all 25 keys whatever the map holds: missing ones are filled in as "0" and not
  // current, and unknown ones are left out.
  VersionMap remote = v.GetZIBFiltered("remote");
  ASSERT_EQ(remote.size(), 25u);
  EXPECT_EQ(remote["OSSEC"], (Version{"3.7", true}));
  EXPECT_EQ(remote["OSSEC_TESTING"], (Version{"3.8", true}));
  EXPECT_EQ(remote["WAF_DELAYED"], (Version{"5", false}));
  EXPECT_EQ(remote["KERNEL"], (Version{"0", false}));
  EXPECT_FALSE(remote.contains("EXTRA"));

  // This view has 14 keys, the 11 that have a testing twin plus the 3 that do not. The version of
  // OSSEC_TESTING appears under the plain name OSSEC, so callers look up the same keys as in the
  // other views.
  VersionMap testing = v.GetZIBFiltered("testing");
  std::vector<std::string> keys;
  for (const auto& [key, entry] : testing) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("APPINV", "CLAMAV", "GEOMAP", "GRSEC", "KERNEL", "MODSEC",
                                "NGINX_MODSEC", "OSSEC", "QUV", "QUVWEB", "QUV_VULNSCANNER",
                                "VULNERABILITY_FEED", "WAF_DELAYED", "ZIB"));
  EXPECT_EQ(testing["OSSEC"], (Version{"3.8", true}));
  // No testing entry: the plain one is replaced by "0".
  EXPECT_EQ(testing["CLAMAV"], (Version{"0", false}));
  // WAF_DELAYED has no testing twin, so its plain entry is kept and not reset to "0".
  EXPECT_EQ(testing["WAF_DELAYED"], (Version{"5", false}));

  // A name other than "remote" and "testing" gives the local view, so a mistyped name raises no
  // error.
  for (std::string_view which : {"local", "anything"}) {
    VersionMap local = v.GetZIBFiltered(which);
    ASSERT_EQ(local.size(), 25u) << which;
    EXPECT_EQ(local["QUV"], (Version{"6.1.0-1234", true}));
    EXPECT_EQ(local["OSSEC"], (Version{"0", false}));
    EXPECT_FALSE(local.contains("NGINX"));
  }
}

TEST(VersionsViews, SetGetLocalAndUnknownMap) {
  Versions v("/nonexistent/VERSION");
  v.Set("localfile", "MODSEC", "1.4", true);
  v.Set("local", "MODSEC", "1.5", false);
  // Map names are matched exactly. "Local" and "files" fit no map and the calls do nothing, which
  // the checks below confirm.
  v.Set("Local", "MODSEC", "9", true);
  v.Set("files", "MODSEC", "9", true);
  EXPECT_EQ(v.GetLocal("MODSEC"), (Version{"1.5", false}));
  EXPECT_EQ(v.LocalFile.at("MODSEC"), (Version{"1.4", true}));
  EXPECT_TRUE(v.Remote.empty());
  // GetLocal tells a missing key apart from a version of "0", unlike the filtered views, which
  // fill the gap.
  EXPECT_EQ(v.GetLocal("KERNEL"), std::nullopt);
  v.Set("local", "MODSEC", "1.6", true);  // a second Set replaces
  EXPECT_EQ(v.GetLocal("MODSEC"), (Version{"1.6", true}));
}

// Each flag comes from comparing the remote version with the stored one. MODSEC 1.5 against the
// local 1.4 gives false, OSSEC is equal and turns true, and 1.6 in the file map is newer than 1.5,
// so it is current as well. A key without a remote entry has nothing to compare with and keeps its
// flag.
TEST(VersionsViews, SetCurrentOnlyTouchesKeysWithARemoteEntry) {
  Versions v("/nonexistent/VERSION");
  v.Set("remote", "MODSEC", "1.5", true);
  v.Set("remote", "OSSEC", "3.7.0", true);
  v.Set("local", "MODSEC", "1.4", true);
  v.Set("local", "OSSEC", "3.7.0", false);
  v.Set("local", "CLAMAV", "1", true);  // no remote entry: flag kept
  v.Set("localfile", "MODSEC", "1.6", false);
  v.SetCurrent();
  EXPECT_FALSE(v.Local["MODSEC"].IsCurrent);
  EXPECT_TRUE(v.Local["OSSEC"].IsCurrent);
  EXPECT_TRUE(v.Local["CLAMAV"].IsCurrent);
  EXPECT_TRUE(v.LocalFile["MODSEC"].IsCurrent);
  // Uses contains because operator[] would insert the key it asks about. SetCurrent sets flags on
  // existing entries and adds no key from the remote map.
  EXPECT_FALSE(v.LocalFile.contains("OSSEC"));
}

// Three conditions must hold before a version is copied: the local key exists, its version is
// empty and the remote map has the key. MODSEC fails the second and GRSEC the third, and CLAMAV,
// which is in neither map, is not created.
TEST(VersionsViews, ForceRemoteFillsOnlyEmptyLocalVersions) {
  Versions v("/nonexistent/VERSION");
  v.Set("remote", "QUV", "6.1.0-1234", true);
  v.Set("remote", "MODSEC", "1.5", true);
  v.Set("local", "QUV", "", true);
  v.Set("local", "MODSEC", "1.4", false);
  v.Set("local", "GRSEC", "", false);  // no remote entry
  v.ForceRemote();
  EXPECT_EQ(v.Local["QUV"], (Version{"6.1.0-1234", true}));  // keeps its own flag
  EXPECT_EQ(v.Local["MODSEC"], (Version{"1.4", false}));
  EXPECT_EQ(v.Local["GRSEC"], (Version{"", false}));
  EXPECT_FALSE(v.Local.contains("CLAMAV"));
}

// --- Against the host: the version file and the update server ---

class VersionsTest : public sandbox::Test {
 protected:
  // The base class sets up the sandbox before the server starts. Start returns an error text that
  // is empty on success, and a fatal failure here keeps the test body from running.
  void SetUp() override {
    sandbox::Test::SetUp();
    ASSERT_EQ(server_.Start(), "");
  }

  // The only request the build made must be the empty form POST for the published list.
  void ExpectOneListRequest() {
    // The count is asserted before the first element is read. A failure here leaves only this
    // helper, not the test that called it.
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, kListPath);
    EXPECT_EQ(requests[0].Header("User-Agent"), "Morvane Updater Modified (6.0)");
    EXPECT_THAT(requests[0].Header("Content-Type"),
                HasSubstr("application/x-www-form-urlencoded"));
    EXPECT_EQ(requests[0].body, "");
  }

  // No settings file is read into it, so builds with it go to the server without a proxy.
  config::Config no_settings_;
  sandbox::UpdateServer server_;
};

// Seven entries. GEOMAP and the web product are left out on purpose, so that some local keys have
// nothing to be compared with.
constexpr const char* kPublished =
    "QUV_VERSION=6.1.0-1234\n"
    "QUV_TESTING_VERSION=6.2.0-1\n"
    "CLAMAV_VERSION=2024.1\n"
    "MODSEC_VERSION=1.5\n"
    "OSSEC_VERSION=3.7.0\n"
    "OSSEC_TESTING_VERSION=3.8.0\n"
    "GRSEC_VERSION=grs1";

// The answer and the file have to be in place before NewVersions, which fetches the list and reads
// the file while it builds.
TEST_F(VersionsTest, BuildWithThePublishedList) {
  server_.Program(kListPath, {.body = kPublished});
  // The QUV version differs from the one in kInitial, which shows later which source wins for
  // Local. The line JUNK has no equals sign and is skipped, but it does not make the file count as
  // damaged.
  const std::string file_text =
      "QUV_VERSION=6.0.0-1\r\nCLAMAV_VERSION=2024.1\nMODSEC_VERSION=1.4\nJUNK\n";
  sandbox::WriteFile(paths::kVersionFile, file_text);

  auto v = NewVersions(no_settings_, kInitial);
  ExpectOneListRequest();

  // Everything published is kept, testing entries included, and each remote entry is marked
  // current.
  EXPECT_EQ(v->Remote.size(), 7u);
  EXPECT_EQ(v->Remote["OSSEC_TESTING"], (Version{"3.8.0", true}));
  EXPECT_EQ(v->Remote["GRSEC"], (Version{"grs1", true}));

  // The file's map keeps the file's own QUV, 6.0.0-1, which is older than the published 6.1.0-1234
  // and so not current. CLAMAV equals the published version, and MODSEC is behind 1.5.
  EXPECT_EQ(v->LocalFile,
            (VersionMap{{"QUV", {"6.0.0-1", false}},
                        {"CLAMAV", {"2024.1", true}},
                        {"MODSEC", {"1.4", false}}}));

  // The initial map's entries, the file-based keys from the file (else "0"), then the flags.
  EXPECT_EQ(v->Local.size(), 13u);
  // QUV comes from the initial map, not from the file. The count of 13 is that of kInitial, so the
  // build adds no keys beyond it here.
  EXPECT_EQ(v->Local["QUV"], (Version{"6.1.0-1234", true}));
  EXPECT_EQ(v->Local["CLAMAV"], (Version{"2024.1", true}));
  EXPECT_EQ(v->Local["MODSEC"], (Version{"1.4", false}));
  EXPECT_EQ(v->Local["OSSEC"], (Version{"0", false}));  // the file has none: "0" beats 3.7.0
  EXPECT_EQ(v->Local["GEOMAP"], (Version{"0", false}));
  // The published grs1 is not copied into the empty local version: the build fills gaps only when
  // the version file is damaged, as a later test shows.
  EXPECT_EQ(v->Local["GRSEC"], (Version{"", false}));
  EXPECT_EQ(v->Local["NGINX"], (Version{"1.22.1", false}));
  EXPECT_EQ(v->Local["QUVWEB"], (Version{"", false}));

  EXPECT_EQ(v->GetZIBFiltered("testing")["QUV"], (Version{"6.2.0-1", true}));
  EXPECT_EQ(v->GetZIBFiltered("testing")["CLAMAV"], (Version{"0", false}));

  // An undamaged file is left as it was.
  EXPECT_EQ(sandbox::ReadFile(paths::kVersionFile), file_text);
}

// A failed fetch must leave the build usable: the remote map stays empty, and the local side is
// still read from the file.
TEST_F(VersionsTest, NoUsableListLeavesRemoteEmpty) {
  struct Case {
    const char* name;
    sandbox::Answer answer;
    bool programmed = true;
  };
  const std::vector<Case> cases = {
      {"absent (404)", {}, false},
      {"server error with a list", {.status = 500, .body = kPublished}},
      {"redirect to a missing path", {.redirect = "/gone"}},
      {"body cut short",
       {.body = "MODSEC_VERSION=1.5\n", .headers = {{"Content-Length", "4096"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The status 500 case carries a complete list and the short one a line that would parse.
    // Neither may be used, so the list counts only when the whole transfer succeeded. In the short
    // case 4096 bytes are announced and 19 are sent.
    if (c.programmed) server_.Program(kListPath, c.answer);
    sandbox::WriteFile(paths::kVersionFile, "MODSEC_VERSION=1.5\n");
    auto v = NewVersions(no_settings_, kInitial);
    EXPECT_TRUE(v->Remote.empty());
    for (const auto& [key, entry] : v->GetZIBFiltered("remote")) {
      EXPECT_EQ(entry, (Version{"0", false})) << key;
    }
    for (const auto& [key, entry] : v->GetZIBFiltered("local")) {
      // Current flags are set only for keys with a remote entry, so without a list nothing is
      // marked current, not even a version that is in fact the newest.
      EXPECT_FALSE(entry.IsCurrent) << key;
    }
    EXPECT_EQ(v->GetLocal("MODSEC"), (Version{"1.5", false}));
  }
}

// A good answer is programmed before the server stops, so the empty remote map can only come from
// the lost connection.
TEST_F(VersionsTest, UnreachableServer) {
  server_.Program(kListPath, {.body = kPublished});
  server_.Stop();
  auto v = NewVersions(no_settings_, kInitial);
  EXPECT_TRUE(v->Remote.empty());
  // Local file missing too: the file-based keys read "0", the product its package's version.
  EXPECT_TRUE(v->LocalFile.empty());
  for (std::string_view key : kFileVersionKeys) {
    EXPECT_EQ(v->GetLocal(key), (Version{"0", false})) << key;
  }
  // The product's version comes from the initial map and so does not suffer from the missing file.
  EXPECT_EQ(v->GetLocal("QUV"), (Version{"6.1.0-1234", false}));
  EXPECT_EQ(access(paths::kVersionFile, F_OK), -1);  // nothing was written
}

TEST_F(VersionsTest, MalformedListKeepsTheLinesThatParse) {
  // Traced line by line: the first has no equals sign, CLAMAV has two, the second OSSEC line
  // replaces 3.7 with 3.8, and EXTRA is taken although it is no known key. The run of 70000
  // characters is over the line limit and ends the reading, so GEOMAP is not seen.
  server_.Program(kListPath,
                  {.body = "<html>not a list</html>\n"
                           "  MODSEC_VERSION=1.5  \n"
                           "CLAMAV_VERSION=1=2\n"
                           "\n"
                           "OSSEC_VERSION=3.7\r\n"
                           "OSSEC_VERSION=3.8\n"
                           "EXTRA=x\n" +
                           std::string(70000, 'A') + "\nGEOMAP_VERSION=9\n"});
  Versions v;
  v.Set("remote", "KEPT", "1", false);  // the list is added to what Remote holds
  v.UpdateRemote(no_settings_);
  EXPECT_EQ(v.Remote, (VersionMap{{"KEPT", {"1", false}},
                                  {"MODSEC", {"1.5", true}},
                                  {"OSSEC", {"3.8", true}},
                                  {"EXTRA", {"x", true}}}));
}

TEST_F(VersionsTest, ThroughTheConfiguredProxy) {
  sandbox::ConnectProxy proxy;
  // The password itself contains a colon, so the name must end at the first colon of the
  // credentials. The settings below give name and password separately, and the client has to join
  // them to this same text.
  ASSERT_EQ(proxy.Start("updater:s3cr:t"), "");
  // The schema declares the four names as settings of type string, the port included. Schema and
  // settings file are both written before Read is called.
  sandbox::WriteFile(core::paths::kSettingsSchema, R"({"section": [
    {"section_name": "Proxy", "config_setting": [
      {"name": "HTTP_PROXY", "setting_type": "string"},
      {"name": "HTTP_PROXY_USERNAME", "setting_type": "string"},
      {"name": "HTTP_PROXY_PASSWORD", "setting_type": "string"},
      {"name": "HTTP_PROXY_PORT", "setting_type": "string"}]}]})");
  sandbox::WriteFile(core::paths::kSettingsFile,
                     fmt::format("HTTP_PROXY=\"http://127.0.0.1\"\n"
                                 "HTTP_PROXY_USERNAME=\"updater\"\n"
                                 "HTTP_PROXY_PASSWORD=\"s3cr:t\"\n"
                                 "HTTP_PROXY_PORT=\"{}\"\n",
                                 proxy.Port()));
  config::Config settings;
  ASSERT_TRUE(settings.Read(core::paths::kSettingsFile));
  server_.Program(kListPath, {.body = kPublished});

  auto v = NewVersions(settings, kInitial);
  // One CONNECT to port 443 shows that the request went through a tunnel and not past the proxy.
  // The check of the server's requests then shows that the same empty POST arrived at the far end.
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].line,
            fmt::format("CONNECT {}:443 HTTP/1.1", core::paths::kUpdateServerHost));
  ExpectOneListRequest();
  EXPECT_EQ(v->Remote["MODSEC"], (Version{"1.5", true}));
}

TEST_F(VersionsTest, DamagedFileIsRepairedFromThePublishedList) {
  server_.Program(kListPath, {.body = kPublished});
  // The last line has no newline and must still be read. The mode is set to 0600 so that the check
  // at the end can tell a kept mode from the 0644 of a new file.
  sandbox::WriteFile(paths::kVersionFile,
                     "QUV_VERSION=\nGEOMAP_VERSION=bool\nMODSEC_VERSION=1.4", 0600);
  // Local takes QUV from the initial map, so the gap has to be made there; an empty QUV in the
  // file alone would not leave the local version empty.
  std::map<std::string, std::string> initial = kInitial;
  initial["QUV"] = "";

  auto v = NewVersions(no_settings_, initial);
  // Empty local versions take the published ones; others stay, even "bool" itself.
  EXPECT_EQ(v->GetLocal("QUV"), (Version{"6.1.0-1234", false}));
  EXPECT_EQ(v->GetLocal("GRSEC"), (Version{"grs1", false}));
  EXPECT_EQ(v->GetLocal("GEOMAP"), (Version{"bool", false}));
  std::string written = sandbox::ReadFile(paths::kVersionFile);
  EXPECT_THAT(written, HasSubstr("QUV_VERSION=6.1.0-1234\nQUV_TESTING_VERSION=0\n"));
  EXPECT_THAT(written, HasSubstr("\nGEOMAP_VERSION=bool\n"));
  EXPECT_THAT(written, HasSubstr("\nMODSEC_VERSION=1.4\n"));
  EXPECT_THAT(written, HasSubstr("\nGRSEC_VERSION=grs1\nKERNEL_VERSION=0"));
  // The rewritten file is exactly the local map in its fixed form, so the old text does not
  // survive and missing keys now read "0".
  EXPECT_EQ(written, FormatVersionFile(v->Local));
  EXPECT_EQ(ModeOf(paths::kVersionFile), 0600u);
}

// --- Writing the file ---

class VersionsWriteTest : public sandbox::Test {};

TEST_F(VersionsWriteTest, NewFileGets0644AndReadsBack) {
  sandbox::LayTree("", {{"/var/quv/etc/", ""}});
  // Under this mask a plainly created file would end up as 0600, so reading 0644 below proves that
  // the mode is set regardless of the mask. The mask belongs to the whole process, so it is put
  // back before the first ASSERT, which could leave the test early.
  mode_t old_mask = umask(077);
  Versions v;
  v.Set("local", "QUV", "6.1.0-1234", true);
  v.Set("local", "NGINX", "1.22.1", true);
  auto written = v.WriteLocal();
  umask(old_mask);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(ModeOf(paths::kVersionFile), 0644u);

  // A second object reads the file, so nothing can come from the first one's memory. QUV was
  // stored as current and reads back as not current, because the file has no place for the flag.
  Versions again;
  again.UpdateLocalFile();
  EXPECT_EQ(again.LocalFile.size(), 25u);
  EXPECT_EQ(again.LocalFile["QUV"], (Version{"6.1.0-1234", false}));
  EXPECT_EQ(again.LocalFile["KERNEL"], (Version{"0", false}));
  EXPECT_FALSE(again.LocalFile.contains("NGINX"));
}

TEST_F(VersionsWriteTest, ExistingFileKeepsItsModeAndIsReplacedWhole) {
  // The old content is longer than the new text, so writing over it without cutting it off would
  // leave a tail of # signs and fail the comparison. An empty registry still writes the 25 keys,
  // each with "0".
  sandbox::WriteFile(paths::kVersionFile, std::string(4096, '#'), 0640);
  Versions v;
  auto written = v.WriteLocal();
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(ModeOf(paths::kVersionFile), 0640u);
  EXPECT_EQ(sandbox::ReadFile(paths::kVersionFile), FormatVersionFile({}));
}

TEST_F(VersionsWriteTest, WriteErrorIsReturnedAndMapsStay) {
  // The parent directory is missing and the writer does not create it. The error names the path,
  // and the local map is left as it was, so a caller can go on using it.
  Versions v(sandbox::ScratchDir() + "/missing-dir/VERSION");
  v.Set("local", "QUV", "6.1.0-1234", true);
  VersionMap before = v.Local;
  auto written = v.WriteLocal();
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().text(), HasSubstr("missing-dir/VERSION"));
  EXPECT_EQ(v.Local, before);
}

// A missing file is not an error, and what was in the map stays. A later read merges into it:
// MODSEC is not in the file and is still kept, so a key taken out of the file does not vanish from
// an object that already read it. For a repeated key the later line wins, and entries read from
// the file start as not current.
TEST_F(VersionsWriteTest, ReadingAMissingFileChangesNothingAndLaterReadsAdd) {
  Versions v;
  v.Set("localfile", "MODSEC", "1.4", true);
  v.UpdateLocalFile();  // no file yet
  EXPECT_EQ(v.LocalFile, (VersionMap{{"MODSEC", {"1.4", true}}}));

  sandbox::WriteFile(paths::kVersionFile, "CLAMAV_VERSION=2024.1\nCLAMAV_VERSION=2024.2\n");
  v.UpdateLocalFile();
  EXPECT_EQ(v.LocalFile, (VersionMap{{"MODSEC", {"1.4", true}}, {"CLAMAV", {"2024.2", false}}}));
}

}  // namespace
}  // namespace sysinfo
