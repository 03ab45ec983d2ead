// Loading the settings: the per-use store's Read and the process-wide store's Init of a
// 400-setting schema and file, against reading the two files' bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/quv_config.h"
#include "ratio.h"

namespace {

// The comma expression calls bench::Record while the globals are being initialised, so the name is
// recorded before main starts; the constant itself carries no information.
const bool kRecorded = (bench::Record("settings_load"), true);

// 20 sections of 20 settings give the 400 settings, named SETTING_0_0 to SETTING_19_19.
constexpr int kSections = 20;
constexpr int kPerSection = 20;

// A schema and a settings file that matches it, in a private temporary directory that goes when
// the program ends. Init finds the file complete, so no iteration writes.
class Fixture {
 public:
  // A constructor has no return value, so a failure is left in error_ and the benchmarks must
  // check error() before they use the paths.
  Fixture() {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zib-settings-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = dir;
    schema_ = dir_ + "/config.json";
    file_ = dir_ + "/config";

    config::ConfigJSON schema;
    // The text has to match what the store itself would leave on disk, banner included, because it
    // is compared byte for byte after Init below.
    std::string text(config::SettingsFileBanner());
    for (int s = 0; s < kSections; ++s) {
      config::ConfigJSONSection& section = schema.Section.emplace_back();
      section.Section_name = "Section " + std::to_string(s) + " (component settings)";
      text += "\n# " + section.Section_name + "\n";
      for (int i = 0; i < kPerSection; ++i) {
        config::ConfigJSONSetting& setting = section.Config_setting.emplace_back();
        setting.Name = "SETTING_" + std::to_string(s) + "_" + std::to_string(i);
        setting.Desc = "What setting " + setting.Name + " changes, in a sentence or two of help "
                       "text shown by the installer and the web interface.";
        std::string value;
        // The five kinds take turns, so each section holds four of each. Every value written
        // differs from its default and fits its kind: i = 5 gives an int of 105, within 1 to
        // 100000, where the default is 300.
        switch (i % 5) {
          case 0:
            setting.Setting_type = "int";
            setting.Min = "1";
            setting.Max = "100000";
            setting.Value_default = "300";
            value = std::to_string(100 + i);
            break;
          case 1:
            setting.Setting_type = "select";
            setting.Value = {"low", "medium", "high", "paranoid"};
            setting.Value_default = "medium";
            value = "high";
            break;
          case 2:
            setting.Setting_type = "checkbox";
            setting.Value_default = "yes";
            value = "no";
            break;
          case 3:
            setting.Setting_type = "checkbox_onoff";
            setting.Value_default = "off";
            value = "on";
            break;
          default:
            setting.Setting_type = "string";
            setting.Value_default = "/var/quv/data";
            value = "/srv/www/site" + std::to_string(i) + "/public_html";
            break;
        }
        text += setting.Name + "=\"" + value + "\"\n";
      }
    }
    if (!Write(schema_, SchemaText(schema)) || !Write(file_, text)) {
      error_ = "cannot write the fixture";
      return;
    }
    // The store must find nothing to repair, or the figure would include writes.
    quv_config::TQUVConfig store;
    const auto init = store.Init(file_, schema_);
    std::string after;
    // The order matters: Read fills after before the comparison looks at it. A failed Init, an
    // unreadable file and a changed byte all end in the same error.
    if (!init || !Read(file_, after) || after != text) error_ = "the fixture is not complete";
  }

  // An empty dir_ means mkdtemp failed and there is nothing to remove. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  ~Fixture() {
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  const std::string& error() const { return error_; }
  const std::string& schema() const { return schema_; }
  const std::string& file() const { return file_; }

  // Replaces the contents of out with the whole file. The loop ends on 0 at end of file or on -1
  // on an error, so only n == 0 counts as success.
  static bool Read(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[64 * 1024];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
  }

 private:
  // One setting per line and only the keys a setting uses, as an installed schema has it.
  static std::string SchemaText(const config::ConfigJSON& schema) {
    // Nothing is escaped here, so names, descriptions and values in the fixture must stay free of
    // quotes and backslashes for the schema to remain valid JSON.
    auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    std::string out = "{\"section\": [\n";
    for (const auto& section : schema.Section) {
      // Comparing addresses finds the first element without an index, which works because the loop
      // variable is a reference into the vector.
      if (&section != &schema.Section.front()) out += ",\n";
      out += "{\"section_name\": " + quoted(section.Section_name) + ", \"config_setting\": [\n";
      for (const auto& s : section.Config_setting) {
        if (&s != &section.Config_setting.front()) out += ",\n";
        out += "  {\"name\": " + quoted(s.Name) + ", \"desc\": " + quoted(s.Desc) +
               ", \"setting_type\": " + quoted(s.Setting_type) +
               ", \"value_default\": " + quoted(s.Value_default);
        // Only int settings carry min and max and only select settings carry a value list; for the
        // others these keys are left out.
        if (!s.Min.empty()) out += ", \"min\": " + quoted(s.Min);
        if (!s.Max.empty()) out += ", \"max\": " + quoted(s.Max);
        if (!s.Value.empty()) {
          out += ", \"value\": [";
          for (const auto& v : s.Value) out += (&v == &s.Value.front() ? "" : ", ") + quoted(v);
          out += "]";
        }
        out += "}";
      }
      out += "\n]}";
    }
    return out + "\n]}\n";
  }

  // O_EXCL makes this fail on an existing file, and a short write counts as failure. close comes
  // first in the result so that the descriptor is released even when the write failed.
  static bool Write(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, content.data(), content.size()) ==
                    static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && ok;
  }

  std::string dir_, schema_, file_, error_;
};

// The fixture is built on the first call, ahead of the caller's timed loop, and then shared by
// both benchmarks until the program exits.
const Fixture& Files() {
  static const Fixture fixture;
  return fixture;
}

void Baseline(benchmark::State& state) {
  const Fixture& f = Files();
  if (!f.error().empty()) {
    state.SkipWithError(f.error().c_str());
    return;
  }
  // Declared outside the loop so that the buffers are reused and later iterations measure reading
  // more than allocation.
  std::string schema, file;
  for (auto _ : state) {
    if (!Fixture::Read(f.schema(), schema) || !Fixture::Read(f.file(), file)) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(schema.data());
    benchmark::DoNotOptimize(file.data());
  }
}

void Ours(benchmark::State& state) {
  const Fixture& f = Files();
  if (!f.error().empty()) {
    state.SkipWithError(f.error().c_str());
    return;
  }
  for (auto _ : state) {
    // Both stores are created anew in each iteration, so every load starts from an empty store and
    // the time includes building and destroying them.
    config::Config per_use = config::New();
    quv_config::TQUVConfig process_wide;
    // Both calls take the settings file first and the schema second; the two are plain strings, so
    // a swap would still compile.
    if (!per_use.Read(f.file(), f.schema()) || !process_wide.Init(f.file(), f.schema())) {
      state.SkipWithError("load failed");
      return;
    }
    benchmark::DoNotOptimize(per_use.Mapped.size());
    benchmark::DoNotOptimize(process_wide.Values.size());
  }
}

BENCHMARK(Baseline)->Name("settings_load/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours)->Name("settings_load/ours")->Unit(benchmark::kMicrosecond);

}  // namespace
