#include "core/userinfo.h"

#include "core/encoding.h"

namespace core {

std::string UserinfoEscape(std::string_view text) {
  // The form escape already encodes every byte but the unreserved ones; a "+" in its output can
  // only stand for a blank (a literal "+" comes out as "%2B").
  std::string form = FormEscape(text);
  std::string out;
  out.reserve(form.size());
  for (char c : form) {
    if (c == '+') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace core
