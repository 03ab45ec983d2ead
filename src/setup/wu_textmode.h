// Console colours for the installer's text.
#pragma once

#include <string>
#include <string_view>

namespace wu_textmode {

// ESC "[" code "m" text ESC "[0m". BLACK..WHITE give 30..37 with ";1", the same names with "_DIM"
// the same numbers with ";2"; any other name gives an empty code.
std::string ColorText(std::string_view text, std::string_view colour);

}  // namespace wu_textmode
