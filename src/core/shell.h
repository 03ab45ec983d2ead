// Quoting for the few command lines that are handed to a shell. Every value put into such a line
// goes through ShellQuote, so that the shell takes it as one word with no expansion at all.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace core {

// The text in single quotes, each single quote inside written as '\'' (close, escaped quote,
// reopen); the empty text as ''. Always quoted, even where the shell would not need it.
std::string ShellQuote(std::string_view word);

// Each word quoted as above, separated by single blanks; "" for no words.
std::string ShellJoin(std::span<const std::string> words);

}  // namespace core
