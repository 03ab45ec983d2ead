#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/wu_http.h"
#include "support/sandbox.h"
#include "support/update_server.h"

namespace {

using sandbox::Answer;
using sandbox::UpdateServer;

class PostToFileTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    tree_ = sandbox::ScratchDir() + "/tree";
    // 3 MB of varied bytes, served from the tree in fixed-size writes.
    big_.resize(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>((i * 2654435761u) >> 13);
    sandbox::WriteFile(tree_ + "/channels/rules/hids/big.tar.bz2", big_);
    ASSERT_EQ(server_.Start(tree_), "");
    client_ = wu_http::New(5, 20);
  }

  // Posts into a fresh file; returns the result and the file's content.
  std::pair<wu_http::PostToFileResult, std::string> Fetch(const std::string& path) {
    std::string out = sandbox::ScratchDir() + "/out";
    ::unlink(out.c_str());
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    auto r = client_.PostToFile(UpdateServer::Url(path), {}, fd);
    ::close(fd);
    return {r, sandbox::ReadFile(out)};
  }

  std::string tree_, big_;
  UpdateServer server_;
  wu_http::THTTPClient client_;
};

TEST_F(PostToFileTest, BodiesArriveWholeOrFailApart) {
  std::string body(5000, 'x');
  server_.Program("/chunked", {.body = body, .chunked = true});
  server_.Program("/short", {.body = "abc", .headers = {{"Content-Length", "100"}}});
  server_.Program("/gone", {.status = 404, .body = "no such archive"});
  server_.Program("/moved", {.status = 302, .body = "redirect body", .redirect = "/chunked"});
  struct Case {
    const char* path;
    int status;
    bool err;
    std::string content;
  } cases[] = {
      {"/channels/rules/hids/big.tar.bz2", 200, false, big_},
      {"/chunked", 200, false, body},
      {"/short", 200, true, "abc"},
      {"/gone", 404, false, "no such archive"},
      {"/moved", 200, false, body},  // the redirect's own body is not written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto [r, content] = Fetch(c.path);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Err.has_value(), c.err) << (r.Err ? r.Err->text() : "");
    EXPECT_FALSE(r.WriteErr.has_value());
    EXPECT_EQ(content.size(), c.content.size());
    EXPECT_TRUE(content == c.content);
    EXPECT_EQ(r.Bytes, static_cast<std::int64_t>(c.content.size()));
  }
}

TEST_F(PostToFileTest, AWriteFailureIsTheWritesAlone) {
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  auto r = client_.PostToFile(UpdateServer::Url("/channels/rules/hids/big.tar.bz2"), {}, fd);
  ::close(fd);
  EXPECT_EQ(r.Status, 200);
  EXPECT_FALSE(r.Err.has_value()) << r.Err->text();
  ASSERT_TRUE(r.WriteErr.has_value());
  EXPECT_EQ(r.WriteErr->text(), "write: no space left on device");
}

TEST_F(PostToFileTest, TransportFailureHasNoStatus) {
  server_.Program("/slow", {.no_answer = true});
  client_ = wu_http::New(5, 1);
  auto [r, content] = Fetch("/slow");
  EXPECT_EQ(r.Status, 0);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(content, "");
}

}  // namespace
