#include "core/wu_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "support/connect_proxy.h"
#include "support/sandbox.h"
#include "support/update_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using sandbox::Answer;
using sandbox::UpdateServer;

class WuHttpTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    ASSERT_EQ(server_.Start(), "");
  }

  UpdateServer server_;
};

std::string Url(std::string_view path) { return UpdateServer::Url(path); }

// Sets environment variables for one test and restores them after it.
class EnvGuard {
 public:
  void Set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A loopback listener that never accepts. With `fill`, its accept queue is filled first, so
// the kernel drops further connection attempts (connect never completes); without, connections
// complete but nothing is ever said on them (a TLS handshake never completes).
class SilentListener {
 public:
  explicit SilentListener(bool fill) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, fill ? 0 : 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; fill && i < 2; ++i) {
      int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(filler);
    }
    usleep(100 * 1000);  // let the fillers' handshakes land in the queue
  }
  ~SilentListener() {
    for (int f : fillers_) close(f);
    close(fd_);
  }
  int port() const { return port_; }
  // True when a connection (other than the fillers) is waiting in the queue.
  bool Accepted() const {
    const int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    const int got = accept(fd_, nullptr, nullptr);
    fcntl(fd_, F_SETFL, flags);
    if (got < 0) return false;
    close(got);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A loopback port nothing listens on.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(WuHttpTest, SendsTheFormAndHeaders) {
  struct Case {
    const char* name;
    bool use_auth;
    std::string user, pass, user_agent;
    core::FormFields form;
    std::string body;           // on the wire
    std::string authorization;  // expected header, empty: absent
  };
  const Case cases[] = {
      {"names sorted, values in order, escaped", true, "user", "pa:ss", "Morvane Updater (6.0)",
       {{"b", "2"}, {"a", "x y"}, {"a", "&=+%"}, {"c d", ""}},
       "a=x+y&a=%26%3D%2B%25&b=2&c+d=",
       "Basic " + core::Base64Encode("user:pa:ss")},
      {"no login, no user agent, empty form", false, "user", "secret", "", {}, "", ""},
      {"login on with empty user and password", true, "", "", "ua", {{"k", "v"}}, "k=v",
       "Basic " + core::Base64Encode(":")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Stop();
    ASSERT_EQ(server_.Start(), "") << "restarted to forget earlier requests";
    server_.Program("/rpc/x", {.status = 200, .body = "answer"});
    wu_http::THTTPClient client = wu_http::New(5, 10);
    client.UseAuth = c.use_auth;
    client.AuthUser = c.user;
    client.AuthPass = c.pass;
    client.UserAgentSet(c.user_agent);
    wu_http::PostResult r = client.Post(Url("/rpc/x"), c.form);
    EXPECT_FALSE(r.Err) << r.Err->text();
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "answer");

    auto got = server_.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/rpc/x");
    EXPECT_EQ(got[0].body, c.body);
    EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded; param=value");
    EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(got[0].Header("Authorization"), c.authorization);
    EXPECT_EQ(got[0].Header("User-Agent"), c.user_agent);
    EXPECT_EQ(got[0].Header("Expect"), "");
  }
}

TEST_F(WuHttpTest, StatusIsPassedThroughWithTheBody) {
  struct Case {
    int status;
    std::string body;
  };
  // A 302 without Location is an answer, not a redirect.
  const Case cases[] = {{200, "ok"}, {404, "not here\n"}, {500, "broken"}, {302, "no location"},
                        {204, ""}};
  wu_http::THTTPClient client = wu_http::New(5, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::string path = fmt::format("/s{}", c.status);
    server_.Program(path, {.status = c.status, .body = c.body});
    wu_http::PostResult r = client.Post(Url(path), {});
    EXPECT_FALSE(r.Err) << r.Err->text();
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Body, c.body);
  }
  // One client, one connection for all of them.
  auto got = server_.Requests();
  EXPECT_EQ(got.size(), std::size(cases));
}

