/*
 * Checks how rule archives are located, downloaded, verified and put in place of the live rules
 * tree, along with the log format of the records, the client settings and the switching of apt's
 * testing lists. Most tests share a fixture that starts a local update server, lays an old ossec
 * tree and calls updateRules through Fetch. A test places an archive or programs an answer,
 * fetches, and then compares the result, the log and the directory listings. The tables call SetUp
 * again for their rows, so anything a row changes on the host or the server must come after that
 * call.
 */
#include "updater/update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "updater/recording_logger.h"
#include "support/update_server.h"
#include "sysinfo/sysinfo.h"

namespace zib {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Address the updater builds for the component made by Hids without a channel: the path that
// getRulePath gives for ossec, then key, version and suffix, ossec-3.7.0.tar.bz2.
constexpr const char* kHidsUrl = "https://updates.morvane.com/channels/rules/hids/ossec-3.7.0.tar.bz2";

using Recorder = testing::RecordingLogger;

// A store whose schema knows `values`' names (and `extra`), with those values.
config::Config Settings(const std::map<std::string, std::string>& values,
                        const std::vector<std::string>& extra = {}) {
  // The store needs two files: a schema that declares the names, and a settings file with the
  // values. Both are built as text here.
  std::string doc = R"({"section": [{"section_name": "Main", "config_setting": [)";
  bool first = true;
  // Adds one declaration and puts a comma before all but the first. Doubled braces are fmt's way
  // to write a single one, so USERNAME becomes {"name": "USERNAME", "setting_type": "string"}.
  auto add = [&](const std::string& name) {
    doc += fmt::format(R"({}{{"name": "{}", "setting_type": "string"}})", first ? "" : ",", name);
    first = false;
  };
  for (const auto& [k, v] : values) add(k);
  // Names in extra are declared but get no value, so a test can have a setting that is known and
  // unset.
  for (const auto& k : extra) add(k);
  doc += "]}]}";
  std::string file;
  // Values are placed between double quotes without escaping, so callers must not pass a quote or
  // a line break.
  for (const auto& [k, v] : values) file += fmt::format("{}=\"{}\"\n", k, v);
  sandbox::WriteFile(sandbox::ScratchDir() + "/config.json", doc);
  sandbox::WriteFile(sandbox::ScratchDir() + "/config", file);
  config::Config c;
  // EXPECT, because an ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(c.Read(sandbox::ScratchDir() + "/config", sandbox::ScratchDir() + "/config.json"));
  return c;
}

// Paths, kinds, modes, owners and link targets below a directory, then each file's digest: equal
// listings mean byte-identical trees.
std::string Listing(const std::string& dir) {
  std::string out;
  // The directory is passed as $0, so its name needs no quoting inside the script. Sorting removes
  // the dependence on directory order. An empty root-owned directory of mode 755 gives ". d 755 0
  // " and a line end; the last blank stands before the missing link target, and md5sum is not run
  // without files.
  sandbox::Run({"sh", "-c",
                "cd \"$0\" && find . -printf '%p %y %m %U %l\\n' | sort && "
                "find . -type f -exec md5sum {} + | sort",
                dir},
               &out);
  return out;
}

// beta and testing choose the same testing directory where one exists. Another channel name is
// taken as a path of its own and gets a slash at both ends, so own/path becomes /own/path/. Names
// with .., //, a blank, ? or @ give an empty path. For modsec on the plesk or free-waf feed the
// channel is ignored, even a malformed one.
TEST(GetRulePath, EveryRow) {
  struct Case {
    const char* key;
    const char* feed;
    const char* channel;
    const char* want;
  } cases[] = {
      {"ossec", "", "", "/channels/rules/hids/"},
      {"ossec", "plesk", "beta", "/channels/rules/hids-testing/"},
      {"ossec", "", "testing", "/channels/rules/hids-testing/"},
      {"ossec", "", "xog-6.0-testing", "/xog-6.0-testing/"},
      {"ossec", "", "/own/path/", "/own/path/"},
      {"ossec", "", "own/path", "/own/path/"},
      {"ossec", "", ".evil.example/", "/.evil.example/"},
      {"ossec", "", "a/../b", ""},
      {"ossec", "", "a//b", ""},
      {"ossec", "", "a b", ""},
      {"ossec", "", "x?y", ""},
      {"ossec", "", "@evil", ""},
      {"clamav", "", "", "/channels/rules/subscription/"},
      {"geomap", "", "beta", "/channels/rules/subscription-testing/"},
      {"geomap", "", "mine", "/mine/"},
      {"modsec", "subscription", "", "/channels/rules/subscription/"},
      {"modsec", "subscription", "testing", "/channels/rules/subscription-testing/"},
      {"modsec", "subscription", "mine", "/mine/"},
      {"modsec", "plesk", "", "/channels/rules/plesk/"},
      {"modsec", "plesk", "beta", "/channels/rules/plesk/"},
      {"modsec", "plesk", "a/../b", "/channels/rules/plesk/"},
      {"modsec", "", "", "/channels/rules/free-waf/"},
      {"modsec", "free-waf", "beta", "/channels/rules/free-waf/"},
      {"nginx-waf", "subscription", "beta", "/channels/rules/nginx-testing/"},
      {"nginx-waf", "subscription", "mine", "/channels/rules/nginx-latest/"},
      {"nginx-waf", "subscription", "", "/channels/rules/nginx-latest/"},
      {"nginx-waf", "free-waf", "", ""},
      {"nginx-waf", "", "beta", ""},
      {"vulnerability-feed", "", "", "/channels/rules/vulnerability/"},
      {"vulnerability-feed", "x", "beta", "/channels/rules/vulnerability/"},
      {"vulnerability-feed", "x", "mine", "/channels/rules/vulnerability/"},
      {"zib", "subscription", "", ""},
  };
  for (const auto& c : cases) {
    // The rows list the feed before the channel, while getRulePath takes the channel before the
    // feed.
    EXPECT_EQ(getRulePath(c.key, c.channel, c.feed), c.want) << c.key << " " << c.feed << " " << c.channel;
  }
}

TEST(Records, LogForm) {
  Component c;
  c.Key = "ossec";
  c.VKey = "OSSEC";
  c.Title = "Kestavon HIDS Rules";
  c.DownloadType = "rule";
  c.VersionLocal = "0";
  c.VersionRemote = "3.7.0";
  // The second name holds a quote, to show that strings are escaped in the log form.
  c.Packages = {"a", "b\"c"};
  c.RequiredConfig = "OSSEC_ENABLED";
  (*c.VersionsPre)["ossec"] = "0";
  EXPECT_EQ(FormatComponent(c),
            "{Key:\"ossec\" VKey:\"OSSEC\" Title:\"Kestavon HIDS Rules\" DownloadType:\"rule\" "
            "IsCurrent:false VersionLocal:\"0\" VersionRemote:\"3.7.0\" Packages:[\"a\" \"b\\\"c\"] "
            "RequiredRPM:\"\" RequiredConfig:\"OSSEC_ENABLED\" WasUpdated:false "
            "VersionsPre:map[\"ossec\":\"0\"] VersionsPost:map[]}");
  // A fresh result has no error, which is printed as <nil> without quotes; a set error is printed
  // as a quoted string.
  updateResult r;
  EXPECT_EQ(FormatResult(r), "{Updated:false NewVersion:\"\" Restarts:[] Error:<nil>}");
  r.Updated = true;
  r.NewVersion = "1";
  r.Error = core::Error("x");
  EXPECT_EQ(FormatResult(r), "{Updated:true NewVersion:\"1\" Restarts:[] Error:\"x\"}");
}

// Fixture for the download tests: a served tree, an update server on top of it, and the live rules
// that a download replaces. Archive and Hostile place an archive under the served tree, and Fetch
// runs the update.
class Download : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    sysinfo::ResetForTests();
    context = protocol::NewInteractionInternal(false, logger, nullptr);
    tree = sandbox::ScratchDir() + "/served";
    fixtures = sandbox::ScratchDir() + "/fixtures";
    std::filesystem::create_directories(tree + "/channels/rules/hids");
    // The mode is set explicitly because the one given at creation depends on the umask, and the
    // tests compare listings that include modes.
    for (const char* dir : {"/var/quv/updates", "/var/quv/data/rules"}) {
      std::filesystem::create_directories(dir);
      ::chmod(dir, 0755);
    }
    // The live tree that a failed download must leave as it is.
    sandbox::LayTree("/var/quv/data/rules/ossec", {{"etc/decoder.xml", "<old/>\n"}, {"rules/r.xml", "old\n"}});
    // A new server each time: programs outlive a restart.
    server.reset();
    server.emplace();
    // Start returns an error text, which is empty on success.
    ASSERT_EQ(server->Start(tree), "");
  }

  // A bzip2 tar of `files` under the top directory `top`, placed at the served HIDS path.
  std::string Archive(const std::map<std::string, std::string>& files, const std::string& top = "ossec",
                      const std::string& name = "ossec-3.7.0.tar.bz2") {
    std::string src = fixtures + "/" + name;
    // Leftovers of an earlier call under the same name would otherwise be packed into the new
    // archive.
    std::filesystem::remove_all(src);
    sandbox::LayTree(src + "/" + top, files);
    std::string out = tree + "/channels/rules/hids/" + name;
    std::string log;
    // The -C option makes member names start at the top directory, such as ossec/etc/decoder.xml,
    // without the scratch path. The returned path lets a test damage the archive afterwards.
    EXPECT_EQ(sandbox::Run({"tar", "-cjf", out, "-C", src, top}, &log), 0) << log;
    return out;
  }

  // An archive written by python's tarfile from a list of member descriptions.
  void Hostile(const std::string& members) {
    // Python's tarfile writes names, link targets and modes as they are given, so a row can hold
    // members like /etc/evil.conf. The archive starts with a valid ossec tree and a new
    // decoder.xml; the row's statements are inserted after that, so a refusal can be traced to
    // what the row adds.
    std::string script = fmt::format(R"(
import io, tarfile
t = tarfile.open("{}", "w:bz2")
def add(name, kind="file", data=b"x", link="", mode=0o644, uid=0, devmajor=1, devminor=3):
    i = tarfile.TarInfo(name); i.mode = mode; i.uid = uid
    if kind == "file": i.size = len(data); t.addfile(i, io.BytesIO(data)); return
    i.type = {{"dir": tarfile.DIRTYPE, "sym": tarfile.SYMTYPE, "hard": tarfile.LNKTYPE,
              "chr": tarfile.CHRTYPE, "fifo": tarfile.FIFOTYPE}}[kind]
    i.linkname = link; i.devmajor = devmajor; i.devminor = devminor; i.mode = mode | 0o755 if kind == "dir" else mode
    t.addfile(i)
add("ossec", "dir")
add("ossec/etc", "dir")
add("ossec/etc/decoder.xml", data=b"<new/>\n")
{}
t.close()
)",
                                     tree + "/channels/rules/hids/ossec-3.7.0.tar.bz2", members);
    std::string out;
    ASSERT_EQ(sandbox::Run({"python3", "-c", script}, &out), 0) << out;
  }

  // Local version 0 stands against the given remote version, which ends up in the address and in
  // the archive's name.
  Component Hids(const std::string& remote = "3.7.0") {
    return newComponent(*context, "ossec", "OSSEC", "Kestavon HIDS Rules", "rule", false, "0", remote,
                        {}, "", "OSSEC_ENABLED", false);
  }

  updateResult Fetch(const std::string& channel = "", const Component* component = nullptr,
                     std::map<std::string, std::string> values = {}) {
    // An empty map means the usual subscription login, so a test that wants other settings must
    // pass at least one value.
    if (values.empty()) values = {{"FEED_SOURCE", "subscription"}, {"USERNAME", "u1"}, {"PASSWORD", "p:w"}};
    auto settings = Settings(values);
    auto client = NewClient(settings);
    EXPECT_TRUE(client.has_value());
    Component hids = Hids();
    // Without a component of the caller's own, the one made by Hids is used.
    return updateRules(*context, channel, settings, *client, component ? *component : hids);
  }

  std::shared_ptr<Recorder> logger = std::make_shared<Recorder>();
  std::unique_ptr<protocol::Interaction> context;
  std::string tree, fixtures;
  // Optional, so that SetUp can destroy the old server before it starts the next.
  std::optional<sandbox::UpdateServer> server;
};

