// The agent ignore document: per agent and per agent group, the HIDS rule ids and rule groups
// whose alerts are ignored. Written by programs outside this repository; only read here.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "core/json.h"
#include "documents/document.h"

namespace documents::agentignore {

// A set of rule ids or rule groups: a JSON object whose values are empty objects.
using Set = JsonSet;

struct AgentIgnore {
  std::optional<Set> RuleIds;
  std::optional<Set> RuleGroups;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("RuleIds", &AgentIgnore::RuleIds),
                      Field("RuleGroups", &AgentIgnore::RuleGroups)};
  }
  bool operator==(const AgentIgnore&) const = default;
};

// The document's own lock, not part of the document. A copy of the record gets a lock of its own.
class DocumentLock {
 public:
  DocumentLock() = default;
  DocumentLock(const DocumentLock&) {}
  DocumentLock& operator=(const DocumentLock&) { return *this; }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

struct AgentIgnores {
  std::map<std::string, AgentIgnore> Agents;
  std::map<std::string, AgentIgnore> AgentGroups;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("Agents", &AgentIgnores::Agents),
                      Field("AgentGroups", &AgentIgnores::AgentGroups)};
  }

  // For callers that share one record between threads; no operation here takes it.
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

 private:
  DocumentLock lock_;
};

// The document in every case (both maps present, empty when the file is missing or invalid),
// with the read or decoding error.
WithError<AgentIgnores> NewAgentIgnores(const std::string& path);

}  // namespace documents::agentignore
