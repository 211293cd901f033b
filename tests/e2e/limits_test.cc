// What a client may send: the body limit, over-long request lines and
// headers, malformed requests, and clients that stop sending.  None of it
// reaches the plug-in and none of it stops the server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"

namespace e2e {
namespace {

constexpr size_t kBodyLimit = 8u << 20;

// An add request for region |name| padded with blanks to |size| bytes.
std::string PaddedAdd(const std::string& name, size_t size) {
  std::string body = R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":")" + name + R"(","dir":0}})";
  body.resize(size, ' ');
  return body;
}

// |count| header lines "X-N: n".
std::string ManyHeaderLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  return lines;
}

class LimitsTest : public testing::Test {
 protected:
  void SetUp() override {
    served_.AddProject("P");
    // Short deadlines, so that the clients that stop sending are timed out
    // soon; no bound on a body's whole arrival, which a test of its own sets.
    ASSERT_EQ(served_.Start({"--head-timeout", "1", "--body-timeout", "1", "--body-min-rate", "0"}), "");
    client_ = served_.Client();
  }
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0); }

  // The server still serves an ordinary request.
  void ExpectServing() {
    Result result = served_.Client()->Get(Delivery("/regions/get?prjCode=nothere&depot=tiles"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }

  ServedPlugin served_;
  std::unique_ptr<HttpClient> client_;
};

// Sends |body| with a Content-Length or chunked.
Result PostBody(HttpClient& client, const std::string& target, const std::string& body, bool chunked) {
  return client.Send("POST", target, {{"Content-Type", "application/json"}}, body, chunked);
}

TEST_F(LimitsTest, BodyUpToTheLimitIsTakenAndOneByteMoreGets413) {
  struct Case {
    std::string target;
    size_t size;
    bool chunked;
    int status;
    std::string answer;
  } cases[] = {
      // The get command does not read the body: what counts is that the
      // host let it through.
      {"/regions/get?prjCode=P&depot=tiles", kBodyLimit, false, 200, R"({"regions":[],"nextId":1})"},
      {"/regions/get?prjCode=P&depot=tiles", kBodyLimit, true, 200, R"({"regions":[],"nextId":1})"},
      {"/regions/add", 300, true, 200, R"({"id":1,"name":"chunked"})"},
      {"/regions/add", kBodyLimit + 1, false, 413, ""},
      {"/regions/add", kBodyLimit + 1, true, 413, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.size) + (c.chunked ? " chunked" : " with Content-Length"));
    const std::string body = PaddedAdd(c.status == 200 ? "chunked" : "over", c.size);
    Result result = PostBody(*client_, Delivery(c.target), body, c.chunked);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(result->body, c.answer);
    } else {
      EXPECT_EQ(result->get_header_value("Content-Type"), "text/html");
      EXPECT_NE(result->body.find("413 Payload Too Large"), std::string::npos);
    }
  }
  const nlohmann::json catalogue = nlohmann::json::parse(ReadFile(served_.depot_dir() / "P" / "Regions.json"));
  EXPECT_EQ(catalogue["regions"].size(), 1u);
  EXPECT_EQ(served_.Log().find(R"("name":"over")"), std::string::npos);
}

TEST_F(LimitsTest, ConnectionStaysUsableAfterA413OfAChunkedBody) {
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.connected());
  const std::string body = PaddedAdd("over", kBodyLimit + 1);
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  ASSERT_TRUE(connection.Send("POST /cmd.ovx/delivery/regions/add HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n"));
  EXPECT_EQ(StatusOf(connection.ReadAnswer(std::chrono::seconds(30))), 413);
  ASSERT_TRUE(connection.Send("GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles HTTP/1.1\r\nHost: t\r\n\r\n"));
  const std::string answer = connection.ReadAnswer(std::chrono::seconds(30));
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_NE(answer.find(R"({"regions":[],"nextId":1})"), std::string::npos) << answer;
}