TEST_F(Download, InstallsTheNewTreeAndSendsTheLogin) {
  Archive({{"etc/decoder.xml", "<new/>\n"}, {"rules/new.xml", "new\n"}});
  // An archive left by an earlier run. Together with the one just downloaded it makes up the two
  // that the cleanup line counts below.
  sandbox::WriteFile("/var/quv/updates/old-1.tar.bz2", "stale");
  auto r = Fetch();
  ASSERT_FALSE(r.Error) << r.Error->text();
  EXPECT_TRUE(r.Updated);
  EXPECT_EQ(r.NewVersion, "3.7.0");
  EXPECT_EQ(sandbox::ReadFile("/var/quv/data/rules/ossec/etc/decoder.xml"), "<new/>\n");
  // r.xml was in the old tree and is not in the archive. Its absence shows that the tree is
  // replaced as a whole and not merged.
  EXPECT_FALSE(std::filesystem::exists("/var/quv/data/rules/ossec/rules/r.xml"));
  // Every archive of the directory went after the download, and no staging is left.
  EXPECT_EQ(Listing("/var/quv/updates"), ". d 755 0 \n");
  for (const auto& e : std::filesystem::directory_iterator("/var/quv/data/rules")) {
    EXPECT_EQ(e.path().filename(), "ossec");
  }
  // The working directory belongs to the whole process, so where the update leaves it is part of
  // the outcome.
  EXPECT_EQ(std::filesystem::current_path(), "/var/quv/data/rules");
  EXPECT_TRUE(logger->Has("updates:cleanup:removed 2 archive(s) from /var/quv/updates"));

  auto got = server->Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/channels/rules/hids/ossec-3.7.0.tar.bz2");
  EXPECT_EQ(got[0].body, "");
  // Basic authentication sends user, colon and password in base64, here u1:p:w. The colon inside
  // the password does no harm, since the first one ends the user name.
  EXPECT_EQ(got[0].Header("Authorization"), "Basic dTE6cDp3");
  EXPECT_EQ(got[0].Header("User-Agent"), "Morvane Updater Modified (6.0)");
  for (const auto& line : logger->lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("p:w")));
}

