/*
 * Runs ScanClamav against a sandboxed Debian ClamAV installation and compares what it prints,
 * writes, queues and executes with exact expectations. The ClamavScan fixture lays the host
 * description, a daemon template, a malware policy and the settings, and replaces system commands
 * with recorders; CpanelClamav adds a control panel on top. A test adjusts files, settings or host
 * facts, sets the run modes and then scans. NewRun starts a fresh context between scans, so modes
 * have to be set again after it, while the recorded calls carry on across it. Generated files are
 * also passed to clamconf to check that ClamAV accepts them.
 */
#include "scan/hxscan_clamav.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/lines.h"
#include "core/shell.h"
#include "core/text.h"
#include "scan/scan_fixture.h"
#include "scan/service_stand_ins.h"
#include "support/sandbox.h"
#include "sysinfo/packages.h"
#include "sysinfo/system.h"

namespace hxscan {
namespace {

using testing::AllCalls;
using testing::Call;
using testing::CallsOf;
using testing::Record;
using testing::RecordOnPath;
using testing::Line;
using testing::ScanTest;

// The paths the inventory gives on Debian.
constexpr const char* kClamdConf = "/etc/clamd.d/scan.conf";
constexpr const char* kFreshclamConf = "/etc/freshclam.conf";

// A template that holds every placeholder the scan fills, in the shape of a clamd.conf.
constexpr const char* kTemplate =
    "# Managed by QUV - ClamAV daemon\n"
    "@@SYSLOG@@\n"
    "@@TCPADDRESS@@\n"
    "User @@USER@@\n"
    "LocalSocket @@LocalSocket@@\n"
    "@@CLAMUKOSCANONACCESS@@@@CLAMUKOSCANONOPEN@@@@CLAMUKOSCANONCLOSE@@@@CLAMUKOSCANONEXEC@@"
    "@@CLAMUKOINCLUDE@@@@CLAMUKOEXCLUDE@@@@CLAMAVONACCUSER@@@@CLAMAVDLPSETTINGS@@"
    "@@CLAMUKOMAXFILESIZE@@\n"
    "LogFile @@LogFile@@\nLogFileMaxSize @@LogFileMaxSize@@\nLogTime @@LogTime@@\n"
    "TemporaryDirectory @@TemporaryDirectory@@\nDatabaseDirectory @@DatabaseDirectory@@\n"
    "TCPSocket @@TCPSocket@@\nMaxThreads @@MaxThreads@@\nReadTimeout @@ReadTimeout@@\n"
    "MaxQueue @@MaxQueue@@\nSelfCheck @@SelfCheck@@\nDetectPUA @@DetectPUA@@\n"
    "ScanPE @@ScanPE@@\nScanELF @@ScanELF@@\nScanOLE2 @@ScanOLE2@@\nScanPDF @@ScanPDF@@\n"
    "ScanMail @@ScanMail@@\nScanPartialMessages @@ScanPartialMessages@@\n"
    "PhishingSignatures @@PhishingSignatures@@\nPhishingScanURLs @@PhishingScanURLs@@\n"
    "PhishingAlwaysBlockSSLMismatch @@PhishingAlwaysBlockSSLMismatch@@\n"
    "PhishingAlwaysBlockCloak @@PhishingAlwaysBlockCloak@@\n"
    "StructuredDataDetection @@StructuredDataDetection@@\n"
    "StructuredMinCreditCardCount @@StructuredMinCreditCardCount@@\n"
    "StructuredMinSSNCount @@StructuredMinSSNCount@@\n"
    "StructuredSSNFormatNormal @@StructuredSSNFormatNormal@@\n"
    "StructuredSSNFormatStripped @@StructuredSSNFormatStripped@@\n"
    "ScanHTML @@ScanHTML@@\nScanArchive @@ScanArchive@@\n"
    "ArchiveBlockEncrypted @@ArchiveBlockEncrypted@@\nMaxScanSize @@MaxScanSize@@\n"
    "MaxFileSize @@MaxFileSize@@\nMaxRecursion @@MaxRecursion@@\nMaxFiles @@MaxFiles@@\n"
    "PidFile /run/clamav/clamd.pid\n";

// Each CLAMAV_ value that fills a placeholder in kTemplate shows up again in kGeneratedFormat, so
// the two have to change together. CLAMAV_MaxThreads "12", for example, becomes "MaxThreads 12".
// CLAMAV_MaxFileSize appears twice, as "OnAccessMaxFileSize 25M" and as "MaxFileSize 25M".
std::map<std::string, std::string> ClamavSettings() {
  return {
      {"CLAMAV_ENABLED", "yes"},
      {"CLAMAV_ENABLE_REALTIME", "no"},
      {"CLAMAV_TCPADDRESS", "127.0.0.1"},
      {"CLAMAV_PREVENTONACCESS", "yes"},
      {"CLAMAV_MaxFileSize", "25M"},
      {"CLAMAV_LocalSocket", "/run/clamav/clamd.ctl"},
      {"CLAMAV_LogFile", "/var/log/clamav/clamav.log"},
      {"CLAMAV_LogFileMaxSize", "0"},
      {"CLAMAV_LogTime", "yes"},
      {"CLAMAV_TemporaryDirectory", "/tmp"},
      {"CLAMAV_DatabaseDirectory", "/var/lib/clamav"},
      {"CLAMAV_TCPSocket", "3310"},
      {"CLAMAV_MaxThreads", "12"},
      {"CLAMAV_ReadTimeout", "180"},
      {"CLAMAV_MaxQueue", "100"},
      {"CLAMAV_SelfCheck", "3600"},
      {"CLAMAV_DetectPUA", "no"},
      {"CLAMAV_ScanPE", "yes"},
      {"CLAMAV_ScanELF", "yes"},
      {"CLAMAV_ScanOLE2", "yes"},
      {"CLAMAV_ScanPDF", "yes"},
      {"CLAMAV_ScanMail", "yes"},
      {"CLAMAV_ScanPartialMessages", "no"},
      {"CLAMAV_PhishingSignatures", "yes"},
      {"CLAMAV_PhishingScanURLs", "yes"},
      {"CLAMAV_PhishingAlwaysBlockSSLMismatch", "no"},
      {"CLAMAV_PhishingAlwaysBlockCloak", "no"},
      {"CLAMAV_StructuredDataDetection", "no"},
      {"CLAMAV_StructuredMinCreditCardCount", "3"},
      {"CLAMAV_StructuredMinSSNCount", "3"},
      {"CLAMAV_StructuredSSNFormatNormal", "yes"},
      {"CLAMAV_StructuredSSNFormatStripped", "no"},
      {"CLAMAV_ScanHTML", "yes"},
      {"CLAMAV_ScanArchive", "yes"},
      {"CLAMAV_ArchiveBlockEncrypted", "no"},
      {"CLAMAV_MaxScanSize", "100M"},
      {"CLAMAV_MaxRecursion", "16"},
      {"CLAMAV_MaxFiles", "10000"},
      {"AIR_GAPPED", "no"},
  };
}

// The daemon configuration the template and the settings above give, with the policy below.
constexpr const char* kGeneratedFormat =
    "# Managed by QUV - ClamAV daemon\n"
    "LogSyslog yes\n"
    "TCPAddr 127.0.0.1\n"
    "User root\n"
    "LocalSocket /run/clamav/clamd.ctl\n"
    "OnAccessPrevention yes\n"
    "OnAccessIncludePath /home\n"
    "OnAccessIncludePath /var/www\n"
    "OnAccessExcludePath /home/cache\n"
    "OnAccessExcludeUID {}\n"
    "OnAccessExcludeRootUID yes\n"
    "StructuredCCOnly yes\n"
    "StructuredMinSSNCount 5\n"
    "OnAccessMaxFileSize 25M\n"
    "LogFile /var/log/clamav/clamav.log\nLogFileMaxSize 0\nLogTime yes\n"
    "TemporaryDirectory /tmp\nDatabaseDirectory /var/lib/clamav\n"
    "TCPSocket 3310\nMaxThreads 12\nReadTimeout 180\n"
    "MaxQueue 100\nSelfCheck 3600\nDetectPUA no\n"
    "ScanPE yes\nScanELF yes\nScanOLE2 yes\nScanPDF yes\n"
    "ScanMail yes\nScanPartialMessages no\n"
    "PhishingSignatures yes\nPhishingScanURLs yes\n"
    "PhishingAlwaysBlockSSLMismatch no\n"
    "PhishingAlwaysBlockCloak no\n"
    "StructuredDataDetection no\n"
    "StructuredMinCreditCardCount 3\n"
    "StructuredMinSSNCount 3\n"
    "StructuredSSNFormatNormal yes\n"
    "StructuredSSNFormatStripped no\n"
    "ScanHTML yes\nScanArchive yes\n"
    "ArchiveBlockEncrypted no\nMaxScanSize 100M\n"
    "MaxFileSize 25M\nMaxRecursion 16\nMaxFiles 10000\n"
    "PidFile /run/clamav/clamd.pid\n";

// Fills the one part of the expected text that depends on the machine, the uid of the clamav user,
// with 0 if there is no such user. Of the three excluded users in kPolicy, clamav gives the uid
// line, root gives "OnAccessExcludeRootUID yes" and the unknown name gives nothing. The
// "quarantine" setting leaves no line either. The text is a fmt format, so a literal brace added
// to it has to be doubled.
std::string Generated() {
  const struct passwd* clamav = ::getpwnam("clamav");
  return fmt::format(fmt::runtime(kGeneratedFormat), clamav == nullptr ? 0u : clamav->pw_uid);
}

// Paths in order, padded with blanks; users by name (the real clamav user, one unknown, root);
// a path with a line feed in it, which must not reach the file.
constexpr const char* kPolicy =
    R"({"exclude":["/home/cache","/x\nLogFile /etc/shadow"],)"
    R"("user_exclude":["clamav","nobody-here","root"],)"
    R"("include":[" /home ","","/var/www"],)"
    R"("settings":{"StructuredMinSSNCount":"5","StructuredCCOnly":"yes","quarantine":"on"}})";

// The mask keeps the permission bits together with setuid, setgid and sticky, and drops the file
// type. A file that cannot be read by stat gives 0, so a comparison with 0600 or 0644 also fails
// when the file is missing.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What clamconf reports wrong in a daemon and an updater configuration: its ERROR lines.
std::string ClamconfErrors(const std::string& clamd, const std::string& freshclam) {
  // clamconf takes a directory and looks for fixed file names in it, so both texts are written
  // there under the names it expects, whatever paths the scan used. Later calls overwrite the same
  // two files.
  const std::string dir = sandbox::ScratchDir() + "/clamconf";
  sandbox::WriteFile(dir + "/clamd.conf", clamd);
  sandbox::WriteFile(dir + "/freshclam.conf", freshclam);
  std::string out;
  // The exit status is not looked at; the verdict rests on the text alone.
  sandbox::Run({"clamconf", "-c", dir}, &out);
  std::string errors;
  for (const auto& line : core::SplitLines(out).lines) {
    if (line.starts_with("ERROR")) errors += line + "\n";
  }
  // Output without the heading for clamd.conf means that the file was not examined. That output is
  // added whole, so that text with no ERROR line in it does not pass for a good result.
  if (out.find("Config file: clamd.conf") == std::string::npos) errors += out;
  return errors;
}

// Lays the state that the tests start from: a Debian 12 host with systemd and kernel 6, Debian's
// own configuration files copied to the paths the scan uses, and recorders for the commands it
// runs. No clamd process is started here, so the daemon counts as not running unless a test starts
// one.
class ClamavScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    auto& hub = sysinfo::Instance();
    // The package inventory is built by the first test of a suite and reused by the later ones.
    // TearDownTestSuite drops it, and CpanelClamav inherits both, so the next suite builds its
    // own.
    if (!packages_) packages_ = sysinfo::packages::New("debian");
    hub.Packages = packages_;
    // A new object for each test, so that whatever a test changes through Host() is gone when the
    // next one begins.
    auto system = std::make_shared<sysinfo::system::System>();
    system->OS.Distro = "debian";
    system->OS.VersionMajor = "12";
    system->OS.IsSystemd = true;
    system->Kernel.VersionMajor = "6";
    system->RunLevel = "5";
    hub.System = system;
    sandbox::WriteFile(kClamdConf, sandbox::ReadFile("/etc/clamav/clamd.conf"));
    sandbox::WriteFile(kFreshclamConf, sandbox::ReadFile("/etc/clamav/freshclam.conf"));
    sandbox::WriteFile("/var/quv/data/templates/template.clamd.conf", kTemplate);
    sandbox::WriteFile("/var/quv/etc/malware-detection.json", kPolicy);
    // Lays the full set of settings. The tests call Settings again with just the keys they want to
    // differ.
    Settings(ClamavSettings());
    // The scan runs some commands by absolute path and others by bare name, systemctl among them
    // in both ways. Calls are recorded under the name used, so CallsOf("systemctl") does not
    // include those made to /bin/systemctl.
    for (const char* path : {"/bin/systemctl", "/sbin/chkconfig", "/bin/chown"}) Record(path);
    RecordOnPath("systemctl");
  }
  static void TearDownTestSuite() { packages_.reset(); }

