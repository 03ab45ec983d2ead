/*
 * Turns the product's list of proxied sites into one Apache virtual hosts file, or removes that
 * file when no site counts. scanApacheVWAF drives the work: it loads the list, collects the TLS
 * lines of ssl.conf once, then takes each remote site through the field check and, for "ssl"
 * sites, the certificate check before appending its block. The block builder writes values
 * unquoted and checks nothing, so the field check has to come first. A site that fails is logged
 * and left out while the others go on.
 */
#include "scan/hxscan_vwaf.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/path.h"
#include "core/protocol.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/wu_common.h"
#include "scan/hxscan_apache.h"
#include "scan/hxscan_paths.h"
#include "sysinfo/apache.h"

namespace {

// The two kinds of virtual host a site can have.
bool NameBased(std::string_view base) { return base == "name based" || base == "name"; }
bool IPBased(std::string_view base) { return base == "ip based" || base == "ip"; }

}  // namespace

namespace vwaf {

namespace {

constinit const core::ConstRegex kHostName(
    R"(^(\*\.)?[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*$)");
constinit const core::ConstRegex kBackend(R"(^https?://[^/]+(/.*)?$)");

// Nothing that could end a directive's argument or open a new one.
bool Plain(std::string_view text) {
  // The bytes are read as unsigned: with a signed char, UTF-8 bytes would be negative and fall
  // under the 0x20 test. A line feed is refused here too, since it would let a value start a
  // directive of its own. Empty text passes, so callers test for that themselves.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>') return false;
  }
  return true;
}

bool ValidPort(std::string_view port) {
  // The length limit comes before the parse and counts leading zeros: "065535" is refused for its
  // six characters, "65536" by the range below.
  if (!hxscan::ValidDigits(port) || port.size() > 5) return false;
  auto n = core::ParseInt64(port);
  return n && *n >= 1 && *n <= 65535;
}

bool AbsolutePath(std::string_view path) { return path.starts_with('/') && Plain(path); }

}  // namespace

core::Result<VWAFs> New(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  auto sites = core::json::Parse<VWAFs>(*text);
  if (!sites) return std::unexpected(sites.error());
  return sites;
}

// The order of the tests decides which field gets reported. A base type that is neither name nor
// IP based has its source judged by the character test alone; scanApacheVWAF drops such sites
// beforehand.
std::string SiteFieldError(const VWAF& site) {
  if (!Plain(site.Source)) return "source";
  if (NameBased(site.BaseType) && !kHostName->Match(site.Source)) return "source";
  if (IPBased(site.BaseType) && !wu_common::ValidateIP(site.Source, false, true, true)) return "source";
  if (!site.URL.starts_with('/') || !Plain(site.URL)) return "url";
  if (!Plain(site.Destination) || !kBackend->Match(site.Destination)) return "destination";
  if (site.Ports.empty()) return "ports";
  // One bad port refuses the whole site, not just that port.
  for (const auto& port : site.Ports) {
    if (!ValidPort(port)) return "ports";
  }
  if (site.UseSSL == "ssl") {
    if (!AbsolutePath(site.PathCert)) return "path_cert";
    if (!AbsolutePath(site.PathKey)) return "path_key";
    if (!site.PathChain.empty() && !AbsolutePath(site.PathChain)) return "path_chain";
  }
  return {};
}

}  // namespace vwaf

