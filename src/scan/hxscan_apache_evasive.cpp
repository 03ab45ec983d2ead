// mod_evasive: flood limits from the settings, the access list as its whitelist.
#include "core/protocol.h"
#include "scan/hxscan_apache.h"

namespace hxscan {

// The access-list reader is not in this build yet: only the module line.
void scanApacheModEvasive(protocol::Interaction& ctx, bool& /*changed*/) {
  (void)TestModule(ctx, {"Evasive module", "mod_evasive", "libapache2-mod-evasive", "mod_evasive",
                         "fixed", "evasive module not installed"});
}

}  // namespace hxscan
