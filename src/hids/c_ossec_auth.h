// The agent enrollment section: the shipped template's TLS values, the web certificate's paths
// and the OSSEC_AUTHD_* settings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/wu_file.h"
#include "core/xml.h"
#include "hids/c_ossec_check.h"

namespace c_ossec {

inline constexpr const char* kSectionTemplates = "/var/quv/data/templates/";
inline constexpr const char* kAuthTemplate = "/var/quv/data/templates/template.ossec.auth.xml";
// Where the product's web certificate and key live.
inline constexpr const char* kWebCertificateDir = "/var/quv/etc/.ssl";

// Why a section template could not be had: its read or its parse.
struct TTemplateError {
  bool read = false;  // true: the read failed; false: the parse
  core::Error error;
};

// Reads a section template in the manager's dialect (raw, as ossec.conf is read): one element
// named `root` into `out`.
template <class T>
std::optional<TTemplateError> ReadSectionTemplate(const std::string& path, std::string_view root, T& out) {
  auto text = wu_file::FileReadBytes(path);
  if (!text) return TTemplateError{true, text.error()};
  core::xml::ReadOptions raw;
  raw.raw = true;
  if (auto s = core::xml::Decode(*text, root, out, raw); !s) return TTemplateError{false, s.error()};
  return std::nullopt;
}

using SettingFunc = std::function<std::string(std::string_view)>;

// Brings `auth` in line with the template and the settings (read through `setting`). A setting
// that may not enter ossec.conf leaves its element as it is and adds its refusal to `refused`.
// True when a member changed.
bool ApplyAuth(c_ossec_typedef::TConfigAuth& auth, const c_ossec_typedef::TConfigAuth& tmpl,
               const SettingFunc& setting, std::vector<std::string>& refused);

}  // namespace c_ossec
