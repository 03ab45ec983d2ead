/*
 * Wraps a text in the terminal escape sequences for one of eight colours, bold or dim, and resets
 * the colour after it.
 */
#include "setup/wu_textmode.h"

#include <array>

namespace wu_textmode {

std::string ColorText(std::string_view text, std::string_view colour) {
  static constexpr std::array<std::string_view, 8> kNames{"BLACK", "RED",     "GREEN", "YELLOW",
                                                          "BLUE",  "MAGENTA", "CYAN",  "WHITE"};
  std::string code;
  std::string_view base = colour;
  std::string_view weight = ";1";
  // Cutting the suffix lets both forms share one table: "CYAN" at index 6 gives "36;1", "CYAN_DIM"
  // gives "36;2".
  if (base.ends_with("_DIM")) {
    base.remove_suffix(4);
    weight = ";2";
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == base) {
      code = std::to_string(30 + i);
      code.append(weight);
      break;
    }
  }
  std::string out = "\x1b[";
  out.append(code).append("m").append(text).append("\x1b[0m");
  return out;
}

}  // namespace wu_textmode
