#include "sysinfo/sysinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/protocol.h"
#include "support/sandbox.h"
#include "sysinfo/paths.h"

namespace sysinfo {
namespace {

// Each key is text found in a release file: "CentOS Linux release 7" also fits the played "CentOS
// Linux release 7.9.2009 (Core)".
constexpr const char* kDetection = R"([
  {"distro": "centos", "variants": [
    {"name": "CentOS Linux", "key": "CentOS Linux release 7", "version": "7"}]},
  {"distro": "debian", "variants": [
    {"name": "Debian GNU/Linux", "key": "ID=debian", "version": "12"}]}
])";

class Hub : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    ResetForTests();
    sandbox::WriteFile(paths::kOSDetection, kDetection);
    // The real package list, with each listing recorded.
    sandbox::InstallStandInOnPath("dpkg-query", Recorder("dpkg-query") + "exec /usr/bin/dpkg-query \"$@\"\n");
  }
  void TearDown() override { ResetForTests(); }

  // Gives only the head of a script; the caller appends what the program should print or run. Each
  // run adds one line, even when there is no first argument.
  std::string Recorder(const std::string& name) {
    return "#!/bin/sh\necho \"$1\" >> " + sandbox::ScratchDir() + "/" + name + ".runs\n";
  }
  int Runs(const std::string& name) {
    std::string log = sandbox::ScratchDir() + "/" + name + ".runs";
    // The log appears with the first run, so a missing one means zero runs.
    if (access(log.c_str(), F_OK) != 0) return 0;
    std::string text = sandbox::ReadFile(log);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  // Which members are set, in the hub's order.
  std::string Built() {
    const SI& si = Instance();
    std::string out;
    // The members point to different types, hence the generic parameter; a null one adds nothing.
    auto mark = [&](const auto& member, const char* name) {
      if (member) out += std::string(out.empty() ? "" : " ") + name;
    };
    mark(si.System, "System");
    mark(si.Packages, "Packages");
    mark(si.Apache, "Apache");
    mark(si.HX, "HX");
    mark(si.Clamav, "Clamav");
    mark(si.Iptables, "Iptables");
    mark(si.Database, "Database");
    mark(si.Nginx, "Nginx");
    mark(si.Ossec, "Ossec");
    mark(si.PHP, "PHP");
    mark(si.Monitor, "Monitor");
    mark(si.Vers, "Vers");
    mark(si.Connections, "Connections");
    return out;
  }
};

TEST_F(Hub, PrerequisitesOnAnEmptyHub) {
  struct Case {
    const char* area;
    const char* built;
    int listings;
  };
  const Case cases[] = {
      {"system", "System", 0},
      {"packages", "System Packages", 1},
      {"clamav", "System Packages Clamav", 1},
      {"hx", "System Packages HX", 1},
      {"database", "System Packages Database", 1},
      {"iptables", "System Packages Iptables", 1},
      {"monitor", "System Packages Monitor", 1},
      {"connections", "System Packages Connections", 1},
      {"php", "System Packages PHP", 1},
      {"nosuch", "System Packages", 1},
      {"", "System Packages", 1},
      {"System", "System Packages", 1},  // names are exact
  };
  for (const Case& c : cases) {
    ResetForTests();
    // ResetForTests leaves the logs alone, so the count keeps growing over the cases and only the
    // difference belongs to this one.
    int before = Runs("dpkg-query");
    Instance().Update(c.area);
    // Only "system" does without the package list. An unknown or empty name still builds both
    // prerequisites and nothing more.
    EXPECT_EQ(Built(), c.built) << c.area;
    EXPECT_EQ(Runs("dpkg-query") - before, c.listings) << c.area;
  }
  // The distribution of the played host decided the package manager.
  ResetForTests();
  Instance().Update("packages");
  EXPECT_EQ(Instance().System->OS.Distro, "debian");
  EXPECT_TRUE(Instance().Packages->DPKG);
  EXPECT_TRUE(Instance().Packages->Get("dpkg").found);
}

