// A small HTTP proxy on the sandbox's loopback, for tests of clients that go through a proxy:
// CONNECT requests are tunnelled to their target (other methods get 501), and every request is
// recorded with its Proxy-Authorization header. Optionally it demands one login (407 otherwise).
//
//   sandbox::ConnectProxy proxy;
//   ASSERT_EQ(proxy.Start("user:secret"), "");
//   ... a client with proxy 127.0.0.1 and port proxy.Port() ...
//   std::vector<sandbox::ProxyRequest> got = proxy.Requests();
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sandbox {

struct ProxyRequest {
  std::string line;                 // the request line: "CONNECT host:443 HTTP/1.1"
  std::string proxy_authorization;  // the header's value as sent, empty when absent
};

class ConnectProxy {
 public:
  ConnectProxy() = default;
  ~ConnectProxy();  // stops the proxy
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Starts on a free port of 127.0.0.1 and returns once it accepts. With a login "user:password"
  // every request must carry exactly that login as basic proxy authorisation. Its files live in
  // the scratch directory, so start it after the overlay reset of the test. Returns an error
  // text, empty on success; refuses outside the sandbox and when already started.
  [[nodiscard]] std::string Start(const std::string& login = "");

  // Kills the proxy and waits for it; the records stay readable. Safe to repeat.
  void Stop();

  // The port it listens on; 0 before Start.
  int Port() const { return port_; }

  // Every request received since Start, in arrival order; each is recorded before it is answered.
  std::vector<ProxyRequest> Requests() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace sandbox
