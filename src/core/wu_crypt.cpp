#include "core/wu_crypt.h"

#include "core/encoding.h"

namespace wu_crypt {

core::Result<std::string> THasher::Hash(std::string_view data, std::string_view mode) const {
  auto it = hashHandlerMap.find(mode);
  if (it == hashHandlerMap.end() || !it->second)
    return core::Fail("no hash handler associated with mode {}", mode);
  return it->second(data);
}

core::Result<std::string> md5hash(std::string_view data) { return core::Md5(data); }

THasher NewHasher() {
  THasher hasher;
  hasher.hashHandlerMap.emplace("md5", md5hash);
  return hasher;
}

}  // namespace wu_crypt
