/*
 * Runs a recording HTTP proxy as a Python child process and reads back what it saw. The two sides
 * talk only through files in a scratch directory: the child writes its port, its log and one JSON
 * record per request. Start waits for the port file, Stop ends the child, and Requests parses the
 * records afresh at each call.
 */
#include "support/connect_proxy.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"

extern char** environ;

namespace sandbox {
namespace {

namespace fs = std::filesystem;

// Polls of the port file while the proxy starts, 10 ms apart.
constexpr int kStartTries = 1000;

// A file that cannot be opened reads as empty text, so the wait in Start needs no separate check
// for a port file not yet there.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The record holds one character per byte; bytes above 0x7F come back as their two-byte form.
std::string TextToBytes(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Undoes the two-byte form: byte 0xE9 arrives as C3 A9, and (0x03 << 6) | 0x29 gives 0xE9
    // again.
    if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[++i]);
      bytes += static_cast<char>(((c & 0x1F) << 6) | (next & 0x3F));
    } else {
      bytes += static_cast<char>(c);
    }
  }
  return bytes;
}

// Numbers the directories, so several proxies in one test process keep separate records.
int g_instances = 0;

}  // namespace

ConnectProxy::~ConnectProxy() { Stop(); }

std::string ConnectProxy::Start(const std::string& login) {
  if (!Inside()) return "the proxy runs only inside the sandbox";
  if (pid_ > 0) return "the proxy is already running";
  dir_ = fmt::format("{}/connect-proxy-{}", ScratchDir(), g_instances++);
  std::error_code ec;
  // The number restarts at 0 in each process, so an earlier run may have left a port file that
  // would be taken for the new one.
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_, ec);
  if (ec) return fmt::format("create {}: {}", dir_, ec.message());
  std::ofstream(dir_ + "/requests.jsonl").close();

  std::string port_file = dir_ + "/port";
  std::string log = dir_ + "/proxy.log";
  std::vector<std::string> argv = {"/usr/bin/python3", "-u",
                                   SourceDir() + "/tests/support/connect_proxy.py",
                                   "--record", dir_ + "/requests.jsonl",
                                   "--port-file", port_file,
                                   "--login", login};
  std::string spawn_error;
  pid_ = SpawnBackground(argv, log, &spawn_error);
  if (pid_ < 0) return spawn_error;

  for (int i = 0; i < kStartTries; ++i) {
    int wstatus = 0;
    // With WNOHANG the call returns 0 while the child runs. Getting the pid back means it has
    // exited and been reaped, so the number is dropped and the log returned at once, not after the
    // full 10 seconds.
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      return fmt::format("the proxy exited at start:\n{}", Slurp(log));
    }
    std::string port = Slurp(port_file);
    if (!port.empty()) {
      port_ = std::atoi(port.c_str());
      if (port_ > 0) return "";
    }
    usleep(10 * 1000);
  }
  Stop();
  return fmt::format("the proxy did not start:\n{}", Slurp(log));
}

void ConnectProxy::Stop() {
  // The directory and port are kept, so Requests still finds the records.
  KillAndReap(pid_);
}

std::vector<ProxyRequest> ConnectProxy::Requests() const {
  std::vector<ProxyRequest> requests;
  // Before Start the path would otherwise point to the root directory.
  if (dir_.empty()) return requests;
  std::istringstream lines(Slurp(dir_ + "/requests.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    // A failed parse gives a discarded value, not an exception. The object check must come first,
    // because value() throws on anything else.
    if (!record.is_object() || !record.value("line", nlohmann::json()).is_string()) {
      ADD_FAILURE() << "bad proxy record: " << line;
      continue;
    }
    requests.push_back({TextToBytes(record["line"].get<std::string>()),
                        TextToBytes(record.value("proxy_authorization", std::string()))});
  }
  return requests;
}

}  // namespace sandbox
