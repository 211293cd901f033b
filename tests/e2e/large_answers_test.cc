// Answers too large to collect in one string are held in pieces while the
// plug-in writes them and sent when it returns, with their length: on
// HTTP/1.1 the connection goes on.  An answer that breaks off is replaced
// by a whole 500 page, and a client that does not read holds no worker:
// it is closed after the send timeout.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Well past what the host collects, in many writes of the plug-in.
constexpr size_t kBig = 3u << 20;

// What the probe plug-in writes for /probe/big?|size|.
std::string BigBody(size_t size) {
  std::string body;
  body.reserve(size);
  for (size_t i = 0; i < size; ++i) body.push_back(static_cast<char>('a' + i % 26));
  return body;
}

struct Answer {
  std::string head;  // up to and with the empty line
  std::string body;
};

// Takes one answer with a Content-Length off the front of |data|; null
// when its head or body is not all there.
std::optional<Answer> TakeAnswer(std::string* data) {
  const size_t head_end = data->find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  Answer answer{data->substr(0, head_end + 4), ""};
  const size_t field = answer.head.find("\r\nContent-Length: ");
  if (field == std::string::npos) return std::nullopt;
  const size_t length = std::stoul(answer.head.substr(field + 18));
  if (data->size() < head_end + 4 + length) return std::nullopt;
  answer.body = data->substr(head_end + 4, length);
  data->erase(0, head_end + 4 + length);
  return answer;
}

bool HasField(const std::string& head, std::string_view field) {
  return head.find("\r\n" + std::string(field) + "\r\n") != std::string::npos;
}

class LargeAnswersTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(served_.Start({"--plugin", ProbePluginFile()}), ""); }

  ServedPlugin served_;
};

TEST_F(LargeAnswersTest, Http11GetsTheWholeBodyWithItsLengthAndTheConnectionGoesOn) {
  auto connection = std::make_unique<RawConnection>(served_.port());
  ASSERT_TRUE(connection->Send("GET /probe/big?" + std::to_string(kBig) +
                              " HTTP/1.1\r\nHost: t\r\n\r\n"
                              "GET /probe/target/next HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  std::optional<std::string> data = connection->ReadUntilClosed(30s);
  connection.reset();
  ASSERT_TRUE(data);
  std::optional<Answer> big = TakeAnswer(&*data);
  ASSERT_TRUE(big);
  EXPECT_EQ(StatusOf(big->head), 200);
  EXPECT_TRUE(HasField(big->head, "Content-Length: " + std::to_string(kBig))) << big->head;
  EXPECT_TRUE(HasField(big->head, "Connection: keep-alive")) << big->head;
  EXPECT_TRUE(HasField(big->head, "Access-Control-Allow-Origin: *")) << big->head;
  EXPECT_EQ(big->head.find("Transfer-Encoding"), std::string::npos) << big->head;
  EXPECT_TRUE(big->body == BigBody(kBig)) << big->body.size() << " bytes";
  // The next request on the connection is answered after it.
  EXPECT_EQ(StatusOf(*data), 200);
  EXPECT_NE(data->find("path=/probe/target/next"), std::string::npos);
  EXPECT_EQ(served_.Stop(), 0);
  EXPECT_NE(served_.Log().find("GET /probe/big?" + std::to_string(kBig) + " 200 " + std::to_string(kBig) + " "),
            std::string::npos);
}

TEST_F(LargeAnswersTest, Http10GetsTheBodyWithItsLengthAndTheClose) {
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.Send("GET /probe/big?" + std::to_string(kBig) + " HTTP/1.0\r\n\r\n"));
  std::optional<std::string> data = connection.ReadUntilClosed(30s);
  ASSERT_TRUE(data);
  const size_t head_end = data->find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = data->substr(0, head_end + 4);
  EXPECT_EQ(StatusOf(head), 200);
  EXPECT_TRUE(HasField(head, "Connection: close")) << head;
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_TRUE(HasField(head, "Content-Length: " + std::to_string(kBig))) << head;
  EXPECT_TRUE(data->substr(head_end + 4) == BigBody(kBig)) << data->size() - head_end - 4 << " bytes";
}

TEST_F(LargeAnswersTest, HeadGetsTheHeadAloneAndTheConnectionGoesOn) {
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.Send("HEAD /probe/big?" + std::to_string(kBig) +
                              " HTTP/1.1\r\nHost: t\r\n\r\n"
                              "GET /probe/target/next HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  std::optional<std::string> data = connection.ReadUntilClosed(30s);
  ASSERT_TRUE(data);
  const size_t head_end = data->find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_TRUE(HasField(data->substr(0, head_end + 4), "Content-Length: " + std::to_string(kBig))) << *data;
  const std::string rest = data->substr(head_end + 4);
  EXPECT_EQ(StatusOf(rest), 200) << rest.substr(0, 200);
  EXPECT_NE(rest.find("path=/probe/target/next"), std::string::npos);
  // Logged with the body bytes it was sent: none.
  EXPECT_TRUE(testwait::WaitUntil([this] {
    return served_.Log().find("HEAD /probe/big?" + std::to_string(kBig) + " 200 0 ") != std::string::npos;
  })) << served_.Log();
}

// The plug-in starts a second answer in the middle of a large one: nothing
// has gone out, so the client gets a whole 500 page, never a part of the
// first answer taken for the whole, and the connection goes on.
TEST_F(LargeAnswersTest, AnAnswerThatBreaksOffIsAWhole500Page) {
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.Send("GET /probe/bigfail?" + std::to_string(kBig) +
                              " HTTP/1.1\r\nHost: t\r\n\r\n"
                              "GET /probe/target/next HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  std::optional<std::string> data = connection.ReadUntilClosed(30s);
  ASSERT_TRUE(data);
  std::optional<Answer> failed = TakeAnswer(&*data);
  ASSERT_TRUE(failed);
  EXPECT_EQ(StatusOf(failed->head), 500) << failed->head;
  EXPECT_LT(failed->body.size(), 4096u);
  EXPECT_EQ(StatusOf(*data), 200);
  EXPECT_NE(data->find("path=/probe/target/next"), std::string::npos);
}

// The answer waits in the connection's buffers, not on the one worker:
// another request is served while the client reads nothing, and the
// client is closed after the send timeout.
TEST(LargeAnswerReaderTest, AClientThatReadsNothingHoldsNoWorkerAndIsClosedAfterTheSendTimeout) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile(), "--threads", "1", "--max-threads", "1", "--send-timeout",
                          "1"}),
            "");
  RawConnection stalled(served.port());
  // Far more than the socket buffers take.
  ASSERT_TRUE(stalled.Send("GET /probe/big?" + std::to_string(64u << 20) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The answer is whole before its first byte is sent: the plug-in has
  // written it all.
  ASSERT_EQ(stalled.ReadBytes(1, 30s).size(), 1u);
  const int open = OpenDescriptors(served.pid());
  const auto asked = std::chrono::steady_clock::now();
  Result other = served.Client()->Get("/probe/target/other");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->status, 200);
  // Well before the send timeout could have freed a waiting worker.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 900ms);
  // The stalled connection is closed; it got a part of the answer.
  EXPECT_TRUE(testwait::WaitUntil([&] { return OpenDescriptors(served.pid()) < open; }));
  const std::optional<std::string> cut = stalled.ReadUntilClosed(30s);
  ASSERT_TRUE(cut);
  EXPECT_LT(cut->size(), size_t{64} << 20);
  EXPECT_EQ(served.Stop(), 0);
}