TEST_F(Hub, EachRequestBuildsANewRecord) {
  SI& si = Instance();
  si.Update("hx");
  // These copies keep the old records reachable, and comparing pointers later tells a rebuilt
  // member from a kept one.
  auto system1 = si.System;
  auto packages1 = si.Packages;
  auto hx1 = si.HX;
  EXPECT_FALSE(hx1->Installed);

  // The product appears in the package list; an area build does not gather the list again.
  sandbox::InstallStandInOnPath("dpkg-query", Recorder("dpkg-query") +
                                                  "echo 'quv 6.1.0-1234.el8 ii '\n"
                                                  "echo 'zib 2.0.4-9.el8 ii '\n");
  si.Update("hx");
  EXPECT_EQ(si.System, system1);
  EXPECT_EQ(si.Packages, packages1);
  EXPECT_NE(si.HX, hx1);
  // The record is new but was built from the package list gathered earlier, which has no quv yet.
  EXPECT_FALSE(si.HX->Installed);

  // "packages" rebuilds its own member; the record held from before stays valid and unchanged.
  si.Update("packages");
  EXPECT_NE(si.Packages, packages1);
  EXPECT_EQ(si.System, system1);
  EXPECT_EQ(si.Packages->Pkgs.size(), 2u);
  EXPECT_TRUE(packages1->Get("dpkg").found);
  EXPECT_FALSE(packages1->Get("quv").found);

  si.Update("hx");
  EXPECT_TRUE(si.HX->IsHX());
  // The distribution suffix is cut: "6.1.0-1234.el8" becomes "6.1.0-1234".
  EXPECT_EQ(si.HX->VersionFull, "6.1.0-1234");
  EXPECT_FALSE(hx1->Installed);
  EXPECT_EQ(hx1->Version, "");

  // "system" rebuilds only System.
  auto packages2 = si.Packages;
  si.Update("system");
  EXPECT_NE(si.System, system1);
  EXPECT_EQ(si.Packages, packages2);
  EXPECT_EQ(system1->OS.Distro, "debian");
}

TEST_F(Hub, UpdaterStartUpOrder) {
  // Four made-up packages come first, then the real list, which the nginx check below needs.
  sandbox::InstallStandInOnPath("dpkg-query", Recorder("dpkg-query") +
                                                  "echo 'quv 6.1.0-1234.el8 ii '\n"
                                                  "echo 'quv-web 3.2.1-77.el8 ii '\n"
                                                  "echo 'zib 2.0.4-9ubuntu ii '\n"
                                                  "echo 'quv-vulnscanner 1.5-3.el8 ii '\n"
                                                  "exec /usr/bin/dpkg-query \"$@\"\n");
  SI& si = Instance();
  // "versions" comes last because it reads the members that the earlier updates set.
  for (const char* area : {"system", "packages", "hx", "apache", "clamav", "nginx", "ossec", "versions"}) {
    si.Update(area);
  }
  // Built follows its own fixed order, not the order of the updates: "hx" ran before "apache" but
  // is named after it.
  EXPECT_EQ(Built(), "System Packages Apache HX Clamav Nginx Ossec Vers");
  EXPECT_EQ(Runs("dpkg-query"), 1);

  const VersionMap& local = si.Vers->Local;
  auto version = [&](const char* key) {
    auto it = local.find(key);
    return it == local.end() ? std::string("<none>") : it->second.Version;
  };
  EXPECT_EQ(version("QUV"), "6.1.0-1234");
  EXPECT_EQ(version("QUVWEB"), "3.2.1-77");
  // A suffix without a dot is cut as well: "2.0.4-9ubuntu" becomes "2.0.4-9".
  EXPECT_EQ(version("ZIB"), "2.0.4-9");
  EXPECT_EQ(version("QUV_VULNSCANNER"), "1.5-3");
  EXPECT_EQ(version("NGINX"), si.Nginx->Version);
  EXPECT_NE(version("NGINX"), "");  // the real nginx package
  EXPECT_EQ(version("GRSEC"), "");
}