// The failure table: console error texts and log lines, the live tree byte-identical.
TEST_F(Download, FailuresLeaveTheLiveTree) {
  // Taken once from the freshly laid tree; the rows lay the same tree again and must end with an
  // identical listing.
  const std::string before = Listing("/var/quv/data/rules/ossec");
  const std::string path = "/channels/rules/hids/ossec-3.7.0.tar.bz2";
  struct Case {
    const char* name;
    // Run after SetUp, which replaces the server; answers programmed earlier would be lost with
    // the old one.
    std::function<void()> lay;
    std::string channel;
    std::string error;  // prefix
    std::string log;    // a line the log holds (prefix), empty for none
    // Zero marks the rows that must fail before anything is sent: the unknown feed source and the
    // malformed channel.
    std::size_t requests;
    std::map<std::string, std::string> values = {};
  } cases[] = {
      {"404", [&] { server->Program(path, {.status = 404}); }, "", fmt::format("error:{}:404", kHidsUrl),
       fmt::format("error:download:{}:404", kHidsUrl), 1},
      {"404 testing", [&] { server->Program(path, {.status = 404}); }, "testing", "", "", 1},
      {"500", [&] { server->Program(path, {.status = 500, .body = "oops"}); }, "",
       fmt::format("error:{}:500", kHidsUrl), "", 1},
      {"short body", [&] { server->Program(path, {.body = "BZh", .headers = {{"Content-Length", "900"}}}); },
       "", "download failed:", fmt::format("error:download:{}:200:", kHidsUrl), 1},
      {"no answer", [&] { server->Program(path, {.no_answer = true}); }, "", "download failed:",
       fmt::format("error:download:{}:0:", kHidsUrl), 1,
       {{"FEED_SOURCE", ""}, {"ZIB_TIMEOUT_TRANSFER", "1"}}},
      {"feed source unknown", [] {}, "", "could not determine feed source", "", 0, {{"USERNAME", "u"}}},
      {"bad channel", [] {}, "a/../b", "could not determine path:ossec:a/../b:subscription", "", 0},
      {"truncated bz2", [&] {
         // Half of a valid bz2 file: the transfer itself succeeds, and the test of the archive has
         // to notice the missing end.
         std::string a = Archive({{"etc/decoder.xml", std::string(20000, 'n')}});
         std::string bytes = sandbox::ReadFile(a);
         sandbox::WriteFile(a, bytes.substr(0, bytes.size() / 2));
       }, "", "error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:test:", "", 1},
      {"bzip2 of non-tar bytes", [&] {
         std::string raw = fixtures + "/raw";
         sandbox::WriteFile(raw, "these are not tar headers\n");
         // The result is valid bzip2, so decompression works and the failure has to come from
         // reading its content as tar.
         ASSERT_EQ(sandbox::Run({"bzip2", "-k", raw}), 0);
         std::filesystem::copy_file(raw + ".bz2", tree + path, std::filesystem::copy_options::overwrite_existing);
       }, "", "failed to extract archive", "error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:test:", 1},
      {"no key directory", [&] { Archive({{"x", "y"}}, "other"); }, "", "failed to extract archive",
       "error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:test:no ossec directory", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.lay();
    auto values = c.values;
    // Fills in the feed for rows that bring their own values. The row about the unknown feed
    // carries a USERNAME, which exempts it, so its feed stays unset. The row without an answer
    // gets the feed and keeps its one-second transfer limit, which spares the test the default of
    // 360.
    if (!values.empty() && !values.contains("USERNAME")) values["FEED_SOURCE"] = "subscription";
    auto r = Fetch(c.channel, nullptr, values);
    EXPECT_FALSE(r.Updated);
    // For the testing channel a 404 gives neither an error nor an update, although one request was
    // sent.
    if (c.error.empty()) {
      EXPECT_FALSE(r.Error) << r.Error->text();
    } else {
      ASSERT_TRUE(r.Error);
      EXPECT_THAT(r.Error->text(), StartsWith(c.error));
    }
    if (!c.log.empty()) {
      // Compared by prefix, because some of these lines end in details from the network or archive
      // tools.
      bool found = std::any_of(logger->lines.begin(), logger->lines.end(),
                               [&](const std::string& l) { return l.starts_with(c.log); });
      EXPECT_TRUE(found) << ::testing::PrintToString(logger->lines);
    }
    EXPECT_EQ(server->Requests().size(), c.requests);
    EXPECT_EQ(Listing("/var/quv/data/rules/ossec"), before);
    // No half-written download stays behind.
    for (const auto& e : std::filesystem::directory_iterator("/var/quv/updates")) {
      // A leading dot is the mark of a temporary download.
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    }
  }
}

// The version becomes part of the address and of the local file name, so one with slashes and dots
// could lead elsewhere. It is refused before a request is made.
TEST_F(Download, InvalidRemoteVersionSendsNothing) {
  Component c = Hids("1/../../x");
  auto r = Fetch("", &c);
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->text(), "invalid remote version:\"1/../../x\"");
  EXPECT_TRUE(server->Requests().empty());
}

