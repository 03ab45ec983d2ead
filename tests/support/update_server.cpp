/*
 * Runs an HTTPS server as a Python child process and exchanges data with it through files in a
 * directory made for that start: programmed answers go out in programs.json, and received requests
 * come back in requests.jsonl. Start prepares the certificates, adds the CA to the trust bundle,
 * writes the programs, spawns the script and polls the port until it accepts. Program rewrites the
 * whole answer file, and Requests parses the record afresh on each call, so the record can still
 * be read after Stop.
 */
#include "support/update_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"

extern char** environ;

namespace sandbox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kTrustBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kTrustDir = "/usr/local/share/ca-certificates";
constexpr int kPort = 443;
// Polls of the port while the server starts, 10 ms apart.
constexpr int kStartTries = 1000;

// A variable that is set is taken as it is; the tmpfs path is used when it is unset.
std::string SandboxRoot() {
  const char* root = getenv("ZIB_SANDBOX");
  return root ? root : "/dev/shm/zib-sandbox";
}

std::string PkiDir() { return SandboxRoot() + "/pki"; }

// Bytes travel through the JSON files as texts with one character per byte, the character's
// code point being the byte's value.
std::string BytesToText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      // Two-byte UTF-8: the top two bits go into the lead byte and the low six into the
      // continuation, so 0xE9 becomes 0xC3 0xA9. Without this, dump() would throw on bytes that
      // are not valid UTF-8.
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::string TextToBytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[++i]);
      // Undoes BytesToText: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9. A lead byte above 0xC3 yields
      // a code over 0xFF, which fits no byte and becomes '?'.
      unsigned code = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
      bytes += code <= 0xFF ? static_cast<char>(code) : '?';
    } else {
      // Not a byte's character; the server never writes one.
      bytes += '?';
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return bytes;
}

// A file that cannot be opened reads as empty text; a caller that must tell the two apart passes
// ok, which reports the opening and not the read.
std::string Slurp(const std::string& path, bool* ok = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (ok != nullptr) *ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteText(const std::string& path, std::string_view content, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing before the stream is tested brings out a failed flush, such as on a full disk, which
  // the write alone may not show.
  out.close();
  return static_cast<bool>(out);
}

// Makes a real connection and drops it at once. Start uses this twice: to refuse a port that is
// taken, and to learn that its own server is ready.
bool PortAccepts() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Returns empty text on success, otherwise a message with what openssl printed. args must not be
// empty, because the message names its first element.
std::string RunOpenssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  if (Run(argv, &out) != 0) return fmt::format("openssl {} failed: {}", args.front(), out);
  return "";
}

// The throwaway CA and the server's certificate, made once per test binary (the sandbox's tmpfs
// lives as long as the binary). Laid out in a temporary directory and renamed into place, so a
// directory that exists is complete.
std::string EnsurePki() {
  std::string dir = PkiDir();
  // Looks at the final name alone; a .tmp directory left by an interrupted run is cleared below
  // and built again.
  if (fs::exists(dir + "/server.pem")) return "";
  std::string tmp = dir + ".tmp";
  std::error_code ec;
  fs::remove_all(tmp, ec);
  fs::create_directories(tmp, ec);
  if (ec) return fmt::format("create {}: {}", tmp, ec.message());
  std::string ext = tmp + "/server.ext";
  if (!WriteText(ext, fmt::format("basicConstraints=CA:FALSE\n"
                                  "keyUsage=critical,digitalSignature\n"
                                  "extendedKeyUsage=serverAuth\n"
                                  "subjectAltName=DNS:{},DNS:localhost,IP:127.0.0.1\n",
                                  ZIB_UPDATE_HOST))) {
    return "cannot write " + ext;
  }
  // The order matters: the self-signed CA, then the server's key and signing request, then the
  // signature, which reads the files of both earlier steps. The extension file is what puts the
  // host names into the certificate, and clients check the host against those.
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
       "-keyout", tmp + "/ca.key", "-out", tmp + "/ca.pem", "-days", "3650", "-subj",
       "/CN=zib test update-server CA", "-addext", "basicConstraints=critical,CA:TRUE",
       "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"req", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-keyout",
       tmp + "/server.key", "-out", tmp + "/server.csr", "-subj",
       std::string("/CN=") + ZIB_UPDATE_HOST},
      {"x509", "-req", "-in", tmp + "/server.csr", "-CA", tmp + "/ca.pem", "-CAkey",
       tmp + "/ca.key", "-set_serial", "2", "-days", "3650", "-sha256", "-extfile", ext, "-out",
       tmp + "/server.pem"},
  };
  for (const auto& step : steps) {
    if (auto err = RunOpenssl(step); !err.empty()) return err;
  }
  fs::rename(tmp, dir, ec);
  if (ec) return fmt::format("rename {}: {}", tmp, ec.message());
  return "";
}

