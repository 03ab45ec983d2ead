// Stand-ins for the programs the ClamAV scan and the service control run that this machine must
// not really run (systemctl, chkconfig, yum, chown, cPanel's scripts): each records its arguments
// in one log shared by all of them, so that a test sees every call and their order, then answers
// with a fixed output and exit status. Kept in this one place so that they can move to the
// common recording stand-in of tests/support.
#pragma once

#include <string>
#include <vector>

#include "core/shell.h"
#include "support/sandbox.h"

namespace hxscan::testing {

// One call: the program as it was run (its installed path), then its arguments.
using Call = std::vector<std::string>;

inline std::string CallLog() { return sandbox::ScratchDir() + "/stand-in-calls"; }

// Every call of every stand-in so far, in order.
inline std::vector<Call> AllCalls() {
  std::vector<Call> calls;
  std::string text;
  if (sandbox::Run({"cat", CallLog()}, &text) != 0) return calls;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    Call call;
    std::size_t field = at;
    for (std::size_t sep; (sep = text.find('\x1f', field)) < end; field = sep + 1) {
      call.push_back(text.substr(field, sep - field));
    }
    calls.push_back(std::move(call));
    at = end + 1;
  }
  return calls;
}

struct Answer {
  int exit = 0;
  std::string out{};
  std::string err{};
  std::string then{};  // shell lines run after recording, before answering
};

// The script of a recording stand-in; `name` is what it records as its program.
inline std::string StandInScript(const std::string& name, const Answer& answer) {
  std::string script = "#!/bin/sh\n{ printf '%s\\037' " + core::ShellQuote(name) +
                       "; for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> " +
                       core::ShellQuote(CallLog()) + "\n";
  script += answer.then;
  if (!answer.out.empty()) script += "printf '%s' " + core::ShellQuote(answer.out) + "\n";
  if (!answer.err.empty()) script += "printf '%s' " + core::ShellQuote(answer.err) + " >&2\n";
  script += "exit " + std::to_string(answer.exit) + "\n";
  return script;
}

// A stand-in at an absolute path.
inline void Record(const std::string& path, const Answer& answer = {}) {
  sandbox::InstallStandIn(path, StandInScript(path, answer));
}

// A stand-in found by its bare name, first on PATH; it records the bare name.
inline void RecordOnPath(const std::string& name, const Answer& answer = {}) {
  sandbox::InstallStandInOnPath(name, StandInScript(name, answer));
}

// The calls of one program.
inline std::vector<Call> CallsOf(const std::string& program) {
  std::vector<Call> out;
  for (auto& call : AllCalls()) {
    if (!call.empty() && call.front() == program) out.push_back(std::move(call));
  }
  return out;
}

}  // namespace hxscan::testing
