/*
 * Brings signature files from the feed into ClamAV's database directory in stages: check the
 * configured directory, drop unwanted files from the feed, let clamscan load the feed, then
 * compare and copy file by file. An error before the copying ends the run with the database
 * directory untouched, while an error on one file is logged and the next file is tried. The
 * removal has to come before the test and the copy, so that both see the same set of files.
 */
#include "scan/rulemanager_clamav.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/files.h"
#include "core/path.h"
#include "core/quv_config.h"
#include "core/text.h"
#include "scan/rulemanager_files.h"
#include "scan/rulemanager_paths.h"
#include "sysinfo/sysinfo.h"

namespace rulemanager::clamav {

namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string ScanProgram(protocol::Interaction& ctx) {
  if (ctx.Sysinfo == nullptr) return {};
  // The system information is filled on demand: the area is looked up only when no earlier caller
  // has done so. If it is still absent afterwards, the empty result makes Apply stop at its
  // clamscan check.
  if (!ctx.Sysinfo->Clamav) ctx.Sysinfo->Update("clamav");
  const auto area = ctx.Sysinfo->Clamav;
  return area ? area->PathBinScan : std::string();
}

}  // namespace

void Apply(protocol::Interaction& ctx) {
  const auto& settings = quv_config::QUVConfig();
  const std::string feed = paths::kClamavFeed;
  // An empty or relative directory would put the signatures under the working directory.
  const std::string db = settings.Get("CLAMAV_DatabaseDirectory");
  if (db.empty() || db.front() != '/') {
    ctx.Log(0, "clamav.Apply:error:CLAMAV_DatabaseDirectory is not an absolute path: " +
                   core::Quote(db));
    return;
  }
  // Removes the files from the feed only; copies already in the database directory stay. A listing
  // error is passed over here because the same listing is made again below and reported there.
  if (settings.Get("CLAMAV_CDB_SIGNATURES") != "yes") {
    if (auto names = files::ListNames(feed)) {
      for (const auto& name : *names) {
        if (EndsWith(name, "cdb")) ::unlink((feed + "/" + name).c_str());
      }
    }
  }
  // Only clamscan loads a directory given with -d; the daemon's client would ignore it and test
  // nothing.
  const std::string scanner = ScanProgram(ctx);
  if (core::Base(scanner) != "clamscan") {
    ctx.Log(0, "clamav.Apply:error:no clamscan to test the signatures");
    return;
  }
  // The settings file is merely something small to scan; the point is that clamscan has to load
  // the feed directory first.
  const auto test = exec::Exec({{scanner, "-d", feed, paths::kSettingsFile}});
  if (!exec::Succeeded(test)) {
    // A tester that cannot be started is a failed test: its cause stands in the run's error.
    const std::string why =
        test.Stderr.empty() && test.Err ? test.Err->text() : test.Stderr;
    ctx.Log(0, "clamav.Apply:error:" + why);
    return;
  }
  auto names = files::ListNames(feed);
  if (!names) {
    ctx.Log(0, "clamav.Apply:error:" + names.error().text());
    return;
  }
  bool changed = false;
  for (const auto& name : *names) {
    const std::string source = feed + "/" + name;
    const std::string target = db + "/" + name;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
      ctx.Log(0, fmt::format("clamav.Apply:error:read:stat {}: {}", source, core::ErrnoText(errno)));
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      ctx.Log(0, fmt::format("clamav.Apply:error:read:read {}: {}", source,
                             S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file"));
      continue;
    }
    // A missing target also compares as different, so new files take the same path as changed
    // ones.
    if (files::SameContent(source, target)) continue;
    if (auto w = core::SafeCopyFile(source, target, 0644); !w) {
      ctx.Log(0, "clamav.Apply:error:write:" + w.error().text());
      continue;
    }
    changed = true;
  }
  // One task covers the whole run, even when some files failed, as long as at least one was
  // copied.
  if (changed) ctx.TasksDeferredAdd(29);
}

}  // namespace rulemanager::clamav
