#include "support/hids_kit.h"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace sandbox {
namespace {

// Linux keeps 15 characters of a process name, which "ossec-logcollec" fills exactly.
constexpr const char* kDaemonNames[] = {"ossec-dbd",       "ossec-maild",     "ossec-execd",
                                        "ossec-analysisd", "ossec-logcollec", "ossec-syscheckd",
                                        "ossec-monitord"};

// The assertion leaves only this function: the test is marked as failed, but the caller goes on
// with its next step.
void MustRun(const std::vector<std::string>& argv) {
  std::string out;
  int status = Run(argv, &out);
  ASSERT_EQ(status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << out;
}

std::string FreshDir(const std::string& name) {
  // One counter serves all names, so a deb followed by an rpm gives deb-0 and rpm-1, and no build
  // meets old files.
  static int counter = 0;
  std::string dir = fmt::format("{}/{}-{}", ScratchDir(), name, counter++);
  LayTree("", {{dir + "/", ""}});
  return dir;
}

}  // namespace

void InstallDebPackage(const std::string& name, const std::string& version) {
  std::string dir = FreshDir("deb");
  WriteFile(dir + "/pkg/DEBIAN/control",
            fmt::format("Package: {}\nVersion: {}\nArchitecture: all\nMaintainer: Tests "
                        "<tests@example.invalid>\nDescription: test package\n",
                        name, version));
  MustRun({"dpkg-deb", "--build", "--root-owner-group", dir + "/pkg", dir + "/pkg.deb"});
  // Forcing turns dependency and conflict problems into warnings, so an otherwise bare host can
  // take the package.
  MustRun({"dpkg", "--force-all", "-i", dir + "/pkg.deb"});
}

void InstallRpmPackage(const std::string& name, const std::string& version,
                       const std::string& release) {
  std::string dir = FreshDir("rpm");
  // The empty %files section is needed: without it rpmbuild makes no binary package.
  WriteFile(dir + "/pkg.spec",
            fmt::format("Name: {}\nVersion: {}\nRelease: {}\nSummary: test package\nLicense: "
                        "none\nBuildArch: noarch\n%description\ntest package\n%files\n",
                        name, version, release));
  // _topdir moves the build tree into the scratch directory, where the install step below expects
  // RPMS/noarch.
  MustRun({"rpmbuild", "--quiet", "-bb", "--define", "_topdir " + dir + "/top", dir + "/pkg.spec"});
  MustRun({"rpm", "-i", "--nodeps", "--ignorearch", "--ignoreos",
           fmt::format("{}/top/RPMS/noarch/{}-{}-{}.noarch.rpm", dir, name, version, release)});
}

void LayOSDetection() {
  WriteFile("/var/quv/etc/os_detection.json", R"([
  {"distro": "redhat", "variants": [
    {"name": "Red Hat Enterprise Linux", "key": "Red Hat Enterprise Linux release 9", "version": "9"},
    {"name": "Red Hat Enterprise Linux", "key": "Red Hat Enterprise Linux release 8", "version": "8"},
    {"name": "Red Hat Enterprise Linux", "key": "Red Hat Enterprise Linux release 7", "version": "7"}]},
  {"distro": "debian", "variants": [{"name": "Debian GNU/Linux", "key": "ID=debian", "version": "12"}]}
]
)");
}

std::unique_ptr<RecordingStandIn> PlayRedHat(const std::string& major) {
  PlayDistribution(fmt::format("NAME=\"Red Hat Enterprise Linux\"\nID=\"rhel\"\nVERSION_ID=\"{}.9\"\n", major),
                   fmt::format("Red Hat Enterprise Linux release {}.9 (Ootpa)\n", major));
  LayOSDetection();
  LayTree("", {{"/etc/yum.repos.d/", ""}});
  return std::make_unique<RecordingStandIn>("/usr/bin/yum");
}

std::string HidsPackageName(HidsFlavour flavour) {
  switch (flavour) {
    case HidsFlavour::kServer: return "ossec-hids-server";
    case HidsFlavour::kAgent: return "ossec-hids-agent";
    case HidsFlavour::kHybrid: return "ossec-hids-hybrid";
  }
  return "ossec-hids";
}

HidsKit::HidsKit() {
  // The group is made before the user that names it.
  gid_ = CreateGroup("ossec");
  uid_ = CreateUser("ossec", -1, "ossec");
  LayTree("/var/ossec", {{"bin/", ""},
                         {"etc/rules.d/", ""},
                         {"etc/shared/", ""},
                         {"etc/lists/", ""},
                         {"logs/alerts/", ""},
                         {"queue/db/", ""},
                         {"var/db/", ""}});
  WriteFile("/var/ossec/bin/ossec-execd", "", 0750);
  control_ = std::make_unique<RecordingStandIn>("/var/ossec/bin/ossec-control");
  // chown does not descend, so subdirectories, bin and var keep the owner they were laid with.
  for (const char* dir : {"/var/ossec/etc", "/var/ossec/logs", "/var/ossec/queue"}) {
    // A constructor cannot use ASSERT macros, which return from the function, so a failure here is
    // only noted.
    EXPECT_EQ(::chown(dir, uid_, gid_), 0) << dir;
  }
}

HidsKit::~HidsKit() { StopDaemons(); }

RecordingStandIn& HidsKit::VerifyAgentConf() {
  // The verifier is absent until a test first asks for it, which leaves hosts without one
  // playable. Later calls return the same object with its records.
  if (!verify_) {
    verify_ = std::make_unique<RecordingStandIn>("/var/ossec/bin/verify-agent-conf");
    verify_->CaptureFileAfter("-f");
  }
  return *verify_;
}

namespace {

void InstallNamed(const std::string& name, const std::string& version, bool rpm) {
  if (!rpm) {
    InstallDebPackage(name, version);
    return;
  }
  // Only rpm splits the version: "3.7.0-1234" becomes 3.7.0 and 1234, while "3.7.0" has no dash
  // and gets release 1. The Debian package takes the string whole.
  auto dash = version.find('-');
  InstallRpmPackage(name, version.substr(0, dash),
                    dash == std::string::npos ? "1" : version.substr(dash + 1));
}

}  // namespace

void HidsKit::InstallPackage(HidsFlavour flavour, const std::string& version, bool rpm) {
  InstallNamed(HidsPackageName(flavour), version, rpm);
}

void HidsKit::InstallCommonPackage(const std::string& version, bool rpm) {
  const std::vector<std::string> query =
      rpm ? std::vector<std::string>{"rpm", "-q", "ossec-hids"}
          : std::vector<std::string>{"dpkg-query", "-W", "-f=${db:Status-Abbrev}", "ossec-hids"};
  std::string out;
  // The exit status is enough for rpm. dpkg-query also succeeds for a removed package whose
  // configuration remains, so the status must begin with "ii".
  if (Run(query, &out) == 0 && (rpm || out.starts_with("ii"))) return;
  InstallNamed("ossec-hids", version, rpm);
}

void HidsKit::StartDaemons(int count) {
  for (int i = 0; i < count; ++i) {
    // The limit 7 must match the length of kDaemonNames. A count of 9 adds ossec-extra7 and
    // ossec-extra8 after the seven names; a second call starts again at the first name and adds to
    // the running ones.
    std::string name = i < 7 ? kDaemonNames[i] : fmt::format("ossec-extra{}", i);
    daemons_.push_back(std::make_unique<NamedProcess>(name));
    ASSERT_TRUE(daemons_.back()->started()) << name;
  }
}

// The vector holds the sole owners, so clearing it destroys every process object.
void HidsKit::StopDaemons() { daemons_.clear(); }

}  // namespace sandbox
