/*
 * Treats slash-separated paths as text and matches names against shell-style patterns. Clean
 * rebuilds a path element by element, and Join and Dir pass their text through it. For patterns,
 * ParsePattern turns the text into tokens and MatchTokens runs them over a name's decoded
 * characters; Match is just these two steps. Glob parses the whole pattern first to report a
 * malformed one, then GlobInto splits off the last element, finds the directories for the rest,
 * recursively if needed, and has GlobDir list each.
 */
#include "core/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/text.h"

namespace core {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // Where a ".." may stop eating elements: after the root, or after leading ".."s of a relative path.
  std::size_t floor = out.size();
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      // Something above the floor can be removed: "a/b" is cut at its slash to "a". In "/a" the
      // slash lies below the floor of 1, so the cut moves up to 1 and the root stays.
      if (out.size() > floor) {
        // Drop the last element and the slash before it.
        std::size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
      } else if (!rooted) {
        // A relative path keeps a ".." that has nothing to remove, and raising the floor protects
        // it: "../a/.." becomes ".." and not an empty path. A rooted path drops such a ".."
        // instead.
        if (!out.empty()) out.push_back('/');
        out += "..";
        floor = out.size();
      }
      continue;
    }
    // The root's own slash already separates the first element, so a rooted path needs another
    // only once it is longer than 1.
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out += element;
  }
  if (out.empty()) return ".";
  return out;
}

namespace {

template <class Range>
std::string JoinRange(const Range& parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    // Skipped before a slash is added, so an empty first part does not make the result rooted: ""
    // and "a" give "a", not "/a".
    if (part.empty()) continue;
    if (any) joined.push_back('/');
    joined += part;
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

}  // namespace

std::string Join(std::initializer_list<std::string_view> parts) { return JoinRange(parts); }
std::string Join(const std::vector<std::string>& parts) { return JoinRange(parts); }

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in what Clean gets, so "/a" passes "/" and stays at the root; without it
  // Clean would get an empty path and give ".".
  return Clean(path.substr(0, slash + 1));
}

std::string Ext(std::string_view path) {
  // i is one past the character looked at, so the unsigned count can stop at 0. Meeting a slash
  // first ends the search, so "a.b/c" has no suffix.
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

namespace {

// A character of a name or pattern: its code point, or 0x110000 plus the byte for a byte that
// starts no well-formed UTF-8 sequence, so that such bytes equal only themselves.
struct Char {
  std::uint32_t code;
  std::size_t size;
};

constexpr std::uint32_t kSlash = '/';

// Decodes the character at `i`, which must be below s.size(). A malformed sequence uses up one
// byte, so decoding resumes at the very next one. For the bytes c3 a9, 3 is shifted left by 6 and
// joined with 0x29, giving 0xe9 with size 2.
Char DecodeChar(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  const Char bad{0x110000u + b0, 1};
  if (b0 < 0x80) return {b0, 1};
  std::size_t n;
  std::uint32_t code;
  std::uint32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2, code = b0 & 0x1fu, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3, code = b0 & 0x0fu, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4, code = b0 & 0x07u, min = 0x10000;
  } else {
    return bad;
  }
  if (i + n > s.size()) return bad;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) return bad;
    code = (code << 6) | (b & 0x3fu);
  }
  // Refuses what the lead byte alone cannot rule out: encodings longer than needed (e0 80 80 gives
  // 0, below 0x800), surrogates, and values past the last code point.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return bad;
  return {code, n};
}

// Both ends are included; a single listed character has lo equal to hi.
struct Range {
  std::uint32_t lo, hi;
};

struct Token {
  enum Kind { kLiteral, kAny, kStar, kClass };
  explicit Token(Kind k) : kind(k) {}
  Kind kind;
  std::uint32_t code = 0;     // kLiteral
  bool negated = false;       // kClass
  std::vector<Range> ranges;  // kClass
};

// Both the loop and class_char advance the shared index `i`, and each branch leaves it just past
// what it consumed.
Result<std::vector<Token>> ParsePattern(std::string_view pattern) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const auto bad = [&](std::string_view why) {
    return Fail("malformed pattern {}: {}", Quote(pattern), why);
  };
  // One character of a class, after an optional escape.
  const auto class_char = [&](std::uint32_t& out) -> Status {
    if (i >= pattern.size()) return bad("unclosed character class");
    if (pattern[i] == '-' || pattern[i] == ']') return bad("unescaped '-' or ']' in a character class");
    if (pattern[i] == '\\') {
      ++i;
      if (i >= pattern.size()) return bad("'\\' at the end");
    }
    const Char c = DecodeChar(pattern, i);
    i += c.size;
    out = c.code;
    return {};
  };
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '*') {
      ++i;
      // A run of stars matches what one star matches.
      if (tokens.empty() || tokens.back().kind != Token::kStar) tokens.emplace_back(Token::kStar);
    } else if (c == '?') {
      ++i;
      tokens.emplace_back(Token::kAny);
    } else if (c == '[') {
      ++i;
      Token token(Token::kClass);
      if (i < pattern.size() && pattern[i] == '^') {
        token.negated = true;
        ++i;
      }
      // The body runs before the first test for "]", so "[]" and "[^]" reach class_char, which
      // refuses them. In "[a-c]" the "-" after "a" makes one range from 97 to 99; in "[a-]" the
      // high end would be "]", which fails too.
      do {
        Range range{};
        if (auto s = class_char(range.lo); !s) return std::unexpected(s.error());
        range.hi = range.lo;
        if (i < pattern.size() && pattern[i] == '-') {
          ++i;
          if (auto s = class_char(range.hi); !s) return std::unexpected(s.error());
          if (range.lo > range.hi) return bad("character range out of order");
        }
        token.ranges.push_back(range);
      } while (i < pattern.size() && pattern[i] != ']');
      if (i >= pattern.size()) return bad("unclosed character class");
      ++i;  // the closing "]"
      tokens.push_back(std::move(token));
    } else {
      if (c == '\\') {
        ++i;
        if (i >= pattern.size()) return bad("'\\' at the end");
      }
      const Char ch = DecodeChar(pattern, i);
      i += ch.size;
      Token token(Token::kLiteral);
      token.code = ch.code;
      tokens.push_back(std::move(token));
    }
  }
  return tokens;
}

