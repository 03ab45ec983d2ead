#include "core/wu_http.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"

namespace wu_http {
namespace {

constexpr int kMaxRedirects = 10;
// What "no limit" on setting up a connection becomes: the library has no unlimited setting.
constexpr long kUnlimitedMs = 365L * 24 * 3600 * 1000;
constexpr const char* kContentType = "Content-Type: application/x-www-form-urlencoded; param=value";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long Milliseconds(std::int64_t seconds) {
  constexpr std::int64_t kMaxSeconds = kUnlimitedMs / 1000;
  return static_cast<long>(std::min(seconds, kMaxSeconds) * 1000);
}

// "scheme://user:password@host..." with the password replaced; the authority ends at the first
// "/", "?" or "#" after the scheme, and the login at the last "@" inside it.
std::string Redact(std::string_view address) {
  auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  std::size_t start = scheme_end + 3;
  std::size_t end = address.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = address.size();
  std::string_view authority = address.substr(start, end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  std::string_view login = authority.substr(0, at);
  auto colon = login.find(':');
  if (colon == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, start));
  out.append(login.substr(0, colon)).append(":xxxxx");
  out.append(address.substr(start + at));
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// Percent-encodes every byte but the unreserved ones, so a login holding ":", "@", "/" or
// blanks stays one piece of the address; the library decodes it again.
std::string Escape(std::string_view text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

// The parts of an address that decide whether a login may go to it.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// Parses an absolute address with a scheme; the error is the parser's reason.
core::Result<Origin> ParseUrl(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return core::Fail("the address holds a NUL byte");
  CURLU* url = curl_url();
  if (url == nullptr) return core::Fail("out of memory");
  std::string copy(text);
  CURLUcode rc = curl_url_set(url, CURLUPART_URL, copy.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(url);
    return core::Fail("{}", curl_url_strerror(rc));
  }
  Origin origin{Part(url, CURLUPART_SCHEME), Part(url, CURLUPART_HOST),
                Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  curl_url_cleanup(url);
  for (char& c : origin.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : origin.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one request-and-answer (one hop of a redirect chain) gathered.
struct Hop {
  const std::function<bool(std::string_view)>* sink = nullptr;
  bool informational = false;  // the answer being read is a 1xx, which another answer follows
  bool headers_done = false;   // the final answer's header block is complete
  long status = 0;             // of the answer whose headers are being read
  bool location = false;       // that answer names a non-empty Location
  bool decided = false;        // whether this answer's body is the caller's
  bool followed = false;       // a redirect that will be followed: its body is thrown away
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  if (!hop->decided) {
    hop->decided = true;
    hop->followed = IsRedirect(hop->status) && hop->location;
  }
  if (hop->followed) return size * count;
  return (*hop->sink)(std::string_view(data, size * count)) ? size * count : 0;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto blank = line.find(' ');
    hop->informational = blank != std::string_view::npos && blank + 1 < line.size() &&
                         line[blank + 1] == '1';
    hop->headers_done = false;
    hop->status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    hop->location = false;
  } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    std::string_view value = line.substr(9);
    hop->location = value.find_first_not_of(" \t\r\n") != std::string_view::npos;
  } else if (line == "\r\n" || line == "\n") {
    if (!hop->informational) hop->headers_done = true;
  }
  return size * count;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

}  // namespace

struct Transport::Session {
  CURL* handle = nullptr;
  ~Session() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

Transport::Transport(std::int64_t connect_seconds, std::int64_t total_seconds,
                     std::string proxy_address)
    : connect_seconds_(connect_seconds),
      total_seconds_(total_seconds),
      proxy_address_(std::move(proxy_address)) {
  GlobalInit();
}

Transport::~Transport() = default;

std::string Transport::ProxyRedacted() const { return Redact(proxy_address_); }

PostResult THTTPClient::Post(std::string_view url, const core::FormFields& form) {
  std::string body;
  auto sink = [&body](std::string_view piece) {
    body.append(piece);
    return true;
  };
  PostResult result = Exchange(url, form, sink, 0);
  result.Body = std::move(body);
  return result;
}

PostToFileResult THTTPClient::PostToFile(std::string_view url, const core::FormFields& form,
                                         int fd) {
  PostToFileResult out;
  auto sink = [&](std::string_view piece) {
    while (!piece.empty()) {
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        out.WriteErr = core::Error(fmt::format("write: {}", core::ErrnoText(n < 0 ? errno : EIO)));
        return false;
      }
      out.Bytes += n;
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  // A larger receive buffer means fewer callbacks and writes per megabyte.
  PostResult result = Exchange(url, form, sink, 256 * 1024);
  out.Status = result.Status;
  // The transfer stopped because the file refused the body: that is the write's error alone.
  if (!out.WriteErr) out.Err = std::move(result.Err);
  return out;
}

PostResult THTTPClient::Exchange(std::string_view url, const core::FormFields& form,
                                 const std::function<bool(std::string_view)>& sink,
                                 long buffer_size) {
  PostResult result;
  if (!Client) {
    result.Err = core::Error("post: the HTTP client has no transport (its set-up failed)");
    return result;
  }
  auto first = ParseUrl(url);
  if (!first) {
    result.Err = core::Error(fmt::format("parse {}: {}", core::Quote(url), first.error().text()));
    return result;
  }
  if (!ValidHeaderValue(UserAgent)) {
    result.Err = core::Error("post: invalid value for header \"User-Agent\"");
    return result;
  }

  Transport& transport = *Client;
  std::lock_guard lock(transport.mutex_);
  if (!transport.session_) transport.session_ = std::make_unique<Transport::Session>();
  if (transport.session_->handle == nullptr) transport.session_->handle = curl_easy_init();
  CURL* curl = transport.session_->handle;
  if (curl == nullptr) {
    result.Err = core::Error("post: cannot make an HTTP session");
    return result;
  }

  // Error texts of the library may name the proxy address; it never leaves here with its login.
  auto scrub = [&](std::string text) {
    const std::string& address = transport.proxy_address_;
    if (!address.empty()) {
      std::string redacted = Redact(address);
      ReplaceAll(text, address, redacted);
      auto scheme_end = address.find("://");
      auto at = address.rfind('@');
      if (scheme_end != std::string::npos && at != std::string::npos && at > scheme_end + 3) {
        std::string login = address.substr(scheme_end + 3, at - scheme_end - 3);
        std::string shown = redacted.substr(scheme_end + 3, redacted.rfind('@') - scheme_end - 3);
        ReplaceAll(text, login + "@", shown + "@");
      }
    }
    return text;
  };

  const std::string body = core::FormEncode(form);
  const auto started = std::chrono::steady_clock::now();
  std::string current(url);
  Origin origin = *first;
  Origin here = *first;
  bool post = true;
  int redirects = 0;

  for (;;) {
    HeaderList headers;
    bool ok = headers.Add(kContentType) && headers.Add("Expect:");
    if (!UserAgent.empty()) ok = ok && headers.Add("User-Agent: " + UserAgent);
    // The login goes only where the caller sent it, never on to a host a redirect names.
    if (UseAuth && here == origin) {
      ok = ok && headers.Add("Authorization: Basic " + core::Base64Encode(AuthUser + ":" + AuthPass));
    }
    if (!ok) {
      result.Err = core::Error("post: out of memory");
      return result;
    }

    long total_ms = 0;
    if (transport.total_seconds_ > 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
      total_ms = std::max(1L, Milliseconds(transport.total_seconds_) - static_cast<long>(spent));
    }

    Hop hop;
    hop.sink = &sink;
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_reset(curl);  // keeps the connections for reuse
    curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // An empty proxy turns the environment's proxy variables off; an empty exception list keeps
    // no_proxy from sending anything around the configured proxy.
    curl_easy_setopt(curl, CURLOPT_PROXY, transport.proxy_address_.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Our headers go to the server only, never into a tunnel request to the proxy.
    curl_easy_setopt(curl, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     transport.connect_seconds_ > 0 ? Milliseconds(transport.connect_seconds_)
                                                    : kUnlimitedMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_ms);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    if (post) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    if (buffer_size > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, buffer_size);

    CURLcode rc = curl_easy_perform(curl);
    auto reason = [&] {
      std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
      return scrub(std::move(text));
    };
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    // Whatever this hop does next, the handle must not point at the stack after it.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    if (rc != CURLE_OK && !hop.headers_done) {
      result.Err = core::Error(fmt::format("post {}: {}", core::Quote(current), reason()));
      return result;
    }
    if (hop.headers_done && IsRedirect(status) && location != nullptr && *location != '\0') {
      // A failed read of a redirect's own body does not matter: it is thrown away.
      std::string next = location;
      if (++redirects > kMaxRedirects) {
        result.Err = core::Error(fmt::format("post {}: stopped after {} redirects",
                                             core::Quote(current), kMaxRedirects));
        return result;
      }
      auto parsed = ParseUrl(next);
      if (!parsed) {
        result.Err = core::Error(fmt::format("post {}: redirect to {}: {}", core::Quote(current),
                                             core::Quote(next), parsed.error().text()));
        return result;
      }
      // Once on TLS, never off it: the login and a repeated POST body would go out in clear.
      if (strcasecmp(here.scheme.c_str(), "https") == 0 && strcasecmp(parsed->scheme.c_str(), "https") != 0) {
        result.Err = core::Error(fmt::format("post {}: redirect to {}: refused: leaves https",
                                             core::Quote(current), core::Quote(next)));
        return result;
      }
      if (status == 301 || status == 302 || status == 303) post = false;
      current = std::move(next);
      here = *parsed;
      continue;
    }
    result.Status = static_cast<int>(status);
    if (rc != CURLE_OK) {
      result.Err = core::Error(fmt::format("post {}: read body: {}", core::Quote(current), reason()));
    }
    return result;
  }
}

THTTPClient New(std::int64_t connect_seconds, std::int64_t total_seconds) {
  THTTPClient client;
  client.Client = std::make_shared<Transport>(connect_seconds, total_seconds, "");
  return client;
}

core::Result<THTTPClient> NewProxy(std::int64_t connect_seconds, std::int64_t total_seconds,
                                   std::string_view host, std::string_view user,
                                   std::string_view password, std::string_view port) {
  GlobalInit();
  std::string scheme = host.find("https://") != std::string_view::npos ? "https" : "http";
  std::string bare(host);
  for (std::string_view prefix : {"https://", "http://"}) {
    for (auto pos = bare.find(prefix); pos != std::string::npos; pos = bare.find(prefix, pos)) {
      bare.erase(pos, prefix.size());
    }
  }
  std::string address =
      !user.empty() && !password.empty()
          ? fmt::format("{}://{}:{}@{}:{}", scheme, Escape(user), Escape(password), bare, port)
          : fmt::format("{}://{}:{}", scheme, bare, port);
  if (auto parsed = ParseUrl(address); !parsed) {
    return core::Fail("parse proxy address {}: {}", core::Quote(Redact(address)),
                      parsed.error().text());
  }
  THTTPClient client;
  client.Client = std::make_shared<Transport>(connect_seconds, total_seconds, std::move(address));
  return client;
}

}  // namespace wu_http
