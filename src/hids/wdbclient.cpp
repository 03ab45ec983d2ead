/*
 * Reads agent data in two ways: by running sqlite3 on the global.db file, and by sending text
 * commands to the wdb daemon over a Unix stream socket. ListAllAgentRows ties them together,
 * trying the file first and turning to the daemon when that fails. On the socket, a request and
 * its reply each travel as a four-byte length followed by the bytes; Client opens the connection
 * on demand and drops it when an exchange fails. Replies split into a status word and a payload,
 * which the callers check and decode from JSON. The connection is guarded by the client's mutex,
 * while the deadlines are process-wide with a mutex of their own.
 */
#include "hids/wdbclient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/exec.h"
#include "core/lines.h"
#include "core/path.h"
#include "core/text.h"

namespace wdbclient {

using core::Error;
using core::Fail;
using core::Result;
using core::Status;
using core::json::Value;
using Clock = std::chrono::steady_clock;

namespace {

// Guards g_deadlines, which is handed out and replaced by value, so a running operation keeps the
// deadline it computed at its start.
std::mutex g_deadlines_mu;
Deadlines g_deadlines;

constexpr std::string_view kDaemonError = "wdb: daemon returned error";

// Waits until fd is ready for `events` or the deadline passes.
Status WaitFd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The cast truncates, so a remainder under one millisecond, say 0.7 ms, counts as 0 and is
    // reported as a timeout instead of polling with zero.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0)
      return Fail("i/o timeout");
    pollfd p{fd, events, 0};
    // poll takes an int of milliseconds; the cap keeps the narrowing in range. A signal sends the
    // loop round again with the remaining time recomputed, so interruptions do not extend the
    // deadline.
    int n = ::poll(
        &p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    // A positive result also covers POLLERR and POLLHUP; the caller's next send or recv then
    // yields the actual error.
    if (n > 0)
      return {};
    if (n == 0)
      return Fail("i/o timeout");
    if (errno != EINTR)
      return Fail(core::ErrnoText(errno));
  }
}

// Sends first and waits only when the kernel buffer is full, so a short command normally goes out
// without a poll. MSG_NOSIGNAL makes a closed peer come back as an EPIPE error rather than a
// SIGPIPE that could end the process.
Status WriteAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n =
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Status s = WaitFd(fd, POLLOUT, deadline); !s)
        return s;
      continue;
    }
    return Fail(core::ErrnoText(errno));
  }
  return {};
}

// Reads until the buffer is full; the first failure ends it (the count so far
// is in `got`).
Status readFull(int fd, char *buf, std::size_t size, Clock::time_point deadline,
                std::size_t &got) {
  got = 0;
  while (got < size) {
    ssize_t n = ::recv(fd, buf + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    // The text tells a peer that closed before the first byte from one that stopped partway
    // through. A size of zero does not enter the loop and succeeds with nothing read.
    if (n == 0)
      return Fail(got == 0 ? "EOF" : "unexpected EOF");
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Status s = WaitFd(fd, POLLIN, deadline); !s)
        return s;
      continue;
    }
    return Fail(core::ErrnoText(errno));
  }
  return {};
}

Status sendWDBMessage(int fd, std::string_view command,
                      Clock::time_point deadline) {
  if (Status s = WriteAll(fd, EncodeRequest(command), deadline); !s)
    return Fail("wdb send: {}", s.error().text());
  return {};
}

// Header and body share one deadline, so a peer that sends slowly cannot gain extra time by
// splitting its reply.
Result<Reply> recvWDBResult(int fd, Clock::time_point deadline) {
  unsigned char header[4];
  std::size_t got = 0;
  if (Status s =
          readFull(fd, reinterpret_cast<char *>(header), 4, deadline, got);
      !s)
    return Fail("wdb recv header: {}", s.error().text());
  // The length is little-endian: bytes 05 01 00 00 give 5 + 256 = 261. Each byte is widened to
  // unsigned before the shift, since shifting a promoted int by 24 could reach the sign bit.
  std::uint32_t size = static_cast<std::uint32_t>(header[0]) |
                       (static_cast<std::uint32_t>(header[1]) << 8) |
                       (static_cast<std::uint32_t>(header[2]) << 16) |
                       (static_cast<std::uint32_t>(header[3]) << 24);
  // Checked before the allocation, so a bogus length cannot claim a huge buffer. The body is still
  // unread at this point, which is one reason Query closes the connection after a failure.
  if (size > kMaxReply)
    return Fail("wdb: response size exceeds buffer");
  std::string body(size, '\0');
  if (Status s = readFull(fd, body.data(), size, deadline, got); !s)
    return Fail("wdb recv body: {}", s.error().text());
  // Drops one trailing NUL, the same terminator EncodeRequest puts on requests; otherwise it would
  // end up in the payload and upset the JSON parsing.
  if (!body.empty() && body.back() == '\0')
    body.pop_back();
  return parseResult(body);
}

