// Which symbolic links root may follow at the last element of a path: only one owned by root in
// a directory that root owns and nobody else can write (so nobody but root could have put it
// there). Success when nothing or no link is at the path.
#pragma once

#include <string_view>

#include "core/error.h"

namespace zib {

core::Status CheckLinkSafe(std::string_view path);

}  // namespace zib
