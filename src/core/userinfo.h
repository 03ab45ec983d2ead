// Login names and passwords inside URLs ("https://LOGIN:PASSWORD@host/..."), as apt, yum and curl
// read them back.
#pragma once

#include <string>
#include <string_view>

namespace core {

// The text percent-encoded for the userinfo part of a URL: A-Z a-z 0-9 "-" "_" "." "~" stay,
// every other byte (":" "@" "/" "%" "+" and the blank included) becomes "%" and two upper-case
// hex digits. A blank is "%20", never "+", which userinfo does not decode.
std::string UserinfoEscape(std::string_view text);

}  // namespace core