TEST_F(Hub, OneProcessListingPerBuild) {
  // Both servers are installed here; the process list names each.
  sandbox::InstallStandInOnPath("ps", Recorder("ps") +
                                          "echo '    PID TTY          TIME CMD'\n"
                                          "echo '     40 ?        00:00:01 apache2'\n"
                                          "echo '     50 ?        00:00:00 nginx'\n");
  SI& si = Instance();
  for (const char* area : {"system", "packages", "hx", "apache", "clamav", "nginx", "ossec"}) {
    si.Update(area);
  }
  ASSERT_TRUE(si.Apache->IsInstalled());
  ASSERT_TRUE(si.Nginx->IsInstalled());
  EXPECT_TRUE(si.Apache->IsRunning());
  EXPECT_TRUE(si.Nginx->IsRunning());
  EXPECT_EQ(Runs("ps"), 1);

  // Rebuilt later in the run, an area sees the processes as they are then.
  si.Update("nginx");
  // nginx already used the first listing, so its rebuild needs a second. apache has not used that
  // one yet and takes it without another run.
  EXPECT_EQ(Runs("ps"), 2);
  si.Update("apache");
  EXPECT_EQ(Runs("ps"), 2);
  ResetForTests();
  si.Update("apache");
  EXPECT_EQ(Runs("ps"), 3);
}

TEST_F(Hub, VersionsBeforeTheAreasItReads) {
  SI& si = Instance();
  si.Update("versions");
  ASSERT_TRUE(si.Vers);
  // The entries exist even though their areas were never built, otherwise at() would throw; only
  // the versions are empty.
  EXPECT_EQ(si.Vers->Local.at("QUV").Version, "");
  EXPECT_EQ(si.Vers->Local.at("NGINX").Version, "");
  EXPECT_EQ(Built(), "System Packages Vers");
}

TEST_F(Hub, PlayedRHELHost) {
  sandbox::WriteFile("/etc/centos-release", "CentOS Linux release 7.9.2009 (Core)\n");
  sandbox::PlayDistribution("NAME=\"CentOS Linux\"\nID=\"centos\"\n",
                            "CentOS Linux release 7.9.2009 (Core)\n");
  sandbox::InstallStandInOnPath("yum", "#!/bin/sh\nexit 0\n");
  // The version joins the second and third fields without the suffix, "6.1.0" and "1234.el7"
  // giving "6.1.0-1234"; the fourth field, the source package, is kept whole.
  sandbox::InstallStandInOnPath(
      "rpm", Recorder("rpm") + "echo 'quv 6.1.0 1234.el7 quv-6.1.0-1234.el7.src.rpm x86_64'\n");
  SI& si = Instance();
  si.Update("hx");
  EXPECT_EQ(si.System->OS.Distro, "centos");
  EXPECT_TRUE(si.Packages->RPM);
  EXPECT_NE(si.Packages->PathBin.find("/yum"), std::string::npos);
  EXPECT_EQ(Runs("rpm"), 1);
  // dpkg-query is still on the PATH here; the distribution alone decides which list is read.
  EXPECT_EQ(Runs("dpkg-query"), 0);
  EXPECT_EQ(si.HX->RPM, "quv-6.1.0-1234.el7.src.rpm");
  EXPECT_EQ(si.HX->VersionFull, "6.1.0-1234");
}

TEST_F(Hub, ContextsGetTheProcessWideHub) {
  auto context = protocol::NewInteractionInternal(false, nullptr, nullptr);
  // The context holds the hub's address, so a reset must clear the members and not replace the
  // object.
  EXPECT_EQ(context->Sysinfo, &Instance());
  // Reset empties the hub in place.
  Instance().Update("system");
  ResetForTests();
  EXPECT_EQ(context->Sysinfo, &Instance());
  EXPECT_EQ(Built(), "");
}

}  // namespace
}  // namespace sysinfo
