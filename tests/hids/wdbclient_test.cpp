#include "hids/wdbclient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"
#include "support/stand-ins/wdb_daemon.h"

using namespace wdbclient;
using core::json::Value;
using standin::WdbDaemon;

namespace {

// Fixture for tests that talk over the socket. It swaps in short deadlines so that a silent daemon
// costs a fraction of a second, and puts the former ones back afterwards, because SetDeadlines is
// a free function whose setting outlives a single Client.
class Wdb : public sandbox::Test {
protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    old_ = SetDeadlines(
        {std::chrono::milliseconds(300), std::chrono::milliseconds(3000)});
  }
  void TearDown() override { SetDeadlines(old_); }
  Deadlines old_;
};

nlohmann::json Agent(int id, std::string name, std::string group = "") {
  return {{"id", id},
          {"name", name},
          {"ip", "10.0.0." + std::to_string(id)},
          {"register_ip", "any"},
          {"os_name", "Ubuntu"},
          {"os_version", "22.04"},
          {"version", "HIDS v4.7.2"},
          {"last_keepalive", 1700000000 + id},
          {"group", group},
          {"connection_status", "active"},
          {"disconnection_time", "0"}};
}

TEST(WdbProtocol, RequestBytesAndReplySplit) {
  std::string req = EncodeRequest("global get-agent-info 7");
  // 4 length bytes + 23 command characters + 1 closing zero byte = 28. The length is little-endian
  // and counts the zero byte, hence 0x18 = 24 rather than 23.
  ASSERT_EQ(req.size(), 28u);
  EXPECT_EQ(req.substr(0, 4), std::string("\x18\0\0\0", 4));
  EXPECT_EQ(req.substr(4, 23), "global get-agent-info 7");
  EXPECT_EQ(req.back(), '\0');

  // The first word is the status and the rest is the payload. Blanks around both are dropped, and
  // a status standing alone gives an empty payload.
  struct Case {
    std::string body;
    Reply want;
  } cases[] = {
      {"ok [ ]", {"ok", "[ ]"}},
      {"ok", {"ok", ""}},
      {"  due   {\"a\": 1}  ", {"due", "{\"a\": 1}"}},
      {"err bad things", {"err", "bad things"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parseResult(c.body), c.want) << c.body;
}

TEST(WdbProtocol, PathsLinesAndSeconds) {
  // The root may end in a slash or contain doubled ones without changing the result, and an empty
  // root falls back to /var/ossec.
  EXPECT_EQ(FullSocketPath("/opt/hids/"), "/opt/hids/queue/db/wdb");
  EXPECT_EQ(FullSocketPath(""), "/var/ossec/queue/db/wdb");
  EXPECT_EQ(GlobalDBPath(""), "/var/ossec/queue/db/global.db");
  EXPECT_EQ(GlobalDBPath("/opt//hids/"), "/opt/hids/queue/db/global.db");
  // An empty row still prints its separators: 28 bars are 14 two-character "||" marks.
  EXPECT_EQ(ToQUVLine(AgentRow{}), std::string(28, '|'));
  // Pins the length of the query text, so an edit to the query has to be matched here.
  EXPECT_EQ(std::string(kGlobalDBQuery).size(), 394u);
  EXPECT_EQ(CmdAgentSQL(5, "  SELECT 1 \n"), "agent 5 sql SELECT 1");

  // Accepted values become whole seconds. 1700000000123 is taken as milliseconds and cut to
  // 1700000000, while 4102444800 is still read as seconds. 946684799, one second before the year
  // 2000, is refused. Text must be plain digits, though blanks around it are fine, so "1.7e9"
  // fails where the number 1.7e9 passes.
  struct Case {
    Value v;
    bool ok;
    std::int64_t want;
  } cases[] = {
      {Value("1700000000"), true, 1700000000},
      {Value(1700000000123.0), true, 1700000000},
      {Value("946684799"), false, 0},
      {Value(4102444800.0), true, 4102444800},
      {Value("1.7e9"), false, 0},
      {Value(1.7e9), true, 1700000000},
      {Value(""), false, 0},
      {Value(0), false, 0},
      {Value(true), false, 0},
      {Value(" 1700000000 "), true, 1700000000},
  };
  for (const auto &c : cases) {
    std::int64_t s = 0;
    EXPECT_EQ(unixSecondsFromSyscollectorValue(c.v, s), c.ok)
        << *core::json::Write(c.v);
    if (c.ok) {
      EXPECT_EQ(s, c.want);
    }
  }
  // Rows are rewritten in place: a usable time becomes UTC text, and a value that can't be read as
  // a time stays as it was instead of failing the row.
  std::vector<JsonRow> rows(2);
  rows[0]["install_time"] = Value(1700000000);
  rows[1]["install_time"] = Value("yesterday");
  NormalizeAgentSQLRows(rows);
  EXPECT_EQ(rows[0]["install_time"].as_string(), "2023-11-14T22:13:20Z");
  EXPECT_EQ(rows[1]["install_time"].as_string(), "yesterday");
}

TEST(WdbProtocol, ShellLines) {
  // A full line has 13 columns, and the empty third one must survive the split. The carriage
  // return is stripped, and lines that are empty or hold only blanks give no row.
  auto rows = parseQUVAgentLines(
      "1||a||||any||Ubuntu||22||v||17||g||active||0||2||g\r\n\n  \n");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].RegisterIP, "any");
  EXPECT_EQ((*rows)[0].GroupName, "g");
  auto bad = parseQUVAgentLines("1||a||b\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "unexpected agent line columns=3 line=\"1||a||b\"");
  EXPECT_FALSE(parseQUVAgentLines(std::string(kMaxShellLine + 10, 'x')));
}