TEST_F(Download, ArchiveThatCannotBeWritten) {
  // Random bytes do not compress: the archive outgrows the small file system.
  std::filesystem::create_directories(fixtures + "/big/ossec");
  // 300000 bytes that bzip2 cannot shrink, against the 64k of the file system mounted below, so
  // the write runs out of room midway.
  ASSERT_EQ(sandbox::Run({"sh", "-c", "head -c 300000 /dev/urandom > \"$0\"", fixtures + "/big/ossec/n"}), 0);
  ASSERT_EQ(sandbox::Run({"tar", "-cjf", tree + "/channels/rules/hids/ossec-3.7.0.tar.bz2", "-C",
                          fixtures + "/big", "ossec"}), 0);
  sandbox::ScopedTmpfs small("/var/quv/updates", "size=64k");
  ASSERT_TRUE(small.mounted());
  auto r = Fetch();
  ASSERT_TRUE(r.Error);
  EXPECT_EQ(r.Error->text(), "failed to write file:write: no space left on device");
  EXPECT_TRUE(logger->Has(fmt::format("error:download:{}:write:write: no space left on device", kHidsUrl)));
  EXPECT_EQ(sandbox::ReadFile("/var/quv/data/rules/ossec/etc/decoder.xml"), "<old/>\n");
  // A tmpfs has mode 1777 by default, unlike the directory it covers. No second entry means that
  // the partial download was removed.
  EXPECT_EQ(Listing("/var/quv/updates"), ". d 1777 0 \n");
}