TEST_F(WuHttpTest, BadAddressesFailWithoutSending) {
  const char* urls[] = {"", "not a url", "://nothing", "https://", "ftp://" ZIB_UPDATE_HOST "/x",
                        "https://" ZIB_UPDATE_HOST ":99999/x",
                        "https://" ZIB_UPDATE_HOST "/a\r\nX-Injected: 1"};
  wu_http::THTTPClient client = wu_http::New(5, 10);
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    wu_http::PostResult r = client.Post(url, {{"a", "b"}});
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Body, "");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WuHttpTest, HeaderInjectionThroughTheUserAgentIsRefused) {
  wu_http::THTTPClient client = wu_http::New(5, 10);
  client.UserAgentSet("agent\r\nX-Injected: 1");
  wu_http::PostResult r = client.Post(Url("/x"), {});
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WuHttpTest, ShortBodyIsAReadErrorWithStatusAndBytes) {
  server_.Program("/short", {.status = 200, .body = "partial", .headers = {{"Content-Length", "100"}}});
  wu_http::PostResult r = wu_http::New(5, 10).Post(Url("/short"), {});
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Status, 200);
  EXPECT_EQ(r.Body, "partial");
}

TEST_F(WuHttpTest, TimeOutsEndTheRequestWithStatusZero) {
  struct Case {
    const char* name;
    std::string url;
    std::int64_t connect, total;
  };
  SilentListener full(true);     // connection never completes
  SilentListener silent(false);  // connection completes, TLS handshake never does
  server_.Program("/never", {.no_answer = true});
  // Each case leaves only one of the two limits to end it: no total limit for the connection
  // cases, a generous connect limit for the answer that never comes.
  const Case cases[] = {
      {"connect", fmt::format("https://127.0.0.1:{}/x", full.port()), 1, 0},
      {"TLS handshake", fmt::format("https://127.0.0.1:{}/x", silent.port()), 1, 0},
      {"whole request", Url("/never"), 30, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wu_http::PostResult r = wu_http::New(c.connect, c.total).Post(c.url, {{"a", "1"}});
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Body, "");
  }
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(WuHttpTest, RefusedConnectionIsATransportError) {
  wu_http::PostResult r =
      wu_http::New(2, 5).Post(fmt::format("https://127.0.0.1:{}/", FreePort()), {});
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Status, 0);
}

TEST_F(WuHttpTest, CertificatesAreVerified) {
  // A name the certificate does not cover.
  sandbox::WriteFile("/etc/hosts", sandbox::ReadFile("/etc/hosts") + "127.0.0.1 other.invalid\n");
  wu_http::THTTPClient client = wu_http::New(5, 10);
  wu_http::PostResult r = client.Post("https://other.invalid/x", {});
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Status, 0);

  // A name it covers, from a CA nobody trusts any more.
  sandbox::WriteFile("/etc/ssl/certs/ca-certificates.crt", "");
  r = wu_http::New(5, 10).Post(Url("/x"), {});
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WuHttpTest, Redirects) {
  struct Case {
    const char* name;
    int status;
    std::string location;
    std::string second_method, second_body, second_path;
    bool second_has_login;
  };
  const Case cases[] = {
      {"302 same host: GET without body, login kept", 302, "/end", "GET", "", "/end", true},
      {"303 absolute same host", 303, Url("/end"), "GET", "", "/end", true},
      {"301", 301, "/end", "GET", "", "/end", true},
      {"307 repeats the POST", 307, "/end", "POST", "a=1", "/end", true},
      {"308 repeats the POST", 308, "/end?q=1", "POST", "a=1", "/end?q=1", true},
      {"another host gets no login", 302, "https://localhost/end", "GET", "", "/end", false},
      {"the default port written out is the same place", 307,
       "https://" ZIB_UPDATE_HOST ":443/end", "POST", "a=1", "/end", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Stop();
    ASSERT_EQ(server_.Start(), "") << "restarted to forget earlier requests";
    server_.Program("/start", {.status = c.status, .redirect = c.location});
    server_.Program("/end", {.status = 200, .body = "arrived"});
    wu_http::THTTPClient client = wu_http::New(5, 10);
    client.UseAuth = true;
    client.AuthUser = "user";
    client.AuthPass = "secret";
    client.UserAgentSet("agent");
    wu_http::PostResult r = client.Post(Url("/start"), {{"a", "1"}});
    EXPECT_FALSE(r.Err) << r.Err->text();
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "arrived");

    auto got = server_.Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_NE(got[0].Header("Authorization"), "");
    EXPECT_EQ(got[1].method, c.second_method);
    EXPECT_EQ(got[1].path, c.second_path);
    EXPECT_EQ(got[1].body, c.second_body);
    EXPECT_EQ(got[1].Header("Authorization") != "", c.second_has_login);
    EXPECT_EQ(got[1].Header("User-Agent"), "agent");
  }
}

