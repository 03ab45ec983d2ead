// The Apache component: the web server's access to the product's IP lists and upload-audit
// directories, set at the updater's start-up.
#pragma once

namespace c_apache {

// When the inventory's Apache record says installed: the two IP lists root-owned, group the web
// server's group, mode 0640, created when missing (the web server's configuration test fails on a
// missing list). Errors are ignored; a symbolic link at a list is never followed.
void SetListPerms();

// When Apache is installed: "/var/quv/data/audit" created (0755) and "/var/quv/data/suspicious"
// set to 0700, both given to the web server's user and group. Errors are ignored; a symbolic link
// at either is never followed.
void SetAuditPerms();

}  // namespace c_apache
