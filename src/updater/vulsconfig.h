// The vulnerability scanner's managed configuration file, deployed from the product's template.
#pragma once

#include "core/error.h"

namespace vulsconfig {

// The template "/var/quv/data/templates/template.vuls-config.toml" copied byte for byte to
// "/var/lib/vuls/config.toml" through the safe write (mode 0640 when new, else the file's mode
// kept; a symbolic link there is refused), then owned by vuls:vuls without following a link.
// Errors: "read template %s: %w", "write %s: %w", "chown vuls:vuls %s: %s".
core::Status DeployManagedToml();

}  // namespace vulsconfig
