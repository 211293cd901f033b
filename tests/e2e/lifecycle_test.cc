// Start and stop of the server: the plug-in's log lines, the clean stop on
// SIGTERM and SIGINT, and the refusals of a command line or plug-in that
// cannot work.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

// The line ends are dropped, and a final newline adds no empty line: "a\nb\n" gives two lines, ""
// gives none. The count of lines in ExpectOneErrorLine relies on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The index of the first line at or after |from| that contains |text|, or -1.
int FindLine(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  // As -1 is below every index, an expectation that a line comes after a found one also fails when
  // that line is missing.
  return -1;
}

TEST(LifecycleTest, LogShowsThePluginLinesAtStartAndStopAndOneAccessLinePerRequest) {
  ServedPlugin served;
  served.AddProject("P");
  ASSERT_EQ(served.Start(), "");
  auto client = served.Client();
  ASSERT_TRUE(client->Get(Delivery("/regions/get?prjCode=P&depot=tiles")));
  ASSERT_TRUE(client->Post(Delivery("/regions/add"),
                           R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"区域A","dir":1}})",
                           "application/json"));
  ASSERT_EQ(served.Stop(), 0);

  const std::vector<std::string> lines = Lines(served.Log());
  const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .*)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;

  const int entry = FindLine(lines, "RegionFilesExtender：ovEntryPoint");
  const int init = FindLine(lines, "RegionFilesExtender：InitApplication");
  const int listening = FindLine(lines, "listening on http://127.0.0.1:" + std::to_string(served.port()));
  ASSERT_GE(entry, 0);
  EXPECT_LT(entry, init);
  EXPECT_LT(init, listening);

  const int get = FindLine(lines, "127.0.0.1 GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles 200 25 ");
  EXPECT_GT(get, listening);
  // The access line ends with the time and the User-Agent ("-" when none came).
  EXPECT_TRUE(std::regex_search(lines.at(get), std::regex(R"( 200 25 \d+\.\d{3}ms "-" ok$)"))) << lines.at(get);
  // The plug-in's code page lines arrive as UTF-8.
  EXPECT_GT(FindLine(lines, R"(RegionFilesExtender：{"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"区域A","dir":1}})"), get);
  EXPECT_GT(FindLine(lines, "127.0.0.1 POST /cmd.ovx/delivery/regions/add 200 "), get);

  const int signal_line = FindLine(lines, "received SIGTERM");
  ASSERT_GT(signal_line, get);
  const int stop_entry = FindLine(lines, "RegionFilesExtender：ovEntryPoint", signal_line);
  const int exit = FindLine(lines, "RegionFilesExtender：ExitApplication", signal_line);
  EXPECT_GT(stop_entry, signal_line);
  EXPECT_GT(exit, stop_entry);
  EXPECT_EQ(FindLine(lines, "RegionFilesExtender：ExitApplication"), exit);
}

TEST(LifecycleTest, AccessLinesNameTheUserAgentAndEscapeControlCharacters) {
  ServedPlugin served;
  ASSERT_EQ(served.Start(), "");
  auto client = served.Client();
  ASSERT_TRUE(client->Get("/healthz", {{"User-Agent", "probe-agent/1.0 (test)"}}));
  ASSERT_TRUE(client->Get("/nothing?a=%0D%0Ab", {{"User-Agent", "tab\there"}}));
  ASSERT_EQ(served.Stop(), 0);
  const std::vector<std::string> lines = Lines(served.Log());
  const int health = FindLine(lines, "127.0.0.1 GET /healthz 200 2 ");
  ASSERT_GE(health, 0) << served.Log();
  EXPECT_TRUE(std::regex_search(lines.at(health), std::regex(R"re(ms "probe-agent/1\.0 \(test\)" -$)re"))) << lines.at(health);
  const int nothing = FindLine(lines, "GET /nothing?a=%0D%0Ab 404 ");
  ASSERT_GE(nothing, 0) << served.Log();
  EXPECT_TRUE(std::regex_search(lines.at(nothing), std::regex(R"(ms "tab\\x09here" -$)"))) << lines.at(nothing);
}

