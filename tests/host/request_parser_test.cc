// The strict reading of one request: what is refused, with which status,
// and what is kept of a request that passes.
#include "host/http/request_parser.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>

namespace orvel {
namespace {

// Feeds request texts to RequestParser and checks the refusal status, the fields kept and the
// bytes charged to a BodyBudget. Tests that need only the end result go through Parse, which runs
// a parser as far as it gets and copies what it found into an Outcome; the others drive a parser
// by hand to look at its state or its record. Parsers built on one budget share it and give back
// their bytes when they are destroyed, so their lifetimes decide what used() returns.
struct Outcome {
  bool done = false;
  int refusal = 0;  // 0: no parse error
  std::string body;
  bool too_large = false;
};

// Runs one parser over |text|. The parser is gone on return, and with it its claim on |budget|;
// the Outcome has its own copy of the body.
Outcome Parse(const std::string& text, const HttpLimits& limits, BodyBudget* budget) {
  RequestParser parser(limits, budget);
  parser.eager(true);
  boost::system::error_code error;
  size_t used = 0;
  while (used < text.size() && !parser.is_done()) {
    // put may take less than it is offered, so the rest is offered again from |used|; a call that
    // takes nothing ends the loop, which would otherwise spin on the same bytes.
    const size_t n = parser.put(boost::asio::buffer(text.data() + used, text.size() - used), error);
    if (error) break;
    used += n;
    if (n == 0) break;
  }
  Outcome outcome;
  outcome.done = parser.is_done();
  // need_more only says that the text ended before the message did, so it is no refusal: an
  // unfinished request has refusal 0 and done false.
  if (error && error != boost::beast::http::error::need_more) outcome.refusal = parser.RefusalStatus(error);
  outcome.body = parser.request().body;
  outcome.too_large = parser.body_too_large();
  return outcome;
}

std::string Lines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
  return lines;
}

TEST(RequestParserTest, RefusesWhatCouldBeReadTwoWaysOrIsTooLarge) {
  const std::string post = "POST /x HTTP/1.1\r\nHost: t\r\n";
  // Lines(99) and the Host line make 100 header lines and pass; Lines(100) makes 101 and gets 431.
  // A slash and 8191 letters make a target of 8192 bytes, which passes; one letter more gets 414.
  // The over-long target and the over-long head also lack a Host, so their statuses show that size
  // is judged before the missing Host, which alone gives 400.
  struct Case {
    std::string name;
    std::string text;
    int refusal;
  } cases[] = {
      {"one length", post + "Content-Length: 3\r\n\r\nabc", 0},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 0},
      {"chunked, other case", post + "Transfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", 0},
      {"two lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {"two equal lengths", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"a length list", post + "Content-Length: 3,3\r\n\r\nabc", 400},
      {"a signed length", post + "Content-Length: +3\r\n\r\nabc", 400},
      {"length with chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"xchunked with length", post + "Transfer-Encoding: xchunked\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"xchunked alone", post + "Transfer-Encoding: xchunked\r\n\r\n", 400},
      {"gzip then chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"100 header lines", "GET / HTTP/1.1\r\nHost: t\r\n" + Lines(99) + "\r\n", 0},
      {"101 header lines", "GET / HTTP/1.1\r\nHost: t\r\n" + Lines(100) + "\r\n", 431},
      {"head over 16 KiB", "GET / HTTP/1.1\r\nX: " + std::string(16 * 1024, 'x') + "\r\n\r\n", 431},
      {"target of 8 KiB", "GET /" + std::string(8 * 1024 - 1, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n", 0},
      {"target over 8 KiB", "GET /" + std::string(8 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"not HTTP", "GARBAGE\r\n\r\n", 400},
      {"a blank in a name", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"no Host on HTTP/1.1", "GET / HTTP/1.1\r\nX: y\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: t\r\nHost: u\r\n\r\n", 400},
      {"two Hosts on HTTP/1.0", "GET / HTTP/1.0\r\nHost: t\r\nHost: t\r\n\r\n", 400},
      {"no Host on HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 0},
      {"chunked on HTTP/1.0", "POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
  };
  const HttpLimits limits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyBudget budget(1 << 20);
    const Outcome outcome = Parse(c.text, limits, &budget);
    EXPECT_EQ(outcome.refusal, c.refusal);
    // Refusal 0 also stands for a text that ended early, so an accepted case must show that its
    // message was complete.
    if (c.refusal == 0) {
      EXPECT_TRUE(outcome.done);
    }
  }
}

TEST(RequestParserTest, ABodyOverTheLimitIsDroppedAndNoLongerPaidFor) {
  HttpLimits limits;
  // Twice this limit is 20; the last request below sends one chunk of hexadecimal 15, that is 21
  // bytes, the first size past it.
  limits.max_body_bytes = 10;
  BodyBudget budget(100);
  const std::string post = "POST /x HTTP/1.1\r\nHost: t\r\n";

  Outcome within = Parse(post + "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n5\r\nfghij\r\n0\r\n\r\n", limits, &budget);
  EXPECT_TRUE(within.done);
  EXPECT_EQ(within.body, "abcdefghij");
  EXPECT_FALSE(within.too_large);

  // 5 + 6 = 11 bytes are one over. The parser still reads to the end without an error, but even
  // the first 5 bytes, which were within the limit, are gone from the body.
  Outcome over = Parse(post + "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n6\r\nfghijk\r\n0\r\n\r\n", limits, &budget);
  EXPECT_TRUE(over.done);
  EXPECT_TRUE(over.too_large);
  EXPECT_EQ(over.body, "");

  // A declared length over the limit is known at the end of the head.
  RequestParser declared(limits, &budget);
  boost::system::error_code error;
  const std::string head = post + "Content-Length: 11\r\n\r\n";
  declared.put(boost::asio::buffer(head), error);
  EXPECT_TRUE(declared.is_header_done());
  EXPECT_TRUE(declared.declared_too_large());

  // Past twice the limit the parser gives up: 413.
  EXPECT_EQ(Parse(post + "Transfer-Encoding: chunked\r\n\r\n15\r\n" + std::string(21, 'a') + "\r\n0\r\n\r\n", limits, &budget)
                .refusal,
            413);
  // |declared| is still alive here but has received no body, so it holds nothing.
  EXPECT_EQ(budget.used(), 0u);
}

// A declared length takes nothing of the budget before its bytes come:
// what is paid is what has arrived.
TEST(RequestParserTest, ABodyIsPaidForAsItArrives) {
  const HttpLimits limits;
  BodyBudget budget(1 << 20);
  // 8388608 bytes are 8 MiB against a budget of 1 MiB, so paying for the whole length in advance
  // could not succeed. The chunked variant announces the same size, as hexadecimal 800000.
  const std::string head = "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 8388608\r\n\r\n";
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    RequestParser parser(limits, &budget);
    parser.eager(true);
    boost::system::error_code error;
    const std::string start = chunked ? "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n800000\r\nab"
                                      : head + "ab";
    parser.put(boost::asio::buffer(start), error);
    ASSERT_FALSE(error && error != boost::beast::http::error::need_more) << error.message();
    EXPECT_TRUE(parser.is_header_done());
    // On the second pass the count is 2 again, not 4, because the first parser gave its bytes back
    // at the end of its pass.
    EXPECT_EQ(budget.used(), 2u);
  }
  EXPECT_EQ(budget.used(), 0u);
}

TEST(RequestParserTest, ABodyThatDoesNotFitTheBudgetIs503) {
  const HttpLimits limits;
  BodyBudget budget(8);
  BudgetHold other(&budget);
  // This takes 5 of the 8 bytes and leaves 3, so a body of 4 is refused and one of 3 fits.
  ASSERT_TRUE(other.Grow(5));
  const std::string post = "POST /x HTTP/1.1\r\nHost: t\r\n";
  EXPECT_EQ(Parse(post + "Content-Length: 4\r\n\r\nabcd", limits, &budget).refusal, 503);
  EXPECT_EQ(Parse(post + "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", limits, &budget).refusal, 503);
  EXPECT_EQ(Parse(post + "Content-Length: 3\r\n\r\nabc", limits, &budget).refusal, 0);
  EXPECT_EQ(budget.used(), 5u);  // each parser gave back what it held
  other.Release();
  EXPECT_EQ(budget.used(), 0u);
}

TEST(RequestParserTest, KeepsTheFieldsTheHostUses) {
  const HttpLimits limits;
  BodyBudget budget(1 << 20);
  RequestParser parser(limits, &budget);
  parser.eager(true);
  // HTTP/1.0 lets the request go without a Host line. The header that comes twice is kept as one
  // value, its lines joined by a comma and a blank.
  const std::string text =
      "OPTIONS /a?b HTTP/1.0\r\nContent-Type: application/json\r\nOrigin: http://o.example\r\n"
      "Access-Control-Request-Headers: content-type\r\nAccess-Control-Request-Headers: x-a\r\n"
      "User-Agent: probe/1\r\nExpect: 100-continue\r\n\r\n";
  boost::system::error_code error;
  parser.put(boost::asio::buffer(text), error);
  ASSERT_FALSE(error) << error.message();
  const ParsedRequest& request = parser.request();
  EXPECT_EQ(request.method, "OPTIONS");
  EXPECT_EQ(request.target(), "/a?b");
  EXPECT_EQ(request.version, 10);
  EXPECT_EQ(request.content_type, "application/json");
  EXPECT_EQ(request.origin, "http://o.example");
  EXPECT_EQ(request.access_control_request_headers, "content-type, x-a");
  EXPECT_EQ(request.user_agent, "probe/1");
  EXPECT_TRUE(request.expects_continue);
}

// The record keeps the target as sent (the access line) and its decoding
// for the plug-in, which the router, the origin check and the metrics read.
TEST(RequestParserTest, KeepsTheTargetAsSentAndDecodedOnce) {
  // In the query %20 becomes a blank but %26 stays escaped, as a bare & would read as the start of
  // another parameter. In the path %20 stays as sent, while %E6%BC%94 becomes its three bytes in
  // both places.
  struct Case {
    const char* target;
    const char* plugin_target;
    const char* plugin_path;
  } cases[] = {
      {"/plain?x=1", "/plain?x=1", "/plain"},
      {"/a%20b?q=%20%26", "/a%20b?q= %26", "/a%20b"},
      {"/list/%E6%BC%94?p=%E6%BC%94", "/list/\xE6\xBC\x94?p=\xE6\xBC\x94", "/list/\xE6\xBC\x94"},
  };
  const HttpLimits limits;
  BodyBudget budget(1 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RequestParser parser(limits, &budget);
    const std::string text = std::string("GET ") + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n";
    boost::system::error_code error;
    parser.put(boost::asio::buffer(text), error);
    ASSERT_FALSE(error) << error.message();
    const ParsedRequest& request = parser.request();
    EXPECT_EQ(request.target(), c.target);
    EXPECT_EQ(request.plugin_target(), c.plugin_target);
    EXPECT_EQ(request.plugin_path(), c.plugin_path);
  }
}

}  // namespace
}  // namespace orvel
