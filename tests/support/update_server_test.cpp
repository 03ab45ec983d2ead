// The update-server stand-in, driven by the real curl with TLS verification on and the update
// host's name, as the product's HTTPS client will reach it.
#include "support/update_server.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Exit codes of curl that the cases expect.
constexpr int kCurlCouldNotConnect = 7;
constexpr int kCurlPartialBody = 18;
constexpr int kCurlTimedOut = 28;
constexpr int kCurlUntrustedPeer = 60;

// The 256 byte values in order, among them NUL, CR, LF and bytes that are not valid UTF-8, so a
// text conversion on the way shows up as a difference.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

struct Curl {
  int exit = -1;
  std::string out;   // what -w wrote, and curl's error text
  std::string body;  // the answer's body
};

// The server is a member, so each test gets its own, and its destructor frees port 443 for the
// next test even when an assertion ends the test early.
class UpdateServerTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    tree_ = sandbox::ScratchDir() + "/tree";
    // The trailing slash makes "empty/" a directory; it serves the case that directories are
    // answered with 404.
    sandbox::LayTree(tree_, {{"channels/rules/VERSION6", "modsec 1.2.3\nclamav 4.5\n"},
                             {"channels/rules/archive.tgz", AllBytes()},
                             {"target", "arrived\n"},
                             {"empty/", ""}});
  }

  // Runs curl with verification on (the default CA bundle), no proxy, and a safety limit; the
  // status code lands in out unless the arguments ask otherwise.
  Curl Run(std::vector<std::string> args, bool write_status = true) {
    std::string body_file = sandbox::ScratchDir() + "/curl-body";
    std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "*", "-o", body_file};
    // Tests that pass their own -w, or look at headers in out, switch this off so that the status
    // does not mix with their text.
    if (write_status) argv.insert(argv.end(), {"-w", "%{http_code}"});
    // A limit from the caller takes the place of the default 20 seconds, as in the time-out test.
    if (std::find(args.begin(), args.end(), "--max-time") == args.end()) {
      argv.insert(argv.end(), {"--max-time", "20"});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    Curl got;
    // Every run writes to the same file. Without the removal, a run that receives no body would
    // report the bytes of the one before; with it, the file stays absent and body stays empty.
    unlink(body_file.c_str());
    got.exit = sandbox::Run(argv, &got.out);
    if (access(body_file.c_str(), F_OK) == 0) got.body = sandbox::ReadFile(body_file);
    return got;
  }

  // Joins method and path into one text, such as "GET /target", so that a test can compare the
  // order of requests as a whole.
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const auto& r : server_.Requests()) paths.push_back(r.method + " " + r.path);
    return paths;
  }

  std::string tree_;
  sandbox::UpdateServer server_;
};

