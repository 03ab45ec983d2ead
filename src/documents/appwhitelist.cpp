/*
 * Turns an application-control policy into JSON and into comma-separated line forms for Linux and
 * Windows agents. New decodes and normalises, and the writers normalise again, so fields edited
 * since loading are cleaned before they reach a line. Rules is the working list, from which the
 * allow and deny lists are rebuilt. The Append helpers only trim and skip empty values, so they
 * depend on that earlier pass.
 */
#include "documents/appwhitelist.h"

#include "core/text.h"

namespace documents::appwhitelist {

namespace {

const std::pair<const char*, const char*> kDefaultSettings[] = {
    {"enable", "false"}, {"mode", "permissive"}, {"trust_rpm", "true"}, {"trust_file", "true"}};

constexpr const char* kHeader = "# action,kind,value[,extra]\n";

// Existing keys keep their values, even empty ones, because emplace never overwrites.
void ensureSettingsDefaults(std::map<std::string, std::string>& settings) {
  for (const auto& [key, value] : kDefaultSettings) settings.emplace(key, value);
}

bool IsHashText(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The rule lines shared by both forms; file-type rules only for Linux.
void AppendRules(std::string& out, const std::vector<Rule>& rules, bool with_ftype) {
  for (const Rule& r : rules) {
    if (r.Type == "hash") {
      // normalizeHash empties a malformed hash, so such a rule is dropped here instead of
      // producing a line without its value.
      if (r.Hash.empty()) continue;
      out += r.Action + ",hash," + r.Hash;
      if (std::string_view path = core::TrimSpace(r.Path); !path.empty()) {
        out += ',';
        out += path;
      }
      out += '\n';
    } else if (r.Type == "ftype") {
      std::string_view ftype = core::TrimSpace(r.FType);
      if (!with_ftype || ftype.empty()) continue;
      out += r.Action + ",ftype,";
      out += ftype;
      out += '\n';
    } else {
      std::string_view path = core::TrimSpace(r.Path);
      if (path.empty()) continue;
      out += r.Action + ",path,";
      out += path;
      out += '\n';
    }
  }
}

void AppendTrust(std::string& out, const std::vector<TrustEntry>& trust,
                 std::string_view default_prefix) {
  for (const TrustEntry& t : trust) {
    if (t.Hash.empty()) continue;
    out += "allow,hash," + t.Hash + ",";
    if (std::string_view path = core::TrimSpace(t.Path); !path.empty()) {
      out += path;
    } else {
      // An entry without a path still gets one, built from the prefix and the first 16 hash
      // digits, so the line keeps its four fields.
      out += default_prefix;
      out += std::string_view(t.Hash).substr(0, 16);
    }
    out += '\n';
  }
}

}  // namespace

std::string sanitizeField(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  // A comma would split a field and a line break would end its line, so one such byte empties the
  // whole value: "a,b" becomes "", not "ab".
  for (unsigned char c : t)
    if (c == ',' || c < 32 || c == 127) return {};
  return std::string(t);
}

std::string normalizeAction(std::string_view action) {
  // Anything but allow, including empty or misspelt text, becomes deny.
  return Lower(core::TrimSpace(action)) == "allow" ? "allow" : "deny";
}

std::string normalizeType(std::string_view type) {
  const std::string t = Lower(core::TrimSpace(type));
  if (t == "hash") return "hash";
  if (t == "ftype" || t == "mime") return "ftype";
  return "path";
}

std::string normalizeHash(std::string_view hash) {
  // Lowering comes first so that 0X is stripped like 0x and capital hex digits pass IsHashText.
  std::string h = Lower(core::TrimSpace(hash));
  if (h.starts_with("0x")) h.erase(0, 2);
  h = sanitizeField(h);
  return IsHashText(h) ? h : std::string();
}

Policy Default() {
  Policy p;
  ensureSettingsDefaults(p.Settings);
  return p;
}

void Policy::normalize() {
  // The older lists count only when there are no rules; otherwise the clear below discards their
  // entries. One rule denying /a, with Allow holding /b, ends as Deny holding /a and an empty
  // Allow.
  if (Rules.empty()) {
    for (const std::string& path : Allow) Rules.push_back({"allow", "path", path, {}, {}});
    for (const std::string& path : Deny) Rules.push_back({"deny", "path", path, {}, {}});
  }
  for (Rule& r : Rules) {
    r.Action = normalizeAction(r.Action);
    r.Type = normalizeType(r.Type);
    r.Hash = normalizeHash(r.Hash);
    r.Path = sanitizeField(r.Path);
    r.FType = sanitizeField(r.FType);
  }
  Allow.clear();
  Deny.clear();
  for (const Rule& r : Rules) {
    if (r.Type != "path") continue;
    std::string_view path = core::TrimSpace(r.Path);
    if (path.empty()) continue;
    (r.Action == "deny" ? Deny : Allow).emplace_back(path);
  }
  // Defaults go in before cleaning. Keys that trim to the same name collapse into one, and the
  // later in map order wins.
  ensureSettingsDefaults(Settings);
  std::map<std::string, std::string> settings;
  for (const auto& [key, value] : Settings) {
    std::string k = sanitizeField(key);
    if (k.empty()) continue;
    settings.insert_or_assign(std::move(k), sanitizeField(value));
  }
  Settings = std::move(settings);
  std::vector<TrustEntry> trust;
  for (const TrustEntry& t : ImportedTrust) {
    std::string hash = normalizeHash(t.Hash);
    if (hash.empty()) continue;
    trust.push_back({sanitizeField(t.Path), sanitizeField(t.Size), std::move(hash)});
  }
  ImportedTrust = std::move(trust);
}

core::Status Policy::Write(const std::string& path) {
  normalize();
  return WriteJson(path, *this, 0644);
}

std::string Policy::SharedText() {
  normalize();
  std::string out = kHeader;
  AppendRules(out, Rules, true);
  AppendTrust(out, ImportedTrust, "/var/ossec/var/run/quv-import-");
  for (const auto& [key, value] : Settings) out += "setting," + key + "," + value + "\n";
  return out;
}

core::Status Policy::WriteShared(const std::string& path) {
  return WriteDocument(path, SharedText(), 0644);
}

std::string Policy::SharedAppLockerText() {
  normalize();
  std::string out = "# applocker-policy \u2014 QUV Application Control (Windows AppLocker)\n";
  out += kHeader;
  AppendRules(out, Rules, false);
  AppendTrust(out, ImportedTrust, "C:\\ProgramData\\Kestavon\\quv-import-");
  for (const auto& [key, value] : Settings) {
    // The derived enforcement_mode line below replaces any stored one, so that key appears once;
    // trust_rpm stays out of the Windows form.
    if (key == "trust_rpm" || key == "enforcement_mode") continue;
    out += "setting," + key + "," + value + "\n";
  }
  out += "setting,enforcement_mode," + AppLockerEnforcementMode() + "\n";
  return out;
}

core::Status Policy::WriteSharedAppLocker(const std::string& path) {
  return WriteDocument(path, SharedAppLockerText(), 0644);
}

std::string Policy::AppLockerEnforcementMode() {
  // Both keys must exist before the lookups, since operator[] would insert empty values. With the
  // defaults alone, enable is false and the result is NotConfigured; enable true with mode
  // permissive gives AuditOnly.
  ensureSettingsDefaults(Settings);
  if (Lower(core::TrimSpace(Settings["enable"])) != "true") return "NotConfigured";
  return Lower(core::TrimSpace(Settings["mode"])) == "enforcing" ? "Enabled" : "AuditOnly";
}

WithError<std::optional<Policy>> New(const std::string& path) {
  DocumentText read = ReadDocument(path);
  if (!read.Text) {
    if (read.missing) return {Default(), std::nullopt};
    return {std::nullopt, read.Text.error()};
  }
  if (core::TrimSpace(*read.Text) == "null") return {Default(), std::nullopt};
  Policy p;
  if (auto parsed = core::json::Read(*read.Text, p); !parsed)
    return {std::move(p), core::Wrap(parsed.error(), path)};
  p.normalize();
  return {std::move(p), std::nullopt};
}

}  // namespace documents::appwhitelist
