// The application-control policy of an agent group: executables allowed or denied by path,
// content hash or file type, imported trust lists and the enforcement settings. JSON, and two
// line forms derived from it: one for Linux agents, one for Windows agents (AppLocker).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "documents/document.h"

namespace documents::appwhitelist {

struct Rule {
  std::string Action;  // "allow" or "deny" once normalised
  std::string Type;    // "path", "hash" or "ftype" once normalised
  std::string Path;
  std::string Hash;
  std::string FType;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("action", &Rule::Action), Field("type", &Rule::Type, OmitEmpty),
                      Field("path", &Rule::Path, OmitEmpty), Field("hash", &Rule::Hash, OmitEmpty),
                      Field("ftype", &Rule::FType, OmitEmpty)};
  }
  bool operator==(const Rule&) const = default;
};

struct TrustEntry {
  std::string Path;
  std::string Size;  // carried only
  std::string Hash;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("path", &TrustEntry::Path, OmitEmpty),
                      Field("size", &TrustEntry::Size, OmitEmpty), Field("hash", &TrustEntry::Hash)};
  }
  bool operator==(const TrustEntry&) const = default;
};

struct Policy {
  std::vector<Rule> Rules;
  std::vector<std::string> Allow;  // older form; rebuilt from the path rules
  std::vector<std::string> Deny;
  std::map<std::string, std::string> Settings;
  std::vector<TrustEntry> ImportedTrust;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("rules", &Policy::Rules), Field("allow", &Policy::Allow),
                      Field("deny", &Policy::Deny), Field("settings", &Policy::Settings),
                      Field("imported_trust", &Policy::ImportedTrust, OmitEmpty)};
  }

  // Normalises, then the compact JSON, mode 644 for a new file.
  core::Status Write(const std::string& path);
  // Normalises, then the Linux agents' line form.
  std::string SharedText();
  core::Status WriteShared(const std::string& path);
  // Normalises, then the Windows agents' line form.
  std::string SharedAppLockerText();
  core::Status WriteSharedAppLocker(const std::string& path);
  // "NotConfigured", "Enabled" or "AuditOnly"; only adds the missing default settings.
  std::string AppLockerEnforcementMode();

  void normalize();
};

// The default policy: no rules or lists, and the four default settings.
Policy Default();

// A missing file, or one holding only "null": the default policy. Another read error: no policy
// and the error. A JSON error: the partly decoded policy, not normalised, and the error.
// Otherwise the normalised policy.
WithError<std::optional<Policy>> New(const std::string& path);

// The field rules, exposed for their tests.
std::string normalizeAction(std::string_view action);
std::string normalizeType(std::string_view type);
std::string normalizeHash(std::string_view hash);
std::string sanitizeField(std::string_view text);

}  // namespace documents::appwhitelist
