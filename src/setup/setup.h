// The installer's question table, the prompts that read an answer from the terminal (plainly or
// without echo), validate it and fall back to a default, and the installer's initialisation.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/regex.h"

namespace setup {

struct TInstallerQA {
  std::string Key;
  std::string Question;
  std::string Answer;                   // the last text read for this row
  std::function<std::string()> Default;  // called at prompt time
  std::shared_ptr<const core::Regex> Validate;  // searched, not matched whole
  bool Hidden = false;                  // read without echo
};

// The 25 rows, in table order; built by BuildQuestions.
std::vector<TInstallerQA>& Questions();
// Compiles the rows' patterns and builds row 18's prompt (which runs CurrentIP). Run once at
// start, before any other task.
void BuildQuestions();
// The row with that key; nullptr when there is none.
TInstallerQA* Question(std::string_view key);

// Prints "  QUESTION [Default: D]:", reads an answer (hidden rows without echo) and gives the
// default for an empty answer. An answer the pattern finds nothing in prints
// "\ninvalid input entered\n" and the bare question and a blank, and is read again. Fails only
// when a hidden read fails (end of input, hang-up).
core::Result<std::string> GetAnswer(TInstallerQA& row);

// A row with no key, the question + " (yes/no)", the given default and the pattern "yes|no".
TInstallerQA YesNoQuestion(std::string_view question, std::string default_answer);

// One line from /dev/tty in canonical mode, without its line feed; empty when the terminal does
// not open.
std::string GetUserInput();
// One line from standard input with echo off, trimmed; a failed read or end of input fails.
core::Result<std::string> GetUserInputPW();

// The client address of the SSH connection the installer runs in; empty when unknown.
std::string CurrentIP();

// The console the prompts use; tests put their own in place.
struct Console {
  std::function<void(std::string_view)> Write;           // prints and flushes
  std::function<std::string()> ReadPlain;                // GetUserInput
  std::function<core::Result<std::string>()> ReadHidden;  // GetUserInputPW
};
Console& Terminal();
// Puts the real console back.
void ResetTerminal();

// Gives the terminal back the mode the password reader saved, when it is reading. Safe to call
// from another task while the read is in progress: it is what the installer's exit does.
void RestoreTerminalMode();

// The installer's initialisation: inventory areas "system" and "packages", settings migration
// ("failed to update config: %s"), the process-wide settings store ("failed to load %s: %s"),
// the installer's HIDS start-up (its outcome reported only to callbacks that drop it).
core::Status Init(const std::function<void(int, std::string_view)>& log);

}  // namespace setup