TEST(LifecycleTest, SigintStopsTheServerLikeSigterm) {
  ServedPlugin served;
  ASSERT_EQ(served.Start(), "");
  EXPECT_EQ(served.Stop(SIGINT), 0);
  const std::vector<std::string> lines = Lines(served.Log());
  EXPECT_GT(FindLine(lines, "RegionFilesExtender：ExitApplication"), FindLine(lines, "received SIGINT"));
}

TEST(LifecycleTest, StopFinishesTheRequestUnderWay) {
  ServedPlugin served;
  served.AddProject("P");
  ASSERT_EQ(served.Start(), "");
  const std::string body = R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"late","dir":0}})";
  RawConnection connection(served.port());
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.Send("POST /cmd.ovx/delivery/regions/add HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  served.Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(connection.Send(body.substr(20)));
  const std::string answer = connection.ReadAnswer(std::chrono::seconds(30));
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_NE(answer.find(R"({"id":1,"name":"late"})"), std::string::npos) << answer;
  EXPECT_EQ(served.Stop(), 0);
  const std::vector<std::string> lines = Lines(served.Log());
  EXPECT_LT(FindLine(lines, "received SIGTERM"), FindLine(lines, "POST /cmd.ovx/delivery/regions/add 200"));
  EXPECT_LT(FindLine(lines, "POST /cmd.ovx/delivery/regions/add 200"), FindLine(lines, "ExitApplication"));
}

TEST(LifecycleTest, DefaultPluginIsTheOneBesideTheExecutable) {
  ScratchDir depot;
  std::filesystem::create_directories(depot.path() / "P");
  std::string failure;
  // No --plugin is given, so the server has to find one itself; the answer to a regions request
  // below shows that it was loaded and works.
  auto server = ServerProcess::Start({"--listen", "127.0.0.1:0", "--depot", "d=" + depot.path().string(), "--log",
                                      (depot.path() / "log").string()},
                                     depot.path() / "stderr", &failure);
  ASSERT_TRUE(server) << failure;
  HttpClient client(server->port());
  Result result = client.Get(Delivery("/regions/get?prjCode=P&depot=d"));
  ASSERT_TRUE(result);
  // P is an empty directory, so it has no regions yet and the first id to be given out is 1.
  EXPECT_EQ(result->body, R"({"regions":[],"nextId":1})");
  EXPECT_EQ(server->Stop(), 0);
}

TEST(LifecycleTest, StartWithoutDepotSaysSoOnStandardErrorAndOnlyThen) {
  ScratchDir scratch;
  // Both runs name the same stderr file, so the check of the second run holds only if that file
  // starts out empty again.
  for (const bool with_depot : {false, true}) {
    SCOPED_TRACE(with_depot ? "with a depot" : "without a depot");
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--log", (scratch.path() / "log").string()};
    if (with_depot) args.insert(args.end(), {"--depot", "d=" + scratch.path().string()});
    std::string failure;
    auto server = ServerProcess::Start(args, scratch.path() / "stderr", &failure);
    ASSERT_TRUE(server) << failure;
    EXPECT_EQ(server->Stop(), 0);
    const std::string err = ReadFile(scratch.path() / "stderr");
    // Compares two truth values: the message has to be there without a depot and absent with one.
    EXPECT_EQ(err.find("no depot: every project is 'not found'") != std::string::npos, !with_depot) << err;
  }
}

