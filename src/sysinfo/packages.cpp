#include "sysinfo/packages.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "core/exec.h"
#include "core/lines.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/wu_common.h"

namespace sysinfo::packages {
namespace {

// The tools' own format directives: the "\n" stays a backslash and an "n", which the tools turn
// into a line end.
constexpr const char* kRPMQueryFormat = "%{NAME} %{VERSION} %{RELEASE} %{SOURCERPM} %{ARCH}\\n";
constexpr const char* kDPKGFormat = "${Package} ${Version} ${db:Status-Abbrev}\\n";

// The version with "^(\d+)\..*" replaced by its group: the leading ASCII digits when a point
// follows them, else the whole version. Done by hand because it runs for every listed package.
std::string MajorOf(std::string_view version) {
  std::size_t digits = 0;
  while (digits < version.size() && version[digits] >= '0' && version[digits] <= '9') ++digits;
  if (digits > 0 && digits < version.size() && version[digits] == '.') {
    return std::string(version.substr(0, digits));
  }
  return std::string(version);
}

// A line's fields (runs between white space), at most kMaxFields of them kept; gives the number
// of fields, more than kMaxFields when there are more. A line of ASCII bytes is split here
// without copying (the six ASCII white space bytes are all the white space it can hold); any
// other line goes by the general rule, its fields kept in `storage`.
constexpr std::size_t kMaxFields = 5;
using FieldViews = std::array<std::string_view, kMaxFields>;

bool IsASCIISpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The ASCII split; false at the first byte that is not ASCII.
bool SplitASCII(std::string_view line, FieldViews& out, std::size_t& n) {
  n = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsASCIISpace(line[i])) ++i;
    if (i == line.size()) break;
    std::size_t start = i;
    for (; i < line.size() && !IsASCIISpace(line[i]); ++i) {
      if (static_cast<unsigned char>(line[i]) >= 0x80) return false;
    }
    if (n < kMaxFields) out[n] = line.substr(start, i - start);
    ++n;
  }
  return true;
}

std::size_t SplitFields(std::string_view line, FieldViews& out, std::vector<std::string>& storage) {
  std::size_t n = 0;
  if (SplitASCII(line, out, n)) return n;
  storage = core::Fields(line);
  n = 0;
  for (const std::string& f : storage) {
    if (n < kMaxFields) out[n] = f;
    ++n;
  }
  return n;
}

// The texts joined by "-".
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = parts.size();
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) out += '-';
    first = false;
    out += part;
  }
  return out;
}

std::size_t LineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// A name of letters, digits, "-", "_" and "." is a valid pattern that matches wherever the name
// stands literally ("." matches itself too), so a plain search answers most packages without
// compiling one pattern each; only a "." name not found literally, or a name with other pattern
// characters, needs the pattern itself.
enum class NameKind { kPlain, kDots, kPattern };

NameKind KindOf(std::string_view name) {
  NameKind kind = NameKind::kPlain;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      continue;
    }
    if (c != '.') return NameKind::kPattern;
    kind = NameKind::kDots;
  }
  return kind;
}

// Whether the package's name, as a pattern, finds something in its source package text.
bool NameFoundIn(std::string_view name, std::string_view source) {
  const NameKind kind = KindOf(name);
  const bool literal = source.find(name) != std::string_view::npos;
  if (kind == NameKind::kPlain || (kind == NameKind::kDots && literal)) return literal;
  auto re = core::Regex::Compile(name);
  return re && re->Match(source);
}

Found FoundOf(const Package& p) { return {p.Name, p.Version, p.Pkg, true}; }

}  // namespace

bool Package::VersionCompare(std::string_view version) const {
  // The given version is at least the installed one.
  return wu_common::VersionCompare(version, Version);
}

std::vector<Package> ParseRPMList(std::string_view output) {
  std::vector<Package> pkgs;
  pkgs.reserve(LineCount(output));
  core::LineReader reader(output);
  FieldViews f;
  std::vector<std::string> storage;
  while (auto line = reader.Next()) {
    if (SplitFields(*line, f, storage) != 5) continue;
    Package p;
    p.Name = f[0];
    p.Version = f[1];
    p.Release = f[2];
    if (NameFoundIn(f[0], f[3])) {
      p.Pkg = f[3];
    } else {
      p.Pkg = Joined({f[0], f[1], f[2], f[4]});
    }
    p.VersionMajor = MajorOf(p.Version);
    pkgs.push_back(std::move(p));
  }
  return pkgs;
}

