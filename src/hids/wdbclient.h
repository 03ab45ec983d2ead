// The client of the HIDS manager's agent database: the database daemon over its
// Unix-domain stream socket (a length-prefixed text protocol), and the global
// database file read through the sqlite3 shell. Nothing here writes to the
// manager's databases.
//
// Every wait is bounded: dialling and each request/reply exchange by the
// exchange deadline, a whole listing (either road) by the listing deadline. A
// failed exchange closes the connection, so a late reply is never read as the
// answer to the next request; the next query dials again.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace wdbclient {

inline constexpr const char *kDefaultDir = "/var/ossec";
inline constexpr std::uint32_t kMaxReply = 65536;
// Lines of the shell's output may be this long.
inline constexpr std::size_t kMaxShellLine = 1048576;

// The deadlines; tests shorten them.
struct Deadlines {
  std::chrono::milliseconds exchange{10000};
  std::chrono::milliseconds listing{60000};
};
Deadlines GetDeadlines();
// Sets the deadlines and gives the previous ones.
Deadlines SetDeadlines(Deadlines d);

// One agent of the HIDS agent database; the order is that of the agent line.
struct AgentRow {
  std::string ID;
  std::string Name;
  std::string IP;
  std::string RegisterIP;
  std::string OSName;
  std::string OSVersion;
  std::string Version;
  std::string LastKeepalive;
  std::string Group;
  std::string ConnectionStatus;
  std::string DisconnectionTime;
  std::string IDGroup;
  std::string GroupName;
  std::string EndpointUID;
  std::string IdentitySource;
  bool operator==(const AgentRow &) const = default;
};

// The fifteen fields joined by "||", nothing escaped, no line end.
std::string ToQUVLine(const AgentRow &row);

// A daemon reply: the status word and the payload.
struct Reply {
  std::string status;
  std::string payload;
  bool operator==(const Reply &) const = default;
};

// The body split at its first blank, both parts trimmed.
Reply parseResult(std::string_view text);
// The request bytes for a command: 4-byte little-endian n + 1, the n command
// bytes, a zero byte.
std::string EncodeRequest(std::string_view command);

using JsonRow = core::json::Value::Object;

class Client {
public:
  Client() = default;
  explicit Client(std::string socket_path) : socket_(std::move(socket_path)) {}
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Dials when there is no connection.
  core::Status Connect();
  // One exchange on the open connection.
  core::Result<Reply> Query(std::string_view command);
  // Connect, then Query.
  core::Result<Reply> QueryEx(std::string_view command);
  void Close();
  const std::string &SocketPath() const { return socket_; }

  // "global get-agent-info %d": the agent's object, or null when the daemon
  // knows none.
  core::Result<core::json::Value> GetAgentInfo(std::int64_t id);
  // "global get-all-agents last_id %d", page by page.
  core::Result<std::vector<std::int64_t>> GetAllAgentIDs();
  // The rows of an "agent N sql S" query, install_time made RFC 3339 where it
  // is a time.
  core::Result<std::vector<JsonRow>> QueryAgentSQL(std::int64_t id,
                                                   std::string_view statement);
  core::Result<std::vector<JsonRow>> queryJSONRows(std::string_view command);

private:
  core::Status connectLocked();
  void closeLocked();

  std::mutex mu_;
  int fd_ = -1;
  std::string socket_;
};

// The daemon's socket and the global database below a HIDS directory ("" is the
// default).
std::string FullSocketPath(std::string_view dir);
std::string GlobalDBPath(std::string_view dir);

// The row of a daemon object; Group and GroupName both take "group".
AgentRow AgentRowFromInfo(const core::json::Value &object);
// A member as text: absent or null empty, texts as they are, numbers truncated
// toward zero.
std::string strVal(const core::json::Value &object, std::string_view key);

// The shell's output: 13 fields a line.
core::Result<std::vector<AgentRow>> parseQUVAgentLines(std::string_view bytes);
core::Result<std::vector<AgentRow>>
ListAgentRowsFromGlobalDB(std::string_view dir);
core::Result<std::vector<AgentRow>> ListAgentRowsViaWDB(Client *client);
// The global database first, the daemon as the fallback.
core::Result<std::vector<AgentRow>> ListAllAgentRows(std::string_view dir);

std::string CmdAgentSQL(std::int64_t id, std::string_view statement);
core::Result<std::vector<JsonRow>> decodeJSONRows(std::string_view text);
void NormalizeAgentSQLRows(std::vector<JsonRow> &rows);
// Unix seconds from a system-inventory value (milliseconds accepted), within
// 2000..2100.
bool unixSecondsFromSyscollectorValue(const core::json::Value &value,
                                      std::int64_t &seconds);

// The statement of the global-database listing.
extern const char *const kGlobalDBQuery;

} // namespace wdbclient
