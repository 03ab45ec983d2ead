// The host area built on this Debian machine and on the hosts the sandbox plays: RHEL family,
// OpenVZ, control panels, an EC2 instance.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/sandbox.h"
#include "sysinfo/system.h"

namespace sysinfo::system {
namespace {

// The keys are matched against release file text. The tests below lay or keep a release file for
// centos, openvz and debian.
constexpr const char* kDetection = R"([
  {"distro": "centos", "variants": [
    {"name": "CentOS Linux", "key": "CentOS Linux release 7", "version": "7"}]},
  {"distro": "redhat", "variants": [
    {"name": "Red Hat Enterprise Linux", "key": "Red Hat Enterprise Linux release 8", "version": "8"}]},
  {"distro": "openvz", "variants": [{"name": "OpenVZ", "key": "OpenVZ release", "version": "7"}]},
  {"distro": "debian", "variants": [
    {"name": "Debian GNU/Linux", "key": "ID=debian", "version": "12"}]}
])";

// Asks the machine itself for an expected value, so the tests do not depend on one kernel, name or
// architecture. The output is trimmed to compare with trimmed fields.
std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(sandbox::Run(argv, &out), 0) << argv[0];
  return std::string(core::TrimSpace(out));
}

// The order is whatever readdir gives, so callers check only emptiness, the size or a single name.
// A directory that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

class SystemHost : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    sandbox::WriteFile(paths::kOSDetection, kDetection);
    // A trailing slash lays an empty directory; the ACL probe creates its file there.
    sandbox::LayTree("", {{std::string(paths::kProductTmp) + "/", ""}});
    // Neither path lies under an overlay, so the host's own would leak in.
    sources_.hypervisor_uuid = sandbox::ScratchDir() + "/hypervisor-uuid";
    sources_.container_marker = sandbox::ScratchDir() + "/dockerenv";
  }
  // A stand-in that appends its arguments, one run per line, to a log in the scratch directory.
  std::string Recorder(const std::string& name, const std::string& body) {
    std::string log = sandbox::ScratchDir() + "/" + name + ".args";
    // A run without arguments logs an empty line, which keeps it apart from no run at all. The
    // body's last command sets the script's exit status.
    return "#!/bin/sh\necho \"$*\" >> " + log + "\n" + body;
  }
  std::string Recorded(const std::string& name) {
    std::string log = sandbox::ScratchDir() + "/" + name + ".args";
    return access(log.c_str(), F_OK) == 0 ? sandbox::ReadFile(log) : "";
  }
  Sources sources_;
};