// |text| with the characters that a regular expression reads escaped.
std::string Quoted(const std::string& text) {
  // In the replacement, $& stands for the matched character, so each one gets a backslash before
  // it: "get?prjCode=P" becomes "get\?prjCode=P".
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Polls |condition| every 10 ms until it holds or |limit| has passed.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // The condition is tested before the deadline, so it is tried at least once and once more after
  // the last sleep. The steady clock keeps changes of the system time from stretching or cutting
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(LifecycleTest, AccessLogFileTakesCombinedLinesAndSighupOpensBothLogsAgain) {
  ServedPlugin served;
  served.AddProject("P");
  const std::filesystem::path access = served.scratch_dir() / "access.log";
  ASSERT_EQ(served.Start({"--access-log", access.string(), "--access-log-format", "combined"}), "");
  auto client = served.Client();
  const std::string get = Delivery("/regions/get?prjCode=P&depot=tiles");
  ASSERT_TRUE(client->Get(get, {{"Referer", "http://page.example/"}, {"User-Agent", "probe \"1\""}}));
  // The pattern must match the entire file, which therefore holds exactly one line. The quotes
  // sent inside the User-Agent are expected as \x22, so that they cannot end the quoted field
  // early.
  const std::regex combined(
      R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "GET )" + Quoted(get) +
      R"( HTTP/1\.1" 200 25 "http://page\.example/" "probe \\x221\\x22"\n)");
  // Polled, because the client can have its answer before the line is in the file.
  ASSERT_TRUE(WaitFor([&] { return std::regex_match(ReadFile(access), combined); })) << ReadFile(access);
  EXPECT_EQ(served.Log().find("GET " + get), std::string::npos) << "access lines stay out of the server log";

  // A rotation moves both files; SIGHUP opens new ones at the paths.
  std::filesystem::rename(access, served.scratch_dir() / "access.log.1");
  // Renaming does not touch a file that is already open: until the signal is handled, the server
  // goes on writing to the moved files.
  std::filesystem::rename(served.log_file(), served.scratch_dir() / "server.log.1");
  served.Signal(SIGHUP);
  // The next request has to wait for this line; sent earlier, it could still be logged in the
  // moved file and break the count below.
  ASSERT_TRUE(WaitFor([&] { return served.Log().find("log files reopened") != std::string::npos; })) << served.Log();
  ASSERT_TRUE(client->Get(get));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(access).find("\"GET " + get) != std::string::npos; }));
  const std::string moved = ReadFile(served.scratch_dir() / "access.log.1");
  EXPECT_EQ(std::count(moved.begin(), moved.end(), '\n'), 1) << "the moved file keeps its one line: " << moved;
  ASSERT_EQ(served.Stop(), 0);
}