TEST_F(WuHttpTest, RedirectsStopAfterTen) {
  server_.Program("/loop", {.status = 302, .redirect = "/loop"});
  wu_http::PostResult r = wu_http::New(5, 10).Post(Url("/loop"), {});
  ASSERT_TRUE(r.Err);
  EXPECT_THAT(r.Err->text(), HasSubstr("10 redirects"));
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Body, "");
  EXPECT_EQ(server_.Requests().size(), 11u);
}

TEST_F(WuHttpTest, RedirectFromHttpsToHttpIsRefused) {
  // A plain listener where the redirect points: nothing may reach it.
  SilentListener plain(false);
  const std::string target = fmt::format("http://{}:{}/end", ZIB_UPDATE_HOST, plain.port());
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    server_.Stop();
    ASSERT_EQ(server_.Start(), "") << "restarted to forget earlier requests";
    server_.Program("/start", {.status = status, .redirect = target});
    wu_http::THTTPClient client = wu_http::New(5, 10);
    client.UseAuth = true;
    client.AuthUser = "user";
    client.AuthPass = "secret";
    wu_http::PostResult r = client.Post(Url("/start"), {{"password", "p"}});
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->text(), fmt::format(R"(post "{}": redirect to "{}": refused: leaves https)",
                                         Url("/start"), target));
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Body, "");
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_FALSE(plain.Accepted());
  }
}

TEST_F(WuHttpTest, EnvironmentProxyVariablesHaveNoEffect) {
  sandbox::ConnectProxy trap;
  ASSERT_EQ(trap.Start(), "");
  std::string trap_url = fmt::format("http://127.0.0.1:{}", trap.Port());
  EnvGuard env;
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    env.Set(name, trap_url);
  }
  server_.Program("/x", {.status = 200, .body = "direct"});
  wu_http::PostResult r = wu_http::New(5, 10).Post(Url("/x"), {});
  EXPECT_FALSE(r.Err) << r.Err->text();
  EXPECT_EQ(r.Body, "direct");
  EXPECT_TRUE(trap.Requests().empty());

  // And no_proxy does not send a proxy client's requests around its proxy.
  env.Set("no_proxy", "*");
  env.Set("NO_PROXY", "*");
  auto client = wu_http::NewProxy(5, 10, "127.0.0.1", "", "", std::to_string(trap.Port()));
  ASSERT_TRUE(client) << client.error().text();
  r = client->Post(Url("/x"), {});
  EXPECT_FALSE(r.Err) << r.Err->text();
  EXPECT_EQ(r.Body, "direct");
  EXPECT_EQ(trap.Requests().size(), 1u);
}

