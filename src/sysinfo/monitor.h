// The resource monitor: disk use of the root, /var and /boot file systems, the processor count,
// memory and swap, and short histories of the system load and of the processor use of the
// product's two daemons, each with its peak and the time of the peak.
//
// Every command runs without a shell and without a deadline; a command "succeeds" when it was
// started and ended with status 0. Nothing is reported: a failed command leaves its figures at 0,
// a number that does not parse counts as 0, a daemon that is not running gives the sample 0.
// Sizes are in KiB, as the tools print them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"

namespace sysinfo::monitor {

// A history holds at most this many samples; the oldest goes first.
inline constexpr std::size_t kHistoryMax = 120;

// One record per build; shared. Update and the LoadAdd operations change it under the record's
// own mutex; fields are read without a lock, so a reader on another thread than the one that
// updates must not read while an update runs.
class Monitor {
 public:
  std::int64_t DiskRootTotal = 0, DiskRootUsed = 0, DiskRootFree = 0;
  std::int64_t DiskVarTotal = 0, DiskVarUsed = 0, DiskVarFree = 0;
  std::int64_t DiskBootTotal = 0, DiskBootUsed = 0, DiskBootFree = 0;
  std::int64_t CPUCount = 0;
  // One-minute load averages, oldest first.
  std::vector<float> Load;
  float LoadPeak = 0;
  core::TimePoint LoadPeakTime = core::kZeroTime;
  // Processor use in percent of the daemons quvd and quvwebd, oldest first.
  std::vector<float> LoadQUVD;
  float LoadQUVDPeak = 0;
  core::TimePoint LoadQUVDPeakTime = core::kZeroTime;
  std::vector<float> LoadQUVWebd;
  float LoadQUVWebdPeak = 0;
  core::TimePoint LoadQUVWebdPeakTime = core::kZeroTime;
  std::int64_t MemoryTotal = 0, MemoryUsed = 0, MemoryFree = 0;
  std::int64_t SwapTotal = 0, SwapUsed = 0, SwapFree = 0;

  // Takes one sample of everything: disks (`df -k`), processors, the load average, both daemons
  // (`pgrep -x`, then `ps`), memory and swap (`free -k -w`).
  void Update();

  // Append one sample to a history: at kHistoryMax samples the oldest is dropped first; a sample
  // at least as high as the peak becomes the peak, at the time core::Now() gives (so a tie moves
  // the peak time forward).
  void LoadAdd(float x);
  void LoadAddQUVD(float x);
  void LoadAddQUVWebd(float x);

  // The figures for a web view, keyed by field name: integers and samples as numbers, histories
  // as lists of numbers, peak times as RFC 3339 texts.
  std::map<std::string, core::json::Value> WebResponse() const;

 private:
  mutable std::mutex mu_;
};

// A new record, sampled once.
std::shared_ptr<Monitor> New();

// --- The pure steps, for tests ---

struct Figures {
  std::int64_t Total = 0, Used = 0, Free = 0;
  bool operator==(const Figures&) const = default;
};

// `df -k` output: the root, /var and /boot file systems (by the trimmed line's ending "/", else
// "/var", else "/boot"; the last matching line wins); absent where no line carries the numbers.
struct DiskFigures {
  std::optional<Figures> Root, Var, Boot;
};
DiskFigures ParseDf(std::string_view text);

// `free -k -w` output: the three numbers after "Mem:" and after "Swap:".
struct MemoryFigures {
  std::optional<Figures> Memory, Swap;
};
MemoryFigures ParseFree(std::string_view text);

// The one-minute figure of the load averages; nullopt when the text does not carry three leading
// numbers or the first does not parse.
std::optional<float> ParseLoadavg(std::string_view text);

// A whole (trimmed) text as a 32-bit float; 0 when it is not one.
float ParseFloat32(std::string_view text);

}  // namespace sysinfo::monitor