bool MatchOne(const Token& token, std::uint32_t code) {
  // Decided before the token kinds, so neither "?" nor a negated class such as "[^a]" can take a
  // slash.
  if (code == kSlash) return token.kind == Token::kLiteral && token.code == kSlash;
  switch (token.kind) {
    case Token::kLiteral:
      return token.code == code;
    case Token::kAny:
      return true;
    case Token::kClass: {
      bool in = false;
      for (const Range& r : token.ranges) in = in || (r.lo <= code && code <= r.hi);
      // For "[^a-c]" and "b", `in` and negated are both true, so there is no match; for "d" they
      // differ and it matches.
      return in != token.negated;
    }
    case Token::kStar:
      break;
  }
  return false;
}

// Runs the pattern over the name's characters as a set of reachable positions, so that many
// stars cost time proportional to pattern length times name length, never backtracking.
bool MatchTokens(const std::vector<Token>& tokens, std::string_view name) {
  std::vector<std::uint32_t> codes;
  codes.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const Char c = DecodeChar(name, i);
    codes.push_back(c.code);
    i += c.size;
  }
  const std::size_t n = codes.size();
  // reach[p] is set when the tokens so far can match exactly the first p characters. For "a*c"
  // over "abc" the reached positions go from 0 to 1, then to 1, 2 and 3, then to 3, which is the
  // whole name.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const Token& token : tokens) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    if (token.kind == Token::kStar) {
      bool open = false;  // inside a run reachable from a reached position without crossing "/"
      for (std::size_t p = 0; p <= n; ++p) {
        if (reach[p]) open = true;
        if (open) next[p] = 1, any = true;
        // Closed only after p itself is marked: a star may stop right before a slash but not pass
        // it, so "*" over "a/b" reaches 0 and 1 only.
        if (p < n && codes[p] == kSlash) open = false;
      }
    } else {
      for (std::size_t p = 0; p < n; ++p) {
        if (reach[p] && MatchOne(token, codes[p])) next[p + 1] = 1, any = true;
      }
    }
    // Positions are reached only from earlier ones, so once none is left no later token can match.
    if (!any) return false;
    reach.swap(next);
  }
  return reach[n] != 0;
}

// A backslash counts too, so an element with an escape is compared through its tokens and not
// looked up with the backslash in its name.
bool HasMeta(std::string_view pattern) {
  return pattern.find_first_of("*?[\\") != std::string_view::npos;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The matching entries of one directory, in ascending byte order of their names.
void GlobDir(const std::string& dir, const std::vector<Token>& tokens, std::vector<std::string>& out) {
  // stat follows symbolic links, so a link to a directory is listed as well. Other kinds of file
  // turn up here when a directory pattern such as "*" matches them, and they add nothing.
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (MatchTokens(tokens, name)) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  // Join also cleans, so entries of "." come out as "a.txt" and not "./a.txt".
  for (const std::string& name : names) out.push_back(Join({dir, name}));
}

void GlobInto(std::string_view pattern, std::vector<std::string>& out) {
  if (!HasMeta(pattern)) {
    if (Exists(std::string(pattern))) out.emplace_back(pattern);
    return;
  }
  const std::size_t slash = pattern.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  std::string_view dir = slash == std::string_view::npos ? "" : pattern.substr(0, slash + 1);
  // The directory part without its trailing slash; "" is the working directory, "/" the root.
  if (dir.empty()) {
    dir = ".";
  } else if (dir != "/") {
    dir.remove_suffix(1);
  }
  // Validated as a whole before, so parsing an element cannot fail here.
  auto tokens = ParsePattern(file);
  if (!tokens) return;
  if (!HasMeta(dir)) {
    GlobDir(std::string(dir), *tokens, out);
    return;
  }
  std::vector<std::string> dirs;
  GlobInto(dir, dirs);
  // Results stay grouped by directory, so the whole list need not be in byte order: with
  // directories "a" and "a-b", "a/x" comes before "a-b/x".
  for (const std::string& d : dirs) GlobDir(d, *tokens, out);
}

}  // namespace

Result<bool> Match(std::string_view pattern, std::string_view name) {
  auto tokens = ParsePattern(pattern);
  if (!tokens) return std::unexpected(tokens.error());
  return MatchTokens(*tokens, name);
}

Result<std::vector<std::string>> Glob(std::string_view pattern) {
  // These tokens are used only for the check. GlobInto returns no error, so a malformed pattern
  // has to be reported here, before any directory is read.
  if (auto tokens = ParsePattern(pattern); !tokens) return std::unexpected(tokens.error());
  std::vector<std::string> out;
  GlobInto(pattern, out);
  return out;
}

}  // namespace core
