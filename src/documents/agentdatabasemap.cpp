/*
 * Loads the agent inventory map, decoding into a separate record so that a failed parse returns
 * the untouched empty one, whose map is engaged rather than absent.
 */
#include "documents/agentdatabasemap.h"

namespace documents::agentdatabasemap {

WithError<TAgentDatabaseMap> NewFromFile(const std::string& path) {
  TAgentDatabaseMap empty;
  empty.InventoryMap.emplace();
  DocumentText read = ReadDocument(path);
  if (!read.Text) {
    if (read.missing) return {std::move(empty), std::nullopt};
    return {std::move(empty), read.Text.error()};
  }
  TAgentDatabaseMap decoded;
  if (auto parsed = core::json::Read(*read.Text, decoded); !parsed)
    return {std::move(empty), core::Wrap(parsed.error(), path)};
  return {std::move(decoded), std::nullopt};
}

}  // namespace documents::agentdatabasemap