TEST_F(LimitsTest, ContentLengthOverTheLimitIs413AtOnceAndCloses) {
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.connected());
  // Only the head is sent: the answer must not wait for the body.
  ASSERT_TRUE(connection.Send("POST /cmd.ovx/delivery/regions/add HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                              std::to_string(kBodyLimit + 1) + "\r\n\r\n"));
  const std::string answer = connection.ReadAnswer(std::chrono::seconds(30));
  EXPECT_EQ(StatusOf(answer), 413);
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_TRUE(connection.ClosedByServerWithin(std::chrono::seconds(30)));
}

TEST_F(LimitsTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.connected());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection.Send("GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles HTTP/1.1\r\nHost: t\r\n\r\n"));
    const std::string answer = connection.ReadAnswer(std::chrono::seconds(30));
    EXPECT_EQ(StatusOf(answer), 200) << "request " << i;
    EXPECT_NE(answer.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("Keep-Alive:"), std::string::npos) << answer;
  }
}

TEST_F(LimitsTest, OverlongOrMalformedRequestIsRefused) {
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /cmd.ovx/delivery/" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n", 414},
      // The head may hold 16 KiB in at most 100 header lines.
      {"GET /cmd.ovx/delivery/regions/get HTTP/1.1\r\nHost: t\r\nX-Long: " + std::string(17000, 'b') + "\r\n\r\n", 431},
      {"GET /cmd.ovx/delivery/regions/get HTTP/1.1\r\nHost: t\r\n" + ManyHeaderLines(100) + "\r\n", 431},
      {"GARBAGE\r\n\r\n", 400},
      {"GET /cmd.ovx/delivery/regions/get HTTP/1.1\r\nHost: t\r\nBad Name: x\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    RawConnection connection(served_.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.Send(c.request));
    EXPECT_EQ(StatusOf(connection.ReadAnswer(std::chrono::seconds(30))), c.status);
  }
  ExpectServing();
  EXPECT_EQ(served_.Log().find("RegionFilesExtender：" + std::string(100, 'a')), std::string::npos);
}

TEST_F(LimitsTest, ClientThatStopsSendingIsDisconnected) {
  RawConnection idle(served_.port());
  RawConnection half(served_.port());
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(half.connected());
  ASSERT_TRUE(half.Send("POST /cmd.ovx/delivery/regions/add HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n{"));
  EXPECT_EQ(StatusOf(idle.ReadAnswer(std::chrono::seconds(30))), 408);
  EXPECT_EQ(StatusOf(half.ReadAnswer(std::chrono::seconds(30))), 408);
  EXPECT_TRUE(idle.ClosedByServerWithin(std::chrono::seconds(30)));
  EXPECT_TRUE(half.ClosedByServerWithin(std::chrono::seconds(30)));
  ExpectServing();
  EXPECT_EQ(served_.Log().find("postData"), std::string::npos);
}

// The deadlines are renewed, not summed: a head that comes in well within
// its time, then a body whose pieces each come within the pause allowed but
// that takes twice that in all, is served; so is a second request on the
// same connection after a silence longer than the head's time.
TEST_F(LimitsTest, RenewedDeadlinesDoNotCutARequestThatKeepsComing) {
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.connected());
  const std::string body(8, 'x');
  ASSERT_TRUE(connection.Send("POST /cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles HTTP/1.1\r\nHost: t\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  for (char c : body) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(connection.Send(std::string(1, c)));
  }
  const std::string first = connection.ReadAnswer(std::chrono::seconds(30));
  EXPECT_EQ(StatusOf(first), 200) << first;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(connection.Send("GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=tiles HTTP/1.1\r\nHost: t\r\n\r\n"));
  const std::string second = connection.ReadAnswer(std::chrono::seconds(30));
  EXPECT_EQ(StatusOf(second), 200) << second;
}

}  // namespace
}  // namespace e2e