  // Gives the object that the scan itself reads from the hub, so a change made here counts from
  // the next ScanClamav call.
  sysinfo::system::System& Host() { return *sysinfo::Instance().System; }

  static inline std::shared_ptr<sysinfo::packages::Packages> packages_;
};

TEST_F(ClamavScan, FixRunOnTheRealInstallationThenASecondRunChangesNothing) {
  // Kept for the last check of the test, which proves that the first run really altered the file.
  // Without it, a scan that did nothing would satisfy the comparison between the two runs.
  const std::string stock_freshclam = sandbox::ReadFile(kFreshclamConf);
  ctx_->Modes.Fix = true;
  ScanClamav(*ctx_);
  // SetUp puts no Clamav entry on the hub, so it is read after the scan. The expected package and
  // version strings come from it and not from literals, which lets the test hold for whatever
  // ClamAV version is installed.
  const auto& clamav = *sysinfo::Instance().Clamav;
  ASSERT_TRUE(clamav.IsInstalled());
  EXPECT_EQ(output_,
            "\nChecking Clamav\n\n" +
                Line("pass", "Clamav installed", "verified", clamav.RPM.at("clamav").RPM) +
                Line("pass", "Clamav Enabled", "verified") +
                Line("pass", "Clamav Running", "fixed", "starting") +
                Line("info", "Clamav Version", "verified", clamav.Version) +
                Line("high", "Real-Time Malware detection", "verified",
                     "Real-time malware detection not enabled") +
                Line("pass", "Clamav Configuration Files Exist", "verified"));
  // Two things ask for 31 in this run, the rewritten daemon configuration and the daemon that has
  // to be started. A single entry is expected, so a repeated request must not be queued twice.
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{31}));
  EXPECT_EQ(sandbox::ReadFile(kClamdConf), Generated());
  EXPECT_EQ(ModeOf(kClamdConf), 0644u);

  // The updater configuration: Debian's sample, corrected in place and readable by root only.
  const std::string freshclam = sandbox::ReadFile(kFreshclamConf);
  EXPECT_EQ(ModeOf(kFreshclamConf), 0600u);
  EXPECT_NE(freshclam.find("\nDatabaseOwner root\n"), std::string::npos) << freshclam;
  EXPECT_NE(freshclam.find("\nLogSyslog yes\n"), std::string::npos);
  // ClamavSettings names no proxy, so none of the sample's HTTPProxy rows may remain, not even as
  // a comment.
  EXPECT_EQ(freshclam.find("HTTPProxy"), std::string::npos);
  EXPECT_EQ(ClamconfErrors(sandbox::ReadFile(kClamdConf), freshclam), "");
  EXPECT_TRUE(LoggedLine("testClamavConf:updated:/etc/clamd.d/scan.conf"));
  EXPECT_TRUE(LoggedLine("testClamavFreshclamConf:updated:/etc/freshclam.conf"));

  // The comparison covers the whole list and its order. It also shows that the scan runs no start
  // command itself: the "starting" in the output goes with the queued 31.
  EXPECT_EQ(AllCalls(), (std::vector<Call>{
                            {"/bin/systemctl", "enable", "clamav-daemon.service"},
                            {"/bin/chown", "-R", "clamav:root", "/var/lib/clamav"},
                            {"/bin/chown", "-R", "clamav:root", "/var/log/clamav"},
                        }));

  NewRun();
  ctx_->Modes.Fix = true;
  ScanClamav(*ctx_);
  EXPECT_TRUE(ctx_->RBCFilesChanged.empty());
  EXPECT_EQ(sandbox::ReadFile(kFreshclamConf), freshclam);
  EXPECT_EQ(sandbox::ReadFile(kClamdConf), Generated());
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{31}));  // from "starting" alone
  EXPECT_NE(freshclam, stock_freshclam);
}

