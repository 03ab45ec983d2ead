/*
 * Keeps the installer's questions as a table of rows and turns each row into an answer read from
 * the terminal. BuildQuestions fills the table, callers fetch a row by key, and GetAnswer works
 * out its default, reads through a replaceable console and repeats until the row's pattern is
 * found. Most defaults come from the process-wide settings, the system inventory or the access
 * list, so Init has to run between building the table and asking. The password reader and
 * RestoreTerminalMode share one saved terminal mode under a mutex, because the exit may come from
 * another thread.
 */
#include "setup/setup.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/exit_guard.h"
#include "core/paths.h"
#include "core/quv_config.h"
#include "core/text.h"
#include "core/wu_exec.h"
#include "documents/iplist.h"
#include "hids/c_ossec_setup.h"
#include "setup/preflight_config.h"
#include "sysinfo/sysinfo.h"

namespace setup {
namespace {

constexpr const char* kAccesslist = "/var/quv/etc/accesslist.json";
constexpr const char* kTty = "/dev/tty";

// The validation building blocks: user name, mail address, IPv4 address or network, port.
constexpr std::string_view kU = "[a-z_]([a-z0-9_-]{0,31}|[a-z0-9_-]{0,30})";
constexpr std::string_view kM = "\\S+@\\S+$";
// The optional suffix takes a prefix length from /0 to /32: 30 to 32, 10 to 29, or a single digit.
constexpr std::string_view kI =
    "[0-9]{1,3}[.][0-9]{1,3}[.][0-9]{1,3}[.][0-9]{1,3}(/(3[0-2]|[1-2][0-9]|[0-9]))?";
// The alternatives split 0 to 65535 by leading digits: up to four digits, 10000-59999,
// 60000-64999, 65000-65499, 65500-65529 and 65530-65535.
constexpr std::string_view kP =
    "([0-9]{1,4}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])";

// A pattern that does not compile ends the program at once, since the patterns are built from
// constants and no input can cause it. The shared pointer lets several rows use one compiled
// pattern.
std::shared_ptr<const core::Regex> Pattern(std::string_view text) {
  auto compiled = core::Regex::Compile(text);
  if (!compiled) {
    std::fprintf(stderr, "%s\n", compiled.error().text().c_str());
    std::abort();
  }
  return std::make_shared<const core::Regex>(std::move(*compiled));
}

// The lookup happens when the returned function is called, not here: the rows are built before
// Init loads the settings store. A missing name and an empty value both give when_empty.
std::function<std::string()> Value(std::string name, std::string when_empty = "") {
  return [name = std::move(name), when_empty = std::move(when_empty)] {
    const auto& values = quv_config::QUVConfig().Values;
    const auto found = values.find(name);
    std::string value = found == values.end() ? std::string() : found->second;
    return value.empty() ? when_empty : value;
  };
}

std::function<std::string()> Fixed(std::string text) {
  return [text = std::move(text)] { return text; };
}

// A list that cannot be read and one without records both give "none", a word the row's pattern
// accepts; otherwise the addresses are joined by blanks, the form the question asks for.
std::string AccesslistDefault() {
  auto list = documents::iplist::NewAccesslist(kAccesslist);
  if (!list || list->records.empty()) return "none";
  std::string joined;
  for (const auto& record : list->records) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(record.IP);
  }
  return joined;
}

// Joins the ports of the services found on the system, in inventory order. For TCP, 30001 is added
// unless it is already there: 22 and 443 give "22,443,30001", no services give "30001". For UDP
// nothing is added, so the result may be empty.
std::string PortsDefault(bool tcp) {
  std::string joined;
  bool has_hids_port = false;
  const auto& system = sysinfo::Instance().System;
  if (system) {
    for (const auto& service : system->OS.Services) {
      const bool wanted = tcp ? (service.PortType == "tcp" || service.PortType == "tcp6") : service.PortType == "udp";
      if (!wanted) continue;
      if (!joined.empty()) joined.push_back(',');
      joined.append(service.Port);
      if (service.Port == "30001") has_hids_port = true;
    }
  }
  if (tcp && !has_hids_port) joined.append(joined.empty() ? "30001" : ",30001");
  return joined;
}

std::string VirtualizationDefault() {
  const auto& system = sysinfo::Instance().System;
  if (!system || system->Virtualization.VirtType.empty()) return "none";
  return system->Virtualization.VirtType;
}

// Allocated on first use and never freed, so no static destructor can take the rows away from code
// still running at exit.
std::vector<TInstallerQA>& Table() {
  static auto* table = new std::vector<TInstallerQA>;
  return *table;
}

// The flush is needed because prompts do not end in a line feed and would otherwise stay in the
// buffer while the reader waits.
void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

Console RealConsole() { return Console{Print, GetUserInput, GetUserInputPW}; }

// Handed out by reference, so that an assignment through Terminal replaces the console for all
// later prompts.
Console& TheConsole() {
  static auto* console = new Console(RealConsole());
  return *console;
}

// The mode the password reader switched from, while it reads.
std::mutex saved_mutex;
// Holds a usable mode only while `saved` is true; both are read and written under saved_mutex.
termios saved_mode{};
bool saved = false;

}  // namespace

