/*
 * Loads the ignore document straight into the returned record; a read or decoding error travels
 * beside that record instead of replacing it.
 */
#include "documents/agentignore.h"

#include "core/files.h"

namespace documents::agentignore {

WithError<AgentIgnores> NewAgentIgnores(const std::string& path) {
  WithError<AgentIgnores> out;
  auto text = core::ReadFile(path);
  if (!text) {
    out.Err = text.error();
    return out;
  }
  if (auto read = core::json::Read(*text, out.Value); !read) out.Err = core::Wrap(read.error(), path);
  return out;
}

}  // namespace documents::agentignore