// Removing the freshclam binary alone is enough for ClamAV to count as not installed. The scan
// then stops after one line, even in fix mode: no task, no command, and the daemon configuration
// is still the copy that SetUp made.
TEST_F(ClamavScan, NotInstalledPrintsOneLineAndDoesNothingElse) {
  ASSERT_EQ(::unlink("/usr/bin/freshclam"), 0);
  ctx_->Modes.Fix = true;
  ScanClamav(*ctx_);
  EXPECT_EQ(output_, "\nChecking Clamav\n\n" + Line("critical", "Clamav installed", "not fixed",
                                                    "Clamav is not installed"));
  EXPECT_TRUE(ctx_->TasksDeferred.empty());
  EXPECT_TRUE(AllCalls().empty());
  EXPECT_EQ(sandbox::ReadFile(kClamdConf), sandbox::ReadFile("/etc/clamav/clamd.conf"));
}

TEST_F(ClamavScan, ReportModeWritesNoConfigurationButStillSetsTheUpdaterMode) {
  // The mode is opened up first, so that the 0600 found afterwards is known to be the work of the
  // scan.
  ASSERT_EQ(::chmod(kFreshclamConf, 0644), 0);
  const std::string freshclam = sandbox::ReadFile(kFreshclamConf);
  ScanClamav(*ctx_);
  // The daemon configuration is regenerated whatever the mode.
  EXPECT_EQ(sandbox::ReadFile(kClamdConf), Generated());
  EXPECT_EQ(sandbox::ReadFile(kFreshclamConf), freshclam);
  EXPECT_EQ(ModeOf(kFreshclamConf), 0600u);
  EXPECT_NE(output_.find(Line("critical", "Clamav Running", "not fixed", "not running")),
            std::string::npos)
      << output_;
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{31}));  // the daemon configuration changed
}