std::vector<TInstallerQA>& Questions() { return Table(); }

void BuildQuestions() {
  // The building block goes in as an argument, so the braces of its own repeat counts are not
  // taken for format fields. The result accepts "none" or a name, then further names each led by
  // one blank, as in "root admin".
  const std::string admins = fmt::format("^(none|{0})( {0})*$", kU);
  const std::string accesslist = fmt::format("^(|none|{0})( {0})*$", kI);
  const std::string console_ips = fmt::format("^(|{0})( {0})*$", kI);
  // Anchored at both ends, so one bad entry refuses the whole list: "22,443" passes, while "22,
  // 443" fails at the blank and "65536" fails because no port alternative covers all of it.
  const std::string ports = fmt::format("^(|no|{0})(,{0})*$", kP);
  const auto yes_no = Pattern("yes|no");
  const auto ports_pattern = Pattern(ports);
  auto row = [](std::string key, std::string question, std::function<std::string()> dflt,
                std::shared_ptr<const core::Regex> validate, bool hidden = false) {
    return TInstallerQA{std::move(key), std::move(question), "", std::move(dflt), std::move(validate), hidden};
  };
  auto& t = Table();
  // Makes a repeated call rebuild the table instead of doubling it; pointers obtained from
  // Question before that no longer hold.
  t.clear();
  t.push_back(row("username", "Enter Subscription Username", Fixed(""), Pattern(kU)));
  t.push_back(row("password", "Enter Subscription Password", Fixed(""), Pattern(".*"), true));
  t.push_back(row("password2", "Re-Enter Subscription Password", Fixed(""), Pattern(".*"), true));
  t.push_back(row("support_email", "Enter your current Zendesk support email address", Value("EMAIL_SUPPORT"),
                  Pattern(kM)));
  t.push_back(row("update_type", "Update Type? (all/rules-only/exclude-kernel)", Value("UPDATE_TYPE"),
                  Pattern("all|rules-only|exclude-kernel")));
  t.push_back(row("update_frequency", "Update Frequency? (none/hourly/daily)", Value("AUTOMATIC_UPDATES"),
                  Pattern("none|hourly|daily")));
  t.push_back(row("feed_source", "Rules feed source? (subscription/free-waf/plesk)", Fixed("subscription"),
                  Pattern("subscription|free-waf|plesk")));
  t.push_back(row("general_quv_mode", "QUV mode? (server/agent)", Value("OSSEC_MODE"),
                  Pattern("server|agent|hybrid")));
  t.push_back(row("administrators_list", "Administrators (space delimited)", Value("ADMIN_USERS", "none"),
                  Pattern(admins)));
  t.push_back(row("ossec_server", "Ossec server IP Address", Value("OSSEC_SERVER"), Pattern(kI)));
  t.push_back(row("ossec_email_address", "Email address for notifications", Value("OSSEC_EMAIL"), Pattern(kM)));
  t.push_back(row("ossec_authd_use_pass", "Use password for ossec authd", Value("OSSEC_AUTHD_USE_PASSWORD"), yes_no));
  t.push_back(row("ossec_emails_per_hour", "Max email notifications per hour? (1-9999)", Value("OSSEC_MAX_MSG"),
                  Pattern("\\d{1,4}$")));
  t.push_back(row("ossec_disable_syscheck", "Would you like to disable SYSCHECK features (yes/no)",
                  Value("OSSEC_DISABLE_SYSCHECK"), yes_no));
  t.push_back(row("ossec_enable_file_diffs", "Would you like to enable OSSEC file diffs? (yes/no)",
                  Value("OSSEC_REPORT_CHANGES"), yes_no));
  t.push_back(row("ossec_active_response", "Enable QUV active response to attacks? (yes/no)",
                  Value("OSSEC_ACTIVE_RESPONSE"), yes_no));
  t.push_back(row("ip_accesslist_add", "IP Accesslist (space delimited)", AccesslistDefault, Pattern(accesslist)));
  // Unlike the defaults, the address is fetched while the table is built and stays fixed in the
  // prompt text.
  t.push_back(row("current_ip_add", "Add your current IP (" + CurrentIP() + ") to accesslist? (yes/no)",
                  Fixed("yes"), yes_no));
  t.push_back(row("firewall_quv_console_configure", "Enter IPs (space delimited) to allow access to the QUV Console:",
                  Fixed("none"), Pattern(console_ips)));
  // Default takes no arguments, so the lambda fixes the protocol; the services are still read at
  // prompt time.
  t.push_back(row("firewall_tcp_inbound_configure", "Inbound TCP firewall policy (comma delimited list of port #'s)",
                  [] { return PortsDefault(true); }, ports_pattern));
  t.push_back(row("firewall_tcp_outbound_configure",
                  "Outbound TCP firewall policy (comma delimited list of port #'s)", Value("FW_OUTPUT_TCP_SERVICES"),
                  ports_pattern));
  t.push_back(row("firewall_udp_inbound_configure", "Inbound UDP firewall policy (comma delimited list of port #'s)",
                  [] { return PortsDefault(false); }, ports_pattern));
  t.push_back(row("firewall_udp_outbound_configure",
                  "Outbound UDP firewall policy (comma delimited list of port #'s)", Value("FW_OUTPUT_UDP_SERVICES"),
                  ports_pattern));
  t.push_back(row("virtualization_type",
                  "Virtualization Type? (none/hyperv/virtualpc/virtualbox/virtuozzo/openvz/xen/vmware/kvm/hyper-v)",
                  VirtualizationDefault,
                  Pattern("none|hyperv|virtualpc|virtualbox|virtuozza|openvz|xen|vmware|kvm|hyper-v")));
  t.push_back(row("kernel_module_loading", "Allow run-time kernel module loading (yes/no)",
                  Value("ALLOW_kmod_loading"), yes_no));
}

