#include "core/error.h"

#include <system_error>

namespace core {

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

Error Wrap(const Error& inner, std::string_view context) {
  std::string text;
  text.reserve(context.size() + 2 + inner.text().size());
  text.append(context).append(": ").append(inner.text());
  return Error(std::move(text));
}

}  // namespace core