// The file already holds the text the scan would generate, so it does not count as changed. As the
// run is not in fix mode, the stopped daemon queues nothing either, which leaves the task list
// empty.
TEST_F(ClamavScan, UnchangedDaemonConfigurationIsNotWritten) {
  sandbox::WriteFile(kClamdConf, Generated());
  ScanClamav(*ctx_);
  EXPECT_TRUE(ctx_->RBCFilesChanged.empty());
  EXPECT_TRUE(ctx_->TasksDeferred.empty());
}

TEST_F(ClamavScan, EmptyValuesLeaveTheirDirectivesOut) {
  Settings({{"CLAMAV_TCPADDRESS", ""}, {"CLAMAV_MaxFileSize", ""}, {"CLAMAV_PREVENTONACCESS", "no"}});
  sandbox::WriteFile("/var/quv/data/templates/template.clamd.conf",
                     "@@SYSLOG@@\n@@TCPADDRESS@@\n@@CLAMUKOMAXFILESIZE@@\n@@CLAMUKOSCANONACCESS@@"
                     "@@CLAMUKOINCLUDE@@");
  sandbox::WriteFile("/var/quv/etc/malware-detection.json", R"({"include":[]})");
  ScanClamav(*ctx_);
  // An empty directive vanishes but the newline after its placeholder stays. The three newlines
  // follow the syslog, address and file size placeholders; the on-access and include placeholders
  // at the end have none and leave no trace.
  EXPECT_EQ(sandbox::ReadFile(kClamdConf), "LogSyslog yes\n\n\n");
  EXPECT_EQ(ClamconfErrors(sandbox::ReadFile(kClamdConf), sandbox::ReadFile(kFreshclamConf)), "");
  // Without include paths and outside fix mode the daemon is not expected to run.
  EXPECT_NE(output_.find(Line("critical", "Clamav Running", "not fixed", "no include paths found")),
            std::string::npos)
      << output_;
}

