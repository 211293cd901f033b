// Clients that do not behave: slow and idle connections, pipelined
// requests, bodies framed two ways, floods of header lines, more
// connections or requests than the server takes at once.  None of it may
// stop the service of the well-behaved clients or run a command that was
// not plainly sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <regex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGet = "GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles HTTP/1.1\r\nHost: t\r\n\r\n";

std::string AddRequest(const std::string& name) {
  const std::string body =
      R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":")" + name + R"(","dir":0}})";
  return "POST /cmd.ovx/delivery/regions/add HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class HostileClientsTest : public testing::Test {
 protected:
  void StartServer(std::vector<std::string> extra = {}) {
    served_.AddProject("P");
    ASSERT_EQ(served_.Start(extra), "");
    client_ = served_.Client();
    Result added = client_->Post(Delivery("/regions/add"),
                                 R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"keep","dir":0}})",
                                 "application/json");
    ASSERT_TRUE(added) << added.error();
    ASSERT_EQ(added->body, R"({"id":1,"name":"keep"})");
  }
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0); }

  std::string Catalogue() {
    Result result = client_->Get(Delivery("/regions/get?prjCode=P&depot=tiles"));
    return result ? result->body : "no answer: " + result.error();
  }

  ServedPlugin served_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HostileClientsTest, SlowAndIdleConnectionsCostNoWorker) {
  // Two workers: had each connection a worker of its own, the slow clients
  // below would leave none for the others.
  StartServer({"--threads", "2"});
  constexpr int kSlow = 20;
  constexpr int kIdle = 300;
  std::vector<std::unique_ptr<RawConnection>> slow;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(served_.port()));
    ASSERT_TRUE(slow.back()->Send("GET /cmd.ovx/delivery/regions/get?prjCode=P"));  // a head that never ends
  }
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConnection>(served_.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  // 16 keep-alive writers and 16 readers all get their answers.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      auto client = served_.Client();
      for (int i = 0; i < 5; ++i) {
        Result result = t % 2 == 0
                            ? client->Post(Delivery("/regions/add"),
                                           R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"w","dir":0}})",
                                           "application/json")
                            : client->Get(Delivery("/regions/get?prjCode=P&depot=tiles"));
        if (!result || result->status != 200) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(nlohmann::json::parse(Catalogue())["regions"].size(), 1u + 16 * 5);
  // They were served while the slow heads were still within their time:
  // one of them, finished now, is answered too.
  ASSERT_TRUE(slow.front()->Send("&depot=tiles HTTP/1.1\r\nHost: t\r\n\r\n"));
  const std::string late = slow.front()->ReadAnswer(30s);
  EXPECT_EQ(StatusOf(late), 200) << late;
  EXPECT_NE(late.find(R"("name":"keep")"), std::string::npos) << late;
}

TEST_F(HostileClientsTest, AHeadThatTrickles408sWhenItsTimeIsUp) {
  StartServer({"--head-timeout", "1"});
  RawConnection trickle(served_.port());
  ASSERT_TRUE(trickle.connected());
  // One byte every 100 ms keeps arriving; the head as a whole is late.
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const std::string head = "GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles HTTP/1.1\r\nX-Slow: ";
    for (size_t i = 0; !stop.load(); ++i) {
      if (!trickle.Send(std::string(1, i < head.size() ? head[i] : 'z'))) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  const std::string answer = trickle.ReadAnswer(30s);
  stop.store(true);
  sender.join();
  EXPECT_EQ(StatusOf(answer), 408) << answer;
  EXPECT_NE(answer.find("Access-Control-Allow-Origin: *"), std::string::npos);
  EXPECT_EQ(StatusOf(RawConnectionAnswer(served_.port(), kGet)), 200);
}

TEST_F(HostileClientsTest, PipelinedRequestsAreAllAnsweredInOrder) {
  StartServer();
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.Send(std::string(kGet) + AddRequest("second") + kGet));
  const std::string first = connection.ReadAnswer(30s);
  const std::string second = connection.ReadAnswer(30s);
  const std::string third = connection.ReadAnswer(30s);
  EXPECT_EQ(BodyOf(first), R"({"regions":[{"name":"keep","dir":0,"id":1,"files":[]}],"nextId":2})");
  EXPECT_EQ(BodyOf(second), R"({"id":2,"name":"second"})");
  EXPECT_NE(BodyOf(third).find(R"("name":"second")"), std::string::npos) << third;
  // The lines are written once their answers have gone out.
  const auto gets = [this] {
    const std::string log = served_.Log();
    const std::string line = "GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles 200";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
    return count;
  };
  EXPECT_TRUE(testwait::WaitUntil([&] { return gets() >= 2; }));
  EXPECT_EQ(gets(), 2u);
}