TEST(LifecycleTest, AccessLogFormatsJsonAndWithTimeAndTheDefaultStaysInTheServerLog) {
  struct Case {
    const char* format;  // null: no option
    bool to_file;
    std::regex line;
  } cases[] = {
      {"json", true, std::regex(R"(\{"time":"[^"]+","remote_addr":"127\.0\.0\.1",.*"status":200,.*\}\n)")},
      {"combined_rt", true, std::regex(R"(127\.0\.0\.1 - - \[.*\] "GET .* HTTP/1\.1" 200 25 "-" "-" \d+\.\d{3} ok\n)")},
      {nullptr, false, std::regex(R"([\s\S]*\d\d\.\d{3} 127\.0\.0\.1 GET /cmd\.ovx/\S+ 200 25 \d+\.\d{3}ms "-" ok\n[\s\S]*)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format ? c.format : "(default)");
    ServedPlugin served;
    served.AddProject("P");
    const std::filesystem::path access = served.scratch_dir() / "access.log";
    std::vector<std::string> args;
    if (c.format) args = {"--access-log", access.string(), "--access-log-format", c.format};
    ASSERT_EQ(served.Start(args), "");
    ASSERT_TRUE(served.Client()->Get(Delivery("/regions/get?prjCode=P&depot=tiles")));
    ASSERT_EQ(served.Stop(), 0);
    const std::string written = c.to_file ? ReadFile(access) : served.Log();
    EXPECT_TRUE(std::regex_match(written, c.line)) << written;
    if (std::string(c.format ? c.format : "") == "json") {
      EXPECT_EQ(nlohmann::json::parse(written)["request_uri"], Delivery("/regions/get?prjCode=P&depot=tiles"));
      EXPECT_EQ(nlohmann::json::parse(written)["outcome"], "ok");
      EXPECT_TRUE(nlohmann::json::parse(written)["error_position"].is_null());
    }
  }
}

// One line on standard error, "orvel-server: " and the reason.
void ExpectOneErrorLine(const ExitResult& result, const std::string& fragment) {
  EXPECT_NE(result.exit_status, 0);
  EXPECT_NE(result.exit_status, -1) << "it did not exit by itself";
  EXPECT_EQ(result.out, "");
  const std::vector<std::string> lines = Lines(result.err);
  // An assertion, not an expectation, because lines[0] is read next. It leaves only this function;
  // the calling test goes on with its next case.
  ASSERT_EQ(lines.size(), 1u) << result.err;
  // rfind with position 0 can match only at the start of the line.
  EXPECT_EQ(lines[0].rfind("orvel-server: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(fragment), std::string::npos) << lines[0];
}

TEST(LifecycleTest, BadCommandLineExitsWithOneErrorLine) {
  ScratchDir scratch;
  const std::string missing = (scratch.path() / "missing").string();
  WriteFile(scratch.path() / "not-a-library.so", "text");
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
  } cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"stray"}, "stray"},
      {{"--listen"}, "--listen"},
      {{"--listen", "localhost"}, "HOST:PORT"},
      {{"--listen", "127.0.0.1:65536"}, "port"},
      {{"--listen=:8080"}, "host"},
      {{"--threads", "0"}, "--threads"},
      {{"--threads", "four"}, "--threads"},
      {{"--max-connections", "0"}, "--max-connections"},
      {{"--head-timeout", "0"}, "--head-timeout"},
      {{"--body-timeout", "1.2345"}, "--body-timeout"},
      {{"--idle-timeout", "-1"}, "--idle-timeout"},
      {{"--allow-origin", "example.com"}, "--allow-origin"},
      {{"--server-name", "http://example.org"}, "--server-name"},
      {{"--trust-proxy", "10.0.0.0/33"}, "--trust-proxy"},
      {{"--trust-proxy", "proxy.example"}, "--trust-proxy"},
      {{"--user-header", "X User"}, "--user-header"},
      {{"--web", missing}, "--web"},
      {{"--depot", "tiles"}, "NAME=DIR"},
      {{"--depot", "a=" + scratch.path().string(), "--depot", "a=" + scratch.path().string()}, "twice"},
      {{"--depot", "a=" + missing}, "not a directory"},
      {{"--log", missing + "/server.log"}, "log"},
      {{"--listen", "127.0.0.1:0", "--plugin", missing + ".so"}, "does not exist"},
      {{"--listen", "127.0.0.1:0", "--plugin", (scratch.path() / "not-a-library.so").string()}, "cannot load"},
      {{"--listen", "127.0.0.1:0", "--plugin", API_VERSION_TWO_PLUGIN_FILE}, "version 2"},
      {{"--listen", "no.such.host.invalid:0"}, "cannot listen"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    ExpectOneErrorLine(RunToExit(c.args, std::chrono::seconds(30)), c.fragment);
  }
}

// It is not enough that the server refuses this plug-in: the version has to be checked before the
// plug-in is started, so its start line must be missing from the log.
TEST(LifecycleTest, PluginOfAnotherInterfaceVersionIsNeverStarted) {
  ScratchDir scratch;
  const auto log = scratch.path() / "log";
  const ExitResult result = RunToExit(
      {"--listen", "127.0.0.1:0", "--plugin", API_VERSION_TWO_PLUGIN_FILE, "--log", log.string()},
      std::chrono::seconds(30));
  ExpectOneErrorLine(result, "version 2");
  EXPECT_EQ(ReadFile(log).find("fixture started"), std::string::npos);
}

TEST(LifecycleTest, PortInUseExitsWithOneErrorLine) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(sock, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  // The line names the port and how to choose another, for either listener.
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
  } cases[] = {
      {{"--listen", "127.0.0.1:" + port},
       "cannot listen on 127.0.0.1:" + port +
           ": Address already in use; another program listens there: stop it, or choose another port with --listen "
           "HOST:PORT"},
      {{"--listen", "127.0.0.1:0", "--metrics-listen", "127.0.0.1:" + port},
       "--metrics-listen: cannot listen on 127.0.0.1:" + port +
           ": Address already in use; another program listens there: stop it, or choose another port with "
           "--metrics-listen HOST:PORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ExpectOneErrorLine(RunToExit(c.args, std::chrono::seconds(30)), c.fragment);
  }
  close(sock);
}

TEST(LifecycleTest, HelpAndVersionPrintAndExitZero) {
  const ExitResult help = RunToExit({"--help"}, std::chrono::seconds(30));
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("usage: orvel-server [--listen HOST:PORT] [--plugin FILE] [--depot NAME=DIR]...", 0), 0u)
      << help.out;
  for (const char* option : {"--listen", "--plugin", "--depot", "--threads", "--log", "--web", "--allow-origin",
                             "--server-name", "--trust-proxy", "--user-header", "--max-connections", "--queue", "--io-threads", "--head-timeout", "--body-timeout",
                             "--idle-timeout", "--help", "--version"}) {
    EXPECT_NE(help.out.find(std::string("  ") + option), std::string::npos) << option;
  }
  const ExitResult version = RunToExit({"--version"}, std::chrono::seconds(30));
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("orvel-server \\d+\\.\\d+\\.\\d+\n"))) << version.out;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A stop under load: a call under way finishes and is answered, a call
// that no worker had started gets 503 with "Connection: close", and
// clients that read nothing of large answers are closed after the stop
// grace, so that the server exits 0 in bounded time.
TEST(StopUnderLoadTest, CallsNotStartedGet503AndSlowReadersAreClosedAfterTheGrace) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile(), "--threads", "1", "--max-threads", "1", "--stop-grace",
                          "1", "--send-timeout", "600"}),
            "");
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::make_unique<RawConnection>(served.port()));
    ASSERT_TRUE(readers.back()->Send("GET /probe/big?" + std::to_string(16u << 20) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  }
  // All four answers are written and wait for their readers: an answer is
  // whole before its first byte goes out.
  for (auto& reader : readers) ASSERT_EQ(reader->ReadBytes(1, 30s).size(), 1u);
  RawConnection running(served.port());
  ASSERT_TRUE(running.Send("GET /probe/sleep?4000 HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The one worker has taken the first call once the plug-in logs it.
  ASSERT_TRUE(testwait::WaitUntil([&] { return served.Log().find("sleeping 4000") != std::string::npos; }));
  RawConnection queued(served.port());
  ASSERT_TRUE(queued.Send("GET /probe/sleep?4000 HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The second call reaches the queue over loopback well within the first
  // call's remaining sleep, and no worker is free to start it.
  std::this_thread::sleep_for(1s);
  served.Signal(SIGTERM);
  std::vector<std::string> answers = {running.ReadAnswer(30s), queued.ReadAnswer(30s)};
  EXPECT_EQ(StatusOf(answers[0]), 200) << answers[0];
  EXPECT_EQ(BodyOf(answers[0]), "slept");
  EXPECT_EQ(StatusOf(answers[1]), 503) << answers[1];
  EXPECT_NE(answers[1].find("\r\nConnection: close\r\n"), std::string::npos) << answers[1];
  // Stop() waits 30 s for the exit: the grace bounds what slow readers hold.
  EXPECT_EQ(served.Stop(), 0);
  const std::vector<std::string> lines = Lines(served.Log());
  EXPECT_LT(FindLine(lines, "GET /probe/sleep?4000 200"), FindLine(lines, "stopped"));
}

}  // namespace
}  // namespace e2e