// The pointer leads into the table itself, so changes to the row last, and it is valid until the
// table is built again.
TInstallerQA* Question(std::string_view key) {
  for (auto& row : Table()) {
    if (row.Key == key) return &row;
  }
  return nullptr;
}

// The first prompt shows the default, later ones only the question. With "weekly" for the update
// frequency the pattern finds nothing, the message appears and the question is repeated; pressing
// Enter then gives the default.
core::Result<std::string> GetAnswer(TInstallerQA& row) {
  Console& console = TheConsole();
  auto read = [&]() -> core::Result<std::string> {
    if (row.Hidden) return console.ReadHidden();
    return console.ReadPlain();
  };
  console.Write(fmt::format("  {} [Default: {}]:", row.Question, row.Default()));
  auto answer = read();
  if (!answer) return answer;
  row.Answer = *answer;
  while (true) {
    // Tested before the pattern, so the default is returned without being validated. It also ends
    // the loop when the plain reader has no terminal or meets end of input, as it then gives an
    // empty text.
    if (row.Answer.empty()) return row.Default();
    if (row.Validate->Match(row.Answer)) return row.Answer;
    console.Write("\ninvalid input entered\n");
    console.Write(row.Question + " ");
    answer = read();
    if (!answer) return answer;
    row.Answer = *answer;
  }
}