// A is replaced before B, so the "@@A@@" that B brings in is not expanded again. C has no value
// and keeps its placeholder. In "@@@A@@@" the inner five characters match, which leaves one sign
// on either side: "@x@".
TEST(ClamdTemplate, PlaceholdersAreReplacedKeyByKeyAndUnknownOnesStay) {
  EXPECT_EQ(RenderClamdConf("@@A@@ @@B@@ @@A@@ @@C@@ @@@A@@@", {{"A", "x"}, {"B", "@@A@@"}}),
            "x @@A@@ x @@C@@ @x@");
}

// On version 20 the text of the PidFile row goes and its newline stays, hence the leading empty
// line in the expected file. The second half changes only the version to 22 and expects the row
// untouched.
TEST_F(ClamavScan, PidFileIsBlankedOnUbuntu20Only) {
  sandbox::WriteFile("/var/quv/data/templates/template.clamd.conf",
                     "PidFile /run/clamd.pid\nUser @@USER@@\n");
  Host().OS.Distro = "ubuntu";
  Host().OS.VersionMajor = "20";
  // The inventory gives Ubuntu's paths.
  sandbox::WriteFile("/etc/clamav/clamd.conf", "old\n");
  ScanClamav(*ctx_);
  EXPECT_EQ(sandbox::ReadFile("/etc/clamav/clamd.conf"), "\nUser root\n");

  Host().OS.VersionMajor = "22";
  NewRun();
  ScanClamav(*ctx_);
  EXPECT_EQ(sandbox::ReadFile("/etc/clamav/clamd.conf"), "PidFile /run/clamd.pid\nUser root\n");
}

// Each row gives the updater file before and after a fix run, byte for byte, including blank lines
// and line ends.
TEST_F(ClamavScan, UpdaterProxyRows) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    std::string before;
    std::string after;
    bool clamconf = true;  // freshclam refuses CR LF line ends
  };
  // A missing directive is appended with a newline before and after it, which is why blank lines
  // separate the added rows. The proxy rows come before these two.
  const std::string tail = "\nDatabaseOwner root\n\nLogSyslog yes\n";
  // With a proxy set, a commented old row is left alone and new rows are appended. Without one,
  // "#HTTPProxyPort 8080" shrinks to "#", the port setting writes nothing by itself, and added
  // rows take over the file's CR LF ends. In the last row only the bare "Example" line gets a
  // comment sign, and the owner and syslog directives already present are not added a second time.
  const std::vector<Case> cases = {
      {"proxy with credentials",
       {{"HTTP_PROXY", "proxy.example"}, {"HTTP_PROXY_PORT", "3128"},
        {"HTTP_PROXY_USERNAME", "zib"}, {"HTTP_PROXY_PASSWORD", "s3cret"}},
       "#HTTPProxyServer old\nDatabaseMirror db.local.clamav.net\n",
       "#HTTPProxyServer old\nDatabaseMirror db.local.clamav.net\n"
       "\nHTTPProxyServer proxy.example\n\nHTTPProxyPort 3128\n\nHTTPProxyUsername zib\n\nHTTPProxyPassword s3cret\n" + tail},
      {"proxy without credentials: no empty rows",
       {{"HTTP_PROXY", "proxy.example"}, {"HTTP_PROXY_PORT", "3128"},
        {"HTTP_PROXY_USERNAME", ""}, {"HTTP_PROXY_PASSWORD", ""}},
       "DatabaseMirror db.local.clamav.net\n",
       "DatabaseMirror db.local.clamav.net\n\nHTTPProxyServer proxy.example\n\nHTTPProxyPort "
       "3128\n" + tail},
      {"no proxy: stale rows go, the comment sign stays",
       {{"HTTP_PROXY", ""}, {"HTTP_PROXY_PORT", "3128"}},
       "HTTPProxyServer old\r\n#HTTPProxyPort 8080\r\nHTTPProxy\r\nDatabaseMirror x\r\n",
       "\r\n#\r\n\r\nDatabaseMirror x\r\n\r\nDatabaseOwner root\r\n\r\nLogSyslog yes\r\n",
       false},
      {"sample marker, safe browsing",
       {{"CLAMAV_SAFEBROWSING", "yes"}},
       "# Comment: Example settings\nExample\nDatabaseOwner root\nLogSyslog yes\n",
       "# Comment: Example settings\n#Example\nDatabaseOwner root\nLogSyslog yes\n\nSafeBrowsing "
       "yes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewRun();
    // Puts the proxy and safe browsing back to a known state before the values of the row are
    // applied, so that one row does not influence the next. The user name and password are not
    // part of this, so a new row with a proxy has to give both.
    Settings({{"HTTP_PROXY", ""}, {"HTTP_PROXY_PORT", ""}, {"CLAMAV_SAFEBROWSING", "no"}});
    Settings(c.settings);
    // Starts from 0640, so that the 0600 expected below comes from the scan.
    sandbox::WriteFile(kFreshclamConf, c.before, 0640);
    ctx_->Modes.Fix = true;
    ScanClamav(*ctx_);
    EXPECT_EQ(sandbox::ReadFile(kFreshclamConf), c.after);
    EXPECT_EQ(ModeOf(kFreshclamConf), 0600u);
    // The password belongs in the updater file alone; neither the log nor the printed output may
    // repeat it.
    EXPECT_EQ(Logged().find("s3cret"), std::string::npos);
    EXPECT_EQ(output_.find("s3cret"), std::string::npos);
    if (c.clamconf) {
      EXPECT_EQ(ClamconfErrors(Generated(), c.after), "");
    }
  }
}

