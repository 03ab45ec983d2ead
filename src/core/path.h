// Slash-separated paths, handled lexically (nothing here looks at the file system except Glob),
// and shell-style name patterns.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

// The shortest path that names the same file by lexical rules alone:
// - runs of slashes become one slash;
// - every "." element is dropped;
// - every ".." element is dropped together with the non-".." element before it;
// - ".." elements at the start of a rooted path are dropped ("/.." is "/");
// - no trailing slash, except for the root "/" itself.
// An empty result, and an empty input, give ".". Symbolic links are not looked at, so "a/.."
// may name another directory than "." on disk.
std::string Clean(std::string_view path);

// The non-empty parts joined by single slashes, then cleaned. Nothing but empty parts gives "".
std::string Join(std::initializer_list<std::string_view> parts);
std::string Join(const std::vector<std::string>& parts);

// The last element after trailing slashes are removed: "/a/b/" gives "b". An empty path gives
// ".", a path of only slashes gives "/".
std::string Base(std::string_view path);

// Everything but the last element, cleaned: "/a/b" gives "/a", "a" gives ".", "/a" gives "/",
// "" gives ".", "a/b/" gives "a/b".
std::string Dir(std::string_view path);

// The suffix of the last element from its last dot on: "a/b.tar.gz" gives ".gz", ".bashrc"
// gives ".bashrc"; no dot in the last element gives "".
std::string Ext(std::string_view path);

// Whether `name` as a whole matches the shell-style `pattern`:
// - "*" matches any run of characters other than "/", the empty run too; unlike a shell's file
//   name expansion it also matches names that begin with a dot;
// - "?" matches one character other than "/";
// - "[...]" matches one character other than "/" that is (or, with "^" right after the "[", is
//   not) one of the listed characters or inside one of the listed ranges "lo-hi";
// - "\" takes the next character literally, inside a class too;
// - every other character matches itself.
// Characters are UTF-8 sequences; a byte that starts no well-formed sequence is one character.
// A malformed pattern fails whatever the name: an unclosed or empty class, an unescaped "-" or
// "]" where a class expects a character, a range whose low end is above its high end, a "\" at
// the end.
Result<bool> Match(std::string_view pattern, std::string_view name);

// The existing paths (of any kind, dangling symbolic links included) that match `pattern`, whose
// elements are matched one by one with Match: the matches of the pattern's directory part are
// found first (recursively, when it holds pattern characters), then each of those directories
// is listed and its matching entries taken in ascending byte order. A pattern without pattern
// characters gives itself when the path exists. Directories that cannot be read contribute
// nothing; the only error is a malformed pattern.
Result<std::vector<std::string>> Glob(std::string_view pattern);

}  // namespace core
