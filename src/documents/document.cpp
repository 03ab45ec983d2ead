/*
 * Gives the document loaders reads that tell a missing file from other failures, writes that can
 * skip unchanged content, and case folding for text comparison.
 */
#include "documents/document.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/files.h"

namespace documents {

bool IsMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

DocumentText ReadDocument(const std::string& path) {
  DocumentText out{core::ReadFile(path)};
  // A failed read is followed by a stat, so a file that exists but cannot be read leaves missing
  // false.
  if (!out.Text) out.missing = IsMissing(path);
  return out;
}

core::Status WriteDocument(const std::string& path, std::string_view content, mode_t mode) {
  return core::SafeWriteFile(path, content, mode);
}

core::Status WriteDocumentIfChanged(const std::string& path, std::string_view content, mode_t mode) {
  // Equal content returns early, so mode is not applied then.
  if (core::FileHolds(path, content)) return {};
  return WriteDocument(path, content, mode);
}

core::Error OpaqueJsonError(std::string_view path, std::string_view text) {
  // Parsing again into a generic value separates bad syntax from well-formed JSON whose types did
  // not fit.
  core::json::Value any;
  if (!core::json::Read(text, any)) return core::Error(fmt::format("parse {}: not a valid JSON document", path));
  return core::Error(fmt::format("parse {}: a value of the wrong type", path));
}

bool HasControlByte(std::string_view text) {
  for (unsigned char c : text)
    if (c < 32 || c == 127) return true;
  return false;
}

namespace {
// Besides A to Z, folds the three-byte Kelvin sign to k and, for EqualFold only, the two-byte long
// s to s; other bytes pass unchanged. The extra index steps skip the rest of each sequence.
std::string Fold(std::string_view text, bool long_s) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else if (long_s && text.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}
}  // namespace

std::string Lower(std::string_view text) { return Fold(text, false); }

bool EqualFold(std::string_view a, std::string_view b) { return Fold(a, true) == Fold(b, true); }

}  // namespace documents
