/*
 * Turns a stored exec-auditing policy into a Config with settled values, and its filter rules into
 * the elements of the runtime_telemetry section. Load drives the first path: the file is read and
 * parsed, normalize fills in defaults, then validate checks the result, in that order. validate
 * runs the same conversion as RulesToRuntimeElements, so a policy that Load returns without error
 * also converts. The codecs at the end carry the converted elements to and from XML under the
 * names the conversion gave them. No state is kept between calls.
 */
#include "documents/execauditing.h"

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"

namespace documents::execauditing {

namespace {

// Trims and lower-cases before comparing, so " YES " gives "yes", while "true" or an empty text
// gives the fallback. The fallback is returned as passed, without a check.
std::string ynOrDefault(std::string_view value, std::string_view fallback) {
  std::string v = Lower(core::TrimSpace(value));
  if (v == "yes" || v == "no") return v;
  return std::string(fallback);
}

// Looks at the trimmed text, so " 500 " passes. A blank text fails, and so does a sign or a
// decimal point: "-1" and "1.5" are refused.
bool isDigits(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// An element name is built from a condition's field, so it must be an XML name.
bool IsXmlName(std::string_view name) {
  // Must come before name[0] is read below.
  if (name.empty()) return false;
  // Explicit ASCII ranges keep the answer independent of the locale. Bytes above 127 are refused
  // too, which is narrower than what XML itself allows.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0]) && name[0] != '_') return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '-' && c != '.') return false;
  return true;
}

// Makes the element for the four list kinds. The kind becomes the element's name, and field and
// value are stored trimmed; either one being blank fails the rule.
core::Result<RuntimeTelemetryIgnore> listElement(const FilterRule& r, std::string_view kind,
                                                 bool regex) {
  std::string_view field = core::TrimSpace(r.Field), value = core::TrimSpace(r.Value);
  if (field.empty() || value.empty())
    return core::Fail(regex ? "regex rule requires field and value"
                            : "ignore rule requires field and value");
  // A pattern kind without a match type counts as "sregex", so "ignore_regex" with an empty match
  // type gets type "sregex". A plain "ignore" with none gets an empty type, which the codec's
  // Write leaves out as an attribute.
  const bool sregex = EqualFold(r.MatchType, "sregex") || (regex && r.MatchType.empty());
  return RuntimeTelemetryIgnore{std::string(kind), std::string(field),
                                sregex ? "sregex" : "", std::string(value)};
}

// Builds a compound rule from its conditions alone; the rule's own Field, MatchType and Value are
// not read. One bad condition fails the whole rule, so a rule is not silently widened by losing a
// condition.
core::Result<RuntimeTelemetryCompoundRule> compoundRuleElement(const FilterRule& r) {
  if (r.Conditions.empty()) return core::Fail("compound rule requires conditions");
  RuntimeTelemetryCompoundRule rule;
  rule.Action = std::string(core::TrimSpace(r.Action));
  // A blank action means "ignore". Other texts are taken over trimmed, without comparing them to a
  // list of known actions.
  if (rule.Action.empty()) rule.Action = "ignore";
  for (const FilterCondition& c : r.Conditions) {
    std::string_view field = core::TrimSpace(c.Field), value = core::TrimSpace(c.Value);
    if (field.empty() || value.empty())
      return core::Fail("compound rule condition requires field and value");
    // The field is later opened as an XML element name by the RuntimeTelemetryRuleField codec.
    // "parent_comm" passes; "parent comm" or "1st" is refused here, before anything is written.
    if (!IsXmlName(field))
      return core::Fail("compound rule condition has invalid field {}", core::Quote(field));
    rule.Fields.push_back({std::string(field), EqualFold(c.MatchType, "sregex") ? "sregex" : "",
                           std::string(value)});
  }
  return rule;
}

}  // namespace

void normalize(Config& c) {
  c.Exec = ynOrDefault(c.Exec, "no");
  // With exec off, the remaining options stay exactly as read, and defaults are not filled in.
  if (c.Exec != "yes") return;
  c.ContainersOnly = ynOrDefault(c.ContainersOnly, "no");
  c.ProcessNetwork = ynOrDefault(c.ProcessNetwork, "yes");
  c.ProcessExit = ynOrDefault(c.ProcessExit, "no");
  c.HashExec = ynOrDefault(c.HashExec, "yes");
  c.HashMd5 = ynOrDefault(c.HashMd5, "no");
  c.Pipeline = ynOrDefault(c.Pipeline, "yes");
  c.SuppressAgent = ynOrDefault(c.SuppressAgent, "yes");
  // Only a blank limit is replaced. Other text is left for validate to judge, so "abc" stays and
  // is reported there instead of turning into 500.
  if (core::TrimSpace(c.MaxEps).empty()) c.MaxEps = "500";
  if (core::TrimSpace(c.StartupQuietSec).empty()) c.StartupQuietSec = "30";
  const std::string profile = Lower(core::TrimSpace(c.Profile));
  if (profile == "scada") {
    c.Profile = "scada";
  } else if (profile == "kubernetes_node") {
    c.Profile = "kubernetes_node";
    // Set after the default for ContainersOnly above, so this profile overrides even an explicit
    // "no".
    c.ContainersOnly = "yes";
  } else {
    // An unknown profile is dropped without an error.
    c.Profile.clear();
  }
}

// Expects a Config that went through normalize, since Exec is compared with the exact text "yes".
// An empty limit is accepted here.
core::Status validate(const Config& c) {
  if (c.Exec == "yes") {
    if (!c.MaxEps.empty() && !isDigits(c.MaxEps)) return core::Fail("invalid max_eps");
    if (!c.StartupQuietSec.empty() && !isDigits(c.StartupQuietSec))
      return core::Fail("invalid startup_quiet_sec");
  }
  // Rules are checked even when exec is "no", so a switched-off policy with a broken rule still
  // fails to load.
  if (!c.Rules.empty()) {
    // The conversion is run only for its error; the elements it makes are thrown away.
    if (auto converted = RulesToRuntimeElements(c.Rules); !converted)
      return std::unexpected(converted.error());
  }
  return {};
}

WithError<Config> Load(const std::string& dir) {
  const std::string path = core::Join({dir, "exec-auditing.json"});
  DocumentText read = ReadDocument(path);
  if (!read.Text) {
    // No document yet is a normal state, so it reads as auditing switched off. A file that exists
    // but cannot be read goes on to the error return below.
    if (read.missing) return {Config{.Exec = "no"}, std::nullopt};
    return {Config{}, read.Text.error()};
  }
  Config c;
  if (auto parsed = core::json::Read(*read.Text, c); !parsed)
    return {Config{}, core::Wrap(parsed.error(), path)};
  // Defaults come first, because validate relies on Exec already being lower case and trimmed.
  normalize(c);
  if (auto valid = validate(c); !valid) return {Config{}, valid.error()};
  return {std::move(c), std::nullopt};
}

std::vector<FilterRule> DefaultShippedRules() {
  // The match type stays empty, so listElement gives these rules an empty type.
  const auto plain = [](const char* field, const char* value) {
    return FilterRule{.Kind = "ignore", .Field = field, .Value = value};
  };
  const auto regex = [](const char* value) {
    return FilterRule{.Kind = "ignore_regex", .Field = "cmdline", .MatchType = "sregex",
                      .Value = value};
  };
  // The raw string literal keeps its backslashes as typed, so the pattern reaches the rule without
  // C++ escaping.
  return {plain("comm", "ossec-"),
          plain("parent_comm", "ossec-"),
          plain("parent_filename", "/var/ossec/bin/"),
          plain("parent_comm", "ossec-execd"),
          plain("parent_filename", "/var/ossec/active-response/"),
          plain("parent_comm", "quv-"),
          plain("parent_comm", "firewall-drop"),
          plain("parent_comm", "malware-scan"),
          plain("parent_comm", "morvane-isolate"),
          plain("parent_comm", "kestavon-api"),
          plain("comm", "iptables"),
          plain("comm", "ip6tables"),
          plain("comm", "ipset"),
          plain("comm", "systemd"),
          plain("comm", "runc"),
          plain("comm", "conmon"),
          plain("comm", "unix_chkpwd"),
          plain("parent_comm", "oscap.py"),
          plain("comm", "oscap"),
          plain("comm", "xsltproc"),
          regex("sshd-session -D"),
          plain("parent_comm", "(sd-executor)"),
          regex(R"(^/usr/bin/sed -r -e s/\^\[\[:blank:\]\]\*)"),
          plain("comm", "readlink"),
          plain("comm", "ps"),
          regex("^which sh"),
          plain("comm", "modprobe")};
}

core::Result<RuntimeElements> RulesToRuntimeElements(const std::vector<FilterRule>& rules) {
  RuntimeElements out;
  for (const FilterRule& r : rules) {
    std::string_view kind = core::TrimSpace(r.Kind);
    // A rule with a blank kind is skipped, not treated as an error.
    if (kind.empty()) continue;
    // Kinds are trimmed but compared with case, unlike match types: " ignore " is accepted,
    // "Ignore" ends in the unsupported error below.
    if (kind == "ignore" || kind == "capture" || kind == "ignore_regex" ||
        kind == "capture_regex") {
      auto e = listElement(r, kind, kind.ends_with("_regex"));
      if (!e) return std::unexpected(e.error());
      // List elements and compound rules go to separate vectors. Order is kept within each, but
      // not between them: rule, ignore, rule gives one entry in Lists and two in Rules.
      out.Lists.push_back(std::move(*e));
    } else if (kind == "rule") {
      auto e = compoundRuleElement(r);
      if (!e) return std::unexpected(e.error());
      out.Rules.push_back(std::move(*e));
    } else {
      return core::Fail("unsupported filter rule kind {}", core::Quote(kind));
    }
  }
  return out;
}

// Field and value are copied untrimmed and unchecked; a blank one is first refused when the rule
// is converted. "Regex" is stored as "sregex", the spelling listElement recognises as a pattern.
FilterRule ScenarioIgnore(std::string_view field, std::string_view match_type,
                          std::string_view value) {
  if (EqualFold(match_type, "regex") || EqualFold(match_type, "sregex"))
    return FilterRule{.Kind = "ignore_regex", .Field = std::string(field), .MatchType = "sregex",
                      .Value = std::string(value)};
  return FilterRule{.Kind = "ignore", .Field = std::string(field), .Value = std::string(value)};
}

}  // namespace documents::execauditing

core::Status core::xml::Codec<documents::execauditing::RuntimeTelemetryIgnore>::Read(
    const Node& element, documents::execauditing::RuntimeTelemetryIgnore& v) {
  // The element's own name is kept, because it holds the rule kind and Write needs it to open the
  // same element again. A missing attribute reads as an empty text.
  v.XMLName = std::string(element.Name());
  v.Field = std::string(element.AttributeValue("field").value_or(""));
  v.Type = std::string(element.AttributeValue("type").value_or(""));
  v.Value = element.Text();
  return {};
}

core::Status core::xml::Codec<documents::execauditing::RuntimeTelemetryIgnore>::Write(
    Writer& w, std::string_view, const documents::execauditing::RuntimeTelemetryIgnore& v) {
  w.Open(v.XMLName);
  w.Attribute("field", v.Field);
  // Leaving out an empty type matches Read, which turns a missing attribute back into an empty
  // text.
  if (!v.Type.empty()) w.Attribute("type", v.Type);
  w.Text(v.Value);
  w.Close();
  // The single calls are not checked; the writer's status at the end is what the caller gets.
  return w.status();
}

core::Status core::xml::Codec<documents::execauditing::RuntimeTelemetryRuleField>::Read(
    const Node& element, documents::execauditing::RuntimeTelemetryRuleField& v) {
  // Here the element name is the condition's field, so no field attribute is read or written.
  v.XMLName = std::string(element.Name());
  v.Type = std::string(element.AttributeValue("type").value_or(""));
  v.Value = element.Text();
  return {};
}

core::Status core::xml::Codec<documents::execauditing::RuntimeTelemetryRuleField>::Write(
    Writer& w, std::string_view, const documents::execauditing::RuntimeTelemetryRuleField& v) {
  w.Open(v.XMLName);
  if (!v.Type.empty()) w.Attribute("type", v.Type);
  w.Text(v.Value);
  w.Close();
  return w.status();
}