TEST_F(UpdateServerTest, ServesTheFixtureTreeByteForByte) {
  ASSERT_EQ(server_.Start(tree_), "");
  struct Case {
    std::vector<std::string> args;
    std::string body;
  };
  // Besides plain GET, the cases cover POST with an empty form (-d turns the request into a POST),
  // binary content, a query that must not affect the file lookup, and an escaped letter: %74 is
  // "t", so the path becomes /target.
  const std::vector<Case> cases = {
      {{sandbox::UpdateServer::Url("/channels/rules/VERSION6")}, "modsec 1.2.3\nclamav 4.5\n"},
      {{"-X", "POST", "-d", "", sandbox::UpdateServer::Url("/channels/rules/VERSION6")},
       "modsec 1.2.3\nclamav 4.5\n"},
      {{"-d", "", sandbox::UpdateServer::Url("/channels/rules/archive.tgz")}, AllBytes()},
      {{sandbox::UpdateServer::Url("/channels/rules/archive.tgz?v=2")}, AllBytes()},
      {{sandbox::UpdateServer::Url("/%74arget")}, "arrived\n"},
  };
  for (const auto& c : cases) {
    Curl got = Run(c.args);
    EXPECT_EQ(got.exit, 0) << c.args.back() << ": " << got.out;
    // An exact match works because -sS keeps curl quiet on success, leaving just the status from
    // -w.
    EXPECT_EQ(got.out, "200") << c.args.back();
    EXPECT_EQ(got.body, c.body) << c.args.back();
  }

  // HEAD: the length of the file, no body.
  Curl head = Run({"-I", sandbox::UpdateServer::Url("/channels/rules/archive.tgz")}, false);
  EXPECT_EQ(head.exit, 0) << head.out;
  // With -I curl writes the headers to the output file, so they arrive in body. The archive holds
  // 256 bytes, and the blank line at the end of the text shows that nothing followed the headers.
  EXPECT_THAT(head.body, HasSubstr("Content-Length: 256\r\n"));
  EXPECT_THAT(head.body, ::testing::EndsWith("\r\n\r\n"));

  // HEAD then GET over one kept-alive connection: the HEAD answer carries no body bytes.
  std::string out;
  // Calls the sandbox directly because --next resets curl's options, so both halves must repeat
  // them, and because both outputs are wanted in one text.
  EXPECT_EQ(sandbox::Run({"curl", "-sS", "--noproxy", "*", "--max-time", "20", "-I",
                          sandbox::UpdateServer::Url("/target"), "--next", "-sS", "--noproxy", "*",
                          "--max-time", "20", "-w", "%{num_connects}",
                          sandbox::UpdateServer::Url("/channels/rules/VERSION6")},
                         &out),
            0)
      << out;
  // The 8 is the length of "arrived\n", announced but not sent. The last 0 is the number of
  // connections the second transfer opened, which proves the reuse; stray body bytes after the
  // HEAD answer would have broken it.
  EXPECT_THAT(out, ::testing::EndsWith("Content-Length: 8\r\n\r\nmodsec 1.2.3\nclamav 4.5\n0"));

  // Two requests over one kept-alive connection: the first answer's length frames it exactly.
  std::string second = sandbox::ScratchDir() + "/second";
  // curl matches -o options to URLs in order: the one added by Run takes /target, and the one
  // given here takes the second file.
  Curl both = Run({"-w", "%{num_connects} ", sandbox::UpdateServer::Url("/target"), "-o", second,
                   sandbox::UpdateServer::Url("/channels/rules/VERSION6")},
                  false);
  EXPECT_EQ(both.exit, 0) << both.out;
  // The first transfer opened one connection, the second opened none.
  EXPECT_EQ(both.out, "1 0 ");
  EXPECT_EQ(both.body, "arrived\n");
  EXPECT_EQ(sandbox::ReadFile(second), "modsec 1.2.3\nclamav 4.5\n");
}

TEST_F(UpdateServerTest, MissingPathsAre404) {
  ASSERT_EQ(server_.Start(tree_), "");
  // Directories count as missing too, with or without content. The last two paths try to climb out
  // of the tree, once plainly and once with escaped dots that become ".." after decoding.
  for (const std::string path : {"/nothing", "/channels", "/empty/", "/../../../../../../../../etc/hostname",
                                 "/%2e%2e/%2e%2e/etc/hostname"}) {
    // Without --path-as-is curl would collapse the dot segments itself, and the server would not
    // see the climb.
    Curl got = Run({"--path-as-is", sandbox::UpdateServer::Url(path)});
    EXPECT_EQ(got.exit, 0) << path << ": " << got.out;
    EXPECT_EQ(got.out, "404") << path;
  }
}

TEST_F(UpdateServerTest, WithoutATreeEveryUnprogrammedPathIs404) {
  ASSERT_EQ(server_.Start(), "");
  // Programmed while the server runs, so this also shows that no restart is needed.
  server_.Program("/programmed", {.status = 201});
  EXPECT_EQ(Run({sandbox::UpdateServer::Url("/target")}).out, "404");
  EXPECT_EQ(Run({sandbox::UpdateServer::Url("/programmed")}).out, "201");
}