TEST_F(Wdb, ExchangesAndHostileReplies) {
  WdbDaemon d;
  d.agents[7] = Agent(7, "web1");
  ASSERT_TRUE(d.Start());

  struct Case {
    const char *name;
    std::optional<WdbDaemon::Action> act;
    std::string want_error; // empty: success
  } cases[] = {
      {"served", std::nullopt, ""},
      {"no zero byte",
       WdbDaemon::Action{.raw = WdbDaemon::Frame("ok {\"id\":7}")}, ""},
      {"biggest size read",
       WdbDaemon::Action{.raw = WdbDaemon::Frame("ok {\"id\":7,\"name\":\"" +
                                                 std::string(65536 - 21, 'n') +
                                                 "\"}")},
       ""},
      {"too big",
       WdbDaemon::Action{.raw = std::string("\x01\x00\x01\x00", 4) + "ok"},
       "wdb: response size exceeds buffer"},
      {"cut body",
       WdbDaemon::Action{.raw = WdbDaemon::Frame("ok {\"id\":7}"),
                         .close_after = 8},
       "wdb recv body: unexpected EOF"},
      {"silence", WdbDaemon::Action{.withhold = true},
       "wdb recv header: i/o timeout"},
      {"err", WdbDaemon::Action{.body = "err no such table"},
       "wdb: daemon returned error: no such table"},
      {"unk", WdbDaemon::Action{.body = "unk"}, "wdb: daemon returned error: "},
      {"bad json", WdbDaemon::Action{.body = "ok {\"id\":"},
       "wdb get-agent-info json: "},
  };
  for (const auto &c : cases) {
    d.hook = [&](const std::string &, int) { return c.act; };
    // A new client for each case keeps a connection broken by one reply out of the next.
    // GetAgentInfo dials by itself, so no Connect call is needed.
    Client client(FullSocketPath(""));
    auto info = client.GetAgentInfo(7);
    if (c.want_error.empty()) {
      ASSERT_TRUE(info) << c.name << ": " << info.error().text();
      EXPECT_EQ(strVal(*info, "id"), "7") << c.name;
    } else {
      ASSERT_FALSE(info) << c.name;
      EXPECT_EQ(info.error().text().substr(0, c.want_error.size()),
                c.want_error)
          << c.name;
    }
  }
  EXPECT_EQ(d.Requests().front().bytes,
            EncodeRequest("global get-agent-info 7"));

  // A failed exchange closes the connection: the late answer is not read as the
  // next reply.
  int seen = d.Connections();
  Client client(FullSocketPath(""));
  // base is the number of requests already recorded, so only the next one is delayed. Its 600 ms
  // outlast the 300 ms deadline, and the wrong id 99 would show up in the second call if the old
  // connection were reused.
  d.hook = [&, base = static_cast<int>(d.Requests().size())](
               const std::string &, int i) -> std::optional<WdbDaemon::Action> {
    if (i == base)
      return WdbDaemon::Action{.body = "ok {\"id\":99}",
                               .delay = std::chrono::milliseconds(600)};
    return std::nullopt;
  };
  EXPECT_FALSE(client.GetAgentInfo(7));
  auto again = client.GetAgentInfo(7);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(strVal(*again, "id"), "7");
  // One connection for the call that timed out and one for the redial after it.
  EXPECT_EQ(d.Connections(), seen + 2);

  // Unknown agents and list answers.
  d.hook = nullptr;
  // An answer wrapped in a list is unwrapped to its object. An agent the daemon doesn't know is a
  // success holding null, so callers must check for null as well as for an error.
  d.info_as_list = true;
  auto listed = client.GetAgentInfo(7);
  ASSERT_TRUE(listed);
  EXPECT_EQ(strVal(*listed, "name"), "web1");
  auto unknown = client.GetAgentInfo(8);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->is_null());
}

