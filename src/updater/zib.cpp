/*
 * Runs one updater command from start-up to exit status. The log comes first: its directory is
 * ensured, the file opened and a logger built on it; until then failures go straight to standard
 * output. Next the settings are read and a context is made whose modes and log level come from the
 * arguments. Init then fills the shared system information, which info reads, and checks the
 * credentials before a command is chosen. Failures to read the settings or to pass Init end the
 * run with status 1, while configure passes on the installer's status.
 */
#include "updater/zib.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "core/exec_terminal.h"
#include "core/files.h"
#include "core/hxlog.h"
#include "core/quv_config.h"
#include "core/startup.h"
#include "core/text.h"
#include "hids/c_ossec.h"
#include "scan/c_apache.h"
#include "sysinfo/sysinfo.h"
#include "updater/catalogue.h"
#include "updater/cli.h"
#include "updater/paths.h"
#include "updater/preflight.h"
#include "updater/update.h"

namespace zib {
namespace {

// The updater keeps no audit log.
class nopAudit : public protocol::LoggerAudit {
 public:
  void Log(std::string_view, std::string_view, std::string_view, std::string_view,
           std::string_view) override {}
};

// Takes the length from the view, so the text need not end in a zero byte, and flushes so that it
// appears at once.
void WriteStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The strings in the returned entry point into `buffer`, so the caller must keep that alive and
// unchanged while using them, and needs a separate buffer for each lookup.
core::Result<passwd> LookupUser(const char* name, std::vector<char>& buffer) {
  passwd entry {};
  passwd* result = nullptr;
  buffer.resize(16384);
  int err;
  // getpwnam_r returns its error instead of setting errno. ERANGE means the buffer was too small,
  // so it grows from 16384 to 32768 and so on. A return of 0 with a null result means that no such
  // user exists.
  while ((err = ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &result)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (err != 0) return core::Fail("user: lookup username {}: {}", name, core::ErrnoText(err));
  if (result == nullptr) return core::Fail("user: unknown user {}", name);
  return entry;
}

// Ends the run when the credentials are unknown or still the placeholders.
bool checkConfig(protocol::Interaction& context, const config::Config& settings) {
  auto user = settings.Get("USERNAME");
  auto pass = settings.Get("PASSWORD");
  if (!user || !pass || *user == "USERNAME" || *pass == "PASSWORD") {
    context.Output("missing or not configured credentials, exiting\n");
    return false;
  }
  return true;
}

void preFlight(protocol::Interaction& context, config::Config& settings) {
  auto& si = sysinfo::Instance();
  // With no HX information `full` is false and the path step is skipped, but the repository step
  // still runs.
  bool full = si.HX && si.HX->IsHX();
  if (si.HX && si.HX->IsZIB()) (void)preflight::PathsZIB();
  (void)preflight::Repos(context, full, settings);
}

void legacyInit(protocol::Interaction& context) {
  (void)quv_config::QUVConfig().Init(paths::kSettingsFile);
  // The lambda refers to the context and does not own it, so the context must outlive any use of
  // the callback; Main holds it until the run ends.
  auto log = [&context](int level, std::string_view message) { context.Log(level, message); };
  c_ossec::InitZIB(log, log);
  c_apache::SetListPerms();
  c_apache::SetAuditPerms();
}

// The analysis, the upkeep, the credentials check and the legacy start; false when the run must
// end with status 1.
bool Init(protocol::Interaction& context, config::Config& settings, const std::string& command) {
  // A steady clock keeps the logged duration right when the system time is changed during the
  // analysis.
  auto start = std::chrono::steady_clock::now();
  context.Output("Analyzing system ... ");
  context.Log(0, "system analysis:start");
  auto& si = sysinfo::Instance();
  for (std::string_view area :
       {"system", "packages", "hx", "apache", "clamav", "nginx", "ossec", "versions"}) {
    si.Update(area);
  }
  context.Log(0, fmt::format("system analysis:done:{}",
                             core::FormatDuration(std::chrono::steady_clock::now() - start)));
  context.Output("done.\n\n");
  // Reads the HX information, so it must follow the loop above. It also runs when the credentials
  // turn out to be missing, since they are checked afterwards.
  preFlight(context, settings);
  // "configure" is exempt, so a host without credentials can still reach the installer.
  if (command != "configure" && !checkConfig(context, settings)) return false;
  legacyInit(context);
  return true;
}

}  // namespace

core::Status preflightLogPath() {
  struct stat st {};
  // Whatever already has this name is left as it is, owner and mode included; the steps below
  // concern a newly made directory.
  if (::lstat(paths::kLogDir, &st) == 0) return {};
  if (::mkdir(paths::kLogDir, 0755) != 0) {
    return core::Fail("mkdir {}: {}", paths::kLogDir, core::ErrnoText(errno));
  }
  // mkdir applies the creation mask; the directory gets exactly 0755.
  if (auto s = core::ChmodNoFollow(paths::kLogDir, 0755); !s) return s;
  std::vector<char> b1, b2;
  auto product = LookupUser(paths::kProductUser, b1);
  if (!product) return std::unexpected(product.error());
  auto root = LookupUser("root", b2);
  if (!root) return std::unexpected(root.error());
  // Just the two numbers are used, not the strings in the buffers: the user id comes from the
  // product user and the group id from root.
  return core::ChownNoFollow(paths::kLogDir, product->pw_uid, root->pw_gid);
}

// Tries to create the file first and opens an existing one only when that fails with EEXIST, so a
// new file and one found there take separate paths. The caller owns the returned descriptor.
core::Result<int> OpenLogFile(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
  // O_EXCL makes this succeed only when nothing has the name, not even a dangling link. The fchmod
  // after it gives exactly 0644 whatever the creation mask is.
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    (void)::fchmod(fd, 0644);
    return fd;
  }
  if (errno != EEXIST) return core::Fail("open {}: {}", path, core::ErrnoText(errno));
  // There is no O_CREAT here, so a file removed since the first attempt is reported as an error.
  // O_NONBLOCK keeps a named pipe without a reader from blocking the start.
  fd = ::open(path.c_str(), kFlags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) {
    // The link is followed only after CheckLinkSafe accepted it, and the file it leads to must
    // still pass the test below.
    if (auto safe = core::CheckLinkSafe(path); !safe) return core::WrapFail(safe.error(), "open " + path);
    fd = ::open(path.c_str(), kFlags | O_NOCTTY | O_NONBLOCK);
  }
  if (fd < 0) return core::Fail("open {}: {}", path, core::ErrnoText(errno));
  // A hard link would let the directory's owner point the log at any file root can write.
  struct stat st {};
  // Asks the open descriptor and not the path, so the answer is about the very file that will be
  // written. A second name makes the link count 2, and a file already deleted has 0; both are
  // refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return core::Fail("open {}: not a regular file with one link", path);
  }
  // Non-blocking mode was wanted for the open alone. Clearing that one bit leaves the append flag
  // in place.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void info(protocol::Interaction& context) {
  context.OutputHeader("System Information");
  context.OutputScanHeader2("Nginx");
  auto nginx = sysinfo::Instance().Nginx;
  // Without Nginx information the two headers are still printed.
  if (nginx) context.Output(nginx->Pretty());
}

