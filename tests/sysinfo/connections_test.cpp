#include "sysinfo/connections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/lines.h"
#include "support/sandbox.h"

namespace sysinfo::connections {
namespace {

// The placeholder a Who carries where the user or the login time is not known; the merge treats it
// as a gap to be filled.
const std::string kDash(kUnknown);

// --- Pure steps ---

TEST(ConnectionsParse, NetstatKeepsIPv4LinesWithStateAndProcess) {
  // Of the six rows only the first and the last survive. The TIME_WAIT row has "-" where the PID
  // and program belong, the tcp6 row has IPv6 addresses, and both udp rows leave the State column
  // blank, which shifts the fields after it.
  const std::string out =
      "Active Internet connections (w/o servers)\n"
      "Proto Recv-Q Send-Q Local Address           Foreign Address         State       User       "
      "Inode      PID/Program name\n"
      "tcp        0     36 10.0.0.2:22             10.0.0.5:51234          ESTABLISHED 0          "
      "31337      812/sshd: bob [priv]\n"
      "tcp        0      0 127.0.0.1:5432          127.0.0.1:40000         TIME_WAIT   0          0  "
      "        -\n"
      "tcp6       0      0 ::1:8080                ::1:40001               ESTABLISHED 33         "
      "4242       900/nginx: worker\n"
      "udp        0      0 10.0.0.2:68             10.0.0.1:67             0          12345      "
      "678/dhclient\n"
      "udp        0      0 0.0.0.0:5353            0.0.0.0:*                           107        "
      "999        555/avahi-daemon: r\n"
      "tcp        0      0 10.0.0.2:443            10.0.0.9:6000           ESTABLISHED 33         "
      "4343       901/nginx: worker process  \n";
  auto conns = ParseNetstat(out);
  ASSERT_EQ(conns.size(), 2u);
  // The last column is split at the slash: "812/sshd: bob [priv]" gives PID 812 and keeps the rest
  // with its spaces, which SSHUsers later needs to find the user name.
  EXPECT_EQ(conns[0], (Connection{"tcp", "10.0.0.2", "22", "10.0.0.5", "51234", "ESTABLISHED",
                                  "812", "sshd: bob [priv]"}));
  EXPECT_EQ(conns[1].Program, "nginx: worker process");  // the line is trimmed
  EXPECT_EQ(conns[1].PID, "901");

  // The two header lines are skipped whatever they hold.
  EXPECT_TRUE(ParseNetstat("tcp 0 0 1.2.3.4:1 5.6.7.8:2 ESTABLISHED 0 1 2/x\n").empty());
  EXPECT_TRUE(ParseNetstat("").empty());
}

TEST(ConnectionsParse, ConnectionsWriteTheirJsonKeys) {
  Connection c{"tcp", "1.2.3.4", "22", "5.6.7.8", "999", "ESTABLISHED", "1", "sshd"};
  auto text = core::json::Write(c);
  ASSERT_TRUE(text.has_value());
  // The whole text is compared, so the key names, their order and the writing of ports and PID as
  // quoted strings are all fixed here.
  EXPECT_EQ(*text,
            R"({"protocol":"tcp","local_ip":"1.2.3.4","local_port":"22","remote_ip":"5.6.7.8",)"
            R"("remote_port":"999","state":"ESTABLISHED","pid":"1","program":"sshd"})");
  auto who = core::json::Write(Who{"bob", "2024-03-05 14:02", "10.0.0.5"});
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(*who, R"({"user":"bob","login_dt":"2024-03-05 14:02","remote_ip":"10.0.0.5"})");
}

TEST(ConnectionsParse, WhoKeepsRemoteLogins) {
  const std::string out =
      "NAME     LINE         TIME             COMMENT\n"
      "bob      pts/0        2024-03-05 14:02 (10.0.0.5)\n"
      "root     tty1         2024-03-05 09:00\n"  // local console: no host
      "eve      pts/1        2024-03-05 15:00 (-)\n"
      "\n"
      "carol    pts/2        2024-03-05 16:30 ( 192.168.1.9 )  \n"
      "short\n";
  EXPECT_EQ(ParseWho(out), (std::vector<Who>{{"bob", "2024-03-05 14:02", "10.0.0.5"},
                                             {"carol", "2024-03-05 16:30", "192.168.1.9"}}));
}

TEST(ConnectionsParse, WTakesTheThirdAndFourthFields) {
  // The columns change places on the way: w prints the address third and the login time fourth,
  // while Who holds the time before the address. Root's "-" in the address column drops that line.
  const std::string out =
      "bob      pts/0    10.0.0.5         14:02    1.00s  0.01s  0.00s -bash\n"
      "root     tty1     -                09:00    3:00m  0.02s  0.02s -bash\n"
      "eve      pts/1    10.0.0.7         15:00\n";  // no white space after the fourth field
  EXPECT_EQ(ParseW(out), (std::vector<Who>{{"bob", "14:02", "10.0.0.5"}}));
}

TEST(ConnectionsParse, SSHUsersAreNamedFromTheProgramText) {
  struct Case {
    std::string port, state, remote, program;
    std::vector<Who> want;
  } cases[] = {
      {"22", "ESTABLISHED", "10.0.0.5", "sshd: bob [priv]", {{"bob [priv]", kDash, "10.0.0.5"}}},
      {"22", "ESTABLISHED", "10.0.0.5", "sshd: alice@pts/0", {{"alice", kDash, "10.0.0.5"}}},
      {"22", "established", "10.0.0.5", "sshd", {{kDash, kDash, "10.0.0.5"}}},
      {"22", "ESTABLISHED", "10.0.0.5", "sshd: ", {{kDash, kDash, "10.0.0.5"}}},
      {"22", "ESTABLISHED", "10.0.0.5", "dropbear", {{"dropbear", kDash, "10.0.0.5"}}},
      {"22", "ESTABLISHED", "0.0.0.0", "sshd: bob", {}},
      {"22", "ESTABLISHED", "", "sshd: bob", {}},
      {"22", "TIME_WAIT", "10.0.0.5", "sshd: bob", {}},
      {"2222", "ESTABLISHED", "10.0.0.5", "sshd: bob", {}},
  };
  for (const auto& c : cases) {
    // The case's port is the local one and the remote port stays 5000, so a connection counts by
    // the port on this host's side. Netstat has no login time, hence the placeholder in each
    // expected entry.
    Connection conn{"tcp", "10.0.0.2", c.port, c.remote, "5000", c.state, "1", c.program};
    EXPECT_EQ(SSHUsers({conn}), c.want) << c.port << " " << c.state << " " << c.program;
  }
}

TEST(ConnectionsParse, MergeKeepsOneEntryPerAddress) {
  // Two SSH connections and a who line from one address: the who values stay.
  EXPECT_EQ(MergeWhos({{"bob", "2024-03-05 14:02", "10.0.0.5"},
                       {"bob [priv]", kDash, "10.0.0.5"},
                       {"bob", kDash, "10.0.0.5"}}),
            (std::vector<Who>{{"bob", "2024-03-05 14:02", "10.0.0.5"}}));
  // Later entries fill in what is unknown; entries without an address are dropped.
  EXPECT_EQ(MergeWhos({{kDash, kDash, "10.0.0.6"},
                       {"carol", "", "10.0.0.7"},
                       {"dave", "16:00", ""},
                       {"alice", "15:00", "10.0.0.6"},
                       {kDash, "17:00", "10.0.0.7"},
                       {"x", "18:00", "10.0.0.6"}}),
            (std::vector<Who>{{"alice", "15:00", "10.0.0.6"}, {"carol", "17:00", "10.0.0.7"}}));
}

// --- The gatherer ---

const char* kNetstat =
    "#!/bin/sh\n"
    "echo 'Active Internet connections (w/o servers)'\n"
    "echo 'Proto Recv-Q Send-Q Local Address Foreign Address State User Inode PID/Program name'\n"
    "echo 'tcp 0 0 10.0.0.2:22 10.0.0.5:51234 ESTABLISHED 0 1 812/sshd: bob [priv]'\n"
    "echo 'tcp 0 0 10.0.0.2:22 10.0.0.5:51235 ESTABLISHED 0 2 813/sshd: bob [priv]'\n"
    "echo 'tcp 0 0 10.0.0.2:22 10.0.0.8:40000 ESTABLISHED 0 3 900/sshd'\n";

class ConnectionsHost : public sandbox::Test {
 protected:
  std::string Log() { return sandbox::ScratchDir() + "/w.log"; }
  // The text goes into a single-quoted shell word, so it must not contain a single quote; printf
  // '%s' adds no newline, so the caller supplies it.
  void Play(const std::string& who_lines) {
    sandbox::InstallStandInOnPath("netstat", kNetstat);
    sandbox::InstallStandInOnPath("who", "#!/bin/sh\nprintf '%s' '" + who_lines + "'\n");
    // Arguments are appended to the log before the answer is printed, so an empty or absent log
    // means that w was not run.
    sandbox::InstallStandInOnPath(
        "w", "#!/bin/sh\necho \"$*\" >> " + Log() +
                 "\necho 'alice pts/3 10.0.0.8 13:00 1.00s 0.01s 0.00s -bash'\n");
  }
};

TEST_F(ConnectionsHost, WhoAndSSHConnectionsAreMerged) {
  Play("bob pts/0 2024-03-05 14:02 (10.0.0.5)\n");
  auto c = New();
  EXPECT_EQ(c->Conns().size(), 3u);
  EXPECT_EQ(c->Whos(), (std::vector<Who>{{"bob", "2024-03-05 14:02", "10.0.0.5"},
                                         {kDash, kDash, "10.0.0.8"}}));
  EXPECT_TRUE(core::ReadFileLines(Log()).lines.empty());  // who had a remote user
}

TEST_F(ConnectionsHost, WithoutRemoteUsersFromWhoWIsAsked) {
  // A login on the local console has no host, so who yields no remote user and the gatherer turns
  // to w.
  Play("root tty1 2024-03-05 09:00\n");
  auto c = New();
  EXPECT_EQ(core::ReadFileLines(Log()).lines, std::vector<std::string>{"-h -f"});
  EXPECT_EQ(c->Whos(), (std::vector<Who>{{"alice", "13:00", "10.0.0.8"},
                                         {"bob [priv]", kDash, "10.0.0.5"}}));
}

TEST_F(ConnectionsHost, FailedCommandsGiveEmptyLists) {
  for (const char* tool : {"netstat", "who", "w"}) {
    // Each tool prints a login line before it exits with 1, so the lists must be empty in spite of
    // the output.
    sandbox::InstallStandInOnPath(tool, "#!/bin/sh\necho 'bob pts/0 14:02 (10.0.0.5)'\nexit 1\n");
  }
  auto c = New();
  EXPECT_TRUE(c->Conns().empty());
  EXPECT_TRUE(c->Whos().empty());
}

TEST_F(ConnectionsHost, SeesARealLoopbackConnection) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  // The port stays 0, so bind picks a free one; getsockname below reads it back for the client and
  // for the filter.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the handshake from the listen queue, so connect returns before accept is
  // called and one thread can play both ends.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int accepted = accept(server, nullptr, nullptr);
  ASSERT_GE(accepted, 0);

  auto c = New();
  // The port is stored in network byte order, and the gatherer keeps ports as text, so it is
  // converted twice before comparing.
  const std::string port = std::to_string(ntohs(addr.sin_port));
  int seen = 0;
  for (const auto& conn : c->Conns()) {
    // The host may have other connections; one end has the port as its local port, the other as
    // its remote port.
    if (conn.LocalPort != port && conn.RemotePort != port) continue;
    ++seen;
    EXPECT_EQ(conn.Protocol, "tcp");
    EXPECT_EQ(conn.LocalIP, "127.0.0.1");
    EXPECT_EQ(conn.State, "ESTABLISHED");
    EXPECT_EQ(conn.PID, std::to_string(getpid()));
  }
  EXPECT_EQ(seen, 2);  // both ends; the listener has no remote port and is not listed
  close(accepted);
  close(client);
  close(server);
}

}  // namespace
}  // namespace sysinfo::connections