TEST_F(Wdb, NoDaemon) {
  Client client(FullSocketPath(""));
  auto r = client.GetAgentInfo(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "wdb connect /var/ossec/queue/db/wdb: dial unix "
            "/var/ossec/queue/db/wdb: connect: no such file or directory");
  // Connect fails on a client built without a path. Query, unlike GetAgentInfo, doesn't dial and
  // reports that it is not connected; a null client yields an error value.
  Client empty;
  EXPECT_FALSE(empty.Connect());
  EXPECT_EQ(ListAgentRowsViaWDB(nullptr).error().text(), "nil wdb client");
  EXPECT_EQ(Client().Query("x").error().text(), "wdb: not connected");
}

TEST_F(Wdb, Paging) {
  WdbDaemon d;
  ASSERT_TRUE(d.Start());
  // The next request carries the highest id seen, not the last one in the page: after [3, 1] it
  // asks from 3. A "due" reply promises more, so it has to raise that id; a page with only 2 after
  // 3, or no ids at all, ends in an error instead of an endless loop.
  struct Case {
    const char *name;
    std::vector<std::string> bodies;
    std::vector<std::int64_t> want;
    std::vector<std::string> sent;
    std::string error;
  } cases[] = {
      {"two pages",
       {"due [{\"id\":3},{\"id\":1}]", "ok [{\"id\":5}]"},
       {3, 1, 5},
       {"global get-all-agents last_id 0", "global get-all-agents last_id 3"},
       ""},
      {"endless due",
       {"due [{\"id\":3}]", "due [{\"id\":2}]"},
       {},
       {},
       "wdb get-all-agents: no progress after last_id 3"},
      {"empty due",
       {"due"},
       {},
       {},
       "wdb get-all-agents: no progress after last_id 0"},
      {"err", {"err busy"}, {}, {}, "wdb: daemon returned error: busy"},
      {"bad id", {"ok [{\"id\":\"x\"}]"}, {}, {}, "wdb get-all-agents json: "},
  };
  for (const auto &c : cases) {
    auto base = d.Requests().size();
    d.hook = [&](const std::string &,
                 int i) -> std::optional<WdbDaemon::Action> {
      // Turns the running request index into a position within this case. Requests beyond the
      // script get its last body again, which keeps the index in range.
      auto k = static_cast<std::size_t>(i) - base;
      return WdbDaemon::Action{.body =
                                   c.bodies[std::min(k, c.bodies.size() - 1)]};
    };
    Client client(FullSocketPath(""));
    auto ids = client.GetAllAgentIDs();
    if (c.error.empty()) {
      ASSERT_TRUE(ids) << c.name << ids.error().text();
      EXPECT_EQ(*ids, c.want);
      auto cmds = d.Commands();
      EXPECT_EQ(std::vector<std::string>(cmds.begin() + static_cast<long>(base),
                                         cmds.end()),
                c.sent);
    } else {
      ASSERT_FALSE(ids) << c.name;
      EXPECT_EQ(ids.error().text().substr(0, c.error.size()), c.error)
          << c.name;
    }
  }
}

TEST_F(Wdb, AgentSQL) {
  WdbDaemon d;
  // Replies are keyed by agent id and statement. The key has no outer blanks, so the padded query
  // below finds it only because the client trims the statement before sending.
  d.sql["4 SELECT result FROM sca_check WHERE id=48160"] =
      "[{\"result\":\"passed\",\"install_time\":\"1700000000\"}]";
  d.sql["4 SELECT 1"] = "{\"a\":1}";
  d.sql["4 SELECT 2"] = "nonsense";
  ASSERT_TRUE(d.Start());
  Client client(FullSocketPath(""));
  auto rows =
      client.QueryAgentSQL(4, " SELECT result FROM sca_check WHERE id=48160 ");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["result"].as_string(), "passed");
  EXPECT_EQ((*rows)[0]["install_time"].as_string(), "2023-11-14T22:13:20Z");
  // A single object counts as one row, a payload that isn't JSON is quoted in the error, and the
  // query for agent 9, which has no entry here, gives an empty list rather than a failure.
  auto one = client.QueryAgentSQL(4, "SELECT 1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(client.QueryAgentSQL(4, "SELECT 2").error().text(),
            "wdb payload is not json object/array: \"nonsense\"");
  auto none = client.QueryAgentSQL(9, "SELECT 1");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Runs SQL against global.db, creating it on first use. An existing database is kept, so a second
