// What every policy document of this layer shares: reading a file while telling a missing one
// apart, writing through the safe write, and the JSON text of a record.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/error.h"
#include "core/json.h"

namespace documents {

// A record that the operation gives in every case, together with the error it met, if any.
template <class T>
struct WithError {
  T Value;
  std::optional<core::Error> Err;
};

// A member of a set written as a JSON object whose values are all the empty object.
struct EmptyObject {
  static constexpr auto JsonFields() { return std::tuple{}; }
  bool operator==(const EmptyObject&) const = default;
};
using JsonSet = std::map<std::string, EmptyObject>;

// The whole file. `missing` is set when the file does not exist (the error is then the open
// error), so callers can tell "no document yet" from a document they cannot read.
struct DocumentText {
  core::Result<std::string> Text;
  bool missing = false;
};
DocumentText ReadDocument(const std::string& path);

// Whether looking the path up fails because nothing is there.
bool IsMissing(const std::string& path);

// The safe write; a new file gets exactly `mode`, an existing one keeps its mode and owner.
core::Status WriteDocument(const std::string& path, std::string_view content, mode_t mode);

// The same, unless the file already holds exactly these bytes: then nothing is written and the
// file keeps its inode and times.
core::Status WriteDocumentIfChanged(const std::string& path, std::string_view content, mode_t mode);

// The record's JSON text, compact or indented (`indent` per level, no prefix), written safely.
template <class T>
core::Status WriteJson(const std::string& path, const T& value, mode_t mode,
                       std::string_view indent = {}) {
  auto text = indent.empty() ? core::json::Write(value) : core::json::WriteIndented(value, "", indent);
  if (!text) return std::unexpected(text.error());
  return WriteDocument(path, *text, mode);
}

// An error of the JSON layer for a document that can hold credentials: the layer's messages may
// quote the input (a syntax error near a value, a number read into the wrong type), and callers
// log errors, so only the kind of failure is kept.
core::Error OpaqueJsonError(std::string_view path, std::string_view text);

// Whether the text holds a byte below 32 or the byte 127: such a value would add or break lines
// in the line forms the agents read, so their writers leave it out.
bool HasControlByte(std::string_view text);

// The text lower-cased for comparison with the documents' fixed words: A-Z and the Kelvin sign,
// whose lower case is k, become lower case letters; every other byte stays.
std::string Lower(std::string_view text);
// Equal without regard to case, as the words of the documents are compared: Lower on both sides,
// and the long s (U+017F) counting as s.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace documents
