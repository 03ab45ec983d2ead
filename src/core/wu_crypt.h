// Hash functions by mode name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"

namespace wu_crypt {

// Digest bytes of the data, or an error.
using HashFunction = std::function<core::Result<std::string>(std::string_view data)>;

struct THasher {
  // Mode name -> its function. Callers may register further modes here.
  std::map<std::string, HashFunction, std::less<>> hashHandlerMap;

  // The digest by the function registered under the mode; an unknown mode fails with
  // "no hash handler associated with mode <mode>".
  core::Result<std::string> Hash(std::string_view data, std::string_view mode) const;
};

// The 16-byte MD5 digest of the data (raw bytes, not hex); never fails.
core::Result<std::string> md5hash(std::string_view data);

// A hasher with the one mode "md5" (md5hash).
THasher NewHasher();

}  // namespace wu_crypt