TEST_F(HostileClientsTest, ABodyFramedTwoWaysIsRefusedAndWhatFollowsNeverRuns) {
  StartServer();
  const std::string body = R"({"prjCode":"P"})";
  const std::string smuggled = "GET /cmd.ovx/delivery/regions/del?prjCode=P&depot=tiles&id=1 HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const std::string head = "POST /cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles HTTP/1.1\r\nHost: t\r\n";
  struct Case {
    std::string name;
    std::string framing;
  } cases[] = {
      {"two lengths", "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Length: " +
                          std::to_string(body.size() + smuggled.size()) + "\r\n"},
      {"two equal lengths", "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n"},
      {"a list of lengths", "Content-Length: " + std::to_string(body.size()) + ", " + std::to_string(body.size()) + "\r\n"},
      {"a signed length", "Content-Length: +" + std::to_string(body.size()) + "\r\n"},
      {"unknown coding beside a length", "Transfer-Encoding: xchunked\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"},
      {"length beside chunked", "Content-Length: " + std::to_string(body.size()) + "\r\nTransfer-Encoding: chunked\r\n"},
      {"chunked beside a length", "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"},
      {"unknown coding", "Transfer-Encoding: gzip, chunked\r\n"},
      {"two codings lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(served_.port());
    ASSERT_TRUE(connection.Send(head + c.framing + "\r\n" + body + smuggled));
    const std::string answer = connection.ReadAnswer(30s);
    EXPECT_EQ(StatusOf(answer), 400) << answer;
    EXPECT_TRUE(connection.ClosedByServerWithin(30s));
  }
  EXPECT_NE(Catalogue().find(R"("name":"keep")"), std::string::npos);
  EXPECT_EQ(served_.Log().find("regions/del"), std::string::npos);
}

TEST_F(HostileClientsTest, AFloodOfHeaderLinesIs431AtOnce) {
  StartServer();
  RawConnection connection(served_.port());
  std::string flood = "GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles HTTP/1.1\r\n";
  flood.reserve(flood.size() + 2000000 * 6);
  for (int i = 0; i < 2000000; ++i) flood.append("X: y\r\n");
  // The server stops reading after its limit; the rest may meet a closed
  // connection, so it is sent beside the reading of the answer.
  std::thread sender([&] { connection.Send(flood); });
  const std::string answer = connection.ReadAnswer(30s);
  sender.join();
  EXPECT_EQ(StatusOf(answer), 431) << answer.substr(0, 200);
  EXPECT_EQ(StatusOf(RawConnectionAnswer(served_.port(), kGet)), 200);
}

// At the limit the kept-alive connection idle the longest is closed to
// make room: a newcomer is served at once, and the others go on.
TEST_F(HostileClientsTest, AtTheConnectionLimitTheLongestIdleConnectionMakesRoom) {
  // The metrics' own listener tells how many connections the server holds
  // idle; its connections do not count against the limit.
  StartServer({"--max-connections", "4", "--max-loopback-connections", "4", "--metrics-listen", "127.0.0.1:0"});
  client_.reset();  // its connection would count
  std::smatch port;
  const std::string log = served_.Log();
  ASSERT_TRUE(std::regex_search(log, port, std::regex(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)"))) << log;
  HttpClient metrics(std::stoi(port[1]));
  // A client has its answer before the server has put the connection on
  // its idle list; the order of that list is what this test checks.
  const auto idle_within = [&metrics](int expected) {
    return testwait::WaitUntil([&] {
      Result scraped = metrics.Get("/metrics");
      std::smatch value;
      return scraped && std::regex_search(scraped->body, value, std::regex(R"(\norvel_http_idle_connections (\d+))")) &&
             std::stoi(value[1]) == expected;
    });
  };
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConnection>(served_.port()));
    ASSERT_TRUE(held.back()->Send(kGet));
    ASSERT_EQ(StatusOf(held.back()->ReadAnswer(30s)), 200) << i;
    // The fourth took the last slot, and the first made room at once.
    ASSERT_TRUE(idle_within(i < 3 ? i + 1 : 3)) << i;
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RawConnection newcomer(served_.port());
    ASSERT_TRUE(newcomer.Send(kGet));
    EXPECT_EQ(StatusOf(newcomer.ReadAnswer(30s)), 200);
    // The oldest of those still open went; the newest is served still.
    EXPECT_TRUE(held[static_cast<size_t>(round)]->ClosedByServerWithin(30s));
    ASSERT_TRUE(held.back()->Send(kGet));
    EXPECT_EQ(StatusOf(held.back()->ReadAnswer(30s)), 200);
    // The newcomer and the last two held, all idle again before the next
    // newcomer comes (which may find this one's close not yet seen).
    if (round == 0) {
      ASSERT_TRUE(idle_within(3));
    }
  }
  client_ = served_.Client();
}

// With no connection idle or waiting for its head, a newcomer waits in
// the kernel's queue until one closes, and is served then.
TEST_F(HostileClientsTest, AcceptingPausesAtTheConnectionLimitWhenNoneIsIdle) {
  StartServer({"--max-connections", "4", "--max-loopback-connections", "4"});
  client_.reset();
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConnection>(served_.port()));
    // A body begun and not ended: the connection is neither idle nor
    // waiting for a head.
    ASSERT_TRUE(held.back()->Send("POST /cmd.ovx/delivery/regions/add HTTP/1.1\r\nHost: localhost\r\n"
                                  "Content-Length: 10\r\n\r\n{"));
  }
  RawConnection waiting(served_.port());  // queued by the kernel, not yet accepted
  ASSERT_TRUE(waiting.Send(kGet));
  EXPECT_EQ(waiting.ReadAnswer(1s), "");
  held.pop_back();
  const auto freed = std::chrono::steady_clock::now();
  EXPECT_EQ(StatusOf(waiting.ReadAnswer(30s)), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - freed, 1s);
  client_ = served_.Client();
}

