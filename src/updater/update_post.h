// The apply step of an update run: rule directory owners reset, new versions recorded, each
// updated rule feed installed and its service's configuration checked in fix mode, the deferred
// tasks run and the version file written.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/protocol.h"
#include "updater/catalogue.h"

namespace zib {

void updatePost(protocol::Interaction& context, std::vector<Component>& components);

// "chown -R" of the rule trees (relative to the checked rules root) and the templates.
void fileOwnerChecks(protocol::Interaction& context);

// Builds the rule and decoder manifest from the HIDS decoders and rules and writes it.
core::Status ruleManifestGenerate(protocol::Interaction& context, const std::string& decoder_dir,
                                  const std::string& rules_dir, const std::string& manifest_path);

}  // namespace zib