namespace hxscan {

namespace {

constexpr std::string_view kCertTag = "scanApacheVWAFCertChecks:error:";

// stat follows symbolic links, so a link whose target is gone counts as missing.
core::Status Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return core::Fail("stat {}: {}", path, core::ErrnoText(errno));
  return {};
}

// Runs openssl; on failure logs its standard error (never its output, which may hold key
// material) and gives nothing.
std::optional<std::string> OpenSSL(protocol::Interaction& ctx, exec::Command args) {
  args.insert(args.begin(), "openssl");
  auto r = exec::Exec({args});
  if (!exec::Succeeded(r)) {
    // An error with exit code 0 has no failing exit status to explain it, so its own text is
    // logged; otherwise the program's standard error is.
    ctx.Log(0, std::string(kCertTag) + (r.Err && r.ExitCode == 0 ? r.Err->text() : r.StderrOrNil()));
    return std::nullopt;
  }
  return r.Stdout;
}

// "ADDRESS:PORT" for each port, separated by blanks.
std::string Addresses(const vwaf::VWAF& site) {
  std::string address = "*";
  if (IPBased(site.BaseType)) {
    // A colon marks an IPv6 address, which needs brackets to keep its own colons apart from the
    // port: "::1" with port 443 becomes "[::1]:443". A name based site keeps "*", so ports 80 and
    // 8080 give "*:80 *:8080".
    address = site.Source.find(':') == std::string::npos ? site.Source : "[" + site.Source + "]";
  }
  std::string out;
  for (const auto& port : site.Ports) {
    if (!out.empty()) out += ' ';
    out += address + ":" + port;
  }
  return out;
}

}  // namespace

std::string VWAFBlock(const vwaf::VWAF& site, std::string_view ssl_lines) {
  const std::string server = NameBased(site.BaseType) ? "ServerName " + site.Source : "";
  const std::string proxy_engine =
      site.Destination.starts_with("https") ? "\tSSLProxyEngine on\n" : "";
  std::string b = fmt::format("<VirtualHost {}>\n\t{}\n", Addresses(site), server);
  if (site.UseSSL == "ssl") {
    b += "\tSSLEngine on\n";
    b += proxy_engine;
    b += "\tSSLVerifyClient none\n";
    b += fmt::format("\tSSLCertificateFile {}\n", site.PathCert);
    b += fmt::format("\tSSLCertificateKeyFile {}\n", site.PathKey);
    if (!site.PathChain.empty()) b += fmt::format("\tSSLCertificateChainFile {}\n", site.PathChain);
    b += "\tSSLProxyEngine on\n";
    b += fmt::format("\tProxyPass {} {}/\n", site.URL, site.Destination);
    b += fmt::format("\tProxyPassReverse {} {}/\n", site.URL, site.Destination);
    b += "\tSecDisableBackendCompression On\n";
    b += ssl_lines;
  } else {
    b += proxy_engine;
    b += fmt::format("\tProxyPass {} {}\n", site.URL, site.Destination);
    b += fmt::format("\tProxyPassReverse {} {}\n", site.URL, site.Destination);
    b += "\tSecDisableBackendCompression On\n";
  }
  b += "</VirtualHost>\n\n";
  return b;
}

core::Result<std::string> scanApacheVWAFSSLLines(protocol::Interaction& ctx) {
  const auto* apache = ApacheOf(ctx);
  if (apache == nullptr) return core::Fail("no Apache record");
  auto reader = core::LineReader::Open(core::Join({apache->PathConfs, paths::kModSSLName}));
  if (!reader) return std::unexpected(reader.error());
  struct Kept {
    std::string_view word;
    std::size_t min;
  };
  // Each minimum exceeds the length of its word (11, 14 and 19 characters), so a trimmed line
  // holding the bare directive without an argument is dropped. Commented lines fail the prefix
  // test because they start with "#".
  static constexpr Kept kKept[] = {{"SSLProtocol", 12}, {"SSLCipherSuite", 15},
                                   {"SSLHonorCipherOrder", 21}};
  std::string out;
  // Sections are not tracked: a matching line counts wherever it stands in ssl.conf, and repeated
  // directives are all kept in file order.
  while (auto raw = reader->Next()) {
    std::string_view line = core::TrimSpace(*raw);
    for (const auto& k : kKept) {
      if (line.starts_with(k.word) && line.size() >= k.min) {
        out.append(line).push_back('\n');
        break;
      }
    }
  }
  return out;
}