// A connection to 127.0.0.1:|port| from |source|, not waiting for it to be
// accepted; -1 when none could be made.
int ConnectFrom(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The server closed |fd| (or it failed).
bool ClosedByPeer(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
}

// Four addresses hold every slot with connections that never send a byte,
// each opened again as soon as the server closes it (the slowloris shape):
// a client with no connection is served all the same, over and over, since
// a connection that has not sent its head within a short grace makes room
// first.
TEST_F(HostileClientsTest, ClientsThatHoldEverySlotSilentlyLeaveRoomForANewcomer) {
  StartServer({"--max-connections", "100", "--metrics-listen", "127.0.0.1:0"});
  client_.reset();
  std::smatch port;
  const std::string log = served_.Log();
  ASSERT_TRUE(std::regex_search(log, port, std::regex(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)"))) << log;
  HttpClient metrics(std::stoi(port[1]));
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::atomic<bool> done{false};
  std::atomic<int> reopened{0};
  std::thread holder([&] {
    std::vector<std::pair<const char*, int>> held;
    for (const char* source : sources) {
      for (int i = 0; i < 25; ++i) held.emplace_back(source, ConnectFrom(source, served_.port()));
    }
    while (!done) {
      for (auto& [source, fd] : held) {
        if (fd >= 0 && !ClosedByPeer(fd)) continue;
        if (fd >= 0) ::close(fd);
        fd = ConnectFrom(source, served_.port());
        ++reopened;
      }
      std::this_thread::sleep_for(5ms);
    }
    for (auto& entry : held) {
      if (entry.second >= 0) ::close(entry.second);
    }
  });
  // Until the server holds the limit.
  EXPECT_TRUE(testwait::WaitUntil([&] {
    Result scraped = metrics.Get("/metrics");
    std::smatch value;
    return scraped && std::regex_search(scraped->body, value, std::regex(R"(\norvel_http_open_connections (\d+))")) &&
           std::stoi(value[1]) == 100;
  }));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    RawConnection newcomer(served_.port());
    ASSERT_TRUE(newcomer.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
    // Well before the head timeout (10 s) would free a slot.
    EXPECT_EQ(StatusOf(newcomer.ReadAnswer(5s)), 200);
  }
  // The room was made by closing a silent connection, which came back.
  EXPECT_TRUE(testwait::WaitUntil([&] { return reopened.load() > 0; }));
  done = true;
  holder.join();
  client_ = served_.Client();
}

// One client address holds at most its share of the connections; beyond
// it, a clean 503 and the close, and other work goes on.
TEST_F(HostileClientsTest, OneClientBeyondItsShareGets503AndClose) {
  StartServer({"--max-loopback-connections", "3"});
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 2; ++i) {  // with client_'s, three
    held.push_back(std::make_unique<RawConnection>(served_.port()));
    ASSERT_TRUE(held.back()->Send(kGet));
    ASSERT_EQ(StatusOf(held.back()->ReadAnswer(30s)), 200) << i;
  }
  RawConnection over(served_.port());
  const std::optional<std::string> refusal = over.ReadUntilClosed(30s);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(StatusOf(*refusal), 503) << *refusal;
  EXPECT_NE(refusal->find("\r\nConnection: close\r\n"), std::string::npos) << *refusal;
  held.pop_back();
  // Once one of its connections has closed, the client may open another.
  EXPECT_TRUE(testwait::WaitUntil([&] {
    RawConnection again(served_.port());
    return again.Send(kGet) && StatusOf(again.ReadAnswer(30s)) == 200;
  }));
}

TEST(FileDescriptorTest, TheSoftLimitIsRaisedAndAcceptingPausesWhenDescriptorsRunOut) {
  ServedPlugin served;
  served.AddProject("P");
  // A soft limit of 32 would hold about 20 connections; the hard one, 96,
  // about 80.
  ASSERT_EQ(served.Start({}, FileLimit{32, 96}), "");
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 50; ++i) {
    held.push_back(std::make_unique<RawConnection>(served.port()));
    ASSERT_TRUE(held.back()->Send(kGet));
    ASSERT_EQ(StatusOf(held.back()->ReadAnswer(30s)), 200) << "connection " << i;
  }
  // Beyond the hard limit the kernel queues the connections; each is
  // served once others have closed.
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 60; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(served.port()));
    ASSERT_TRUE(waiting.back()->Send(kGet));
  }
  // The server tries them, runs out of descriptors and says so.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (served.Log().find("out of file descriptors") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(served.Log().find("out of file descriptors"), std::string::npos);
  held.clear();
  for (size_t i = 0; i < waiting.size(); ++i) {
    EXPECT_EQ(StatusOf(waiting[i]->ReadAnswer(30s)), 200) << "waiting connection " << i;
    waiting[i].reset();
  }
  EXPECT_EQ(served.Stop(), 0);
}

