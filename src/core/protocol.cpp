/*
 * Builds a run's context and carries out its operations: console text, log entries and the lists
 * of deferred tasks and changed files. Titles pass through Output, which serves the optional file
 * copy first and the handler second. The hub provider is process-wide and is asked once per
 * context, so it has to be installed before the contexts that need a hub are built.
 */
#include "core/protocol.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/paths.h"
#include "core/regex.h"

namespace protocol {
namespace {

// \033 is the pattern's octal escape for the escape character.
constinit const core::ConstRegex kColorSpan(R"((.*)\033\[\d;\d\dm(.*)\033\[\dm(.*))");

// mu is held while a provider is installed and also while it is called.
struct ProviderSlot {
  std::mutex mu;
  SysinfoProvider provider;
};

// The slot is built at the first call, so it is ready even when that call comes from another
// file's static initialiser.
ProviderSlot& Provider() {
  static ProviderSlot slot;
  return slot;
}

// Writes all of text to fd; errors are the caller's to ignore.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal arrived before any byte was written, so the same text is tried again.
      if (errno == EINTR) continue;
      return;
    }
    // write may take only part: if 4 of 10 bytes went out, the next round starts at the fifth.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Titled(std::string_view title, bool no_color, std::string_view color) {
  std::string out = "\n";
  if (no_color) {
    out.append(title);
  } else {
    // The colour must keep the form digit, semicolon, two digits, as in "1;36"; StripColors
    // matches no other and would leave the codes in the file copy.
    out.append("\33[").append(color).append("m").append(title).append("\33[0m");
  }
  out.append("\n\n");
  return out;
}

}  // namespace

void SetSysinfoProvider(SysinfoProvider provider) {
  ProviderSlot& slot = Provider();
  std::lock_guard lock(slot.mu);
  slot.provider = std::move(provider);
}

std::unique_ptr<Interaction> NewInteractionInternal(bool web, std::shared_ptr<Logger> logger,
                                                    std::shared_ptr<LoggerAudit> audit) {
  auto context = std::make_unique<Interaction>();
  context->Config = std::make_unique<config::Config>(config::New());
  // A settings file or schema that cannot be read leaves the store empty: lookups find nothing.
  (void)context->Config->Read(core::paths::kSettingsFile);
  {
    ProviderSlot& slot = Provider();
    std::lock_guard lock(slot.mu);
    // The provider runs under the lock, which is not recursive: it must not call
    // SetSysinfoProvider or build a context itself.
    if (slot.provider) context->Sysinfo = slot.provider();
  }
  context->logger = std::move(logger);
  context->loggerAudit = std::move(audit);
  context->Modes.Web = web;
  return context;
}

void OutputToStdout(Interaction& /*context*/, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string StripColors(std::string_view text) { return kColorSpan->ReplaceAll(text, "$1$2$3"); }

void Interaction::Output(std::string_view text) {
  // The copy comes before the mode test, so text given to Output in a silent run still reaches the
  // file.
  if (Modes.FileOut && FileOutHandle >= 0) WriteAll(FileOutHandle, StripColors(text));
  if (Modes.Web || Modes.Silent) return;
  if (HandlerOutput) HandlerOutput(*this, text);
}

void Interaction::OutputHeader(std::string_view title) {
  if (Modes.Silent || Modes.WarnOnly) return;
  Output(Titled(title, Modes.NoColor, "1;36"));
}

void Interaction::OutputScanHeader2(std::string_view title) {
  if (Modes.Silent || Modes.WarnOnly) return;
  Output(Titled(title, Modes.NoColor, "1;34"));
}

void Interaction::Log(int level, std::string_view text) {
  if (logger) logger->Log(level, text);
}

void Interaction::LogLevel(int level) {
  if (logger) logger->SetLevel(level);
}

void Interaction::Audit(std::string_view a, std::string_view b, std::string_view c,
                        std::string_view d, std::string_view e) {
  if (loggerAudit) loggerAudit->Log(a, b, c, d, e);
}

void Interaction::TasksDeferredAdd(int task) {
  if (std::find(TasksDeferred.begin(), TasksDeferred.end(), task) == TasksDeferred.end())
    TasksDeferred.push_back(task);
}

void Interaction::TasksDeferredAddWithMode(int task, std::string_view mode) {
  TasksDeferredAdd(task);
  TasksDeferredMode[task] = std::string(mode);
}

void Interaction::SetModeForTask(int task) {
  auto it = TasksDeferredMode.find(task);
  if (it != TasksDeferredMode.end() && (it->second == "f" || it->second == "fix")) Modes.Fix = true;
}

// Recorded modes survive this: a task queued again without a mode still has its old one until
// TasksDeferredModeClear.
void Interaction::TasksDeferredClear() { TasksDeferred.clear(); }

void Interaction::TasksDeferredModeClear() { TasksDeferredMode = {}; }

void Interaction::FilesChangedAdd(std::string_view path) {
  if (std::find(FilesChanged.begin(), FilesChanged.end(), path) == FilesChanged.end())
    FilesChanged.emplace_back(path);
}

}  // namespace protocol