Error DaemonError(std::string_view payload) {
  return Error(fmt::format("{}: {}", kDaemonError, payload));
}

// "due" is accepted beside "ok" because it accompanies a reply that carries data; GetAllAgentIDs
// reads it as more pages to come.
bool GoodStatus(std::string_view s) { return s == "ok" || s == "due"; }

// A field of the agent line must not hold the separator or a line end.
bool HoldsSeparator(std::string_view v) {
  return v.find("||") != std::string_view::npos ||
         v.find('\r') != std::string_view::npos ||
         v.find('\n') != std::string_view::npos;
}

struct IdEntry {
  std::int64_t id = 0;
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("id", &IdEntry::id)};
  }
};

// An empty dir means the default one. One trailing slash is removed because callers append paths
// that begin with a slash; "/" itself becomes empty, giving "/queue/db/wdb".
std::string TrimDir(std::string_view dir) {
  std::string d = dir.empty() ? std::string(kDefaultDir) : std::string(dir);
  if (!d.empty() && d.back() == '/')
    d.pop_back();
  return d;
}

} // namespace

Deadlines GetDeadlines() {
  std::lock_guard lock(g_deadlines_mu);
  return g_deadlines;
}

// Returns the previous values, so a caller can put them back afterwards.
Deadlines SetDeadlines(Deadlines d) {
  std::lock_guard lock(g_deadlines_mu);
  return std::exchange(g_deadlines, d);
}

std::string ToQUVLine(const AgentRow &r) {
  // The array order is the column order of the line. The first thirteen match the columns of
  // kGlobalDBQuery, with the endpoint uid and identity source appended. Values are joined
  // unescaped, so a "||" inside one would shift the columns after it.
  const std::string *f[] = {&r.ID,
                            &r.Name,
                            &r.IP,
                            &r.RegisterIP,
                            &r.OSName,
                            &r.OSVersion,
                            &r.Version,
                            &r.LastKeepalive,
                            &r.Group,
                            &r.ConnectionStatus,
                            &r.DisconnectionTime,
                            &r.IDGroup,
                            &r.GroupName,
                            &r.EndpointUID,
                            &r.IdentitySource};
  std::string out;
  for (std::size_t i = 0; i < std::size(f); ++i) {
    if (i)
      out += "||";
    out += *f[i];
  }
  return out;
}

// Splits at the first space: "ok [{"id":1}]" gives status "ok" and the list as payload. Text
// without a space becomes the status alone, with an empty payload. Both parts come out trimmed,
// which lets callers inspect the payload's first character directly.
Reply parseResult(std::string_view text) {
  text = core::TrimSpace(text);
  auto cut = core::Cut(text, " ");
  return Reply{std::string(cut.before),
               std::string(core::TrimSpace(cut.after))};
}

std::string EncodeRequest(std::string_view command) {
  // The length counts the closing NUL but not itself: "abc" gives n = 4 and goes out as 04 00 00
  // 00, the three letters and 00, eight bytes in all, hence the reserve of size + 5.
  std::uint32_t n = static_cast<std::uint32_t>(command.size() + 1);
  std::string out;
  out.reserve(command.size() + 5);
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((n >> (8 * i)) & 0xff);
  out += command;
  out += '\0';
  return out;
}

Client::~Client() { closeLocked(); }

// Callers other than the destructor must hold mu_. Setting fd_ to -1 makes a second close do
// nothing and is what connectLocked and Query test for "not connected".
void Client::closeLocked() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

void Client::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
}