TEST_F(HostileClientsTest, AKeptAliveConnectionThatStaysSilentIsClosed) {
  StartServer({"--idle-timeout", "0.5"});
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.Send(kGet));
  const std::string answer = connection.ReadAnswer(30s);
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_TRUE(connection.ClosedByServerWithin(30s));
}

TEST(WorkerQueueTest, AFullQueueIsAnswered503WithRetryAfter) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile(), "--threads", "1", "--max-threads", "1", "--queue", "1"}), "");
  RawConnection running(served.port());
  RawConnection queued(served.port());
  RawConnection refused(served.port());
  // The first keeps the one worker busy; the second fills the queue (or is
  // refused itself, when the first has not been taken yet); the third
  // finds no place in either case.
  ASSERT_TRUE(running.Send("GET /probe/sleep?1500 HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(queued.Send("GET /probe/sleep?1 HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(refused.Send("GET /probe/sleep?1 HTTP/1.1\r\nHost: t\r\n\r\n"));
  const std::string refusal = refused.ReadAnswer(30s);
  EXPECT_EQ(StatusOf(refusal), 503) << refusal;
  EXPECT_NE(refusal.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << refusal;
  const std::string first = running.ReadAnswer(30s);
  EXPECT_EQ(StatusOf(first), 200);
  EXPECT_EQ(BodyOf(first), "slept");
  EXPECT_EQ(served.Stop(), 0);
}

TEST(PluginLogTest, ALongLogLineIsCutAndSaysItsSize) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile()}), "");
  auto client = served.Client();
  ASSERT_TRUE(client->Get("/probe/log?4096"));
  ASSERT_TRUE(client->Get("/probe/log?10000"));
  EXPECT_EQ(served.Stop(), 0);
  const std::string log = served.Log();
  EXPECT_NE(log.find(" " + std::string(4096, 'L') + "\n"), std::string::npos);  // at the limit: whole
  EXPECT_NE(log.find(" " + std::string(4096, 'L') + "… (10000 bytes)\n"), std::string::npos);
  EXPECT_EQ(log.find(std::string(4097, 'L')), std::string::npos);
}

