// Reverse-proxy WAF sites: remote web sites proxied through the local Apache with ModSecurity in
// front. The site list is the product's document "/var/quv/etc/waf-config.json"; the Apache scan
// generates one virtual hosts file from it (xog_waf.conf in the Apache configuration directory).
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace protocol {
struct Interaction;
}

namespace vwaf {

// One site of the list; keys are matched without regard to case.
struct VWAF {
  std::string BaseType;     // "name based"/"name", "ip based"/"ip", or "plesk" (never generated)
  std::string VWAFType;     // only "remote" sites are generated
  std::string Source;       // host name (name based) or local address (ip based)
  std::string URL;          // local path
  std::string Destination;  // backend URL
  std::string UseSSL;       // "ssl" or "nossl"
  std::string PathCert;
  std::string PathKey;
  std::string PathChain;  // may be empty
  std::vector<std::string> Ports;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("base_type", &VWAF::BaseType),     Field("vwaf_type", &VWAF::VWAFType),
                      Field("source", &VWAF::Source),          Field("url", &VWAF::URL),
                      Field("destination", &VWAF::Destination), Field("use_ssl", &VWAF::UseSSL),
                      Field("path_cert", &VWAF::PathCert),     Field("path_key", &VWAF::PathKey),
                      Field("path_chain", &VWAF::PathChain),   Field("ports", &VWAF::Ports)};
  }
};

using VWAFs = std::vector<VWAF>;

// Reads and decodes the site list. A file that cannot be read or decoded (not an array, a value
// of the wrong type) gives an empty list and the error.
core::Result<VWAFs> New(const std::string& path);

// Why a site cannot go into the file: the first field that is no valid host name, address, port
// (1 to 65535), URL path, http or https URL or absolute path, or that holds white space, a quote,
// "<", ">" or a control character. Empty when the site's fields are usable. Certificate paths are
// judged only for "ssl" sites.
std::string SiteFieldError(const VWAF& site);

}  // namespace vwaf

namespace hxscan {

// The TLS directive lines of ssl.conf in the Apache configuration directory (trimmed, active
// SSLProtocol, SSLCipherSuite and SSLHonorCipherOrder lines, each ended by a line end).
core::Result<std::string> scanApacheVWAFSSLLines(protocol::Interaction& ctx);

// Whether a site's TLS files are usable: the certificate, key and (when given) chain exist, the
// certificate reads, the key (RSA or EC) passes its check without prompting for a pass phrase, and
// the certificate's public key is the key's. Each failure is logged.
bool scanApacheVWAFCertCheck(protocol::Interaction& ctx, const std::string& cert,
                             const std::string& key, const std::string& chain);

// The virtual host block of one site (without validation).
std::string VWAFBlock(const vwaf::VWAF& site, std::string_view ssl_lines);

}  // namespace hxscan