// In fix mode a daemon that the settings switch off is stopped first and then disabled at boot.
// Only the first two calls are compared, and the size is asserted before they are indexed.
TEST_F(ClamavScan, DisabledInFixModeStopsAndDisables) {
  Settings({{"CLAMAV_ENABLED", "no"}});
  ctx_->Modes.Fix = true;
  ScanClamav(*ctx_);
  EXPECT_NE(output_.find(Line("critical", "Clamav Enabled", "not fixed", "disabled by configuration") +
                         "Stopping clamav ... ok\n"),
            std::string::npos)
      << output_;
  const auto calls = AllCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Call{"systemctl", "stop", "clamav-daemon"}));
  EXPECT_EQ(calls[1], (Call{"/bin/systemctl", "disable", "clamav-daemon.service"}));

  // Without systemd: chkconfig with the run level, in fix mode only.
  Host().OS.IsSystemd = false;
  RecordOnPath("service");
  NewRun();
  ScanClamav(*ctx_);
  EXPECT_TRUE(CallsOf("/sbin/chkconfig").empty());
  NewRun();
  ctx_->Modes.Fix = true;
  ScanClamav(*ctx_);
  EXPECT_EQ(CallsOf("/sbin/chkconfig"),
            (std::vector<Call>{{"/sbin/chkconfig", "--level", "5", "clamd", "off"}}));
  // The record covers the report run as well, so a single stop call also proves that the report
  // run stopped nothing. The service command takes the name clamav-daemon, while chkconfig is
  // given clamd.
  EXPECT_EQ(CallsOf("service"), (std::vector<Call>{{"service", "clamav-daemon", "stop"}}));
}

// Docker takes the chkconfig path although the host still says systemd; the second scan gets there
// by having no systemd. Neither scan is in fix mode, so enabling at boot does not depend on it.
// The two scans share one record, hence two equal calls.
TEST_F(ClamavScan, EnableUsesChkconfigInDockerAndWithoutSystemd) {
  Host().Virtualization = {true, "docker"};
  ScanClamav(*ctx_);
  Host().Virtualization = {};
  Host().OS.IsSystemd = false;
  ScanClamav(*ctx_);
  EXPECT_EQ(CallsOf("/sbin/chkconfig"),
            (std::vector<Call>{{"/sbin/chkconfig", "--level", "5", "clamd", "on"},
                               {"/sbin/chkconfig", "--level", "5", "clamd", "on"}}));
  EXPECT_TRUE(CallsOf("/bin/systemctl").empty());
}

TEST_F(ClamavScan, RunningAndInstallModes) {
  // Configurations that need nothing, so that no change queues 31.
  sandbox::WriteFile(kClamdConf, Generated());
  // Both directives the scan would add are present and the mode is already 0600, so there is
  // nothing to correct.
  sandbox::WriteFile(kFreshclamConf, "DatabaseOwner root\nLogSyslog yes\n", 0600);
  {
    // The process exists for this block only, because the second half of the test needs a daemon
    // that is not running.
    sandbox::NamedProcess clamd("clamd");
    ASSERT_TRUE(clamd.started());
    ScanClamav(*ctx_);
    EXPECT_NE(output_.find(Line("pass", "Clamav Running", "verified", "running")),
              std::string::npos)
        << output_;
    EXPECT_TRUE(ctx_->TasksDeferred.empty());
  }
  // In install mode a daemon that does not run waits for the restart, even in fix mode.
  NewRun();
  ctx_->Modes.IsInstall = true;
  ctx_->Modes.Fix = true;
  ScanClamav(*ctx_);
  EXPECT_NE(output_.find(Line("critical", "Clamav Running", "not fixed", "System restart needed")),
            std::string::npos)
      << output_;
  // Plain fix mode would report "starting" and queue 31 in this state, as the first test shows.
  EXPECT_TRUE(ctx_->TasksDeferred.empty());
}

