/*
 * Runs the installation as one sequence: lock, initialisation, answers from a file or from the
 * user, settings write, updater. Answers are gathered in the process-wide settings store and reach
 * the disk through WriteSettings, which must come before the updater starts. A second thread waits
 * for signals and may call setup_exit at any moment, so the lock flag, the exit flag and the
 * pager's process id are atomic or guarded by a mutex. Failures that stop the run go through
 * setup_exit, which undoes what the run left on the terminal and on disk.
 */
#include "setup/zib_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "core/config.h"
#include "core/exec_terminal.h"
#include "core/exit_guard.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/quv_config.h"
#include "core/text.h"
#include "core/wu_file.h"
#include "setup/preflight_config.h"
#include "setup/setup.h"
#include "setup/wu_textmode.h"

namespace zib_setup {
namespace {

constexpr const char* kInterrupted = "\nCTRL+C entered, exiting the installer...";
constexpr const char* kUserTerminated = "User terminated";
constexpr const char* kPolicyText =
    "Zib has the ability to download updates for rules and packages\n"
    "installed on the system automatically. You can select from three\n"
    "different types of automatic updates, or disable automatic updates completely.\n"
    "\n"
    "All - Update both rules and QUV packages automatically\n"
    "Rules-Only - update just WAF, HIDS, Geo-Map, and Malware rules\n"
    "Exclude-kernel - Update all packages, excluding the QUV kernel\n"
    "Off - Disable all automatic updates\n"
    "\n";

// Set only after this run has made the lock file, so a second installer that is turned away leaves
// the first one's lock in place.
std::atomic<bool> lock_created{false};
std::atomic<bool> exiting{false};

// The pager while it runs, so that the exit can end it.
std::mutex pager_mutex;
// -1 means that no pager is running; read and written under pager_mutex.
pid_t pager_pid = -1;

void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A refused value is dropped without a message. Where the user must hear of it, as with
// FEED_SOURCE, the store is called directly.
void Set(std::string_view name, std::string value) {
  (void)quv_config::QUVConfig().Set({{std::string(name), std::move(value)}}, false);
}

std::string ValueOf(std::string_view name) {
  const auto& values = quv_config::QUVConfig().Values;
  const auto found = values.find(name);
  return found == values.end() ? std::string() : found->second;
}

// The questions' answers, or the exit when a hidden read meets end of input.
std::string Ask(setup::TInstallerQA& row) {
  // setup_exit does not return, so the answer below is present whenever it is read.
  auto answer = setup::GetAnswer(row);
  if (!answer) setup_exit(1, kUserTerminated);
  return *answer;
}

setup::TInstallerQA& Row(std::string_view key) {
  setup::TInstallerQA* row = setup::Question(key);
  if (row == nullptr) setup_exit(1, fmt::format("question {} missing", key));
  return *row;
}

// SIGINT, SIGTERM and (unless the installer was started with it ignored) SIGHUP are taken by a
// task of their own; blocked here, before any other task starts, so that every task inherits the
// mask and no handler runs at an unsafe point.
void InstallSignalWatch() {
  struct sigaction ignore {};
  // Writing to a closed pipe then gives an error instead of killing the process, which would skip
  // setup_exit and leave the lock behind.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  struct sigaction hup {};
  ::sigaction(SIGHUP, nullptr, &hup);
  if (hup.sa_handler != SIG_IGN) sigaddset(&set, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The set is captured by copy because the detached thread outlives this function.
  std::thread([set] {
    int signal = 0;
    while (::sigwait(&set, &signal) != 0) {
    }
    setup_exit(0, kInterrupted);
  }).detach();
}

void CreateLock() {
  // Keeps an exit from the signal thread from falling between making the file and setting
  // lock_created, which would leave the lock on disk.
  auto held = core::HoldExitGuard();
  const int fd = ::open(kLockFile, O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) {
    lock_created = true;
    ::close(fd);
    return;
  }
  // Of two installers started together, one makes the lock; a link planted there is refused too.
  if (errno == EEXIST) setup_exit(1, "Another instance of the installer is already running");
}

// An answers file must be a regular file that no other user could have changed or planted.
core::Status AnswersFileSafe(const std::string& path) {
  if (auto link = core::CheckLinkSafe(path); !link) return link;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::Fail(core::ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return core::Fail("not a regular file");
  if ((st.st_mode & S_IWOTH) != 0) return core::Fail("writable by others");
  return {};
}

void Unattended(const std::string& path, bool& changed) {
  // Does not come back, since setup_exit ends the process; the code after each call relies on
  // that.
  auto fail = [&](const std::string& why) {
    setup_exit(1, fmt::sprintf("Failed to load %s for unattended install: %s", path, why));
  };
  if (auto safe = AnswersFileSafe(path); !safe) fail(safe.error().text());
  // Loaded into a store of its own and never written: a rewritten answers file would hold every
  // name, and the next run would copy every default over the settings.
  quv_config::TQUVConfig answers;
  answers.FilePath = path;
  answers.SchemaPath = core::paths::kSettingsSchema;
  if (auto read = answers.ConfigRead(); !read) fail(read.error().text());
  (void)answers.Test();
  answers.BuildMaps();
  for (const auto& section : answers.Sections) {
    for (const auto& setting : section.Settings) {
      // Only entries marked as set are copied, so settings the answers file does not mention keep
      // their present values.
      if (!setting.IsSet || setting.Setting_type == config::kTypeReference) continue;
      Set(setting.Name, setting.Value_current);
      // One copied entry is enough to have the settings written, even if its value is the same as
      // before.
      changed = true;
    }
  }
}

void ShowAgreement() {
  exec::TerminalOptions options;
  options.KeepInterrupts = true;
  // The mutex is held from before the start until the process id is recorded, so an exit in
  // between waits and then finds the pager to end.
  options.BeforeStart = [] { pager_mutex.lock(); };
  options.AfterStart = [](pid_t pid) {
    pager_pid = pid;
    pager_mutex.unlock();
  };
  const auto result = exec::ExecTerminal({kPager, kAgreement}, options);
  {
    std::lock_guard lock(pager_mutex);
    // Cleared once the pager has finished, so that a later exit does not signal a process that has
    // been given the same id.
    pager_pid = -1;
  }
  if (!result.Started || result.ExitCode != 0) setup_exit(1, kUserTerminated);
}

void Interactive(bool& changed) {
  // The questions are read from the terminal; without one every answer would be a default.
  if (::isatty(STDIN_FILENO) == 0) setup_exit(1, "No terminal for the installer's questions; use an answers file");
  if (const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY); tty < 0) {
    setup_exit(1, "No terminal for the installer's questions; use an answers file");
  } else {
    ::close(tty);
  }
  ShowAgreement();
  // Pressing Enter refuses the agreement, as the default is "no"; only the exact answer "yes" goes
  // on.
  auto accept = setup::YesNoQuestion("Do you accept the end-user agreement?", "no");
  if (Ask(accept) != "yes") setup_exit(1, kUserTerminated);
  Print("\n");
  auto& username = Row("username");
  // Stored only when it differs from the default shown. The username default is empty, so pressing
  // Enter keeps a name already in the settings.
  if (std::string answer = Ask(username); answer != username.Default()) Set("USERNAME", answer);
  // An empty password or a mismatch starts again at the first password question; once both entries
  // agree, the rest of the body runs once and leaves the loop.
  while (true) {
    const std::string password = Ask(Row("password"));
    if (core::TrimSpace(password).empty()) {
      Print("\nPassword may not be empty.\n\n");
      continue;
    }
    Print("\n");
    if (Ask(Row("password2")) != password) {
      Print("\nPasswords do not match.\n\n");
      continue;
    }
    Set("PASSWORD", password);
    Print("\n");
    auto& email = Row("support_email");
    if (std::string answer = Ask(email); answer != email.Default()) Set("EMAIL_SUPPORT", answer);
    Print("\n");
    Print(wu_textmode::ColorText("Update Policy", "CYAN") + "\n");
    Print(kPolicyText);
    Set("UPDATE_TYPE", "rules-only");
    auto& frequency = Row("update_frequency");
    if (std::string answer = Ask(frequency); answer != frequency.Default()) Set("AUTOMATIC_UPDATES", answer);
    // Asked only while no feed is configured. A refusal by the store is printed and the
    // installation goes on.
    if (ValueOf("FEED_SOURCE").empty()) {
      const std::string feed = Ask(Row("feed_source"));
      if (auto set = quv_config::QUVConfig().Set({{"FEED_SOURCE", feed}}, false); !set) {
        Print(fmt::format("\nFEED_ERROR: {}\n", set.error().text()));
      } else if (feed == "free-waf" || feed == "plesk") {
        Set("MODSEC_50_PLESK", "yes");
      }
    }
    changed = true;
    break;
  }
}

void WriteSettings() {
  auto& store = quv_config::QUVConfig();
  // The whole text is made before the file is touched, so an error here leaves the old file as it
  // was.
  auto text = config::SettingsFileText(store.Sections);
  core::Status written = text ? core::Status{} : core::Status(std::unexpected(text.error()));
  if (written) {
    auto held = core::HoldExitGuard();
    // 0640 is the mode for a new file; an existing one keeps its mode without the bits for others,
    // so 0644 becomes 0640 and 0660 stays.
    written = core::SafeWriteFile(store.FilePath, *text, 0640, core::WriteMode::Clear(preflight::kSettingsOthersBits));
  }
  if (!written) {
    setup_exit(1, fmt::sprintf("Failed to write modifications to %s: %s", core::paths::kSettingsFile,
                               written.error().text()));
  }
}

void RunUpdater() {
  exec::TerminalOptions options;
  options.StdinNull = true;
  options.KeepInterrupts = true;
  const auto result = exec::ExecTerminal({kUpdater, "-uf"}, options);
  // Only a failure to start is an error here; the updater's own exit code does not change how the
  // installer ends.
  if (!result.Started) {
    setup_exit(1, fmt::sprintf("Failed to run %s: %s", kUpdater, result.Err ? result.Err->text() : ""));
  }
}

}  // namespace

void setup_exit(int status, std::string_view message) {
  // The first caller wins the exchange; a later one sleeps here until the first ends the whole
  // process.
  if (exiting.exchange(true)) {
    while (true) ::pause();
  }
  // Taken for good: no write of the run is left half done, and none starts after this.
  core::ExitGuard().lock();
  {
    std::lock_guard lock(pager_mutex);
    // The test matters beyond saving a call: kill with -1 would signal every process it may reach.
    if (pager_pid > 0) {
      ::kill(pager_pid, SIGTERM);
      // Waits until the pager is gone, so that it cannot change the terminal after the mode is
      // restored below; an interrupted wait is repeated.
      while (::waitpid(pager_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  setup::RestoreTerminalMode();
  if (lock_created) ::unlink(kLockFile);
  std::string out = "\n";
  out.append(message);
  out.push_back('\n');
  Print(out);
  // _exit does not flush stdio buffers, so whatever is still held in any stream is written here.
  std::fflush(nullptr);
  ::_exit(status);
}

void Main() {
  // The pager must offer no shell or editor escape: it runs as root.
  ::setenv("LESSSECURE", "1", 1);
  // Must come before BuildQuestions, which already runs a command to find the client's address.
  InstallSignalWatch();
  setup::BuildQuestions();
  // An early answer for the common case; the exclusive open in CreateLock decides when two runs
  // pass this point together.
  if (wu_file::FileExists(kLockFile)) setup_exit(1, "Another instance of the installer is already running");
  if (::getuid() != 0) setup_exit(1, "User privilege not high enough. Please contact an administrator.");
  CreateLock();
  Print("Performing component initializations, please wait...\n");
  if (auto init = setup::Init([](int, std::string_view) {}); !init) setup_exit(1, init.error().text());
  Print("Component initializations complete\n");
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    setup_exit(1, fmt::sprintf("Unable to determine current working directory: %s. Exiting...",
                               core::ErrnoText(errno)));
  }
  std::string answers;
  // The file in /root counts only when the installer is started from that directory, and then
  // comes first; the other one is used from any directory.
  if (std::string_view(cwd) == "/root" && wu_file::FileExists(kAnswersRoot)) {
    answers = kAnswersRoot;
  } else if (wu_file::FileExists(kAnswersPlesk)) {
    answers = kAnswersPlesk;
  }
  bool changed = false;
  if (!answers.empty()) {
    Unattended(answers, changed);
  } else {
    Interactive(changed);
  }
  // Only the exact value "no" is switched; a missing or different value is left alone and does not
  // cause a write.
  if (ValueOf("CONFIGURED") == "no") {
    Set("CONFIGURED", "yes");
    changed = true;
  }
  // Comes before the updater, a separate process that cannot see changes held only in this one's
  // memory.
  if (changed) WriteSettings();
  Print("\nPreparing to run updates...\n");
  RunUpdater();
  setup_exit(0, "ZIB setup complete. Exiting...\n");
}

}  // namespace zib_setup