TEST_F(UpdateServerTest, ProgrammedAnswersWinAndMatchByPathThenQuery) {
  // There is no server directory at this point, so the answer must survive in memory until Start
  // writes it. /target is also a file of the tree, which makes the 500 proof that programs win.
  server_.Program("/target", {.status = 500, .body = "programmed before start"});
  ASSERT_EQ(server_.Start(tree_), "");
  server_.Program("/rpc/rep_in.php", {.status = 200, .body = "OK"});
  server_.Program("/rpc/rep_in.php?mode=test", {.status = 403, .body = "exact"});
  server_.Program("/bytes", {.body = AllBytes()});

  struct Case {
    std::string path;
    std::string status;
    std::string body;
  };
  // "?other=1" has no key of its own and falls back to the one without a query; "?mode=test"
  // matches exactly and takes 403.
  const std::vector<Case> cases = {
      {"/target", "500", "programmed before start"},
      {"/rpc/rep_in.php", "200", "OK"},
      {"/rpc/rep_in.php?other=1", "200", "OK"},
      {"/rpc/rep_in.php?mode=test", "403", "exact"},
      {"/bytes", "200", AllBytes()},
  };
  for (const auto& c : cases) {
    Curl got = Run({sandbox::UpdateServer::Url(c.path)});
    EXPECT_EQ(got.exit, 0) << c.path << ": " << got.out;
    EXPECT_EQ(got.out, c.status) << c.path;
    EXPECT_EQ(got.body, c.body) << c.path;
  }

  // Programming a path again replaces its answer from the next request on.
  server_.Program("/rpc/rep_in.php", {.status = 503});
  EXPECT_EQ(Run({sandbox::UpdateServer::Url("/rpc/rep_in.php")}).out, "503");
}

TEST_F(UpdateServerTest, ProgrammedHeadersAreSent) {
  ASSERT_EQ(server_.Start(tree_), "");
  // X-Channel appears twice with different values, to show that repeated names are neither merged
  // nor reordered.
  server_.Program("/h", {.body = "{}",
                         .headers = {{"Content-Type", "application/json"},
                                     {"X-Channel", "beta"},
                                     {"X-Channel", "testing"}}});
  // "-D -" sends the headers to standard output, and so to out, while the body still goes to the
  // file.
  Curl got = Run({"-D", "-", sandbox::UpdateServer::Url("/h")}, false);
  EXPECT_EQ(got.exit, 0) << got.out;
  EXPECT_THAT(got.out, HasSubstr("Content-Type: application/json\r\n"));
  // A programmed Content-Type must replace the default one, not be sent beside it.
  EXPECT_THAT(got.out, Not(HasSubstr("text/plain")));
  EXPECT_THAT(got.out, HasSubstr("X-Channel: beta\r\nX-Channel: testing\r\n"));
  EXPECT_THAT(got.out, HasSubstr("Content-Length: 2\r\n"));
  EXPECT_EQ(got.body, "{}");

  // A declared length the body falls short of: the client's read fails.
  server_.Program("/short", {.body = "short", .headers = {{"Content-Length", "100"}}});
  // Five of the declared 100 bytes arrive before the connection ends.
  EXPECT_EQ(Run({sandbox::UpdateServer::Url("/short")}).exit, kCurlPartialBody);
}