// Trusts the CA in the current overlay. The bundle is what the HTTPS client reads; the copy
// under the local CA directory is where an administrator's CA would live.
std::string TrustCa() {
  bool ok = false;
  std::string pem = Slurp(PkiDir() + "/ca.pem", &ok);
  if (!ok || pem.empty()) return "cannot read the CA certificate";
  std::string bundle = Slurp(kTrustBundle);
  // A second Start in the same overlay finds the certificate already there and appends nothing.
  if (bundle.find(pem) == std::string::npos) {
    // Without the added newline, a bundle that ends mid-line would run into the BEGIN line and
    // spoil the certificate.
    std::string add = (!bundle.empty() && bundle.back() != '\n') ? "\n" + pem : pem;
    if (!WriteText(kTrustBundle, add, true)) return fmt::format("cannot append to {}", kTrustBundle);
  }
  std::error_code ec;
  fs::create_directories(kTrustDir, ec);
  std::string local = fmt::format("{}/zib-update-server-ca.crt", kTrustDir);
  if (ec || !WriteText(local, pem)) return "cannot write " + local;
  return "";
}

// Keeps error messages short: of a 5000-byte log, the last 4000 bytes are returned.
std::string LogTail(const std::string& dir) {
  std::string log = Slurp(dir + "/server.log");
  constexpr size_t kKeep = 4000;
  return log.size() > kKeep ? log.substr(log.size() - kKeep) : log;
}

// Shared by the servers of this process, so that each start gets a directory name of its own.
int g_instances = 0;

}  // namespace

std::string Request::Header(std::string_view name) const {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      // The cast is needed because tolower is undefined for negative values other than EOF, and
      // char may be signed.
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  };
  for (const auto& [key, value] : headers) {
    if (same(key, name)) return value;
  }
  return "";
}

UpdateServer::UpdateServer() = default;