TEST_F(WuHttpTest, ProxyAddress) {
  struct Case {
    std::string host, user, password, port;
    std::string shown;
  };
  const Case cases[] = {
      {"https://proxy.example", "", "pw", "3128", "https://proxy.example:3128"},
      {"proxy.example", "bob", "pw", "3128", "http://bob:xxxxx@proxy.example:3128"},
      {"http://proxy.example", "bob", "", "8080", "http://proxy.example:8080"},
      {"http://https://proxy.example", "bob", "pw", "1", "https://bob:xxxxx@proxy.example:1"},
      {"proxy.example", "a b@c:d", "p@ss", "1", "http://a%20b%40c%3Ad:xxxxx@proxy.example:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    auto client = wu_http::NewProxy(10, 20, c.host, c.user, c.password, c.port);
    ASSERT_TRUE(client) << client.error().text();
    ASSERT_TRUE(client->Client);
    EXPECT_EQ(client->Client->ProxyRedacted(), c.shown);
    EXPECT_EQ(client->Client->ConnectSeconds(), 10);
    EXPECT_EQ(client->Client->TotalSeconds(), 20);
    EXPECT_FALSE(client->UseProxy);
    EXPECT_EQ(wu_http::New(1, 2).Client->ProxyRedacted(), "");
  }
}

TEST_F(WuHttpTest, ProxyAddressThatDoesNotParseHidesThePassword) {
  struct Case {
    std::string host, port;
  };
  const Case cases[] = {{"proxy.example", "abc"}, {"proxy example", "3128"}, {"[::1", "3128"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.port);
    auto client = wu_http::NewProxy(10, 10, c.host, "bob", "hunter2", c.port);
    ASSERT_FALSE(client);
    EXPECT_THAT(client.error().text(), Not(HasSubstr("hunter2")));
  }
  // Its caller has no client; one made without transport fails to post instead of crashing.
  wu_http::THTTPClient empty;
  wu_http::PostResult r = empty.Post(Url("/x"), {});
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WuHttpTest, PostsThroughAProxyWithItsLogin) {
  struct Case {
    const char* name;
    std::string user, password;
    std::string demanded;  // the login the proxy insists on, empty: none
  };
  const Case cases[] = {
      {"login with characters that need escaping", "bob", "p@ss word/:%x", "bob:p@ss word/:%x"},
      {"no login", "", "", ""},
      {"only a password: no login", "", "pw", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::ConnectProxy proxy;
    ASSERT_EQ(proxy.Start(c.demanded), "");
    server_.Program("/x", {.status = 200, .body = "via proxy"});
    auto client = wu_http::NewProxy(5, 10, "http://127.0.0.1", c.user, c.password,
                                    std::to_string(proxy.Port()));
    ASSERT_TRUE(client) << client.error().text();
    client->UseAuth = true;
    client->AuthUser = "site";
    client->AuthPass = "sitepw";
    wu_http::PostResult r = client->Post(Url("/x"), {{"a", "b"}});
    EXPECT_FALSE(r.Err) << r.Err->text();
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "via proxy");

    auto tunnels = proxy.Requests();
    ASSERT_EQ(tunnels.size(), 1u);
    EXPECT_EQ(tunnels[0].line, "CONNECT " ZIB_UPDATE_HOST ":443 HTTP/1.1");
    EXPECT_EQ(tunnels[0].proxy_authorization,
              c.demanded.empty() ? "" : "Basic " + core::Base64Encode(c.demanded));
    // The server's login went through the tunnel, the proxy's did not reach the server.
    auto got = server_.Requests();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().Header("Authorization"), "Basic " + core::Base64Encode("site:sitepw"));
    EXPECT_EQ(got.back().Header("Proxy-Authorization"), "");
  }
}

TEST_F(WuHttpTest, ProxyFailuresHideThePassword) {
  const std::string password = "hunter2/@x";
  sandbox::ConnectProxy strict;
  ASSERT_EQ(strict.Start("bob:other"), "");

  struct Case {
    const char* name;
    int port;
  };
  const Case cases[] = {{"login refused", strict.Port()}, {"proxy not there", FreePort()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = wu_http::NewProxy(5, 10, "127.0.0.1", "bob", password, std::to_string(c.port));
    ASSERT_TRUE(client) << client.error().text();
    wu_http::PostResult r = client->Post(Url("/x"), {});
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Status, 0);
    EXPECT_THAT(r.Err->text(), Not(HasSubstr("hunter2")));
    EXPECT_THAT(r.Err->text(), Not(HasSubstr(core::FormEscape(password))));
  }
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
