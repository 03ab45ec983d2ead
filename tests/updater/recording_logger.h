// A run log kept in memory, for tests that check what an operation logged.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol.h"

namespace zib::testing {

struct RecordingLogger : protocol::Logger {
  std::vector<std::string> lines;
  void Close() override {}
  void Log(int, std::string_view text) override { lines.emplace_back(text); }
  void SetLevel(int) override {}
  bool Has(std::string_view text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
};

}  // namespace zib::testing