TEST_F(SystemHost, RealDebianHost) {
  // A listening socket of this process, for netstat to report.
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // The port stays zero, so the kernel picks a free one at bind, and getsockname reads it back
  // below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(sock, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));

  // The socket must stay open until the record is built, or netstat would have nothing to report
  // for this port.
  auto s = New(sources_);
  close(sock);

  EXPECT_EQ(s->OS.Distro, "debian");
  EXPECT_EQ(s->OS.Name, "Debian GNU/Linux");
  EXPECT_EQ(s->OS.Version, "12");
  EXPECT_EQ(s->OS.VersionMajor, "12");
  EXPECT_TRUE(s->OS.IsSupported);
  // Debian writes the codename unquoted.
  EXPECT_EQ(s->OS.Codename, "bookworm");
  EXPECT_EQ(s->OS.Arch, Output({"dpkg", "--print-architecture"}));
  // The sandbox has its own process namespace: no systemd there.
  EXPECT_FALSE(s->OS.IsSystemd);
  EXPECT_EQ(s->OS.PathBin, "/usr/sbin/service");

  std::string release = Output({"uname", "-r"});
  EXPECT_EQ(s->Kernel.Version, release);
  // The major version is the text before the first dot: "6.1.0-18-amd64" would give "6".
  EXPECT_EQ(s->Kernel.VersionMajor, release.substr(0, release.find('.')));
  EXPECT_EQ(s->ID.Uname.KernelRelease, release);
  EXPECT_EQ(s->ID.Uname.KernelName, "Linux");
  EXPECT_EQ(s->ID.Uname.NodeName, Output({"uname", "-n"}));
  EXPECT_EQ(s->ID.Uname.Machine, Output({"uname", "-m"}));
  EXPECT_EQ(s->ID.Hostname, Output({"hostname"}));

  // The sandbox's network namespace has the loopback interface alone.
  EXPECT_EQ(s->ID.IPv4, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(s->ID.Adapters, (std::vector<std::string>{"lo"}));
  // The loopback interface counts as an adapter but has no hardware address to list.
  EXPECT_TRUE(s->ID.HWAddr.empty());

  std::string virt_what;
  // The exit code is left out of account here, and empty output simply means not virtual. Of
  // several lines only the first is the type.
  sandbox::Run({"virt-what"}, &virt_what);
  std::string first_line = virt_what.substr(0, virt_what.find('\n'));
  EXPECT_EQ(s->Virtualization.IsVirtual, !first_line.empty());
  EXPECT_EQ(s->Virtualization.VirtType, first_line);
  EXPECT_FALSE(s->Containerization.IsContainer);
  EXPECT_FALSE(s->Panel.HasPanel);
  EXPECT_FALSE(s->IsPlesk());
  EXPECT_TRUE(s->General.CanSetFACL);
  // The ACL probe ran during the build and must leave no file behind.
  EXPECT_TRUE(Entries(paths::kProductTmp).empty());

  auto listener = std::find_if(s->OS.Services.begin(), s->OS.Services.end(),
                               [&](const Services& x) { return x.Port == port; });
  // The iterator is dereferenced next, so a missing entry has to end the test here.
  ASSERT_NE(listener, s->OS.Services.end());
  EXPECT_EQ(listener->PortType, "tcp");
  EXPECT_EQ(listener->LocalAddr, "127.0.0.1");
  EXPECT_FALSE(listener->Name.empty());

  auto root = std::find_if(s->Users.begin(), s->Users.end(),
                           [](const SystemUser& u) { return u.Username == "root"; });
  ASSERT_NE(root, s->Users.end());
  EXPECT_EQ(root->Uid, "0");
  EXPECT_EQ(root->HomeDirectory, "/root");
  EXPECT_FALSE(s->Cloud.IsAWS);
}

TEST_F(SystemHost, TokenIsCreatedOnceAndReadBackUnchanged) {
  auto first = New(sources_);
  EXPECT_EQ(first->ID.Fernhollow.size(), 172u);
  EXPECT_EQ(first->ID.Fernhollow.back(), '=');
  // The file holds exactly the text in the record, with no line end added.
  EXPECT_EQ(sandbox::ReadFile(paths::kHostToken), first->ID.Fernhollow);
  struct stat st {};
  ASSERT_EQ(stat(paths::kHostToken, &st), 0);
  // The mask drops the file type bits and keeps the permission bits, which must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The second build finds the file and reads it instead of making a new token.
  EXPECT_EQ(New(sources_)->ID.Fernhollow, first->ID.Fernhollow);

  // Another host's token differs.
  unlink(paths::kHostToken);
  EXPECT_NE(New(sources_)->ID.Fernhollow, first->ID.Fernhollow);

  // A token laid by someone else is used as it stands, line end included.
  sandbox::WriteFile(paths::kHostToken, "given-token\n", 0600);
  EXPECT_EQ(New(sources_)->ID.Fernhollow, "given-token\n");
  EXPECT_EQ(sandbox::ReadFile(paths::kHostToken), "given-token\n");
}

TEST_F(SystemHost, TokenWithoutItsDirectoryIsStillMade) {
  std::string path = sandbox::ScratchDir() + "/missing/fernhollow";
  // The token is returned even though it cannot be stored, and the missing directory is not
  // created.
  EXPECT_EQ(HostToken(path).size(), 172u);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(SystemHost, NoDistributionLeavesTheRecordEmpty) {
  const struct {
    const char* label;
    bool drop_detection;
    const char* detection;
    bool no_release;
  } cases[] = {
      {"detection document missing", true, "", false},
      {"detection document not JSON", false, "[{", false},
      {"detection document of the wrong shape", false, R"({"distro": "debian"})", false},
      {"no release file", false, kDetection, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.drop_detection) {
      unlink(paths::kOSDetection);
    } else {
      sandbox::WriteFile(paths::kOSDetection, c.detection);
    }
    Sources sources = sources_;
    // The list is replaced by one path that does not exist, in a copy, so the fixture's own
    // sources stay as they were.
    if (c.no_release) sources.release_files = {sandbox::ScratchDir() + "/no-release"};
    // With the old token gone, its absence after the build shows that the build stopped before the
    // identity was gathered.
    unlink(paths::kHostToken);
    auto s = New(sources);
    EXPECT_EQ(s->OS.Distro, "");
    EXPECT_EQ(s->Kernel.Version, "");
    EXPECT_EQ(s->ID.Hostname, "");
    EXPECT_EQ(s->ID.Fernhollow, "");
    EXPECT_TRUE(s->Users.empty());
    EXPECT_EQ(s->RunLevel, "");
    EXPECT_NE(access(paths::kHostToken, F_OK), 0);
  }
}

TEST_F(SystemHost, UnknownDistributionStillGathersTheRest) {
  sandbox::PlayDistribution("NAME=\"Gentoo\"\nID=gentoo\n");
  auto s = New(sources_);
  // Here the document and the release files can be read but no key fits. That gives "unknown" and
  // the build goes on, unlike the cases above, where the record stays empty.
  EXPECT_EQ(s->OS.Distro, "unknown");
  EXPECT_FALSE(s->OS.IsSupported);
  EXPECT_EQ(s->OS.Version, "");
  EXPECT_EQ(s->OS.Arch, "");
  EXPECT_NE(s->Kernel.Version, "");
  EXPECT_NE(s->ID.Hostname, "");
  EXPECT_FALSE(s->Users.empty());
}

TEST_F(SystemHost, PlayedCentOSWithSystemd) {
  sandbox::WriteFile("/etc/centos-release", "CentOS Linux release 7.9.2009 (Core)\n");
  sandbox::PlayDistribution("NAME=\"CentOS Linux\"\nID=\"centos\"\n",
                            "CentOS Linux release 7.9.2009 (Core)\n");
  // Only -p is answered here, with blanks around the value to show that it is trimmed. Other calls
  // go to the real program by its full path, so the kernel facts stay real.
  sandbox::InstallStandInOnPath(
      "uname", "#!/bin/sh\nif [ \"$1\" = -p ]; then echo ' x86_64 '; exit 0; fi\n"
               "exec /usr/bin/uname \"$@\"\n");
  // The exit status is the answer: it succeeds for "systemd" alone, which is how the build learns
  // that systemd runs.
  sandbox::InstallStandInOnPath("pidof", Recorder("pidof", "[ \"$1\" = systemd ]\n"));
  auto s = New(sources_);
  EXPECT_EQ(s->OS.Distro, "centos");
  EXPECT_EQ(s->OS.Name, "CentOS Linux");
  // The full version is taken from the release text, not from the "7" in the detection document.
  EXPECT_EQ(s->OS.Version, "7.9.2009");
  EXPECT_EQ(s->OS.VersionMajor, "7");
  EXPECT_EQ(s->OS.Arch, "x86_64");
  EXPECT_EQ(s->OS.Codename, "");
  EXPECT_TRUE(s->OS.IsSystemd);
  EXPECT_EQ(s->OS.PathBin, "/usr/bin/systemctl");
  EXPECT_EQ(Recorded("pidof"), "systemd\n");
}

TEST_F(SystemHost, PlayedOpenVZ) {
  // The machine's own Debian release files stay in place; the added file still decides the
  // distribution.
  sandbox::WriteFile("/etc/openvz-release", "OpenVZ release 7.0.15 (222)\n");
  sandbox::InstallStandInOnPath("virt-what", "#!/bin/sh\necho openvz\n");
  auto s = New(sources_);
  EXPECT_EQ(s->OS.Distro, "openvz");
  EXPECT_EQ(s->OS.Arch, "");
  EXPECT_TRUE(s->Virtualization.IsVirtual);
  EXPECT_EQ(s->Virtualization.VirtType, "openvz");
}

TEST_F(SystemHost, VirtualizationFromVirtWhat) {
  // The first line is the type, so "kvm" followed by "docker" gives "kvm". A failing program
  // counts as not virtual, whatever it printed.
  const struct {
    const char* script;
    bool virtual_;
    const char* type;
  } cases[] = {
      {"echo kvm; echo docker", true, "kvm"},
      {"printf 'xen\\nxen-domU\\n'", true, "xen"},
      {"exit 0", false, ""},
      {"echo kvm; exit 1", false, ""},
  };
  for (const auto& c : cases) {
    sandbox::InstallStandInOnPath("virt-what", std::string("#!/bin/sh\n") + c.script + "\n");
    auto v = GatherVirtualization();
    EXPECT_EQ(v.IsVirtual, c.virtual_) << c.script;
    EXPECT_EQ(v.VirtType, c.type) << c.script;
  }
}

TEST_F(SystemHost, MissingProgramsCountAsSuccessWithNoOutput) {
  // Only the stand-in directory and the shell's own: virt-what and netstat cannot be started.
  std::string bin = sandbox::ScratchDir() + "/bin";
  sandbox::LayTree("", {{bin + "/", ""}});
  for (const char* tool :
       {"sh", "grep", "awk", "cut", "ip", "uname", "hostname", "dpkg", "which", "pidof"}) {
    // "command" is built into the shell, so the lookup goes through sh. It uses the PATH as it was
    // before the change below.
    std::string target = Output({"sh", "-c", std::string("command -v ") + tool});
    ASSERT_EQ(symlink(target.c_str(), (bin + "/" + tool).c_str()), 0) << tool;
  }
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string old_path = getenv("PATH");
  setenv("PATH", bin.c_str(), 1);
  auto s = New(sources_);
  // Restored right after the build, so that the narrow PATH affects nothing else.
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(s->OS.Distro, "debian");
  EXPECT_FALSE(s->Virtualization.IsVirtual);
  EXPECT_TRUE(s->OS.Services.empty());
  // "command" is no program here, so its probe passes and ip is used.
  EXPECT_EQ(s->ID.IPv4, (std::vector<std::string>{"127.0.0.1"}));
}

TEST_F(SystemHost, IdentityThroughIfconfig) {
  // The probe passes the tool's name as its second argument. Only ifconfig is reported as present,
  // so ip is not used although it is installed.
  sandbox::InstallStandInOnPath("command", "#!/bin/sh\n[ \"$2\" = ifconfig ]\n");
  // The quoted EOF keeps the shell from expanding anything in the text, and the raw string keeps
  // its line breaks.
  sandbox::InstallStandInOnPath("ifconfig", Recorder("ifconfig", R"(cat <<'EOF'
eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500
        inet 10.0.0.5  netmask 255.255.255.0  broadcast 10.0.0.255
        inet6 fe80::5054:ff:fe12:3456  prefixlen 64  scopeid 0x20<link>
        ether 52:54:00:12:34:56  txqueuelen 1000  (Ethernet)

lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536
        inet 127.0.0.1  netmask 255.0.0.0
        inet6 ::1  prefixlen 128  scopeid 0x10<host>
        loop  txqueuelen 1000  (Local Loopback)
EOF
)"));
  // A failing hostname program leads to the fallback name "localhost.localdomain".
  sandbox::InstallStandInOnPath("hostname", "#!/bin/sh\nexit 1\n");
  // The kernel release is handed in by the caller and comes back unchanged in the record.
  auto id = GatherIdentity(paths::kHostToken, "5.14.0");
  EXPECT_EQ(id.Hostname, "localhost.localdomain");
  EXPECT_EQ(id.IPv4, (std::vector<std::string>{"10.0.0.5", "127.0.0.1"}));
  // Addresses keep the order of the output, and the prefix length and scope are left off.
  EXPECT_EQ(id.IPv6, (std::vector<std::string>{"fe80::5054:ff:fe12:3456", "::1"}));
  // Only eth0 has an "ether" line, so two adapters give one hardware address.
  EXPECT_EQ(id.HWAddr, (std::vector<std::string>{"52:54:00:12:34:56"}));
  EXPECT_EQ(id.Adapters, (std::vector<std::string>{"eth0", "lo"}));
  EXPECT_EQ(id.Uname.KernelRelease, "5.14.0");
  // ifconfig runs without arguments, once for all kinds of address.
  EXPECT_EQ(Recorded("ifconfig"), "\n");
}

TEST_F(SystemHost, IdentityWithoutAnAddressTool) {
  sandbox::InstallStandInOnPath("command", "#!/bin/sh\nexit 1\n");
  // With every probe failing, the address lists stay empty, yet the host name and the token are
  // still gathered.
  auto id = GatherIdentity(paths::kHostToken, "");
  EXPECT_TRUE(id.IPv4.empty());
  EXPECT_TRUE(id.IPv6.empty());
  EXPECT_TRUE(id.HWAddr.empty());
  EXPECT_TRUE(id.Adapters.empty());
  EXPECT_NE(id.Hostname, "");
  EXPECT_EQ(id.Fernhollow.size(), 172u);
}

TEST_F(SystemHost, ControlPanels) {
  // When two panels are present, Plesk goes before Webmin and cPanel before DirectAdmin. For Plesk
  // the version is the first word of the file with a line end, "18.0.52\n", and the major version
  // "18\n". The cPanel version is trimmed and has no major version.
  const struct {
    const char* label;
    std::map<std::string, std::string> tree;
    const char* type;
    const char* version;
    const char* major;
    bool plesk, cpanel, directadmin;
  } cases[] = {
      {"Plesk beside Webmin",
       {{"psa/version", "18.0.52 Ubuntu 22.04 1800230509.12\n"}, {"webmin/", ""}},
       "Plesk", "18.0.52\n", "18\n", true, false, false},
      {"Plesk without a version file", {{"psa/", ""}}, "Plesk", "", "", true, false, false},
      {"cPanel", {{"cpanel/version", " 11.110.0.7\n"}, {"directadmin/", ""}}, "CPanel",
       "11.110.0.7", "", false, true, false},
      {"Webmin alone", {{"webmin/", ""}}, "Webmin", "", "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The type and the number of entries keep the trees apart: the two Plesk cases use "Plesk2"
    // and "Plesk1".
    std::string root = sandbox::ScratchDir() + "/" + c.type + std::to_string(c.tree.size());
    sandbox::LayTree(root, c.tree);
    auto p = GatherPanel(root);
    EXPECT_TRUE(p.HasPanel);
    EXPECT_EQ(p.PanelType, c.type);
    EXPECT_EQ(p.Version, c.version);
    EXPECT_EQ(p.VersionMajor, c.major);
    EXPECT_EQ(p.IsPlesk, c.plesk);
    EXPECT_EQ(p.IsCPanel, c.cpanel);
    EXPECT_EQ(p.IsDirectAdmin, c.directadmin);
  }
  auto none = GatherPanel(sandbox::ScratchDir() + "/no-panels");
  EXPECT_FALSE(none.HasPanel);
  EXPECT_EQ(none.PanelType, "");
}

TEST_F(SystemHost, PlayedPleskHost) {
  // The full build looks for panels under /usr/local, so the tree is laid there and not in the
  // scratch directory.
  sandbox::LayTree("/usr/local", {{"psa/version", "18.0.61 Debian 12.0 1800240611.09\n"},
                                  {"webmin/", ""}});
  auto s = New(sources_);
  EXPECT_TRUE(s->IsPlesk());
  EXPECT_EQ(s->Panel.PanelType, "Plesk");
  EXPECT_EQ(s->Panel.Version, "18.0.61\n");
}

TEST_F(SystemHost, PlayedDirectAdminHost) {
  sandbox::InstallStandIn("/usr/local/directadmin/directadmin",
                          Recorder("directadmin", "[ \"$1\" = v ] && echo 'Version: DirectAdmin v.1.652 '\n"));
  auto s = New(sources_);
  EXPECT_TRUE(s->Panel.HasPanel);
  EXPECT_TRUE(s->Panel.IsDirectAdmin);
  EXPECT_FALSE(s->IsPlesk());
  EXPECT_EQ(s->Panel.PanelType, "DirectAdmin");
  EXPECT_EQ(s->Panel.Version, "Version: DirectAdmin v.1.652");
  EXPECT_EQ(Recorded("directadmin"), "v\n");

  // A failing program leaves the version empty.
  sandbox::InstallStandIn("/usr/local/directadmin/directadmin", "#!/bin/sh\necho 1.6; exit 2\n");
  // The program prints 1.6 but exits with 2, so its output is dropped.
  EXPECT_EQ(GatherPanel("/usr/local").Version, "");
}

TEST_F(SystemHost, PlayedCPanelHost) {
  sandbox::LayTree("/usr/local", {{"cpanel/version", "11.118.0.5\n"}});
  auto s = New(sources_);
  EXPECT_TRUE(s->Panel.IsCPanel);
  EXPECT_EQ(s->Panel.Version, "11.118.0.5");
}

TEST_F(SystemHost, ACLProbeUsesAFreshFileAndRemovesIt) {
  std::string dir = paths::kProductTmp;
  // Whatever already lies under the old fixed name is neither used nor touched.
  sandbox::WriteFile(dir + "/posix-acl-test", "keep", 0600);
  std::string setfacl = sandbox::ScratchDir() + "/setfacl";
  sandbox::InstallStandIn(setfacl, Recorder("setfacl", "[ -f \"$3\" ] && [ ! -s \"$3\" ]\n"));
  EXPECT_TRUE(ProbeACL(dir, setfacl));
  std::string args = Recorded("setfacl");
  // Searching at position 0 alone makes this a test of the beginning; the part after the last dot
  // differs from run to run.
  EXPECT_EQ(args.rfind("-m g:root:rw " + dir + "/posix-acl-test.", 0), 0u) << args;
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"posix-acl-test"});
  EXPECT_EQ(sandbox::ReadFile(dir + "/posix-acl-test"), "keep");

  sandbox::InstallStandIn(setfacl, "#!/bin/sh\nexit 1\n");
  EXPECT_FALSE(ProbeACL(dir, setfacl));
  // The one entry left is the file laid above, so the probe file is also removed when setfacl
  // fails.
  EXPECT_EQ(Entries(dir).size(), 1u);

  // With the real tool, on the sandbox's file system.
  EXPECT_TRUE(ProbeACL(dir, paths::kSetfacl));
  // Without the directory no probe file can be created, which counts as no ACL support.
  EXPECT_FALSE(ProbeACL(sandbox::ScratchDir() + "/no-dir", paths::kSetfacl));
}

TEST_F(SystemHost, RunLevelFromTheProgram) {
  // The program prints the previous and the current level, and the second word counts: "3 2" gives
  // 2. If the program fails, the level is 3.
  const struct {
    const char* script;
    const char* text;
    int number;
  } cases[] = {
      {"echo N 5", "5", 5},
      {"echo 3 2", "2", 2},
      {"echo unknown; exit 1", "3", 3},
  };
  std::string program = sandbox::ScratchDir() + "/runlevel";
  for (const auto& c : cases) {
    sandbox::InstallStandIn(program, std::string("#!/bin/sh\n") + c.script + "\n");
    RunLevel level = GatherRunLevel(program);
    EXPECT_EQ(level.text, c.text) << c.script;
    EXPECT_EQ(level.number, c.number) << c.script;
  }
  sandbox::InstallStandIn(paths::kRunlevel, "#!/bin/sh\necho N 5\n");
  auto s = New(sources_);
  EXPECT_EQ(s->RunLevel, "5");
  // The same level is kept twice in the record, as text and as a number.
  EXPECT_EQ(s->General.RunLevel, 5);
}

TEST_F(SystemHost, PlayedEC2Instance) {
  sandbox::InstallStandInOnPath("curl", Recorder("curl", "echo ' 172.31.5.10'\n"));
  // The text must begin with "ec2"; a line end does not matter. The last case has it only at the
  // end and is not taken for AWS.
  const struct {
    const char* uuid;
    bool aws;
  } cases[] = {
      {"ec2e1916-9099-7caf-fd21-012345abcdef\n", true},
      {"ec2e1916-9099-7caf-fd21-012345abcdef", true},
      {"4b3c2f1e-9099-7caf-fd21-0123456789ec2", false},
  };
  for (const auto& c : cases) {
    sandbox::WriteFile(sources_.hypervisor_uuid, c.uuid);
    // The log is removed for each case, so that it shows only the requests of the build that
    // follows.
    unlink((sandbox::ScratchDir() + "/curl.args").c_str());
    auto s = New(sources_);
    EXPECT_EQ(s->Cloud.IsAWS, c.aws) << c.uuid;
    EXPECT_EQ(s->Cloud.AWSIP, c.aws ? "172.31.5.10" : "") << c.uuid;
    // Without a fitting uuid no request is sent at all, hence the empty log.
    EXPECT_EQ(Recorded("curl"),
              c.aws ? std::string("-s ") + paths::kAWSMetadataLocalIPv4 + "\n" : "")
        << c.uuid;
  }
  // The metadata request failing: no cloud facts.
  sandbox::InstallStandInOnPath("curl", "#!/bin/sh\nexit 28\n");
  sandbox::WriteFile(sources_.hypervisor_uuid, "ec2e1916\n");
  // The uuid fits here, but without an answer to the request the host is not reported as AWS.
  EXPECT_FALSE(GatherCloud(sources_.hypervisor_uuid).IsAWS);
  EXPECT_FALSE(GatherCloud(sandbox::ScratchDir() + "/no-uuid").IsAWS);
}

TEST_F(SystemHost, ContainerMarker) {
  EXPECT_FALSE(GatherContainer(sources_.container_marker).IsContainer);
  // The file is empty: its existence alone marks a container.
  sandbox::WriteFile(sources_.container_marker, "");
  auto c = GatherContainer(sources_.container_marker);
  EXPECT_TRUE(c.IsContainer);
  EXPECT_EQ(c.ContainerType, "docker");
}

TEST_F(SystemHost, UsersFromThePasswordFile) {
  sandbox::CreateUser("zibtester", 4321);
  auto users = GatherUsers(paths::kPasswd);
  auto it = std::find_if(users.begin(), users.end(),
                         [](const SystemUser& u) { return u.Username == "zibtester"; });
  ASSERT_NE(it, users.end());
  // The user id is kept as text, as it stands in the password file.
  EXPECT_EQ(it->Uid, "4321");
  // A missing password file gives an empty list.
  EXPECT_TRUE(GatherUsers(sandbox::ScratchDir() + "/no-passwd").empty());
}

}  // namespace
}  // namespace sysinfo::system