TEST_F(ClamavScan, RealtimeKernelIsComparedAsAVersion) {
  Settings({{"CLAMAV_ENABLE_REALTIME", "yes"}});
  // The version 10 tells the two kinds of comparison apart: as text "10" sorts before "3" and
  // would be refused, as a number it is above the smallest supported value tried here, 3.
  for (auto [kernel, line] : std::vector<std::pair<std::string, std::string>>{
           {"2", Line("high", "Real-Time Malware detection", "not fixed",
                      "Real-time malware detection not supported by kernel")},
           {"3", Line("pass", "Real-Time Malware detection", "verified",
                      "Real-time malware detection enabled")},
           {"10", Line("pass", "Real-Time Malware detection", "verified",
                       "Real-time malware detection enabled")},
       }) {
    NewRun();
    Host().Kernel.VersionMajor = kernel;
    ScanClamav(*ctx_);
    EXPECT_NE(output_.find(line), std::string::npos) << kernel << "\n" << output_;
  }
}

TEST_F(ClamavScan, RepairOfALinkedInstallation) {
  const std::string clamd = "/usr/sbin/clamd";
  // Moves the real binary aside and puts a symbolic link in its place. The daemon can still be
  // found, but its path is now a link, which is the condition for the repair.
  ASSERT_EQ(::rename(clamd.c_str(), "/usr/sbin/clamd.real"), 0);
  ASSERT_EQ(::symlink("/usr/sbin/clamd.real", clamd.c_str()), 0);
  // Without yum nothing is tried and nothing is printed.
  ctx_->Modes.Fix = true;
  ScanClamav(*ctx_);
  EXPECT_EQ(output_.find("Repairing"), std::string::npos);

  struct Case {
    const char* name;
    bool fix;
    std::string air_gapped;
    testing::Answer yum;
    std::string line;  // empty: no line
  };
  // Repair needs fix mode, a host that is not air-gapped, and yum. When yum fails, its error text
  // becomes the reason in the printed line. Rows with an empty line expect neither output nor a
  // yum call.
  for (const auto& c : std::vector<Case>{
           {"fixed", true, "no", {}, Line("pass", "Repairing clamav installation", "fixed")},
           {"yum fails", true, "no", {.exit = 1, .err = "No package clamd available."},
            Line("critical", "Repairing clamav installation", "not fixed",
                 "No package clamd available.")},
           {"report mode", false, "no", {}, ""},
           {"air-gapped", true, "yes", {}, ""},
       }) {
    SCOPED_TRACE(c.name);
    Record("/usr/bin/yum", c.yum);
    Settings({{"AIR_GAPPED", c.air_gapped}});
    NewRun();
    ctx_->Modes.Fix = c.fix;
    // Calls from earlier rows are still in the record, so a row that must not call yum compares
    // the count with this one and not with zero.
    const auto before = CallsOf("/usr/bin/yum").size();
    ScanClamav(*ctx_);
    if (c.line.empty()) {
      EXPECT_EQ(output_.find("Repairing"), std::string::npos);
      EXPECT_EQ(CallsOf("/usr/bin/yum").size(), before);
    } else {
      EXPECT_NE(output_.find(c.line), std::string::npos) << output_;
      EXPECT_EQ(CallsOf("/usr/bin/yum").back(),
                (Call{"/usr/bin/yum", "--disableexcludes=all", "-y", "reinstall", "clamd", "clamav"}));
    }
  }

  // A yum that cannot be started is a failure with its start error, never "fixed".
  ASSERT_EQ(::chmod("/usr/bin/yum", 0644), 0);
  Settings({{"AIR_GAPPED", "no"}});
  NewRun();
  ctx_->Modes.Fix = true;
  ScanClamav(*ctx_);
  EXPECT_NE(output_.find(Line("critical", "Repairing clamav installation", "not fixed",
                              "exec: \"/usr/bin/yum\": permission denied")),
            std::string::npos)
      << output_;
}

class CpanelClamav : public ClamavScan {
 protected:
  void SetUp() override {
    // Has to come first: it puts a new System object on the hub, and panel flags set before that
    // would be lost with the old one.
    ClamavScan::SetUp();
    Host().Panel.HasPanel = true;
    Host().Panel.IsCPanel = true;
    Host().Panel.PanelType = "CPanel";
    // cp copies and records.
    const std::string real_cp = sandbox::ScratchDir() + "/real-cp";
    // The real cp is saved before the recorder takes its path. The recorder then hands its
    // arguments to the saved copy, so files are really copied; saved afterwards, the copy would be
    // the recorder itself.
    ASSERT_TRUE(core::SafeCopyFile("/usr/bin/cp", real_cp, 0755));
    Record("/usr/bin/cp", {.then = core::ShellQuote(real_cp) + " \"$@\"\n"});
    sandbox::LayTree("/var/quv/data/templates",
                     {{"template.pure-ftpd.service", "[Unit]\n"},
                      {"template.pure-ftpd.init", "#!/bin/sh\n"},
                      {"template.pure-ftpd.clamscan", "#!/bin/sh\nclamdscan \"$1\"\n"}});
    sandbox::LayTree("/etc/pure-ftpd", {{"pure-ftpd.conf.d/", ""}});
  }
};

