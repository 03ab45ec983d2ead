// Byte encodings: standard Base64, MD5, cryptographic random bytes, and the form encoding of
// key/value lists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace core {

// --- Base64: the standard alphabet A-Z a-z 0-9 + /, padded with "=" to a multiple of four ---

std::string Base64Encode(std::string_view bytes);

// Carriage returns and line feeds anywhere are skipped. Anything else outside the alphabet, a
// length (without them) that is not a multiple of four, or padding anywhere but in the last one or
// two places fails, naming the offset of the first wrong byte. Bits left over below the padding
// are ignored.
Result<std::string> Base64Decode(std::string_view text);

// --- MD5 ---

// The 16-byte digest.
std::string Md5(std::string_view bytes);
// The digest as 32 lower-case hex digits.
std::string Md5Hex(std::string_view bytes);

// The digest of a file's content, read in pieces; open and read errors as "open PATH: reason"
// and "read PATH: reason".
Result<std::string> Md5File(const std::string& path);
Result<std::string> Md5FileHex(const std::string& path);

// Lower-case hex digits, two per byte.
std::string HexEncode(std::string_view bytes);

// --- Random ---

// `count` bytes from the cryptographic random source; fails when it cannot give them.
Result<std::string> RandomBytes(std::size_t count);

// --- Form encoding ---

// A text escaped for a form: A-Z a-z 0-9 "-" "_" "." "~" stay, a blank becomes "+", every other
// byte becomes "%" and two upper-case hex digits.
std::string FormEscape(std::string_view text);

// key=value pairs, both escaped, joined by "&": ordered by key in ascending byte order, the values
// of one key in the order given. An empty list gives "".
using FormFields = std::vector<std::pair<std::string, std::string>>;
std::string FormEncode(const FormFields& fields);

}  // namespace core