std::vector<Package> ParseDPKGList(std::string_view output) {
  std::vector<Package> pkgs;
  pkgs.reserve(LineCount(output));
  core::LineReader reader(output);
  FieldViews f;
  std::vector<std::string> storage;
  while (auto line = reader.Next()) {
    if (SplitFields(*line, f, storage) != 3) continue;
    if (f[2].size() < 2 || f[2][1] != 'i') continue;
    Package p;
    p.Pkg = Joined({f[0], f[1]});
    p.Name = f[0];
    p.Version = f[1];
    p.VersionMajor = MajorOf(p.Version);
    pkgs.push_back(std::move(p));
  }
  return pkgs;
}

Found Packages::Get(std::string_view name) const {
  auto it = PkgMap.find(name);
  if (it == PkgMap.end()) return {};
  return FoundOf(it->second);
}

Found Packages::GetRE(std::string_view pattern) const {
  auto re = core::Regex::Compile(pattern);
  if (!re) return {};
  for (const Package& p : Pkgs) {
    if (re->Match(p.Pkg)) return FoundOf(p);
  }
  return {};
}

Lookup::AllFound Packages::GetAllRE(std::string_view pattern) const {
  AllFound all;
  auto re = core::Regex::Compile(pattern);
  if (!re) return all;
  for (const Package& p : Pkgs) {
    if (re->Match(p.Pkg)) all.matches.push_back({{"name", p.Name}, {"version", p.Version}, {"rpm", p.Pkg}});
  }
  all.found = !all.matches.empty();
  return all;
}

Lookup::Comparison Packages::VersionCompare(std::string_view name, std::string_view version) const {
  auto it = PkgMap.find(name);
  if (it == PkgMap.end()) return {false, true};
  return {true, it->second.VersionCompare(version)};
}

void Packages::Gather() {
  std::lock_guard lock(mu_);
  exec::CmdResult r;
  std::vector<Package> pkgs;
  if (RPM) {
    r = exec::Exec({{"rpm", "-qa", "--queryformat", kRPMQueryFormat}});
    if (r.Err) return;
    pkgs = ParseRPMList(r.Stdout);
  } else if (DPKG) {
    r = exec::Exec({{"dpkg-query", "-W", "-f", kDPKGFormat}});
    if (r.Err) return;
    pkgs = ParseDPKGList(r.Stdout);
  }
  PkgMap.clear();
  for (const Package& p : pkgs) PkgMap.insert_or_assign(p.Name, p);
  Pkgs = std::move(pkgs);
}

core::Status Packages::Install(std::string_view name) {
  std::string program;
  if (RPM) {
    program = PathBin;
  } else if (DPKG) {
    program = PathBin2;
  } else {
    return core::Fail("unhandled package type");
  }
  exec::CmdResult r = exec::Exec({{program, "-y", "install", std::string(name)}});
  if (r.ExitCode != 0) return core::Fail("{} - {}", r.ExitCode, r.Stderr);
  Gather();
  return {};
}

std::shared_ptr<Packages> New(std::string_view distro) {
  auto p = std::make_shared<Packages>();
  if (distro == "alma" || distro == "rocky" || distro == "redhat" || distro == "centos") {
    p->PkgType = "rpm";
    p->Manager = "yum";
    p->RPM = true;
  } else if (distro == "suse") {
    p->PkgType = "zypper";
    p->Manager = "zypper";
    p->Zypper = true;
  } else if (distro == "debian" || distro == "ubuntu") {
    p->PkgType = "dpkg";
    p->Manager = "apt-get";
    p->DPKG = true;
  }
  if (!p->Manager.empty()) {
    exec::CmdResult which = exec::Exec({{"which", p->Manager}});
    if (which.ExitCode == 0) {
      p->PathBin = which.StringTrim();
      if (p->DPKG) {
        exec::CmdResult apt = exec::Exec({{"which", "apt"}});
        p->PathBin2 = apt.ExitCode == 0 ? apt.StringTrim() : "/usr/bin/apt";
      }
    }
  }
  p->Gather();
  return p;
}

}  // namespace sysinfo::packages