TEST(PluginLogTest, APostBodyIsNotLoggedWhole) {
  ServedPlugin served;
  served.AddProject("P");
  ASSERT_EQ(served.Start(), "");
  const std::string name(20000, 'n');
  Result result = served.Client()->Post(
      Delivery("/regions/add"), R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":")" + name + R"(","dir":0}})",
      "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(served.Stop(), 0);
  const std::string log = served.Log();
  EXPECT_EQ(log.find(name), std::string::npos);
  EXPECT_NE(log.find(" bytes)\n"), std::string::npos);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Details of the request framing that a proxy in front could read
// otherwise: each is refused with 400, except empty lines before a request
// line, which are skipped.
TEST(StrictFramingTest, HostFoldedLinesAndHttp10CodingsAreRefusedAndLeadingEmptyLinesSkipped) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile()}), "");
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"no Host", "GET /probe/target HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET /probe/target HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"leading empty lines", "\r\n\r\nGET /probe/target HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"a folded length", "POST /probe/body HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n 3\r\n\r\nabc", 400},
      {"a folded coding", "POST /probe/body HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:\r\n\tchunked\r\n\r\n0\r\n\r\n", 400},
      {"a folded other field", "GET /probe/target HTTP/1.1\r\nHost: a\r\nX-A: b\r\n c\r\n\r\n", 400},
      {"chunked on HTTP/1.0", "POST /probe/body HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {"no Host on HTTP/1.0", "GET /probe/target HTTP/1.0\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(served.port());
    ASSERT_TRUE(connection.Send(c.request));
    const std::string answer = connection.ReadAnswer(30s);
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    // A refusal ends the connection.
    if (c.status == 400) {
      EXPECT_TRUE(connection.ClosedByServerWithin(30s));
    }
  }
  EXPECT_EQ(served.Log().find("path=/probe/body"), std::string::npos);
  EXPECT_EQ(served.Stop(), 0);
}

// A body that keeps coming, but slower than the minimum rate, is cut off
// like one that stops: within the body timeout plus its bytes at that rate.
TEST(StrictFramingTest, ABodyTrickledBelowTheMinimumRateIs408) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile(), "--body-timeout", "1", "--body-min-rate", "100"}), "");
  RawConnection trickle(served.port());
  ASSERT_TRUE(trickle.Send("POST /probe/body HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n"));
  // One byte every 200 ms for 3 s: each pause within the body timeout, but
  // 5 bytes a second in all.  By its end the server has refused the body
  // (at about 1 s), though it never paused for the body timeout.
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 3s) {
    if (!trickle.Send("x")) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(served.Log().find("POST /probe/body 408"), std::string::npos) << served.Log();
  EXPECT_EQ(StatusOf(trickle.ReadAnswer(30s)), 408);
  EXPECT_EQ(served.Stop(), 0);
}

}  // namespace
}  // namespace e2e