TEST_F(UpdateServerTest, RecordsMethodPathHeadersAndBody) {
  ASSERT_EQ(server_.Start(tree_), "");
  server_.Program("/rpc/rep_in.php", {.body = "OK"});
  // Every byte value, and a body sent only once the server agreed to "Expect: 100-continue".
  std::string body;
  // 300 times 256 gives 76,800 bytes, more than one TLS record can carry, so the server has to put
  // the body together from several reads.
  for (int i = 0; i < 300; ++i) body += AllBytes();
  std::string body_file = sandbox::ScratchDir() + "/post-body";
  sandbox::WriteFile(body_file, body);

  // --data-binary sends the file untouched, whereas -d would strip its line breaks.
  Curl got = Run({"--data-binary", "@" + body_file, "-A", "Morvane Updater Modified (6.0)", "-u",
                  "user:secret", "-H", "Content-Type: application/x-www-form-urlencoded; param=value",
                  "-H", "Expect: 100-continue", "-H", "X-Latin: caf\xc3\xa9", sandbox::UpdateServer::Url("/rpc/rep_in.php?a=1&b=%20")});
  ASSERT_EQ(got.exit, 0) << got.out;
  EXPECT_EQ(got.body, "OK");
  Run({"-I", sandbox::UpdateServer::Url("/target")});

  std::vector<sandbox::Request> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const sandbox::Request& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/rpc/rep_in.php?a=1&b=%20");
  EXPECT_EQ(post.body.size(), body.size());
  // A plain truth check, so that a failure does not print both bodies in full.
  EXPECT_TRUE(post.body == body) << "the recorded body differs from the one sent";
  EXPECT_EQ(post.Header("user-agent"), "Morvane Updater Modified (6.0)");
  EXPECT_EQ(post.Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");  // user:secret
  EXPECT_EQ(post.Header("Content-Type"), "application/x-www-form-urlencoded; param=value");
  EXPECT_EQ(post.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(post.Header("Expect"), "100-continue");
  // The two bytes of the accented letter are carried as two separate characters in the record and
  // must come back as the same two bytes.
  EXPECT_EQ(post.Header("X-Latin"), "caf\xc3\xa9");
  EXPECT_EQ(post.Header("X-Absent"), "");
  ASSERT_FALSE(post.headers.empty());
  // Checks the position as well as the value: headers are kept in the order of arrival.
  EXPECT_EQ(post.headers[0].first, "Host");
  EXPECT_EQ(post.headers[0].second, ZIB_UPDATE_HOST);

  EXPECT_EQ(requests[1].method, "HEAD");
  EXPECT_EQ(requests[1].path, "/target");
  EXPECT_EQ(requests[1].body, "");
}

TEST_F(UpdateServerTest, RedirectsAreFollowedByTheClient) {
  ASSERT_EQ(server_.Start(tree_), "");
  // With no status given, a redirect is answered with 302; the next one sets 301 and must keep it.
  server_.Program("/moved", {.redirect = sandbox::UpdateServer::Url("/target")});
  server_.Program("/gone", {.status = 301, .redirect = sandbox::UpdateServer::Url("/moved")});

  Curl plain = Run({"-D", "-", sandbox::UpdateServer::Url("/moved")}, false);
  EXPECT_EQ(plain.exit, 0) << plain.out;
  EXPECT_THAT(plain.out, HasSubstr(" 302"));
  EXPECT_THAT(plain.out, HasSubstr("Location: " + sandbox::UpdateServer::Url("/target") + "\r\n"));

  // On a 301 curl repeats a POST as a GET unless told otherwise, so the form is sent to /gone
  // alone.
  Curl followed = Run({"-L", "-d", "x=1", sandbox::UpdateServer::Url("/gone")});
  EXPECT_EQ(followed.exit, 0) << followed.out;
  EXPECT_EQ(followed.out, "200");
  EXPECT_EQ(followed.body, "arrived\n");
  // The first entry comes from the plain request above, the other three from the followed chain.
  EXPECT_THAT(Paths(), ElementsAre("GET /moved", "POST /gone", "GET /moved", "GET /target"));
}

TEST_F(UpdateServerTest, DelayAndSilenceEndInTheClientsTimeOut) {
  ASSERT_EQ(server_.Start(tree_), "");
  server_.Program("/slow", {.body = "late", .delay_ms = 30000});
  server_.Program("/hang", {.no_answer = true});
  // Both requests must be on record after about two seconds, while the 30-second delay of the
  // first still runs, so a server that took one connection at a time would fail this test.
  for (const std::string path : {"/slow", "/hang"}) {
    Curl got = Run({"--max-time", "1", "-d", "form=1", sandbox::UpdateServer::Url(path)});
    EXPECT_EQ(got.exit, kCurlTimedOut) << path << ": " << got.out;
    EXPECT_EQ(got.body, "") << path;
  }
  // Both were recorded although neither was answered.
  EXPECT_THAT(Paths(), ElementsAre("POST /slow", "POST /hang"));
  // The body of a request that gets no answer is recorded in full too.
  EXPECT_EQ(server_.Requests().at(1).body, "form=1");
}

TEST_F(UpdateServerTest, PlainHttpAndUntrustingClientsFail) {
  ASSERT_EQ(server_.Start(tree_), "");
  std::string dir = sandbox::ScratchDir();
  sandbox::WriteFile(dir + "/empty.pem", "");
  std::string out;
  // An unrelated CA in a well-formed file, to tell "no usable CA" from "the wrong CA".
  ASSERT_EQ(sandbox::Run({"openssl", "req", "-x509", "-new", "-nodes", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:P-256", "-keyout", dir + "/other.key", "-out",
                          dir + "/other.pem", "-days", "1", "-subj", "/CN=other CA"},
                         &out),
            0)
      << out;

  // Speaks plain HTTP to the TLS port; the exit code is left open, because the point is that no
  // content comes back.
  Curl plain = Run({fmt::format("http://{}:443/target", ZIB_UPDATE_HOST)});
  EXPECT_NE(plain.exit, 0) << plain.out;
  EXPECT_EQ(plain.body, "");
  Curl empty = Run({"--cacert", dir + "/empty.pem", sandbox::UpdateServer::Url("/target")});
  EXPECT_NE(empty.exit, 0) << empty.out;
  EXPECT_EQ(empty.body, "");
  // --capath replaces curl's default certificate directory, so a CA found there cannot make the
  // check succeed. The file itself loads, so the failure is exactly the one for an untrusted peer.
  Curl other = Run({"--cacert", dir + "/other.pem", "--capath", dir,
                    sandbox::UpdateServer::Url("/target")});
  EXPECT_EQ(other.exit, kCurlUntrustedPeer) << other.out;
  EXPECT_EQ(other.body, "");

  // The server outlives failed handshakes, and names both of its addresses.
  for (const std::string& url : {sandbox::UpdateServer::Url("/target"),
                                std::string("https://localhost/target"),
                                std::string("https://127.0.0.1/target")}) {
    // Three names, one certificate: the host checks pass because its alternative names list the
    // update host, localhost and 127.0.0.1.
    Curl good = Run({url});
    EXPECT_EQ(good.exit, 0) << url << ": " << good.out;
    EXPECT_EQ(good.body, "arrived\n") << url;
  }
}

TEST_F(UpdateServerTest, StopEndsTheServerAndStartBeginsAfresh) {
  ASSERT_EQ(server_.Start(tree_), "");
  // The refused call must leave the running server and its directory alone; the requests below
  // depend on that.
  EXPECT_NE(server_.Start(tree_), "");
  {
    // This object has no child, so it is refused by the port probe. Its destructor runs at the end
    // of the block and must not disturb the first server.
    sandbox::UpdateServer second;
    EXPECT_THAT(second.Start(), HasSubstr("port 443"));
  }
  server_.Program("/p", {.status = 202});
  EXPECT_EQ(Run({sandbox::UpdateServer::Url("/p")}).out, "202");

  server_.Stop();
  // Could not connect, rather than timed out: Stop has waited for the child, so nothing listens
  // any more.
  EXPECT_EQ(Run({sandbox::UpdateServer::Url("/p")}).exit, kCurlCouldNotConnect);
  EXPECT_THAT(Paths(), ElementsAre("GET /p"));  // still readable after Stop
  server_.Stop();

  // Started without the tree this time, which separates what is kept from what is not: /p still
  // answers 202, /target turns into 404, and the record is empty.
  ASSERT_EQ(server_.Start(), "");
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(Run({sandbox::UpdateServer::Url("/p")}).out, "202");  // programs are kept
  EXPECT_EQ(Run({sandbox::UpdateServer::Url("/target")}).out, "404");
}

TEST_F(UpdateServerTest, TrustLivesOnlyInTheCurrentOverlay) {
  ASSERT_EQ(server_.Start(tree_), "");
  std::string bundle = sandbox::ReadFile("/etc/ssl/certs/ca-certificates.crt");
  std::string local = sandbox::ReadFile("/usr/local/share/ca-certificates/zib-update-server-ca.crt");
  ASSERT_THAT(local, HasSubstr("-----BEGIN CERTIFICATE-----"));
  // The same certificate text stands in both places, so local can serve as the needle in the check
  // after the reset.
  EXPECT_THAT(bundle, HasSubstr(local));

  ASSERT_EQ(sandbox::ResetOverlay(), "");
  EXPECT_THAT(sandbox::ReadFile("/etc/ssl/certs/ca-certificates.crt"), Not(HasSubstr(local)));
  // The server is still running, so this must fail on trust and not on the connection.
  EXPECT_EQ(Run({sandbox::UpdateServer::Url("/target")}).exit, kCurlUntrustedPeer);
}

}  // namespace