// Needs mu_ held. Does nothing when a connection exists; otherwise fd_ is assigned at the very
// end, so a failed attempt leaves the client disconnected and its temporary descriptor closed.
Status Client::connectLocked() {
  if (fd_ >= 0)
    return {};
  auto fail = [&](std::string_view cause) {
    return Fail("wdb connect {}: dial unix {}: {}", socket_, socket_, cause);
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_.empty())
    return fail("missing address");
  // Equality is refused too, because sun_path needs room for the terminating NUL, which comes from
  // the zeroed addr.
  if (socket_.size() >= sizeof(addr.sun_path))
    return fail("invalid argument");
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return fail(core::ErrnoText(errno));
  auto deadline = Clock::now() + GetDeadlines().exchange;
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) {
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return fail(fmt::format("connect: {}", core::ErrnoText(e)));
    }
    // A listener whose backlog is full: wait for it within the deadline.
    if (Status s = WaitFd(fd, POLLOUT, deadline); !s) {
      ::close(fd);
      return fail(fmt::format("connect: {}", s.error().text()));
    }
    int err = 0;
    socklen_t len = sizeof(err);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      ::close(fd);
      return fail(fmt::format("connect: {}", core::ErrnoText(err)));
    }
  }
  fd_ = fd;
  return {};
}

Status Client::Connect() {
  std::lock_guard lock(mu_);
  return connectLocked();
}

// Holds the lock for the whole exchange, so threads sharing a client cannot receive each other's
// replies. An error status from the daemon is still a successful result here; checking it is left
// to the caller, and the connection stays open.
Result<Reply> Client::Query(std::string_view command) {
  std::lock_guard lock(mu_);
  if (fd_ < 0)
    return Fail("wdb: not connected");
  auto deadline = Clock::now() + GetDeadlines().exchange;
  Result<Reply> r = [&]() -> Result<Reply> {
    if (Status s = sendWDBMessage(fd_, command, deadline); !s)
      return std::unexpected(s.error());
    return recvWDBResult(fd_, deadline);
  }();
  // After a failed exchange the stream's position is unknown: never read on
  // from it.
  if (!r)
    closeLocked();
  return r;
}

// Opens the connection if there is none, so a command issued after a failed exchange starts on a
// fresh socket. The failed command itself is not repeated.
Result<Reply> Client::QueryEx(std::string_view command) {
  if (Status s = Connect(); !s)
    return std::unexpected(s.error());
  return Query(command);
}

// A null Value with no error means the daemon had nothing for this id: an empty payload, an empty
// list or a null first element. ListAgentRowsViaWDB skips such agents.
Result<Value> Client::GetAgentInfo(std::int64_t id) {
  auto r = QueryEx(fmt::format("global get-agent-info {}", id));
  if (!r)
    return std::unexpected(r.error());
  if (!GoodStatus(r->status))
    return std::unexpected(DaemonError(r->payload));
  if (r->payload.empty())
    return Value();
  auto v = core::json::Parse<Value>(r->payload);
  if (!v)
    return Fail("wdb get-agent-info json: {}", v.error().text());
  // The daemon's answer may be a bare object or a list; from a list the first element is taken and
  // the others are ignored.
  if (r->payload.front() == '[') {
    if (!v->is_array())
      return Fail("wdb get-agent-info json: not a list");
    if (v->as_array().empty())
      return Value();
    Value first = v->as_array().front();
    if (first.is_null())
      return Value();
    if (!first.is_object())
      return Fail("wdb get-agent-info json: list element is not an object");
    return first;
  }
  if (!v->is_object())
    return Fail("wdb get-agent-info json: not an object");
  return v;
}

// Pages through the ids, passing the highest one seen so far. If last_id 0 returns 1, 2 and 3 with
// "due", the next request asks after 3; "ok" marks the final page. A failure on a later page
// discards the ids already gathered.
Result<std::vector<std::int64_t>> Client::GetAllAgentIDs() {
  std::int64_t last = 0;
  std::vector<std::int64_t> ids;
  for (;;) {
    auto r = QueryEx(fmt::format("global get-all-agents last_id {}", last));
    if (!r)
      return std::unexpected(r.error());
    // Only these two are errors; a status other than them and "ok" means another page follows,
    // with the progress check below as the bound.
    if (r->status == "err" || r->status == "unk")
      return std::unexpected(DaemonError(r->payload));
    std::int64_t before = last;
    if (!r->payload.empty()) {
      auto page = core::json::Parse<std::vector<IdEntry>>(r->payload);
      if (!page)
        return Fail("wdb get-all-agents json: {}", page.error().text());
      for (const IdEntry &e : *page) {
        ids.push_back(e.id);
        // Taking the maximum rather than the final element keeps the cursor right even if a page
        // is unsorted.
        last = std::max(last, e.id);
      }
    }
    if (r->status == "ok")
      return ids;
    // A page that is not the last must move on, or the same page would be asked
    // for forever.
    if (last <= before)
      return Fail("wdb get-all-agents: no progress after last_id {}", before);
  }
}

