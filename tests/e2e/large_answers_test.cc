// Answers too large to collect go to the client while the plug-in writes
// them: chunked on HTTP/1.1, which keeps the connection, and ended by the
// close on HTTP/1.0.  A cut answer never looks whole, and a client that
// does not read one holds a worker only until it has made no progress for
// the body timeout.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"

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

// Takes one chunked answer off the front of |data|; null when its head or
// its chunks up to the last one are not all there.
std::optional<Answer> TakeChunkedAnswer(std::string* data) {
  const size_t head_end = data->find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  Answer answer{data->substr(0, head_end + 4), ""};
  size_t at = head_end + 4;
  while (true) {
    const size_t line_end = data->find("\r\n", at);
    if (line_end == std::string::npos) return std::nullopt;
    const size_t size = std::stoul(data->substr(at, line_end - at), nullptr, 16);
    at = line_end + 2;
    if (size == 0) {
      if (data->compare(at, 2, "\r\n") != 0) return std::nullopt;
      data->erase(0, at + 2);
      return answer;
    }
    if (data->size() < at + size + 2 || data->compare(at + size, 2, "\r\n") != 0) return std::nullopt;
    answer.body.append(*data, at, size);
    at += size + 2;
  }
}

bool HasField(const std::string& head, std::string_view field) {
  return head.find("\r\n" + std::string(field) + "\r\n") != std::string::npos;
}

class LargeAnswersTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(served_.Start({"--plugin", ProbePluginFile()}), ""); }

  ServedPlugin served_;
};

TEST_F(LargeAnswersTest, Http11GetsTheWholeBodyInChunksAndTheConnectionGoesOn) {
  auto connection = std::make_unique<RawConnection>(served_.port());
  ASSERT_TRUE(connection->Send("GET /probe/big?" + std::to_string(kBig) +
                              " HTTP/1.1\r\nHost: t\r\n\r\n"
                              "GET /probe/target/next HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  std::optional<std::string> data = connection->ReadUntilClosed(30s);
  connection.reset();
  ASSERT_TRUE(data);
  std::optional<Answer> big = TakeChunkedAnswer(&*data);
  ASSERT_TRUE(big);
  EXPECT_EQ(StatusOf(big->head), 200);
  EXPECT_TRUE(HasField(big->head, "Transfer-Encoding: chunked")) << big->head;
  EXPECT_TRUE(HasField(big->head, "Connection: keep-alive")) << big->head;
  EXPECT_TRUE(HasField(big->head, "Access-Control-Allow-Origin: *")) << big->head;
  EXPECT_EQ(big->head.find("Content-Length"), std::string::npos) << big->head;
  EXPECT_TRUE(big->body == BigBody(kBig)) << big->body.size() << " bytes";
  // The next request on the connection is answered after it.
  EXPECT_EQ(StatusOf(*data), 200);
  EXPECT_NE(data->find("path=/probe/target/next"), std::string::npos);
  EXPECT_EQ(served_.Stop(), 0);
  EXPECT_NE(served_.Log().find("GET /probe/big?" + std::to_string(kBig) + " 200 " + std::to_string(kBig) + " "),
            std::string::npos);
}

TEST_F(LargeAnswersTest, Http10GetsTheBodyEndedByTheClose) {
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
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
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
  EXPECT_TRUE(HasField(data->substr(0, head_end + 4), "Transfer-Encoding: chunked")) << *data;
  const std::string rest = data->substr(head_end + 4);
  EXPECT_EQ(StatusOf(rest), 200) << rest.substr(0, 200);
  EXPECT_NE(rest.find("path=/probe/target/next"), std::string::npos);
}

TEST_F(LargeAnswersTest, AnAnswerCutByAFailureHasNoEndAndTheConnectionCloses) {
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.Send("GET /probe/bigfail?" + std::to_string(kBig) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::optional<std::string> data = connection.ReadUntilClosed(30s);
  ASSERT_TRUE(data);
  EXPECT_EQ(StatusOf(*data), 200);
  EXPECT_GE(data->size(), kBig);
  std::string copy = *data;
  EXPECT_FALSE(TakeChunkedAnswer(&copy));  // no last chunk
  EXPECT_EQ(data->find("500 failed"), std::string::npos);
}

TEST(LargeAnswerReaderTest, AClientThatReadsNothingFreesTheWorkerAfterTheBodyTimeout) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile(), "--threads", "1", "--body-timeout", "1"}), "");
  RawConnection stalled(served.port());
  // Far more than the socket buffers take: the one worker waits for the
  // client, which never reads.
  ASSERT_TRUE(stalled.Send("GET /probe/big?" + std::to_string(64u << 20) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::this_thread::sleep_for(200ms);
  Result other = served.Client()->Get("/probe/target/other");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->status, 200);
  EXPECT_TRUE(stalled.ClosedByServerWithin(30s));
  EXPECT_EQ(served.Stop(), 0);
}

}  // namespace
}  // namespace e2e