// Hostile archives: each refused by tar, refused by the walk, or cut down to the key's tree.
TEST_F(Download, HostileArchives) {
  const std::string before = Listing("/var/quv/data/rules/ossec");
  struct Case {
    const char* name;
    // Python statements that Hostile inserts into its script. In the row with two links, s points
    // to the ossec directory itself, so s/.. leads to its parent although the text seems to stay
    // inside; the link t therefore has to be refused.
    const char* members;
    // True where the update still succeeds. An absolute name loses its leading slash:
    // /ossec/abs.txt lands in the key's tree, while /etc/evil.conf becomes a second top directory,
    // etc, that is dropped and logged.
    bool ok;
    const char* log;  // a log line (prefix), or empty
  } cases[] = {
      {"dot-dot", R"(add("ossec/../../../../tmp/escaped"))", false, ""},
      {"absolute into the key", R"(add("/ossec/abs.txt"))", true, ""},
      {"absolute elsewhere", R"(add("/etc/evil.conf"))", true,
       "error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:dropped:etc"},
      {"absolute link", R"(add("ossec/l", "sym", link="/etc"))", false,
       "error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:test:refused ossec/l"},
      {"relative link out", R"(add("ossec/etc/l", "sym", link="../../x"))", false,
       "error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:test:refused ossec/etc/l"},
      {"link out through a link", R"(add("ossec/s", "sym", link="."); add("ossec/t", "sym", link="s/.."))",
       false, "error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:test:refused ossec/t"},
      {"link inside", R"(add("ossec/rules", "sym", link="etc"))", true, ""},
      {"write through a link", R"(add("ossec/w", "sym", link="/tmp"); add("ossec/w/planted"))", false, ""},
      {"hard link out", R"(add("ossec/h", "hard", link="/etc/passwd"))", false, ""},
      {"key directory a link",
       R"(t.members.clear()
t2 = None)", false, ""},
      {"device", R"(add("ossec/dev", "chr"))", false,
       "error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:test:refused ossec/dev"},
      {"fifo", R"(add("ossec/p", "fifo"))", false,
       "error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:test:refused ossec/p"},
      {"setuid world-writable of uid 1234", R"(add("ossec/etc/suid", mode=0o6777, uid=1234))", true, ""},
      {"second top directory", R"(add("other", "dir"); add("other/x"))", true,
       "error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:dropped:other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Hostile begins with ossec as a real directory, so an archive in which ossec itself is a link
    // needs its own script.
    if (std::string_view(c.name) == "key directory a link") {
      std::string script = fmt::format(R"(
import tarfile
t = tarfile.open("{}", "w:bz2")
i = tarfile.TarInfo("ossec"); i.type = tarfile.SYMTYPE; i.linkname = "/etc"; t.addfile(i)
t.close()
)", tree + "/channels/rules/hids/ossec-3.7.0.tar.bz2");
      ASSERT_EQ(sandbox::Run({"python3", "-c", script}), 0);
    } else {
      Hostile(c.members);
    }
    auto r = Fetch();
    EXPECT_EQ(!r.Error, c.ok) << (r.Error ? r.Error->text() : "");
    if (!c.ok) {
      ASSERT_TRUE(r.Error);
      EXPECT_THAT(r.Error->text(), ::testing::AnyOf(StartsWith("failed to extract archive")));
      // A refused archive must not have touched the live tree, not even the members that come
      // before the refused one.
      EXPECT_EQ(Listing("/var/quv/data/rules/ossec"), before);
    } else {
      EXPECT_EQ(sandbox::ReadFile("/var/quv/data/rules/ossec/etc/decoder.xml"), "<new/>\n");
    }
    if (*c.log) {
      bool found = std::any_of(logger->lines.begin(), logger->lines.end(),
                               [&](const std::string& l) { return l.starts_with(c.log); });
      EXPECT_TRUE(found) << ::testing::PrintToString(logger->lines);
    }
    // Nothing landed outside the rules root, and no staging is left.
    EXPECT_FALSE(std::filesystem::exists("/tmp/escaped"));
    // Here the file of the row that writes through a link would land, as ossec/w points to /tmp.
    EXPECT_FALSE(std::filesystem::exists("/tmp/planted"));
    EXPECT_FALSE(std::filesystem::exists("/etc/evil.conf"));
    EXPECT_FALSE(std::filesystem::exists("/var/quv/data/rules/other"));
    for (const auto& e : std::filesystem::directory_iterator("/var/quv/data/rules")) {
      EXPECT_EQ(e.path().filename(), "ossec");
    }
    // Modes at most 0755, owners root.
    for (const auto& e : std::filesystem::recursive_directory_iterator("/var/quv/data/rules/ossec")) {
      // lstat describes a link itself and does not follow it. Links are then skipped, since Linux
      // reports mode 0777 for them.
      struct stat st {};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      if (S_ISLNK(st.st_mode)) continue;
      // Keeps just the bits beyond 0755. The row with mode 06777 would leave 06022 here if it were
      // unpacked as stored; cut down to 0755 it leaves 0.
      EXPECT_EQ(st.st_mode & 07777 & ~0755, 0u) << e.path();
      EXPECT_EQ(st.st_uid, 0u) << e.path();
    }
  }
}

TEST_F(Download, UnsafeRulesRoot) {
  struct Case {
    const char* name;
    std::function<void()> lay;
  } cases[] = {
      {"writable by others", [] { ::chmod("/var/quv/data/rules", 0777); }},
      {"owned by another user", [] {
         // The update runs with root as the expected owner, so a directory that belongs to a new
         // ordinary user must be turned down.
         uid_t uid = sandbox::CreateUser("rulesowner");
         ASSERT_EQ(::chown("/var/quv/data/rules", uid, 0), 0);
       }},
      {"a link", [] {
         // The real directory is moved aside and a link takes its name, so the path still resolves
         // and just a check of the path itself can tell.
         std::filesystem::rename("/var/quv/data/rules", "/var/quv/data/real-rules");
         std::filesystem::create_directory_symlink("/var/quv/data/real-rules", "/var/quv/data/rules");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Archive({{"etc/decoder.xml", "<new/>\n"}});
    // Spoils the directory after SetUp, which sets it back to mode 0755.
    c.lay();
    auto r = Fetch();
    ASSERT_TRUE(r.Error);
    // The caller gets the general text for the three cases; the particular reason is found in the
    // log.
    EXPECT_EQ(r.Error->text(), "failed to extract archive");
    EXPECT_TRUE(logger->Has("error:download:/var/quv/updates/ossec-3.7.0.tar.bz2:test:unsafe rules directory"));
  }
}

TEST_F(Download, CleanupOfArchives) {
  // The two removed archives are the .tar.bz2 and the .tar.zst. The .tar.gz has another suffix and
  // stays, and the last name merely contains .tar.bz2 before a further ending.
  for (const char* f : {"a-1.tar.bz2", "b.tar.zst", "keep.tar.gz", ".x.tar.bz2.AbC123"}) {
    sandbox::WriteFile(std::string("/var/quv/updates/") + f, "x");
  }
  removeRuleUpdateArchivesInDir(*context, "/var/quv/updates");
  EXPECT_TRUE(logger->Has("updates:cleanup:removed 2 archive(s) from /var/quv/updates"));
  EXPECT_TRUE(std::filesystem::exists("/var/quv/updates/keep.tar.gz"));
  // The second run finds nothing to remove, and then no line is logged.
  logger->lines.clear();
  removeRuleUpdateArchivesInDir(*context, "/var/quv/updates");
  EXPECT_TRUE(logger->lines.empty());
}

// Unset timeouts give 10 and 360 seconds. A negative number, a leading blank and non-digits fall
// back to these defaults, while 0 is kept as a transfer limit and +7 is read as 7.
TEST_F(Download, ClientSettings) {
  struct Case {
    std::map<std::string, std::string> values;
    std::int64_t connect, total;
  } cases[] = {
      {{}, 10, 360},
      {{{"ZIB_TIMEOUT_CONNECT", "3"}, {"ZIB_TIMEOUT_TRANSFER", "0"}}, 3, 0},
      {{{"ZIB_TIMEOUT_CONNECT", "-4"}, {"ZIB_TIMEOUT_TRANSFER", "x9"}}, 10, 360},
      {{{"ZIB_TIMEOUT_CONNECT", " 5"}, {"ZIB_TIMEOUT_TRANSFER", "+7"}}, 10, 7},
  };
  for (const auto& c : cases) {
    // USERNAME is declared without a value, and the client must still be set to use
    // authentication.
    auto settings = Settings(c.values, {"USERNAME"});
    auto client = NewClient(settings);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->Client->ConnectSeconds(), c.connect);
    EXPECT_EQ(client->Client->TotalSeconds(), c.total);
    EXPECT_TRUE(client->UseAuth);
    EXPECT_EQ(client->UserAgent, "Morvane Updater Modified (6.0)");
  }
  auto bad = NewClient(Settings({{"HTTP_PROXY", "bad host"}, {"HTTP_PROXY_USERNAME", "pu"},
                                 {"HTTP_PROXY_PASSWORD", "secret"}, {"HTTP_PROXY_PORT", "x"}}));
  ASSERT_FALSE(bad);
  // The proxy password is part of the settings that failed to parse, and must not show up in the
  // error.
  EXPECT_THAT(bad.error().text(), ::testing::Not(HasSubstr("secret")));
}

}  // namespace
}  // namespace zib

