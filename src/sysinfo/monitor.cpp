/*
 * Samples disk, processor, memory, swap and load figures into one record and turns it into JSON
 * values. Update runs the system tools, hands their text to the parsers and copies over what was
 * found; a source that fails leaves its old figures, except that an unreadable daemon counts as 0.
 * Load samples go through AddSample, which keeps a bounded history and a peak and relies on its
 * caller to hold the mutex that the Monitor methods here share.
 */
#include "sysinfo/monitor.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/exec.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/regex.h"
#include "core/text.h"
#include "sysinfo/paths.h"

namespace sysinfo::monitor {

namespace {

// Captures the second to fourth columns: "/dev/sda2 1000 400 600 40% /var" gives 1000, 400 and
// 600.
constinit const core::ConstRegex kDfLine(R"(^\S+\s+(\d+)\s+(\d+)\s+(\d+)\s+.*$)");
constinit const core::ConstRegex kMemLine(R"(^Mem:\s+(\d+)\s+(\d+)\s+(\d+).*)");
constinit const core::ConstRegex kSwapLine(R"(^Swap:\s+(\d+)\s+(\d+)\s+(\d+).*)");
constinit const core::ConstRegex kLoadavg(R"(^([\d\.]+) ([\d\.]+) ([\d\.]+) .*)");

bool Succeeds(const exec::CmdResult& r) { return !r.Err.has_value() && r.ExitCode == 0; }

std::int64_t IntOrZero(std::string_view text) {
  auto n = core::ParseInt64(text);
  return n ? *n : 0;
}

// The three numbers of a line the pattern matched; nullopt when it did not match.
std::optional<Figures> Three(const core::Regex& re, std::string_view line) {
  auto m = re.FindSubmatch(line);
  if (m.empty()) return std::nullopt;
  return Figures{IntOrZero(m[1]), IntOrZero(m[2]), IntOrZero(m[3])};
}

void Assign(const Figures& f, std::int64_t& total, std::int64_t& used, std::int64_t& free) {
  total = f.Total;
  used = f.Used;
  free = f.Free;
}

void AddSample(std::vector<float>& history, float& peak, core::TimePoint& peak_time, float x) {
  if (history.size() >= kHistoryMax) {
    // Makes room by keeping the newest kHistoryMax - 1 samples. With a limit of 3, the history 1,
    // 2, 3 becomes 2, 3 and, after the push of 4, 2, 3, 4.
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(kHistoryMax - 1));
  }
  history.push_back(x);
  // A tie moves the time to the latest sample that reached the peak. The peak is not lowered when
  // its sample drops out of the history, and NaN never becomes the peak.
  if (x >= peak) {
    peak = x;
    peak_time = core::Now();
  }
}

// The processor use of the daemon of that name, 0 when it is not running or cannot be read.
float DaemonCPU(const std::string& name) {
  auto pg = exec::Exec({{"pgrep", "-x", name}});
  if (!Succeeds(pg)) return 0;
  auto pids = core::Fields(pg.Stdout);
  if (pids.empty()) return 0;
  // Only the first process counts when several share the name. The empty title after "pcpu="
  // suppresses the header line, leaving just the number.
  auto ps = exec::Exec({{"ps", "-p", pids[0], "-o", "pcpu="}});
  if (!Succeeds(ps)) return 0;
  return ParseFloat32(ps.StringTrim());
}

// The shortest decimal of a 32-bit float, so a view shows 0.52 rather than its widened double.
core::json::Value Number(float x) {
  // JSON has no NaN or infinity, so such a value becomes null.
  if (!std::isfinite(x)) return nullptr;
  return std::stod(fmt::format("{}", x));
}

core::json::Value History(const std::vector<float>& h) {
  core::json::Value::Array list;
  for (float x : h) list.push_back(Number(x));
  return list;
}

}  // namespace

DiskFigures ParseDf(std::string_view text) {
  DiskFigures out;
  for (auto& raw : core::SplitLines(text).lines) {
    std::string_view line = core::TrimSpace(raw);
    std::optional<Figures>* slot = nullptr;
    if (line.ends_with("/")) {
      slot = &out.Root;
    } else if (line.ends_with("/var")) {
      slot = &out.Var;
    } else if (line.ends_with("/boot")) {
      slot = &out.Boot;
    } else {
      continue;
    }
    // A line that does not fit the pattern keeps what an earlier line put in the slot.
    if (auto f = Three(*kDfLine, line)) *slot = f;
  }
  return out;
}

MemoryFigures ParseFree(std::string_view text) {
  MemoryFigures out;
  for (auto& raw : core::SplitLines(text).lines) {
    std::string_view line = core::TrimSpace(raw);
    if (line.starts_with("Mem")) {
      if (auto f = Three(*kMemLine, line)) out.Memory = f;
    } else if (line.starts_with("Swap")) {
      if (auto f = Three(*kSwapLine, line)) out.Swap = f;
    }
  }
  return out;
}

float ParseFloat32(std::string_view text) {
  text = core::TrimSpace(text);
  // std::from_chars accepts no leading plus sign, so it is removed.
  if (text.starts_with("+")) text.remove_prefix(1);
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "1.5" gives 1.5, but "1.5%" gives 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::optional<float> ParseLoadavg(std::string_view text) {
  auto m = kLoadavg->FindSubmatch(text);
  if (m.empty()) return std::nullopt;
  float value = 0;
  auto first = m[1];
  auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), value);
  // The pattern also lets "1.2.3" through; parsing stops at the second dot, so end falls short and
  // the text is refused. The result is nullopt and not 0, so Update adds no false sample.
  if (ec != std::errc() || end != first.data() + first.size()) return std::nullopt;
  return value;
}