UpdateServer::~UpdateServer() {
  // The child goes first, since it still writes its log and record into the directory removed
  // below.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

std::string UpdateServer::Url(std::string_view path) {
  return fmt::format("https://{}{}", ZIB_UPDATE_HOST, path);
}

std::string UpdateServer::Start(const std::string& fixture_dir) {
  if (!Inside()) return "the update server runs only inside the sandbox";
  if (pid_ > 0) return "the update server is already running";
  // Must come before the spawn: with a foreign listener on the port, the poll below would take
  // that one for the new server. The refusals up to here change nothing, so the record of a
  // running server is kept.
  if (PortAccepts()) return fmt::format("port {} of the loopback is taken", kPort);
  if (auto err = EnsurePki(); !err.empty()) return err;
  if (auto err = TrustCa(); !err.empty()) return err;

  std::error_code ec;
  // The previous start's record is dropped here and not in Stop, which is why requests stay
  // readable in between.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  dir_ = fmt::format("{}/update-server/{}", SandboxRoot(), g_instances++);
  // The counter begins at zero in each process, so a directory of this name may be left from an
  // earlier one.
  fs::remove_all(dir_, ec);
  fs::create_directories(dir_, ec);
  if (ec) return fmt::format("create {}: {}", dir_, ec.message());
  if (!WriteText(dir_ + "/requests.jsonl", "")) return "cannot create the request record";
  // Answers programmed before the first Start exist only in programs_, as there was no directory
  // to write them to; this brings them to disk before the server runs.
  WritePrograms();

  std::string script = SourceDir() + "/tests/support/update_server.py";
  std::string pki = PkiDir();
  std::vector<std::string> argv = {"/usr/bin/python3", "-u", script,
                                   "--cert", pki + "/server.pem",
                                   "--key", pki + "/server.key",
                                   "--root", fixture_dir,
                                   "--program", dir_ + "/programs.json",
                                   "--record", dir_ + "/requests.jsonl"};
  std::string log = dir_ + "/server.log";
  std::string spawn_error;
  pid_ = SpawnBackground(argv, log, &spawn_error);
  if (pid_ < 0) return spawn_error;

  for (int i = 0; i < kStartTries; ++i) {
    int wstatus = 0;
    // Checked before the port, so a child that dies early is reported with its log at once instead
    // of after some ten seconds of polling. waitpid has reaped it, so pid_ is reset to keep a
    // later Stop from signalling a reused number.
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      return fmt::format("the update server exited at start:\n{}", LogTail(dir_));
    }
    if (PortAccepts()) return "";
    usleep(10 * 1000);
  }
  // A failed start leaves no child behind, and Start can be called again.
  Stop();
  return fmt::format("the update server did not accept on port {}:\n{}", kPort, LogTail(dir_));
}

void UpdateServer::Stop() {
  // pid_ must not stay positive after this, because Start takes a positive value for a running
  // server.
  KillAndReap(pid_);
}

void UpdateServer::Program(const std::string& path, const Answer& answer) {
  programs_[path] = answer;
  WritePrograms();
}

void UpdateServer::WritePrograms() {
  if (dir_.empty()) return;
  json all = json::object();
  for (const auto& [path, answer] : programs_) {
    json headers = json::array();
    for (const auto& [name, value] : answer.headers) {
      // An array of pairs, not an object, so that repeated names and their order survive.
      headers.push_back({BytesToText(name), BytesToText(value)});
    }
    all[BytesToText(path)] = {{"status", answer.status},
                              {"body", BytesToText(answer.body)},
                              {"headers", headers},
                              {"delay_ms", answer.delay_ms},
                              {"redirect", BytesToText(answer.redirect)},
                              {"no_answer", answer.no_answer},
                              {"chunked", answer.chunked}};
  }
  // The server reads the file on every request: it must never see half of it.
  std::string file = dir_ + "/programs.json";
  // Beside the target, so that the rename stays within one file system and replaces the file in
  // one step.
  std::string tmp = file + ".tmp";
  if (!WriteText(tmp, all.dump()) || rename(tmp.c_str(), file.c_str()) != 0) {
    ADD_FAILURE() << "cannot write " << file;
  }
}

std::vector<Request> UpdateServer::Requests() const {
  std::vector<Request> requests;
  if (dir_.empty()) return requests;
  std::istringstream lines(Slurp(dir_ + "/requests.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    // With exceptions switched off, a malformed line gives a discarded value, which is not an
    // object; it fails the test below but does not hide the records after it.
    json record = json::parse(line, nullptr, false);
    if (!record.is_object()) {
      ADD_FAILURE() << "bad request record: " << line;
      continue;
    }
    // A field that is missing or not a string reads as empty.
    auto text = [&](const char* key) -> std::string {
      auto it = record.find(key);
      return it != record.end() && it->is_string() ? TextToBytes(it->get<std::string>()) : "";
    };
    Request request;
    request.method = text("method");
    request.path = text("path");
    request.body = text("body");
    if (auto it = record.find("headers"); it != record.end() && it->is_array()) {
      for (const auto& pair : *it) {
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
          request.headers.emplace_back(TextToBytes(pair[0].get<std::string>()),
                                       TextToBytes(pair[1].get<std::string>()));
        }
      }
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace sandbox