// All of this happens without fix mode. The panel's own clamd loses its execute bits, the
// "clamd:1" entry is blanked with its newline kept, and "#CallUploadScript no" becomes
// "CallUploadScript yes" while the comment above it stays.
TEST_F(CpanelClamav, DaemonSocketMonitorAndUploadScanning) {
  sandbox::WriteFile("/usr/local/cpanel/3rdparty/bin/clamd", "#!/bin/sh\n", 0755);
  sandbox::WriteFile("/etc/chkserv.d/chkservd.conf", "httpd:1\nclamd:1\nexim:1\n");
  sandbox::WriteFile("/etc/pure-ftpd.conf", "# upload scanning\n#CallUploadScript no\nUmask 133:022\n");
  ScanClamav(*ctx_);

  EXPECT_EQ(ModeOf("/usr/local/cpanel/3rdparty/bin/clamd"), 0644u);
  // The monitor is restarted by /scripts/restartsrv_chkservd, which the sandbox cannot lay (the
  // root directory is not overlaid): the run goes on without it.
  EXPECT_EQ(sandbox::ReadFile("/etc/chkserv.d/chkservd.conf"), "httpd:1\n\nexim:1\n");
  EXPECT_EQ(sandbox::ReadFile("/etc/pure-ftpd.conf"),
            "# upload scanning\nCallUploadScript yes\nUmask 133:022\n");
  EXPECT_EQ(sandbox::ReadFile("/etc/systemd/system/pure-uploadscript.service"), "[Unit]\n");
  EXPECT_EQ(ModeOf("/etc/pure-ftpd/clamscan.sh"), 0755u);
  // The unit file is newly copied, so systemd has to reload before the unit can be enabled. Stop
  // and start follow as separate calls.
  EXPECT_EQ(CallsOf("systemctl"),
            (std::vector<Call>{{"systemctl", "--system", "daemon-reload"},
                               {"systemctl", "enable", "pure-uploadscript"},
                               {"systemctl", "stop", "pure-uploadscript"},
                               {"systemctl", "start", "pure-uploadscript"}}));
  // cPanel's daemon socket.
  EXPECT_NE(sandbox::ReadFile(kClamdConf).find("\nLocalSocket /var/clamd\n"), std::string::npos);

  // A second run finds nothing to do: the monitor entry is gone, the directive is on.
  NewRun();
  ScanClamav(*ctx_);
  EXPECT_EQ(sandbox::ReadFile("/etc/chkserv.d/chkservd.conf"), "httpd:1\n\nexim:1\n");
  // Both copies date from the first run, as NewRun does not clear the record; a second
  // installation would raise the count.
  EXPECT_EQ(CallsOf("/usr/bin/cp").size(), 2u);
}

TEST_F(CpanelClamav, OnlyAnEntryThatBeginsWithClamdAndADirectiveWithAValue) {
  // "clamdscan" in another entry's text is no entry of the daemon.
  sandbox::WriteFile("/etc/chkserv.d/chkservd.conf", "service:/usr/bin/clamd/x\n");
  // The directive without a value on its line: the next line is not taken as its value.
  sandbox::WriteFile("/etc/pure-ftpd.conf", "#CallUploadScript\nUmask 133:022\n");
  ScanClamav(*ctx_);
  EXPECT_EQ(sandbox::ReadFile("/etc/chkserv.d/chkservd.conf"), "service:/usr/bin/clamd/x\n");
  EXPECT_EQ(sandbox::ReadFile("/etc/pure-ftpd.conf"), "#CallUploadScript\nUmask 133:022\n");
  // As the directive did not match, none of the upload scanning files are installed.
  EXPECT_TRUE(CallsOf("/usr/bin/cp").empty());
}

TEST_F(CpanelClamav, WithoutSystemdTheInitScriptIsCopied) {
  Host().OS.IsSystemd = false;
  // A tab separates the directive from its value here. It is still recognised, and the rewritten
  // row has a single space.
  sandbox::WriteFile("/etc/pure-ftpd.conf", "#CallUploadScript\tno\n");
  ScanClamav(*ctx_);
  EXPECT_EQ(sandbox::ReadFile("/etc/pure-ftpd.conf"), "CallUploadScript yes\n");
  EXPECT_EQ(sandbox::ReadFile("/etc/init.d/pure-ftpd"), "#!/bin/sh\n");
  EXPECT_TRUE(CallsOf("systemctl").empty());
}

// With a clamupdate user on the host, both directories go to that user and group instead of the
// clamav:root seen in the first test. The log directory is removed beforehand, so its presence
// afterwards shows that the scan creates it.
TEST_F(ClamavScan, OwnershipGoesToClamupdateWhenThatUserExists) {
  // The group comes first because the user is created as a member of it.
  sandbox::CreateGroup("clamupdate");
  sandbox::CreateUser("clamupdate", -1, "clamupdate");
  ASSERT_EQ(sandbox::Run({"rm", "-rf", "/var/log/clamav"}), 0);
  ScanClamav(*ctx_);
  struct stat st;
  ASSERT_EQ(::stat("/var/log/clamav", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(CallsOf("/bin/chown"),
            (std::vector<Call>{{"/bin/chown", "-R", "clamupdate:clamupdate", "/var/lib/clamav"},
                               {"/bin/chown", "-R", "clamupdate:clamupdate", "/var/log/clamav"}}));
}

}  // namespace
}  // namespace hxscan
