/*
 * Rebuilds the run's syscheck section from the file-integrity document and two settings. The
 * candidate is completed, checked, compared and only then stored, so an unreadable document or a
 * refused value records an error and leaves the section as it was read.
 */
#include "hids/c_ossec_syscheck.h"

#include <fmt/format.h>

#include "core/quv_config.h"
#include "documents/fileintegrity.h"
#include "documents/paths.h"
#include "hids/c_ossec_fim.h"
#include "hids/c_ossec_steps.h"
#include "hids/c_ossec_typedef_compare.h"

namespace c_ossec {

namespace xp = core::xml_patch;
using c_ossec_typedef::TConfigSyscheck;

namespace {

template <class Entry>
std::string ListRefusal(const std::vector<Entry>& list, std::string_view element) {
  // Entries are checked one by one so that the message can give the zero-based index of the
  // refused one.
  const std::string path = fmt::format("syscheck.{}", element);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (auto s = xp::CheckValues(c_ossec_typedef::ConfigPatchOptions(), path, list[i]); !s)
      return fmt::format("syscheck: {} entry {}: {}", element, i, s.error().text());
  }
  return {};
}

}  // namespace

std::string SyscheckRefusal(const TConfigSyscheck& wanted) {
  // All four lists are checked before the loop body first runs; the first refusal in this order is
  // the one returned.
  for (std::string why : {ListRefusal(wanted.Directories, "directories"), ListRefusal(wanted.Ignore, "ignore"),
                          ListRefusal(wanted.WindowsRegistry, "windows_registry"),
                          ListRefusal(wanted.RegistryIgnore, "registry_ignore")}) {
    if (!why.empty()) return why;
  }
  // Comes after the lists because its message carries no entry index.
  if (auto s = xp::CheckValues(c_ossec_typedef::ConfigPatchOptions(), "syscheck", wanted); !s)
    return fmt::format("syscheck: {}", s.error().text());
  return {};
}

void scanSyscheck(TScanRun& run) {
  auto fim = documents::fileintegrity::New(documents::paths::kIntegrityChecks);
  if (!fim) {
    run.Error(fmt::format("c_ossec._test_Syscheck:error:{}", fim.error().text()));
    return;
  }
  const auto& settings = quv_config::QUVConfig();
  TConfigSyscheck wanted =
      fimToSyscheck(*fim, true, settings.Get("OSSEC_DISABLE_SYSCHECK"), settings.Get("OSSEC_REPORT_CHANGES"));
  // Must precede the check and the comparison: the section is replaced whole, so a command not
  // copied here would be lost.
  wanted.PrefilterCmd = run.config.Syscheck.PrefilterCmd;
  if (std::string why = SyscheckRefusal(wanted); !why.empty()) {
    run.Error(fmt::format("c_ossec._test_Syscheck:error:{}", why));
    return;
  }
  // Compare before the move below, which gives the contents of wanted away.
  if (!c_ossec_typedef::IsEqual(wanted, run.config.Syscheck)) run.changes_made = true;
  run.config.Syscheck = std::move(wanted);
}

}  // namespace c_ossec
