// Played hosts for tests: packages in the real package databases (dpkg and rpm), a played Red Hat
// host, and the HIDS kit: an OSSEC-family HIDS manager as the product sees it.
//
//   sandbox::HidsKit hids;                       // /var/ossec tree, ossec user, marker
//   hids.InstallPackage(sandbox::HidsFlavour::kServer, "3.7.0-1");
//   hids.StartDaemons(7);                        // processes named ossec-...
//   hids.Control().Answer({.exit = 1, .stdout_text = "cannot restart\n"});
//
// Each helper fails the current test on error. Use them inside a test, after the overlay reset.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "support/stand_in.h"

namespace sandbox {

// The product's OS detection document for Debian 12 and Red Hat Enterprise Linux 7 to 9, which
// the system area needs to find the distribution (and with it the package manager).
void LayOSDetection();

// Installs an empty package (no files) into the dpkg database with dpkg-deb and dpkg.
void InstallDebPackage(const std::string& name, const std::string& version);
// The same into the rpm database (rpmbuild of an empty noarch package, then rpm -i).
void InstallRpmPackage(const std::string& name, const std::string& version,
                       const std::string& release = "1");

// A played Red Hat Enterprise Linux host of that major version: /etc/os-release,
// /etc/redhat-release, the product's OS detection document, and a recording yum stand-in at
// /usr/bin/yum (which the package inventory finds with "which").
std::unique_ptr<RecordingStandIn> PlayRedHat(const std::string& major = "8");

enum class HidsFlavour { kServer, kAgent, kHybrid };
// "ossec-hids-server", "ossec-hids-agent", "ossec-hids-hybrid".
std::string HidsPackageName(HidsFlavour flavour);

class HidsKit {
 public:
  // Lays the /var/ossec tree (bin, etc, etc/rules.d, etc/shared, etc/lists, logs/alerts,
  // queue/db, var/db), the system group and user "ossec" owning it, the marker
  // /var/ossec/bin/ossec-execd and a recording stand-in at /var/ossec/bin/ossec-control
  // answering status 0.
  HidsKit();
  ~HidsKit();
  HidsKit(const HidsKit&) = delete;
  HidsKit& operator=(const HidsKit&) = delete;

  RecordingStandIn& Control() { return *control_; }
  // The manager's agent.conf verifier, /var/ossec/bin/verify-agent-conf, laid on first use: it
  // answers as the test sets (verdict by exit status, output, a signal, or CannotStart) and
  // records argv and the bytes of the file after "-f" as it was given.
  RecordingStandIn& VerifyAgentConf();
  // The package of a flavour at a version, in the dpkg database (the rpm one on a played Red Hat
  // host: version "3.7.0-1234" gives version 3.7.0, release 1234).
  void InstallPackage(HidsFlavour flavour, const std::string& version, bool rpm = false);
  // The package named exactly "ossec-hids" that installations carry beside the flavour's (its
  // version chooses the daemon tuning template), in the same database, unless one is installed.
  void InstallCommonPackage(const std::string& version, bool rpm = false);
  // Starts `count` processes named after the HIDS daemons (the first seven names, then numbered
  // ones), so that "ps -A | grep ossec" lists `count` lines.
  void StartDaemons(int count);
  void StopDaemons();
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::unique_ptr<RecordingStandIn> control_;
  std::unique_ptr<RecordingStandIn> verify_;
  std::vector<std::unique_ptr<NamedProcess>> daemons_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace sandbox
