// The HTTP client that talks to the vendor's update server: a URL-encoded form sent by POST, with
// an optional basic login and user agent, directly or through one fixed proxy.
//
// Always: TLS certificates and host names are verified (also those of an "https" proxy); the
// environment's proxy variables (http_proxy, https_proxy, all_proxy, no_proxy, in either case)
// have no effect; no netrc, no cookies. Texts of errors never hold the proxy's password, nor the
// proxy address that carries it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/encoding.h"
#include "core/error.h"

namespace wu_http {

// The connection settings and time-outs of a client, and its reusable connections. Shared by
// the copies of one client.
class Transport {
 public:
  // Seconds: 0 (or less) means no limit. `proxy_address` is empty for a direct client.
  Transport(std::int64_t connect_seconds, std::int64_t total_seconds, std::string proxy_address);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  std::int64_t ConnectSeconds() const { return connect_seconds_; }
  std::int64_t TotalSeconds() const { return total_seconds_; }
  bool HasProxy() const { return !proxy_address_.empty(); }
  // The proxy address with its password, when it has one, replaced by "xxxxx"; empty for a
  // direct client. The only form of the address that may be shown.
  std::string ProxyRedacted() const;

 private:
  friend struct THTTPClient;
  struct Session;  // the library handle, kept between posts so connections are reused

  std::int64_t connect_seconds_;
  std::int64_t total_seconds_;
  std::string proxy_address_;  // holds the percent-encoded login: never shown
  std::mutex mutex_;           // one post at a time per transport
  std::unique_ptr<Session> session_;
};

// What Post gives: a transport failure has no body and status 0; a failure while reading the
// body keeps the status and the bytes read so far.
struct PostResult {
  std::string Body;
  int Status = 0;
  std::optional<core::Error> Err;
};

// What PostToFile gives, each failure apart: `Err` a transport failure (status 0) or a failure
// while reading the body (the status kept); `WriteErr` a failed write of the body to the file,
// which stops the transfer. `Bytes`: the body's bytes written.
struct PostToFileResult {
  int Status = 0;
  std::optional<core::Error> Err;
  std::optional<core::Error> WriteErr;
  std::int64_t Bytes = 0;
};

struct THTTPClient {
  // Connection settings and time-outs; none on a default-made client, whose Post fails.
  std::shared_ptr<Transport> Client;
  // Basic authorisation, sent only to the scheme, host and port of the posted address (never
  // on to another one that a redirect names).
  bool UseAuth = false;
  std::string AuthUser;
  std::string AuthPass;
  // Carried for callers that fill them; Post does not read them: a proxy login travels in the
  // transport's proxy address.
  bool UseProxy = false;
  std::string ProxyURL;
  std::string ProxyLP;
  // The "User-Agent" header; empty sends none.
  std::string UserAgent;

  void UserAgentSet(std::string_view user_agent) { UserAgent = user_agent; }

  // Sends `form` (FormEncode: keys sorted, values of a key in order) by POST to `url` with
  // "Content-Type: application/x-www-form-urlencoded; param=value", the login when UseAuth is
  // set and the user agent when not empty. Only http and https addresses are sent.
  //
  // Redirects are followed, at most 10 (an 11th fails): 301, 302 and 303 repeat the request as
  // a GET without body, 307 and 308 repeat the POST with its body; a redirect without a Location
  // is the answer. A redirect from https to any other scheme is refused (an error, status 0),
  // so neither login nor body ever leaves TLS. The total time-out covers the whole chain, from the first connection to the
  // last byte of the last body.
  //
  // The status is not judged: a 404 or 500 comes back like a 200, with its body and no error.
  // Errors: a URL that does not parse, a transport failure (connection, TLS, proxy, time-out
  // before the answer's headers are complete, too many redirects): no body, status 0; a failure
  // while reading the body (short body, time-out): the status, the bytes read, and the error.
  PostResult Post(std::string_view url, const core::FormFields& form);

  // Post's request, redirects and errors, with the final answer's body written to `fd` as it
  // arrives (from the library's receive buffer, of a fixed size) instead of kept in memory. The
  // bodies of redirects are not written. The descriptor is neither truncated, synced nor closed.
  PostToFileResult PostToFile(std::string_view url, const core::FormFields& form, int fd);

 private:
  // The one request engine of both: `sink` gets the final answer's body piece by piece and
  // returns false to stop the transfer. `buffer_size` 0 keeps the library's receive buffer.
  PostResult Exchange(std::string_view url, const core::FormFields& form,
                      const std::function<bool(std::string_view)>& sink, long buffer_size);
};

// A direct client. New connections have the connect seconds for setting up the connection,
// TLS handshake included; a whole request must end within the total seconds.
THTTPClient New(std::int64_t connect_seconds, std::int64_t total_seconds);

// A client whose every request goes through one proxy: "https" addresses are tunnelled through
// it (CONNECT), others are sent to it. The proxy's scheme is "https" when `host` contains
// "https://", else "http"; every "http://" and "https://" is removed from `host`. The login is
// used only when both user and password are not empty; it is presented to the proxy as basic
// proxy authorisation. The address is scheme "://" [user ":" password "@"] host ":" port, user
// and password percent-encoded (every byte but A-Z a-z 0-9 - . _ ~), so any login survives.
// Fails only on an address that does not parse; the error shows the address without the login.
core::Result<THTTPClient> NewProxy(std::int64_t connect_seconds, std::int64_t total_seconds,
                                   std::string_view host, std::string_view user,
                                   std::string_view password, std::string_view port);

}  // namespace wu_http