// The statement is inserted as it is, without quoting or escaping, so callers must have built
// valid SQL. Id 5 with " SELECT 1 " gives "agent 5 sql SELECT 1".
std::string CmdAgentSQL(std::int64_t id, std::string_view statement) {
  return fmt::format("agent {} sql {}", id, core::TrimSpace(statement));
}

// Accepts a list of objects or one bare object, which becomes a single row. Empty text is no rows
// rather than an error.
Result<std::vector<JsonRow>> decodeJSONRows(std::string_view text) {
  text = core::TrimSpace(text);
  std::vector<JsonRow> rows;
  if (text.empty())
    return rows;
  if (text.front() == '[') {
    auto v = core::json::Parse<Value>(text);
    if (!v)
      return Fail("wdb json rows: {}", v.error().text());
    if (!v->is_array())
      return Fail("wdb json rows: not a list");
    for (const Value &e : v->as_array()) {
      if (e.is_null()) {
        // A null element keeps its place as an empty row, so the row count matches the list.
        rows.emplace_back();
        continue;
      }
      if (!e.is_object())
        return Fail("wdb json rows: list element is not an object");
      rows.push_back(e.as_object());
    }
    return rows;
  }
  if (text.front() == '{') {
    auto v = core::json::Parse<Value>(text);
    if (!v)
      return Fail("wdb json row: {}", v.error().text());
    if (!v->is_object())
      return Fail("wdb json row: not an object");
    rows.push_back(v->as_object());
    return rows;
  }
  return Fail("wdb payload is not json object/array: {}", core::Quote(text));
}

Result<std::vector<JsonRow>> Client::queryJSONRows(std::string_view command) {
  auto r = QueryEx(command);
  if (!r)
    return std::unexpected(r.error());
  if (!GoodStatus(r->status))
    return std::unexpected(DaemonError(r->payload));
  if (core::TrimSpace(r->payload).empty())
    return std::vector<JsonRow>{};
  return decodeJSONRows(r->payload);
}

// Adds the install_time clean-up to queryJSONRows; rows obtained from that method directly keep
// the daemon's raw values.
Result<std::vector<JsonRow>> Client::QueryAgentSQL(std::int64_t id,
                                                   std::string_view statement) {
  auto rows = queryJSONRows(CmdAgentSQL(id, statement));
  if (rows)
    NormalizeAgentSQLRows(*rows);
  return rows;
}

// Takes a timestamp as a string or a number, in seconds or milliseconds. On false, `seconds` is
// left untouched.
bool unixSecondsFromSyscollectorValue(const Value &value,
                                      std::int64_t &seconds) {
  std::int64_t n = 0;
  if (value.is_string()) {
    auto t = core::TrimSpace(value.as_string());
    if (t.empty())
      return false;
    auto p = core::ParseInt64(t);
    if (!p)
      return false;
    n = *p;
  } else if (value.is_number()) {
    double d = value.as_number();
    // Converting a double outside the int64 range is undefined; the limit sits just under 2^63,
    // about 9.22e18. NaN and infinities are refused for the same reason.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
      return false;
    n = static_cast<std::int64_t>(std::trunc(d));
  } else {
    return false;
  }
  if (n == 0)
    return false;
  // Anything above 10^12 is taken as milliseconds: 1700000000000 becomes 1700000000. Smaller
  // millisecond values stay undivided and are then refused by the range check.
  if (n > 1000000000000LL)
    n /= 1000;
  // Accepts 2000-01-01 to 2100-01-01 UTC, both ends included, so small numbers and garbage are not
  // turned into dates.
  if (n < 946684800LL || n > 4102444800LL)
    return false;
  seconds = n;
  return true;
}