namespace zib {
namespace {

// The testing lists on an apt host: switched on before the client is built and back at the end,
// also when the client cannot be built; an admin's disabled list is never taken over.
TEST_F(Download, BetaListsSwitchBack) {
  auto& si = sysinfo::Instance();
  // A bare record with DPKG set is enough to choose the apt branch without detecting the host.
  si.Packages = std::make_shared<sysinfo::packages::Packages>();
  si.Packages->DPKG = true;
  const std::string d = "/etc/apt/sources.list.d/";
  // quv.list is the live list, and two testing lists lie disabled. vorlex-common.list was already
  // disabled before the run, so it has to stay so throughout.
  sandbox::LayTree(d, {{"quv.list", "live\n"},
                       {"quv-testing.list.disabled", "testing\n"},
                       {"vorlex-common.list.disabled", "admin's\n"},
                       {"vorlex-common-testing.list.disabled", "vtesting\n"}});
  std::string apt_log = sandbox::ScratchDir() + "/apt.log";
  sandbox::InstallStandIn("/usr/bin/apt", "#!/bin/sh\nLC_ALL=C ls /etc/apt/sources.list.d | grep -e quv -e vorlex >> " + apt_log + "\n");
  const std::string before = Listing(d);
  // The blank in the proxy host makes building the client fail, which happens after the lists were
  // switched.
  auto settings = Settings({{"HTTP_PROXY", "bad host"}, {"HTTP_PROXY_PASSWORD", "secret"},
                            {"HTTP_PROXY_USERNAME", "pu"}, {"HTTP_PROXY_PORT", "x"}});
  update(*context, "beta", {"ossec"}, settings);
  EXPECT_EQ(Listing(d), before);
  // Two calls of four lines each. The first sees both testing lists enabled and quv.list disabled;
  // the second sees the names as they were laid.
  EXPECT_EQ(sandbox::ReadFile(apt_log),
            "quv-testing.list\nquv.list.disabled\nvorlex-common-testing.list\nvorlex-common.list.disabled\n"
            "quv-testing.list.disabled\nquv.list\nvorlex-common-testing.list.disabled\nvorlex-common.list.disabled\n");
  ASSERT_FALSE(logger->lines.empty());
  // The proxy error is the last line, so the way back through the lists logs nothing after it.
  EXPECT_TRUE(logger->lines.back().starts_with("error:parse proxy address")) << logger->lines.back();
  for (const auto& line : logger->lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("secret")));
  EXPECT_TRUE(server->Requests().empty());
}

}  // namespace
}  // namespace zib