void list(protocol::Interaction& context, const std::string& channel,
          const std::vector<std::string>& items, const config::Config& settings) {
  auto components = componentsGet(context, channel, items, settings);
  context.OutputScanHeader2("Components");
  for (auto& c : components) {
    // The remote version is the first argument and the local one the second; a true result is
    // shown as current, anything else as an available update.
    c.IsCurrent = sysinfo::Versions::Compare(c.VersionRemote, c.VersionLocal);
    // The padded fields make a head of 25 + 1 + 15 = 41 characters, so the status words line up as
    // long as neither text is longer than its field.
    std::string head = fmt::format("{} {}", core::PadRight(c.Title, 25), core::PadRight(c.VersionLocal, 15));
    if (c.IsCurrent) {
      context.Output(head + " current\n");
    } else {
      context.Output(fmt::format("{} update available: {}\n", head, c.VersionRemote));
    }
  }
}

int configure(protocol::Interaction& context) {
  context.Output("Running setup ...\n\n");
  // Whether the installer started is tested first, because its exit code has a meaning only then.
  auto r = exec::ExecTerminal({paths::kInstaller});
  if (!r.Started) {
    std::string reason = r.Err ? r.Err->text() : "unknown error";
    context.Output(fmt::format("failed to start {}: {}\n", paths::kInstaller, reason));
    context.Log(0, fmt::format("error:configure:{}", reason));
    return 1;
  }
  // An exit code of 3 is returned as 3, a negative one as 255.
  return r.ExitCode < 0 ? 255 : r.ExitCode;
}

int Main(const std::vector<std::string>& arguments) {
  core::InitCommon();
  // Must come before the log file is opened, because that creates a missing file but not a missing
  // directory.
  if (auto s = preflightLogPath(); !s) {
    WriteStdout(s.error().text() + "\n");
    return 1;
  }
  auto fd = OpenLogFile(paths::kLogFile);
  if (!fd) {
    WriteStdout("failed to open log file");
    return 1;
  }
  auto logger = std::make_shared<hxlog::Logger>(*fd);
  logger->Log(0, std::string(40, '-'));
  CLI cli = parseCLI(arguments);

  config::Config settings;
  if (auto s = settings.Read(paths::kSettingsFile); !s) {
    // From here on the logger exists, so this failure goes to the log and nothing is printed.
    logger->Log(0, fmt::format("error:failed to read config:{}", s.error().text()));
    return 1;
  }
  auto context = protocol::NewInteractionInternal(false, logger, std::make_shared<nopAudit>());
  // The arguments can switch these modes on but not off; without them the context keeps the values
  // it was made with.
  if (cli.Fix) context->Modes.Fix = true;
  if (cli.Quiet) context->Modes.Silent = true;
  // A level outside 1 to 5, such as 0 or 6, is ignored and the context's own level stays.
  if (cli.LogLevel >= 1 && cli.LogLevel <= 5) context->LogLevel(cli.LogLevel);
  // Set before the first header is output, so that all of the run's text goes through this
  // handler.
  context->HandlerOutput = protocol::OutputToStdout;
  context->OutputHeader("Morvane Updater");

  // The reason was already output by checkConfig, so nothing is added here.
  if (!Init(*context, settings, cli.Command)) return 1;
  context->Log(0, fmt::format("act:{} channel:{} items:{} fixmode:{} loglevel:{}", cli.Command,
                              cli.Channel, core::Quote(cli.Items), core::FormatT(cli.Fix),
                              cli.LogLevel));
  if (cli.Command == "help") {
    WriteStdout("help\n");
    return 0;
  }
  if (cli.Command == "info") {
    info(*context);
  } else if (cli.Command == "list") {
    list(*context, cli.Channel, cli.Items, settings);
  } else if (cli.Command == "update") {
    update(*context, cli.Channel, cli.Items, settings);
  } else if (cli.Command == "configure") {
    // Returns the installer's status directly, so the closing "done" entry belongs to the other
    // commands.
    return configure(*context);
  }
  context->Log(0, "done");
  logger->Close();
  return 0;
}

}  // namespace zib
