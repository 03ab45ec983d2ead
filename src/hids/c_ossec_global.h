// The global section and alert checks: e-mail notification and mail settings, the address white
// list against the product's accesslist, logging switches and the GeoIP database, and the e-mail
// and log alert levels, each against the product's settings. Each check prints one line and, in
// fix mode, changes the document and sets the change mark.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "hids/c_ossec_check.h"

namespace c_ossec {

// The path of the city database the global section names when it is installed.
inline constexpr const char* kGeoIPDatabase = "/usr/share/GeoIP/GeoLiteCity.dat";

// The checks in order (mail checks only when OSSEC_NOTIFY is "yes"; the settings fix only in fix
// mode), then the clean-up of the mail settings.
void scan_global(TScanRun& run);

void _test_EmailNotification(TScanRun& run);
void _test_EmailTo(TScanRun& run);
void _test_EmailFrom(TScanRun& run);
void _test_MaxEmail(TScanRun& run);
void _test_SMTPServer(TScanRun& run);
void _test_HELOServer(TScanRun& run);
void _test_EmailAlertLevel(TScanRun& run);
void _test_LogAlertLevel(TScanRun& run);
void _test_Accesslist(TScanRun& run);
void _test_AccesslistCount(TScanRun& run);
void _fixGlobalSettings(TScanRun& run);
void _global_post_scan(TScanRun& run);

// "$EMAIL" and the first "$HOSTNAME" resolved from the environment, else from the settings; the
// flag is false when a placeholder stays unresolved.
std::pair<std::string, bool> _email_expand(std::string_view text);

}  // namespace c_ossec
