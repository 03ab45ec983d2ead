#include "core/startup.h"

#include "core/webcache.h"
#include "core/wu_authenticator.h"
#include "core/wu_exec.h"
#include "core/wu_iptables.h"

namespace core {

void InitCommon(const std::string& container_marker) {
  wu_exec::InitShell();
  wu_iptables::Init(container_marker);
  wu_authenticator::Init();
  webcache::Init();
}

}  // namespace core
