// Sessions: the host's open IPv4 TCP and UDP connections with their owning process, and the
// remote users logged in, merged from `who`, `w` and established SSH connections.
//
// Every command runs without a shell and without a deadline; a command "succeeds" when it was
// started and ended with status 0. Nothing is reported: a failed command leaves its list empty.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"

namespace sysinfo::connections {

// Stands in for a user name or login time that is not known (one em dash, U+2014).
inline constexpr std::string_view kUnknown = "\u2014";

struct Connection {
  std::string Protocol, LocalIP, LocalPort, RemoteIP, RemotePort, State, PID, Program;

  bool operator==(const Connection&) const = default;
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("protocol", &Connection::Protocol),
                      Field("local_ip", &Connection::LocalIP),
                      Field("local_port", &Connection::LocalPort),
                      Field("remote_ip", &Connection::RemoteIP),
                      Field("remote_port", &Connection::RemotePort),
                      Field("state", &Connection::State),
                      Field("pid", &Connection::PID),
                      Field("program", &Connection::Program)};
  }
};

struct Who {
  std::string User, LoginDT, RemoteIP;

  bool operator==(const Who&) const = default;
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("user", &Who::User), Field("login_dt", &Who::LoginDT),
                      Field("remote_ip", &Who::RemoteIP)};
  }
};

// One record per build; shared. Update refills both lists under the record's mutex; the readers
// take the same mutex and give copies.
class Connections {
 public:
  // First the connections (`netstat -n -t -u -p -e`), then the users (`who`; `w -h -f` only when
  // `who` gives no remote user; and the established SSH connections), merged by remote address.
  void Update();

  std::vector<Connection> Conns() const;
  std::vector<Who> Whos() const;

 private:
  mutable std::mutex mu_;
  std::vector<Connection> conns;
  std::vector<Who> whos;
};

// A new record, filled once.
std::shared_ptr<Connections> New();

// --- The pure steps, for tests ---

// netstat's lines after its two header lines that carry an IPv4 local and remote address and
// port, a state and an owning process; other lines are left out.
std::vector<Connection> ParseNetstat(std::string_view text);

// `who` lines with a parenthesised remote address other than "-" (a "NAME " header is skipped);
// the login time is what stands between the terminal and the address.
std::vector<Who> ParseWho(std::string_view text);

// `w -h -f` lines of at least four fields: user, address (third field), login time (fourth);
// lines whose address is "-" are left out.
std::vector<Who> ParseW(std::string_view text);

// A user for every established connection to local port 22 from a real remote address, named
// from the connection's program text; the login time is kUnknown.
std::vector<Who> SSHUsers(const std::vector<Connection>& conns);

// One entry per remote address, in order of first appearance: the first entry for an address
// stays, later ones only fill in an unknown user or an empty or unknown login time. Entries
// without an address are dropped.
std::vector<Who> MergeWhos(const std::vector<Who>& entries);

}  // namespace sysinfo::connections
