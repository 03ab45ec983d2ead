// The vendor's update server, played inside the sandbox: an HTTPS server on 127.0.0.1:443 that the
// product reaches through its update-server host name (mapped to 127.0.0.1 in the sandbox's
// /etc/hosts), with a certificate from a throwaway CA that only the sandbox trusts. So the product's
// own HTTPS client runs unchanged, with verification on.
//
//   sandbox::UpdateServer server;
//   ASSERT_EQ(server.Start(fixture_dir), "");
//   server.Program("/rpc/rep_in.php", {.status = 200, .body = "OK"});
//   ... run the code under test ...
//   std::vector<sandbox::Request> got = server.Requests();
//
// Only one server runs at a time (it owns port 443 of the sandbox's loopback).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What the server answers on one path. Every member has its own initialiser, so a test names
// only the members it needs: {.delay_ms = 3000}.
struct Answer {
  int status = 0;          // 0: 200, or 302 when redirect is set
  std::string body{};      // any bytes
  Headers headers{};       // extra headers, in order; a Content-Length here replaces the true one
                           // (a shorter body then ends the connection: the client's read fails)
  int delay_ms = 0;        // wait this long before answering
  std::string redirect{};  // sent as Location
  bool no_answer = false;  // read the request, record it, and never reply
  bool chunked = false;    // the body sent chunked, without Content-Length (headers' one ignored)
};

// One request as the server received it.
struct Request {
  std::string method;
  std::string path;  // as sent, with the query
  Headers headers;   // in order, names as sent
  std::string body;

  // The first value of a header, its name compared without case; empty when absent.
  std::string Header(std::string_view name) const;
};

class UpdateServer {
 public:
  UpdateServer();
  ~UpdateServer();  // stops the server
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Starts serving fixture_dir and returns once 127.0.0.1:443 accepts. A request for a file of
  // the tree (any method, query ignored, percent-escapes decoded) gets 200 and the file's bytes;
  // any other path, one that climbs out of the tree, or any path when fixture_dir is empty, 404. Trusts the server's CA in the current overlay: appends it to
  // /etc/ssl/certs/ca-certificates.crt (what the HTTPS client reads) and puts it in
  // /usr/local/share/ca-certificates, so call it after the overlay reset of the test. The CA and
  // the certificate (names: the update host, localhost, 127.0.0.1) are made once per test binary.
  // Starts with no request recorded; programs made before Start are kept. Returns an error
  // text, empty on success; refuses outside the sandbox, when already started and when port 443
  // is taken.
  [[nodiscard]] std::string Start(const std::string& fixture_dir = "");

  // Kills the server and waits for it. The recorded requests stay readable. Safe to repeat.
  void Stop();

  // The answer for a path. A key with a query matches only that path and query; a key without
  // one matches the path with any query (an exact key wins). Programmed answers win over the
  // tree; programming a key again replaces its answer. Applies from the next request on.
  void Program(const std::string& path, const Answer& answer);

  // Every request received since Start, in arrival order. A request is recorded before it is
  // answered, so once a client has its answer (or gave up) its request is here.
  std::vector<Request> Requests() const;

  // "https://" + the update host + path.
  static std::string Url(std::string_view path);

 private:
  void WritePrograms();

  std::map<std::string, Answer> programs_;
  std::string dir_;  // this server's program file, record file and log
  pid_t pid_ = -1;
};

}  // namespace sandbox
