// A test double for the FIM maintenance hooks: installs both slots, answers as programmed and
// counts the calls; the slots are emptied again when it goes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "documents/fimmaintenance.h"

namespace documents::fimmaintenance::testing {

class HookDouble {
 public:
  HookDouble() {
    SetHostnamesHook([this]() -> core::Result<std::vector<std::string>> {
      ++hostname_calls;
      if (hostnames_error) return core::Fail("{}", *hostnames_error);
      return hostnames;
    });
    SetRulesHook([this]() -> core::Status {
      ++rules_calls;
      if (rules_error) return core::Fail("{}", *rules_error);
      return {};
    });
  }
  ~HookDouble() { ResetHooksForTest(); }
  HookDouble(const HookDouble&) = delete;
  HookDouble& operator=(const HookDouble&) = delete;

  std::vector<std::string> hostnames;
  std::optional<std::string> hostnames_error;
  std::optional<std::string> rules_error;
  int hostname_calls = 0;
  int rules_calls = 0;
};

}  // namespace documents::fimmaintenance::testing