void Monitor::LoadAdd(float x) {
  std::lock_guard lock(mu_);
  AddSample(Load, LoadPeak, LoadPeakTime, x);
}

void Monitor::LoadAddQUVD(float x) {
  std::lock_guard lock(mu_);
  AddSample(LoadQUVD, LoadQUVDPeak, LoadQUVDPeakTime, x);
}

void Monitor::LoadAddQUVWebd(float x) {
  std::lock_guard lock(mu_);
  AddSample(LoadQUVWebd, LoadQUVWebdPeak, LoadQUVWebdPeakTime, x);
}

void Monitor::Update() {
  // Held while the commands run, so WebResponse waits for them and never sees a half-updated
  // record. AddSample is called directly below, because LoadAdd would lock again.
  std::lock_guard lock(mu_);

  if (auto df = exec::Exec({{"df", "-k"}}); Succeeds(df)) {
    auto disks = ParseDf(df.Stdout);
    // A mount point absent from the output, as on a host with no separate /boot, leaves its
    // figures unchanged.
    if (disks.Root) Assign(*disks.Root, DiskRootTotal, DiskRootUsed, DiskRootFree);
    if (disks.Var) Assign(*disks.Var, DiskVarTotal, DiskVarUsed, DiskVarFree);
    if (disks.Boot) Assign(*disks.Boot, DiskBootTotal, DiskBootUsed, DiskBootFree);
  }

  // grep ends with status 1 when it counts no lines, so a count of 0 does not replace CPUCount.
  if (auto cpus = exec::Exec({{"grep", "-c", "^processor", paths::kCPUInfo}}); Succeeds(cpus)) {
    CPUCount = IntOrZero(cpus.StringTrim());
  }

  if (auto text = core::ReadFile(paths::kLoadavg)) {
    if (auto load = ParseLoadavg(*text)) AddSample(Load, LoadPeak, LoadPeakTime, *load);
  }

  // A daemon that is not running still adds a sample of 0, while Load skips an unreadable reading,
  // so the histories can differ in length.
  AddSample(LoadQUVD, LoadQUVDPeak, LoadQUVDPeakTime, DaemonCPU("quvd"));
  AddSample(LoadQUVWebd, LoadQUVWebdPeak, LoadQUVWebdPeakTime, DaemonCPU("quvwebd"));

  if (auto free = exec::Exec({{"free", "-k", "-w"}}); Succeeds(free)) {
    auto mem = ParseFree(free.Stdout);
    if (mem.Memory) Assign(*mem.Memory, MemoryTotal, MemoryUsed, MemoryFree);
    if (mem.Swap) Assign(*mem.Swap, SwapTotal, SwapUsed, SwapFree);
  }
}

std::map<std::string, core::json::Value> Monitor::WebResponse() const {
  // One lock covers the whole copy, so totals, histories and peaks come from the same state.
  std::lock_guard lock(mu_);
  auto time = [](core::TimePoint t) { return core::json::Value(core::FormatRFC3339(t)); };
  std::map<std::string, core::json::Value> out;
  out["DiskRootTotal"] = core::json::Value(DiskRootTotal);
  out["DiskRootUsed"] = core::json::Value(DiskRootUsed);
  out["DiskRootFree"] = core::json::Value(DiskRootFree);
  out["DiskVarTotal"] = core::json::Value(DiskVarTotal);
  out["DiskVarUsed"] = core::json::Value(DiskVarUsed);
  out["DiskVarFree"] = core::json::Value(DiskVarFree);
  out["DiskBootTotal"] = core::json::Value(DiskBootTotal);
  out["DiskBootUsed"] = core::json::Value(DiskBootUsed);
  out["DiskBootFree"] = core::json::Value(DiskBootFree);
  out["CPUCount"] = core::json::Value(CPUCount);
  out["Load"] = History(Load);
  out["LoadPeak"] = Number(LoadPeak);
  out["LoadPeakTime"] = time(LoadPeakTime);
  out["LoadQUVD"] = History(LoadQUVD);
  out["LoadQUVDPeak"] = Number(LoadQUVDPeak);
  out["LoadQUVDPeakTime"] = time(LoadQUVDPeakTime);
  out["LoadQUVWebd"] = History(LoadQUVWebd);
  out["LoadQUVWebdPeak"] = Number(LoadQUVWebdPeak);
  out["LoadQUVWebdPeakTime"] = time(LoadQUVWebdPeakTime);
  out["MemoryTotal"] = core::json::Value(MemoryTotal);
  out["MemoryUsed"] = core::json::Value(MemoryUsed);
  out["MemoryFree"] = core::json::Value(MemoryFree);
  out["SwapTotal"] = core::json::Value(SwapTotal);
  out["SwapUsed"] = core::json::Value(SwapUsed);
  out["SwapFree"] = core::json::Value(SwapFree);
  return out;
}

std::shared_ptr<Monitor> New() {
  auto m = std::make_shared<Monitor>();
  m->Update();
  return m;
}

}  // namespace sysinfo::monitor