// call can alter earlier rows. The function must return void for ASSERT_EQ to compile, and a
// failure there leaves only this helper, not the calling test.
void BuildGlobalDB(const std::string &sql) {
  std::filesystem::create_directories("/var/ossec/queue/db");
  sandbox::WriteFile("/tmp/global.sql", sql);
  std::string out;
  ASSERT_EQ(sandbox::Run({"sqlite3", "-bail", "-cmd", ".read /tmp/global.sql",
                          "/var/ossec/queue/db/global.db", ".quit"},
                         &out),
            0)
      << out;
}

// "group" is an SQL keyword, so both the column and the table of that name need quotes. Membership
// lives in belongs, apart from the text in the agent's own group column.
constexpr const char *kSchema =
    "CREATE TABLE agent (id INTEGER PRIMARY KEY, name TEXT, ip TEXT, "
    "register_ip TEXT, os_name TEXT,"
    " os_version TEXT, version TEXT, last_keepalive INTEGER, \"group\" TEXT, "
    "connection_status TEXT,"
    " disconnection_time INTEGER);"
    "CREATE TABLE \"group\" (id INTEGER PRIMARY KEY, name TEXT);"
    "CREATE TABLE belongs (id_agent INTEGER, id_group INTEGER);";

TEST_F(Wdb, BothRoadsAgree) {
  BuildGlobalDB(
      std::string(kSchema) +
      "INSERT INTO agent VALUES "
      "(0,'manager','127.0.0.1',NULL,'Debian','12','v',1,NULL,'active',0);"
      "INSERT INTO agent VALUES "
      "(7,'web1','10.0.0.7','any','Ubuntu','22.04','HIDS "
      "v4.7.2',1700000007,'web','active',0);"
      "INSERT INTO agent VALUES (9,'db1',NULL,'any','Ubuntu','22.04','HIDS "
      "v4.7.2',1700000009,'default,web','active',0);"
      "INSERT INTO \"group\" VALUES (1,'default'),(2,'web');"
      "INSERT INTO belongs VALUES (7,2),(9,1),(9,2);");
  auto shell = ListAgentRowsFromGlobalDB("");
  ASSERT_TRUE(shell) << shell.error().text();
  // Three rows from three agents, but not one each: the manager with id 0 is left out, agent 7
  // gives one row, and agent 9 gives one for each of its two groups. A NULL address reads as empty
  // text.
  ASSERT_EQ(shell->size(), 3u);
  EXPECT_EQ((*shell)[1].ID, "9");
  EXPECT_EQ((*shell)[1].IP, "");
  EXPECT_EQ((*shell)[2].GroupName, "web");

  WdbDaemon d;
  d.agents[7] = Agent(7, "web1", "web");
  ASSERT_TRUE(d.Start());
  Client client(FullSocketPath(""));
  auto via = ListAgentRowsViaWDB(&client);
  ASSERT_TRUE(via) << via.error().text();
  ASSERT_EQ(via->size(), 1u);
  const AgentRow &a = (*shell)[0];
  const AgentRow &b = (*via)[0];
  // Eleven fields must match as text, even where one side starts as an SQL integer and the other
  // as a JSON string, like the disconnection time. The group id and group name are checked
  // separately below: the daemon's row has no group id and takes its name from the agent's group.
  EXPECT_EQ(std::tie(a.ID, a.Name, a.IP, a.RegisterIP, a.OSName, a.OSVersion,
                     a.Version, a.LastKeepalive, a.Group, a.ConnectionStatus,
                     a.DisconnectionTime),
            std::tie(b.ID, b.Name, b.IP, b.RegisterIP, b.OSName, b.OSVersion,
                     b.Version, b.LastKeepalive, b.Group, b.ConnectionStatus,
                     b.DisconnectionTime));
  EXPECT_EQ(b.GroupName, "web");
  EXPECT_EQ(b.IDGroup, "");

  // A shell line of 14 fields fails the shell road; the daemon answers instead.
  BuildGlobalDB("UPDATE agent SET name='a||b' WHERE id=9;");
  // One bad line discards the whole shell listing, not just that agent. The count proves which
  // source answered: the daemon knows only agent 7, while the database would give three rows.
  auto all = ListAllAgentRows("");
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(all->size(), 1u);
}

