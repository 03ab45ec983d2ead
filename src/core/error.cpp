/*
 * Builds the texts that errors carry: ErrnoText words a system error number, and Wrap makes a new
 * error, leaving the inner one unchanged.
 */
#include "core/error.h"

#include <cctype>
#include <cstring>

#include <fmt/format.h>

namespace core {

std::string ErrnoText(int error) {
  // This text is not translated, so messages stay the same in every locale.
  const char* text = ::strerrordesc_np(error);
  std::string out = text != nullptr ? text : fmt::format("errno {}", error);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

Error Wrap(const Error& inner, std::string_view context) {
  std::string text;
  text.reserve(context.size() + 2 + inner.text().size());
  text.append(context).append(": ").append(inner.text());
  return Error(std::move(text));
}

}  // namespace core
