// The nginx scan: whether nginx runs, and whether its configuration is ready for the ModSecurity
// web firewall (the conf.d and rules directories, nginx.conf with its include of conf.d and the
// module load, the switch file and the product's WAF file). One result line per check; in fix
// mode the repairs go through the run's revertible writer, then nginx's own configuration test
// runs and a failure reverts every change of the run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scan/hxscan.h"

namespace protocol {
struct Interaction;
}

namespace hxscan {

namespace paths {
inline constexpr const char* kNginxConf = "/etc/nginx/nginx.conf";
inline constexpr const char* kNginxConfD = "/etc/nginx/conf.d";
inline constexpr const char* kNginxRulesDir = "/etc/nginx/modsecurity.d/rules";
inline constexpr const char* kNginxSwitchFile = "/etc/nginx/conf.d/00_mod_security.conf";
inline constexpr const char* kNginxWAF = "/etc/nginx/modsecurity.d/vorlex_waf.conf";
// The product's copies the scan supplies the files from.
inline constexpr const char* kNginxProductConf = "/var/quv/data/rules/nginx-waf/conf/nginx.conf";
inline constexpr const char* kNginxProductWAF = "/var/quv/data/rules/nginx-waf/conf/vorlex_waf.conf";
inline constexpr const char* kNginxModSecurityModule = "ngx_http_modsecurity_module.so";
}  // namespace paths

// The fixed texts the checks write.
inline constexpr std::string_view kNginxIncludeLine = "    include /etc/nginx/conf.d/*.conf;";
inline constexpr std::string_view kNginxModuleLine =
    "load_module modules/ngx_http_modsecurity_module.so;";
inline constexpr std::string_view kNginxSwitchContent =
    "modsecurity on;\nmodsecurity_rules_file /etc/nginx/modsecurity.d/vorlex_waf.conf;\n";
inline constexpr std::string_view kNginxRulesInclude =
    "\nInclude /etc/nginx/modsecurity.d/rules/*.conf\n";

// Runs the nginx checks and gives whether the scan changed anything (false, with nothing printed
// and nothing queued, when nginx is not installed or the context has no inventory). After a
// change queues task 51 unless the configuration test timed out; in fix mode always queues task
// 62 with mode "f". A failed configuration test after a change reverts every change the run's
// writer recorded (Apache's too) and gives false.
bool ScanNginx(protocol::Interaction& ctx);

// --- The checks, in the scan's order; each prints its line ---

void testNginxIsRunning(protocol::Interaction& ctx);
void testNginxConfigsDirectory(protocol::Interaction& ctx, bool& changed);
void testNginxRulesDirectory(protocol::Interaction& ctx, bool& changed);
// Whether nginx.conf is there, or was supplied from the product's copy.
bool testNginxConfig(protocol::Interaction& ctx, bool& changed);
void testNginxIncludes(protocol::Interaction& ctx, bool& changed);
void testNginxModsecModule(protocol::Interaction& ctx, bool& changed);
void testNginxModsecConfig(protocol::Interaction& ctx, bool& changed);
void testNginxVorlexConfig(protocol::Interaction& ctx, bool& changed);
void testNginxConfigOk(protocol::Interaction& ctx, bool& changed);

// --- The line edits of nginx.conf, on its text ---
//
// Lines end at a line feed; a carriage return before it belongs to the line end, and every line
// the edit does not add keeps its bytes and its line end. A line of 64 KiB or more (before the
// line feed) stops the edit: nothing is written, never a shortened file.

struct NginxEdit {
  enum class Outcome {
    kPresent,      // nothing to do
    kEdited,       // `text` is the new content
    kNoHttpBlock,  // no line "http {" with a closing line "}" to insert before
    kEmpty,        // the file is empty
    kLineTooLong,
  };
  Outcome outcome = Outcome::kPresent;
  std::string text;
};

// The failure message of an outcome that cannot be written ("" for the others).
std::string_view NginxEditMessage(NginxEdit::Outcome outcome);

// The conf.d include: present when, inside a block opened by a line that is exactly "http {",
// a line trimmed equals "include /etc/nginx/conf.d/*.conf;" (other includes do not count).
// Otherwise the include line goes before the first line that is exactly "}" closing such a block,
// with that line's line end.
NginxEdit InsertConfDInclude(std::string_view conf);

// The module load put first: the module line, with the first line's line end, before the
// unchanged text. Callers ask NginxLoadsModSecurity first.
NginxEdit PrependModuleLoad(std::string_view conf);

// Whether a line of the text, trimmed, is a load_module directive of the ModSecurity module
// (any directory before its file name); a commented line is none.
bool NginxLoadsModSecurity(std::string_view text);

// The file patterns of the include directives at the top level of the text (outside every
// block), in order; a relative pattern is joined to `conf_dir`. Comments and quoted braces are
// not counted as braces.
std::vector<std::string> NginxTopLevelIncludes(std::string_view text, std::string_view conf_dir);

}  // namespace hxscan