// Rewrites install_time in place: 1700000000 becomes the RFC 3339 text for 2023-11-14 22:13:20
// UTC. A value that cannot be read as a plausible time stays as it was, so no data is lost.
void NormalizeAgentSQLRows(std::vector<JsonRow> &rows) {
  for (JsonRow &row : rows) {
    auto it = row.find("install_time");
    if (it == row.end() || it->second.is_null())
      continue;
    std::int64_t s = 0;
    if (!unixSecondsFromSyscollectorValue(it->second, s))
      continue;
    it->second =
        Value(core::FormatRFC3339(core::FromUnixSeconds(s), core::Zone::UTC()));
  }
}

std::string FullSocketPath(std::string_view dir) {
  return TrimDir(dir) + "/queue/db/wdb";
}

std::string GlobalDBPath(std::string_view dir) {
  return core::Join({TrimDir(dir), "queue/db/global.db"});
}

// Flattens a JSON field to text. A missing key and an explicit null both give "", so callers
// cannot tell them apart.
std::string strVal(const Value &object, std::string_view key) {
  const Value *v = object.find(key);
  if (v == nullptr || v->is_null())
    return "";
  if (v->is_string())
    return v->as_string();
  if (v->is_number()) {
    // JSON numbers arrive as doubles; truncating and printing as an integer makes 3.0 come out as
    // "3". The bound keeps the cast defined.
    double d = std::trunc(v->as_number());
    if (std::isfinite(d) && std::fabs(d) < 9.2e18)
      return fmt::format("{}", static_cast<std::int64_t>(d));
    return fmt::format("{}", d);
  }
  if (v->is_bool())
    return v->as_bool() ? "true" : "false";
  // Arrays and objects are kept as their JSON text.
  auto text = core::json::Write(*v);
  return text ? *text : "";
}

// IDGroup stays empty because it is not read from the object, and GroupName repeats the group
// text. Rows from global.db carry both from the joined tables instead.
AgentRow AgentRowFromInfo(const Value &o) {
  AgentRow r;
  r.ID = strVal(o, "id");
  r.Name = strVal(o, "name");
  r.IP = strVal(o, "ip");
  r.RegisterIP = strVal(o, "register_ip");
  r.OSName = strVal(o, "os_name");
  r.OSVersion = strVal(o, "os_version");
  r.Version = strVal(o, "version");
  r.LastKeepalive = strVal(o, "last_keepalive");
  r.Group = strVal(o, "group");
  r.ConnectionStatus = strVal(o, "connection_status");
  r.DisconnectionTime = strVal(o, "disconnection_time");
  r.GroupName = r.Group;
  r.EndpointUID = strVal(o, "endpoint_uid");
  r.IdentitySource = strVal(o, "identity_source");
  return r;
}

Result<std::vector<AgentRow>> parseQUVAgentLines(std::string_view bytes) {
  std::vector<AgentRow> rows;
  // An overlong line stops the reader instead of being cut short; the loop then simply ends, and
  // the failure shows in reader.status() below.
  core::LineReader reader(
      bytes, core::LineLimit{kMaxShellLine + 1, core::OverLong::kFail});
  while (auto line = reader.Next()) {
    auto t = core::TrimSpace(*line);
    if (t.empty())
      continue;
    std::vector<std::string> f;
    std::string_view rest = t;
    for (;;) {
      // Empty fields are kept, including the last: "7||||x" gives "7", "" and "x". Twelve
      // separators therefore always make thirteen fields, however many are blank.
      auto c = core::Cut(rest, "||");
      f.emplace_back(c.before);
      if (!c.found)
        break;
      rest = c.after;
    }
    if (f.size() != 13)
      return Fail("unexpected agent line columns={} line={}", f.size(),
                  core::Quote(t));
    rows.push_back(AgentRow{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7],
                            f[8], f[9], f[10], f[11], f[12], "", ""});
  }
  if (!reader.status())
    return std::unexpected(reader.status().error());
  return rows;
}