bool scanApacheVWAFCertCheck(protocol::Interaction& ctx, const std::string& cert,
                             const std::string& key, const std::string& chain) {
  auto fail = [&](const core::Error& e) {
    LogError(ctx, kCertTag, e);
    return false;
  };
  if (auto e = Exists(cert); !e) return fail(e.error());
  if (!key.empty()) {
    if (auto e = Exists(key); !e) return fail(e.error());
    if (!OpenSSL(ctx, {"x509", "-in", cert, "-text", "-noout"})) return false;
  }
  if (!chain.empty()) {
    if (auto e = Exists(chain); !e) return fail(e.error());
  }
  // An empty pass phrase: an encrypted key fails instead of waiting for one on the terminal.
  if (!OpenSSL(ctx, {"pkey", "-in", key, "-check", "-noout", "-passin", "pass:"})) return false;
  auto cert_public = OpenSSL(ctx, {"x509", "-in", cert, "-noout", "-pubkey"});
  if (!cert_public) return false;
  auto key_public = OpenSSL(ctx, {"pkey", "-in", key, "-pubout", "-passin", "pass:"});
  if (!key_public) return false;
  // Both commands print the public key in the same PEM form, so comparing the texts works for RSA
  // and EC keys alike.
  if (*cert_public != *key_public) {
    return fail(core::Error(fmt::format("certificate {} does not belong to key {}", cert, key)));
  }
  return true;
}

void scanApacheVWAF(protocol::Interaction& ctx, bool& changed) {
  const auto* apache = ApacheOf(ctx);
  if (apache == nullptr) return;
  auto sites = vwaf::New(paths::kVWAFDocument);
  auto ssl_lines = scanApacheVWAFSSLLines(ctx);
  // Without a readable ssl.conf the blocks are still built, just without protocol and cipher lines
  // of their own.
  const std::string tls = ssl_lines ? *ssl_lines : "";

  std::string blocks;
  int counted = 0;
  for (const auto& site : sites ? *sites : vwaf::VWAFs{}) {
    if (site.BaseType == "plesk" || site.VWAFType != "remote") continue;
    if (!NameBased(site.BaseType) && !IPBased(site.BaseType)) continue;
    const bool blocked = site.UseSSL == "ssl" || site.UseSSL == "nossl";
    if (blocked) {
      // Runs before the certificate check, so openssl is only handed absolute paths free of blanks
      // and quotes.
      if (auto field = vwaf::SiteFieldError(site); !field.empty()) {
        ctx.Log(0, fmt::format("scanApacheVWAF:error:site {}: {}", core::Quote(site.Source),
                               InvalidValueMessage(field)));
        continue;
      }
    }
    if (site.UseSSL == "ssl" && !scanApacheVWAFCertCheck(ctx, site.PathCert, site.PathKey, site.PathChain)) {
      continue;
    }
    // Sites whose UseSSL is neither "ssl" nor "nossl" count as well, though they add no block. If
    // one of them is the only site, the count is 1 and the file holds just the template.
    ++counted;
    if (blocked) blocks += VWAFBlock(site, tls);
  }

  const std::string path = core::Join({apache->PathConfs, paths::kVWAFName});
  if (counted > 0) {
    auto tmpl = core::ReadFile(paths::kTemplateVWAF);
    if (!tmpl) LogError(ctx, "scanApacheVWAF:error:", tmpl.error());
    const std::string text = (tmpl ? *tmpl : "") + blocks;
    auto current = core::ReadFile(path);
    // A current file that cannot be read is treated as different and written again; an identical
    // one is left alone, so a repeated run does not report a change.
    if (!current || *current != text) {
      (void)WriteLogged(ctx, path, text, "scanApacheVWAF", "scanApacheVWAF:error:", changed);
    }
    return;
  }
  struct stat st;
  // lstat looks at the entry itself, so a dangling symbolic link at this path is removed as well.
  if (::lstat(path.c_str(), &st) == 0 && ctx.RBCRemove(path)) changed = true;
}

}  // namespace hxscan