// The pattern is compiled on the first call and shared by all rows made here.
TInstallerQA YesNoQuestion(std::string_view question, std::string default_answer) {
  static const auto yes_no = Pattern("yes|no");
  return TInstallerQA{"", std::string(question) + " (yes/no)", "", Fixed(std::move(default_answer)), yes_no, false};
}

std::string GetUserInput() {
  const int fd = ::open(kTty, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return "";
  // Run before and after the read to put the terminal in line mode; its result is ignored, so a
  // failing stty does not stop the question.
  const exec::Command stty{"stty", "-F", kTty, "icanon"};
  (void)exec::Exec({stty});
  std::string line;
  char c = 0;
  while (true) {
    // One byte at a time, so nothing typed beyond the line feed is taken from the next question.
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    // End of input and read errors look alike to the caller: whatever was read so far is the
    // answer.
    if (got <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  (void)exec::Exec({stty});
  ::close(fd);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

core::Result<std::string> GetUserInputPW() {
  termios mode{};
  // Fails when standard input is not a terminal, before anything has been saved or changed.
  if (::tcgetattr(STDIN_FILENO, &mode) != 0) return core::Fail(core::ErrnoText(errno));
  {
    // The mode is saved before echo goes off, so an exit at any later moment can bring it back.
    // The lock is released before the read, or RestoreTerminalMode would wait until the user
    // finished the line.
    std::lock_guard lock(saved_mutex);
    saved_mode = mode;
    saved = true;
  }
  termios quiet = mode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;
  std::string line;
  core::Status read_status;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
    read_status = core::Fail(core::ErrnoText(errno));
  } else {
    bool ended = false;
    char c = 0;
    while (true) {
      const ssize_t got = ::read(STDIN_FILENO, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        read_status = core::Fail(core::ErrnoText(errno));
        break;
      }
      if (got == 0) {
        ended = true;
        break;
      }
      if (c == '\n') break;
      line.push_back(c);
    }
    // Input that ends after some characters still counts as an answer; only an end with nothing
    // typed is a failure.
    if (read_status && ended && line.empty()) read_status = core::Fail("end of input");
  }
  // Reached on success and on failure alike, before either is returned, so echo does not stay off.
  RestoreTerminalMode();
  if (!read_status) return std::unexpected(read_status.error());
  return std::string(core::TrimSpace(line));
}

// Clearing `saved` makes the restore happen once per read: if the exit and the reader both call
// this, the second call does nothing.
void RestoreTerminalMode() {
  std::lock_guard lock(saved_mutex);
  if (!saved) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  saved = false;
}

// The first field of SSH_CLIENT is the client's address. Without that variable the pipeline prints
// just a line feed, which is stripped to an empty text.
std::string CurrentIP() {
  auto result = wu_exec::ExecRaw("echo $SSH_CLIENT | awk '{print $1}'");
  if (!result.ErrorText.empty()) return "";
  std::string_view text = result.StdoutBytes;
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return std::string(text);
}

Console& Terminal() { return TheConsole(); }
void ResetTerminal() { TheConsole() = RealConsole(); }

// The migration must come before the load, or the store would hold the values from before it.
// Passing nullptr makes the migration read a store of its own from the settings file.
core::Status Init(const std::function<void(int, std::string_view)>& /*log*/) {
  sysinfo::Instance().Update("system");
  sysinfo::Instance().Update("packages");
  if (auto migrated = preflight::Config(nullptr); !migrated) {
    return core::Fail(fmt::format("failed to update config: {}", migrated.error().text()));
  }
  {
    // setup_exit takes the same guard, so an exit asked for by a signal waits until the load is
    // over.
    auto held = core::HoldExitGuard();
    if (auto loaded = quv_config::QUVConfig().Init(core::paths::kSettingsFile); !loaded) {
      return core::Fail(fmt::format("failed to load {}: {}", core::paths::kSettingsFile, loaded.error().text()));
    }
  }
  auto nothing = [](int, std::string_view) {};
  c_ossec::Init(nothing, nothing, [](std::string_view) {});
  return {};
}

}  // namespace setup