// The column order must match the indexes in parseQUVAgentLines. IFNULL turns absent values into
// empty text. The left joins keep agents without a group and yield one row per membership, so an
// agent in two groups appears twice. Id 0 is left out.
const char *const kGlobalDBQuery =
    "SELECT a.id, a.name, IFNULL(a.ip,''), IFNULL(a.register_ip,''), "
    "IFNULL(a.os_name,''), "
    "IFNULL(a.os_version,''), IFNULL(a.version,''), "
    "IFNULL(a.last_keepalive,''), IFNULL(a.\"group\",''), "
    "IFNULL(a.connection_status,''), IFNULL(a.disconnection_time,''), "
    "IFNULL(b.id_group,''), "
    "IFNULL(c.name,'') FROM agent a LEFT JOIN belongs b ON a.id=b.id_agent "
    "LEFT JOIN \"group\" c ON "
    "b.id_group=c.id WHERE a.id>0;";

Result<std::vector<AgentRow>> ListAgentRowsFromGlobalDB(std::string_view dir) {
  std::string path = GlobalDBPath(dir);
  struct stat st {};
  // Checked first because sqlite3 would open a missing path as a new, empty database and the error
  // would then be about a missing table.
  if (::stat(path.c_str(), &st) != 0)
    return Fail("stat {}: {}", path, core::ErrnoText(errno));
  // The separator is the one parseQUVAgentLines splits on. The .timeout command makes sqlite3 wait
  // up to 3000 ms for a locked database, and -bail stops at the first error.
  auto r = exec::ExecTimeout({{"sqlite3", "-separator", "||", "-bail", "-cmd",
                               ".timeout 3000", path, kGlobalDBQuery}},
                             GetDeadlines().listing);
  if (r.TimedOut)
    return Fail("sqlite3 global.db: timeout");
  if (r.Err) {
    auto err = core::TrimSpace(r.Stderr);
    return Fail("sqlite3 global.db: {}",
                err.empty() ? r.Err->text() : std::string(err));
  }
  return parseQUVAgentLines(r.Stdout);
}

// Builds the listing with one query per agent and gives one row per agent. Any single failure
// abandons the whole listing, so a partial result is not mistaken for a complete one.
Result<std::vector<AgentRow>> ListAgentRowsViaWDB(Client *client) {
  if (client == nullptr)
    return Fail("nil wdb client");
  auto deadline = Clock::now() + GetDeadlines().listing;
  if (Status s = client->Connect(); !s)
    return std::unexpected(s.error());
  auto ids = client->GetAllAgentIDs();
  if (!ids)
    return std::unexpected(ids.error());
  std::vector<AgentRow> rows;
  for (std::int64_t id : *ids) {
    // Matches the a.id>0 condition of the SQL query, so both routes leave out the same ids.
    if (id <= 0)
      continue;
    // Tested between agents, not during an exchange, which has its own deadline; the listing can
    // thus overrun by about one exchange.
    if (Clock::now() > deadline)
      return Fail("wdb listing: timeout");
    auto info = client->GetAgentInfo(id);
    if (!info)
      return std::unexpected(info.error());
    if (info->is_null())
      continue;
    AgentRow row = AgentRowFromInfo(*info);
    // Refuses values that would break the "||" line format ToQUVLine writes. IDGroup and GroupName
    // need no entry: the first is empty here and the second is a copy of the group.
    const std::pair<const char *, const std::string *> checked[] = {
        {"id", &row.ID},
        {"name", &row.Name},
        {"ip", &row.IP},
        {"register_ip", &row.RegisterIP},
        {"os_name", &row.OSName},
        {"os_version", &row.OSVersion},
        {"version", &row.Version},
        {"last_keepalive", &row.LastKeepalive},
        {"group", &row.Group},
        {"connection_status", &row.ConnectionStatus},
        {"disconnection_time", &row.DisconnectionTime},
        {"endpoint_uid", &row.EndpointUID},
        {"identity_source", &row.IdentitySource}};
    for (const auto &[key, value] : checked)
      if (HoldsSeparator(*value))
        return Fail("wdb get-agent-info {}: field {} holds a separator", id,
                    key);
    rows.push_back(std::move(row));
  }
  return rows;
}

// A readable database with no agents counts as success and does not trigger the fallback. When
// both routes fail, the error carries both causes.
Result<std::vector<AgentRow>> ListAllAgentRows(std::string_view dir) {
  auto first = ListAgentRowsFromGlobalDB(dir);
  if (first)
    return first;
  Client client(FullSocketPath(dir));
  auto second = ListAgentRowsViaWDB(&client);
  if (second)
    return second;
  return Fail("global.db ({}); wdb fallback: {}", first.error().text(),
              second.error().text());
}

} // namespace wdbclient
