// Stand-in for the HIDS manager's database daemon: a Unix stream socket served
// by one thread of the test. It reads requests (4-byte little-endian n + 1, n
// command bytes, a zero byte) and answers each with a 4-byte little-endian
// length and the body "<status> <payload>", from a fixture agent table:
//   "global get-all-agents last_id N"  ids above N, `page` at a time ("due
//   [..]", the last "ok [..]") "global get-agent-info N"          "ok {..}" (or
//   "ok [{..}]" with `info_as_list`), "ok []" unknown "agent N sql S" the rows
//   set in `sql` for "N S", else "ok []" anything else "unk"
// A test can replace any answer by raw bytes, delay or withhold it, close after
// k bytes, and reads back every request as received and the number of
// connections.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

class WdbDaemon {
public:
  // What to do instead of the served answer.
  struct Action {
    std::optional<std::string> raw =
        std::nullopt; // these bytes instead of the framed answer
    std::optional<std::string> body = std::nullopt; // this body, framed
    std::chrono::milliseconds delay{0};
    bool withhold = false; // read the request, answer nothing
    std::optional<std::size_t> close_after =
        std::nullopt; // send this many bytes of the answer, then close
  };
  struct Request {
    std::string bytes; // as received, header and zero byte included
    std::string command;
  };

  // Served fixture: agents by id (objects with the daemon's keys).
  std::map<std::int64_t, nlohmann::json> agents;
  std::size_t page = 100;
  bool info_as_list = false;
  bool zero_terminated = true;
  std::map<std::string, std::string> sql; // "N S" -> payload
  // Consulted for every request before the served answer.
  std::function<std::optional<Action>(const std::string &command, int index)>
      hook;

  explicit WdbDaemon(std::string path = "/var/ossec/queue/db/wdb")
      : path_(std::move(path)) {}
  ~WdbDaemon() { Stop(); }

  bool Start() {
    std::filesystem::create_directories(
        std::filesystem::path(path_).parent_path());
    ::unlink(path_.c_str());
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof(a.sun_path) - 1);
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
      return false;
    if (::listen(listen_, 16) != 0)
      return false;
    if (::pipe2(stop_, O_CLOEXEC) != 0)
      return false;
    thread_ = std::thread([this] { Loop(); });
    return true;
  }

  void Stop() {
    if (!thread_.joinable())
      return;
    char c = 'x';
    (void)!::write(stop_[1], &c, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::close(listen_);
    ::unlink(path_.c_str());
  }

  std::vector<Request> Requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  std::vector<std::string> Commands() {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (const auto &r : requests_)
      out.push_back(r.command);
    return out;
  }
  int Connections() const { return connections_.load(); }

  static std::string Frame(std::string_view body) {
    std::uint32_t n = static_cast<std::uint32_t>(body.size());
    std::string out;
    for (int i = 0; i < 4; ++i)
      out += static_cast<char>((n >> (8 * i)) & 0xff);
    out += body;
    return out;
  }

  // The served answer's body for a command.
  std::string Serve(const std::string &cmd) const {
    long long n = 0;
    char buf[64];
    if (std::sscanf(cmd.c_str(), "global get-all-agents last_id %lld", &n) ==
        1) {
      nlohmann::json list = nlohmann::json::array();
      auto it = agents.upper_bound(n);
      for (; it != agents.end() && list.size() < page; ++it)
        list.push_back({{"id", it->first}});
      return std::string(it == agents.end() ? "ok " : "due ") + list.dump();
    }
    if (std::sscanf(cmd.c_str(), "global get-agent-info %lld", &n) == 1) {
      auto it = agents.find(n);
      if (it == agents.end())
        return "ok []";
      return "ok " + (info_as_list ? nlohmann::json::array({it->second}).dump()
                                   : it->second.dump());
    }
    if (std::sscanf(cmd.c_str(), "agent %lld sql %63s", &n, buf) == 2) {
      auto rest = cmd.substr(cmd.find(" sql ") + 5);
      auto it = sql.find(std::to_string(n) + " " + rest);
      return it == sql.end() ? "ok []" : "ok " + it->second;
    }
    return "unk";
  }

private:
  bool ReadFull(int fd, char *p, std::size_t n) {
    while (n > 0) {
      pollfd ps[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(ps, 2, -1) < 0)
        return false;
      if (ps[1].revents)
        return false;
      ssize_t k = ::read(fd, p, n);
      if (k <= 0)
        return false;
      p += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  void Loop() {
    std::vector<std::thread> conns;
    for (;;) {
      pollfd ps[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(ps, 2, -1) < 0)
        continue;
      if (ps[1].revents)
        break;
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      ++connections_;
      conns.emplace_back([this, c] { Serve(c); });
    }
    for (auto &t : conns)
      t.join();
  }

  // One connection, request after request, until the peer closes or the
  // stand-in stops.
  void Serve(int c) {
    for (;;) {
      unsigned char h[4];
      if (!ReadFull(c, reinterpret_cast<char *>(h), 4))
        break;
      std::uint32_t n = h[0] | (h[1] << 8) | (h[2] << 16) |
                        (static_cast<std::uint32_t>(h[3]) << 24);
      std::string rest(n, '\0');
      if (n > (1u << 20) || !ReadFull(c, rest.data(), n))
        break;
      std::string cmd = rest.substr(0, rest.empty() ? 0 : rest.size() - 1);
      {
        std::lock_guard l(mu_);
        requests_.push_back(
            {std::string(reinterpret_cast<char *>(h), 4) + rest, cmd});
      }
      std::optional<Action> act;
      {
        std::lock_guard l(hook_mu_);
        int index = index_++;
        if (hook)
          act = hook(cmd, index);
      }
      std::string out;
      if (act && act->raw) {
        out = *act->raw;
      } else {
        std::string body = act && act->body ? *act->body : Serve(cmd);
        if (zero_terminated)
          body += '\0';
        out = Frame(body);
      }
      if (act && act->delay.count() > 0) {
        pollfd p{stop_[0], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(act->delay.count()));
      }
      if (act && act->withhold)
        continue;
      bool close_now = act && act->close_after;
      if (close_now)
        out.resize(std::min(out.size(), *act->close_after));
      (void)!::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      if (close_now)
        break;
    }
    ::close(c);
  }

  std::string path_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::mutex hook_mu_;
  int index_ = 0;
  std::vector<Request> requests_;
  std::atomic<int> connections_{0};
};

} // namespace standin