// A request ends after its last byte or at the close that cut it: a client
// that reads 4 KB of a 50 MB answer and stalls is logged and counted, once
// the send timeout has closed it, with the bytes it was sent, not the
// answer's length.
TEST(LargeAnswerReaderTest, AnAnswerCutByTheSendTimeoutIsLoggedWithTheBytesSent) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile(), "--send-timeout", "1", "--metrics-listen", "127.0.0.1:0"}),
            "");
  constexpr size_t kAnswer = 50'000'000;
  RawConnection stalled(served.port());
  ASSERT_TRUE(stalled.Send("GET /probe/big?" + std::to_string(kAnswer) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_EQ(stalled.ReadBytes(4096, 30s).size(), 4096u);
  const std::regex line(R"(GET /probe/big\?50000000 200 (\d+) )");
  std::smatch logged;
  std::string log;
  ASSERT_TRUE(testwait::WaitUntil([&] {
    log = served.Log();
    return std::regex_search(log, logged, line);
  })) << log;
  const std::uint64_t sent = std::stoull(logged[1]);
  EXPECT_GE(sent, 4096u - 200);  // the head came first
  EXPECT_LT(sent, kAnswer);
  std::smatch port;
  ASSERT_TRUE(std::regex_search(log, port, std::regex(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)"))) << log;
  Result scraped = HttpClient(std::stoi(port[1])).Get("/metrics");
  ASSERT_TRUE(scraped);
  EXPECT_NE(scraped->body.find("\norvel_http_response_body_bytes_total " + std::to_string(sent) + "\n"),
            std::string::npos)
      << scraped->body;
  EXPECT_EQ(served.Stop(), 0);
}

// A client that takes less than --send-min-rate over a --send-timeout
// window is closed, with a part of the answer (one that reads steadily
// above it is served: file_answers_test.cc).
TEST(LargeAnswerReaderTest, AReaderBelowTheMinimumSendRateIsClosed) {
  constexpr size_t kSize = 768u << 10;
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile(), "--send-timeout", "1", "--send-min-rate", "65536"}), "");
  RawConnection reader(served.port(), nullptr, 64 << 10);
  ASSERT_TRUE(reader.Send("GET /probe/big?" + std::to_string(kSize) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Its buffers fill in the first window; it takes too little of the next.
  EXPECT_EQ(reader.ReadAnswerSteadily(16u << 10, 3s), "");
  const std::optional<std::string> rest = reader.ReadUntilClosed(15s);
  ASSERT_TRUE(rest);
  EXPECT_LT(rest->size(), kSize);
  EXPECT_EQ(served.Stop(), 0);
}

}  // namespace
}  // namespace e2e