TEST_F(Wdb, ListingFailures) {
  // Neither road: both errors named.
  auto none = ListAllAgentRows("");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "global.db (stat /var/ossec/queue/db/global.db: no such file or "
            "directory); wdb fallback: wdb connect "
            "/var/ossec/queue/db/wdb: dial unix /var/ossec/queue/db/wdb: "
            "connect: no such file or directory");

  // The file now exists but lacks the queried tables, so the failure comes from sqlite3 itself and
  // its message must reach the caller.
  BuildGlobalDB("CREATE TABLE x (a);");
  auto broken = ListAgentRowsFromGlobalDB("");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text().substr(0, 19), "sqlite3 global.db: ");
  EXPECT_NE(broken.error().text().find("no such table"), std::string::npos)
      << broken.error().text();

  WdbDaemon d;
  for (int i = 1; i <= 5; ++i)
    d.agents[i] = Agent(i, "a" + std::to_string(i));
  // This name stays in place through all the cases. The other two fail at agents 2 and 3, which
  // are asked before agent 4; a failure scripted for agent 5 would be hidden by the separator
  // error.
  d.agents[4]["name"] = "evil||name";
  d.page = 2;
  ASSERT_TRUE(d.Start());
  struct Case {
    const char *name;
    std::function<std::optional<WdbDaemon::Action>(const std::string &)> hook;
    std::string error;
  } cases[] = {
      {"separator in a field", nullptr,
       "wdb get-agent-info 4: field name holds a separator"},
      {"one agent err mid-listing",
       [](const std::string &c) -> std::optional<WdbDaemon::Action> {
         if (c == "global get-agent-info 2")
           return WdbDaemon::Action{.body = "err locked"};
         return std::nullopt;
       },
       "wdb: daemon returned error: locked"},
      {"closed mid-listing",
       [](const std::string &c) -> std::optional<WdbDaemon::Action> {
         if (c == "global get-agent-info 3")
           return WdbDaemon::Action{.close_after = 0};
         return std::nullopt;
       },
       "wdb recv header: EOF"},
  };
  for (const auto &c : cases) {
    // A case without a hook must hand over an empty std::function. Wrapping it in the lambda would
    // look like a real hook and throw std::bad_function_call when called.
    d.hook = c.hook ? [&](const std::string &cmd, int) { return c.hook(cmd); }
                    : std::function<std::optional<WdbDaemon::Action>(
                          const std::string &, int)>();
    Client client(FullSocketPath(""));
    auto rows = ListAgentRowsViaWDB(&client);
    ASSERT_FALSE(rows) << c.name;
    EXPECT_EQ(rows.error().text(), c.error) << c.name;
  }
  // With the name repaired and no hook, the same daemon lists all five agents, so the earlier
  // failures left nothing behind in it.
  d.agents[4]["name"] = "a4";
  d.hook = nullptr;
  Client client(FullSocketPath(""));
  auto rows = ListAgentRowsViaWDB(&client);
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_EQ(rows->size(), 5u);
}

} // namespace

namespace {

TEST_F(Wdb, DaemonStandInProgram) {
  sandbox::WriteFile("/tmp/agents.json", R"([{"id":3,"name":"a"},{"id":9,"name":"b"}])");
  std::string error;
  pid_t pid = sandbox::SpawnBackground({sandbox::BuildDir() + "/tests/support/wdb-daemon", "/tmp/agents.json",
                                        "/var/ossec/queue/db/wdb", "1"},
                                       "", &error);
  ASSERT_GT(pid, 0) << error;
  // Waits up to 200 x 10 ms = 2 seconds for the socket to appear. If it never does, the loop just
  // ends and the listing below reports the connect error.
  for (int i = 0; i < 200 && !std::filesystem::exists("/var/ossec/queue/db/wdb"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Client client(FullSocketPath(""));
  auto rows = ListAgentRowsViaWDB(&client);
  // Stops the process before the assertions, since a failed ASSERT returns at once and would leave
  // it running.
  sandbox::KillAndReap(pid);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1].Name, "b");
}

}  // namespace
