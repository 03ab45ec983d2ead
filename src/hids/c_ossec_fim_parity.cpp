// The start-of-run parity between the groups' FIM documents and their agent configuration.
#include <atomic>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/text.h"
#include "documents/document.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_fim.h"
#include "hids/c_ossec_groups.h"
#include "hids/c_ossec_paths.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

namespace {

// Set by the first call and left set however the groups fare, so a group that failed is not tried
// again in this process unless the test reset clears the mark.
std::atomic<bool> parity_done{false};

// The os goes into two file names; an agent_config os attribute can carry anything.
bool PlainOS(std::string_view os) {
  // An os of "a/b" would move the file into another directory, and a NUL would cut the name short
  // at the system call.
  return !os.empty() && os != "." && os != ".." && os.find('/') == std::string_view::npos &&
         os.find('\0') == std::string_view::npos;
}

core::Status WriteJson(const std::string& path, const FIM& fim) {
  auto text = core::json::WriteIndented(fim, "", "    ");
  if (!text) return std::unexpected(text.error());
  return documents::WriteDocumentIfChanged(path, *text, 0644);
}

// Writes two files per FIM record and merges each record into the agent configuration in memory;
// agent.conf itself is written once, after the loop. A failed write is logged and the remaining
// records still go on.
void ParityOfGroup(const std::string& name) {
  auto group = GroupGet(name, nullptr, GroupDepth::kDocuments);
  if (!group) {
    ErrorLog(0, fmt::format("c_ossec.fimParityFixOnce:error:GroupGet:{}", name));
    return;
  }
  if (group->FIMs.empty()) return;
  for (FIM& fim : group->FIMs) {
    // Cleaned in place before any output, so both files and the merged block below come from the
    // same values.
    fim.NormalizePaths();
    fim.Sanitize();
    if (PlainOS(fim.OS)) {
      // For group "web" and os "Linux" the files are web-linux.json and web-linux; the merge below
      // keeps the os as it was spelled.
      const std::string base = fmt::format("{}/{}-{}", group->PathQuv, name, documents::Lower(fim.OS));
      if (auto s = WriteJson(base + ".json", fim); !s)
        ErrorLog(0, fmt::format("c_ossec.fimParityFixOnce:error:Write:{}:{}:{}", name, fim.OS, s.error()));
      if (auto s = documents::WriteDocumentIfChanged(base, fim.V5Text(), 0644); !s)
        ErrorLog(0, fmt::format("c_ossec.fimParityFixOnce:error:WriteV5:{}:{}:{}", name, fim.OS, s.error()));
    } else {
      // Only the two files are given up: this os still takes part in the merge, where it is no
      // file name.
      const std::string why = fmt::format("os {} cannot name a file", core::Quote(fim.OS));
      ErrorLog(0, fmt::format("c_ossec.fimParityFixOnce:error:Write:{}:{}:{}", name, fim.OS, why));
      ErrorLog(0, fmt::format("c_ossec.fimParityFixOnce:error:WriteV5:{}:{}:{}", name, fim.OS, why));
    }
    (void)group->AgentConf.SyscheckMerge(fim.OS, fimToSyscheck(fim, false, "", ""));
  }
  // Blocks that could not be read are missing from the document: writing it would drop them.
  if (group->AgentConfError) {
    ErrorLog(0, fmt::format("c_ossec.fimParityFixOnce:error:write agent.conf:{}:left as it is: {}", name,
                            *group->AgentConfError));
    return;
  }
  if (auto [s, text] = group->AgentConf.ToFile(group->PathQuv + "/agent.conf"); !s)
    ErrorLog(0, fmt::format("c_ossec.fimParityFixOnce:error:write agent.conf:{}:{}", name, s.error()));
}

}  // namespace

void FimParityBootCheck() {
  // Testing and setting in one step lets a single caller through when threads race; the others
  // return at once, without waiting for the pass to end.
  if (parity_done.exchange(true)) return;
  const TGroupPaths paths = groupPathsGet();
  for (const auto& [name, where] : paths) {
    if (name.empty() || name == kUnassignedAgents) continue;
    ParityOfGroup(name);
  }
}

void ResetFimParityForTest() { parity_done = false; }

void FimParityBootCheck(TScanRun&) { FimParityBootCheck(); }

}  // namespace c_ossec
