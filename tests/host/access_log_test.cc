// The access log's line formats, each against the line written out in full.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "host/ops/access_log.h"

namespace orvel {
namespace {

// Handed to the formatter in place of the clock, so the expected lines can hold the time as fixed
// text.
constexpr time_t kNow = 1798206730;  // 2026-12-25 13:52:10 UTC

// Holds one complete request. Tests change single fields of it and format again, so a line differs
// from the basic one only where the test means it to.
class AccessLogFormatTest : public testing::Test {
 protected:
  void SetUp() override {
    // The expected lines carry the zone +0000, whatever zone the machine is in; tzset() makes the
    // C library take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    request_.method = "GET";
    request_.SetTarget("/cmd.ovx/delivery/regions/get?prjCode=P&depot=d");
    // 11 is written as HTTP/1.1, and 10 as HTTP/1.0.
    request_.version = 11;
    request_.referer = "http://127.0.0.1:8080/?depot=d";
    request_.user_agent = "curl/7.88.1";
  }

  // Formats request_ as it stands at the call, so changes to it must come first. The defaults
  // stand for an answer of 25 bytes after 4.2 ms with no outcome from the plug-in.
  std::string Line(AccessLogFormat format, int status = 200, std::uint64_t bytes = 25, double seconds = 0.0042,
                   CallOutcome outcome = {}) {
    return FormatAccessLine(
        format, {"127.0.0.1", request_, status, bytes, std::chrono::duration<double>(seconds), outcome}, kNow);
  }

  ParsedRequest request_;
};

// The same 0.0042 s is written as 4.200ms in default but in seconds with three decimals, 0.004, in
// combined_rt and json; combined has no duration.
TEST_F(AccessLogFormatTest, EachFormatWritesItsWholeLine) {
  EXPECT_EQ(Line(AccessLogFormat::kDefault),
            "127.0.0.1 GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=d 200 25 4.200ms \"curl/7.88.1\" -");
  EXPECT_EQ(Line(AccessLogFormat::kCombined),
            "127.0.0.1 - - [25/Dec/2026:13:52:10 +0000] \"GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=d "
            "HTTP/1.1\" 200 25 \"http://127.0.0.1:8080/?depot=d\" \"curl/7.88.1\"");
  EXPECT_EQ(Line(AccessLogFormat::kCombinedRt),
            "127.0.0.1 - - [25/Dec/2026:13:52:10 +0000] \"GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=d "
            "HTTP/1.1\" 200 25 \"http://127.0.0.1:8080/?depot=d\" \"curl/7.88.1\" 0.004 -");
  // Both sides are parsed, so the order of the keys and the spacing do not matter.
  EXPECT_EQ(nlohmann::json::parse(Line(AccessLogFormat::kJson)),
            nlohmann::json::parse(R"({"time":"2026-12-25T13:52:10+00:00","remote_addr":"127.0.0.1",
              "remote_user":"","request_method":"GET","request_uri":"/cmd.ovx/delivery/regions/get?prjCode=P&depot=d",
              "server_protocol":"HTTP/1.1","status":200,"body_bytes_sent":25,
              "http_referer":"http://127.0.0.1:8080/?depot=d","http_user_agent":"curl/7.88.1",
              "request_time":0.004,"outcome":"-","error_position":null})"));
}

// The plug-in's outcome has a field of its own in default, combined_rt and
// json; combined stays as it is.
TEST_F(AccessLogFormatTest, TheOutcomeHasAFieldOfItsOwnButNotInCombined) {
  // Made once without an outcome, this line serves twice: combined must equal it for each outcome,
  // and combined_rt must be it plus the time and the outcome.
  const std::string combined = Line(AccessLogFormat::kCombined);
  // The first flag says whether there is an outcome at all, the second whether it is an error, and
  // the number is the error's position. 4294967295 is the largest 32-bit unsigned value, which
  // would come out as -1 if it were written as signed.
  struct Case {
    CallOutcome outcome;
    std::string field;  // the end of default and combined_rt
    const char* json_outcome;
    nlohmann::json json_position;
  } cases[] = {
      {{}, " -", "-", nullptr},
      {{true, false, 0}, " ok", "ok", nullptr},
      {{true, true, 30202}, " error:30202", "error", 30202},
      {{true, true, 4294967295u}, " error:4294967295", "error", 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string plain = Line(AccessLogFormat::kDefault, 200, 25, 0.0042, c.outcome);
    EXPECT_EQ(plain, "127.0.0.1 GET /cmd.ovx/delivery/regions/get?prjCode=P&depot=d 200 25 4.200ms \"curl/7.88.1\"" +
                         c.field);
    const std::string timed = Line(AccessLogFormat::kCombinedRt, 200, 25, 0.0042, c.outcome);
    EXPECT_EQ(timed, combined + " 0.004" + c.field);
    EXPECT_EQ(Line(AccessLogFormat::kCombined, 200, 25, 0.0042, c.outcome), combined);
    const nlohmann::json json = nlohmann::json::parse(Line(AccessLogFormat::kJson, 200, 25, 0.0042, c.outcome));
    EXPECT_EQ(json["outcome"], c.json_outcome);
    // Without an error the position is JSON null, not 0.
    EXPECT_EQ(json["error_position"], c.json_position);
  }
}

// The default line escapes as combined does: a forged quote in the
// User-Agent never ends its field.
TEST_F(AccessLogFormatTest, DefaultAndCombinedEscapeQuotesBackslashesControlAndHighBytes) {
  // Each escaped byte becomes \x and two upper-case hex digits, so one character of three UTF-8
  // bytes gives three escapes. An empty value is written as "-", and other printable characters
  // stay as they are.
  struct Case {
    std::string user_agent;
    std::string written;
  } cases[] = {
      {"a\"b", "a\\x22b"},
      {"a\\b", "a\\x5Cb"},
      {"a\tb\r\n", "a\\x09b\\x0D\\x0A"},
      {"\x7f", "\\x7F"},
      {"演", "\\xE6\\xBC\\x94"},
      {"", "-"},
      {"plain ~{}|'", "plain ~{}|'"},
  };
  for (AccessLogFormat format : {AccessLogFormat::kCombined, AccessLogFormat::kDefault}) {
    for (const Case& c : cases) {
      request_.user_agent = c.user_agent;
      const std::string line = Line(format);
      // The last space followed by a quote opens the User-Agent field, and +2 steps over both.
      // This holds because no case writes such a pair inside the field. In default the outcome "
      // -" still follows the closing quote.
      EXPECT_EQ(line.substr(line.rfind(" \"") + 2), c.written + (format == AccessLogFormat::kDefault ? "\" -" : "\""))
          << line;
    }
    // Default quotes one field and combined three (request, referer and User-Agent), so 2 and 6
    // quotes are the fields' own; the two in this value would raise the count if they got through.
    request_.user_agent = "ua \" 200 1 0.1ms \"forged";
    const std::string forged = Line(format);
    EXPECT_EQ(std::count(forged.begin(), forged.end(), '"'), format == AccessLogFormat::kDefault ? 2 : 6) << forged;
  }
  // A space in the target is kept while the quote is escaped, also in default, where the target
  // stands without quotes. The cleared referer shows as "-" in combined.
  request_.SetTarget("/a\"b c");
  request_.referer.clear();
  EXPECT_NE(Line(AccessLogFormat::kCombined).find("\"GET /a\\x22b c HTTP/1.1\" 200 25 \"-\""), std::string::npos);
  EXPECT_NE(Line(AccessLogFormat::kDefault).find(" GET /a\\x22b c 200 25 "), std::string::npos);
}

TEST_F(AccessLogFormatTest, TheUserIsWrittenEscapedWhereTheFormatHasIt) {
  struct Case {
    std::string user;
    std::string combined;  // what stands between the address and the time
  } cases[] = {
      {"", "127.0.0.1 - - ["},
      {"alice", "127.0.0.1 - alice ["},
      {"a b\"c", "127.0.0.1 - a b\\x22c ["},
      {"测", "127.0.0.1 - \\xE6\\xB5\\x8B ["},
  };
  for (const Case& c : cases) {
    // The access formats escape the name, but JSON gives back the original bytes once parsed. No
    // user is "-" in the first two and an empty string in JSON.
    request_.client.user = c.user;
    EXPECT_EQ(Line(AccessLogFormat::kCombined).substr(0, c.combined.size()), c.combined);
    EXPECT_EQ(Line(AccessLogFormat::kCombinedRt).substr(0, c.combined.size()), c.combined);
    EXPECT_EQ(nlohmann::json::parse(Line(AccessLogFormat::kJson))["remote_user"], c.user);
  }
}

TEST_F(AccessLogFormatTest, HeadSendsNoBodyBytesAndHttp10IsNamed) {
  request_.method = "HEAD";
  request_.version = 10;
  // Line() still passes 25 bytes, so the 0 comes from the method being HEAD.
  EXPECT_NE(Line(AccessLogFormat::kCombined).find("\"HEAD /cmd.ovx/delivery/regions/get?prjCode=P&depot=d HTTP/1.0\" 200 0 "),
            std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(Line(AccessLogFormat::kJson))["body_bytes_sent"], 0);
  EXPECT_NE(Line(AccessLogFormat::kDefault).find(" 200 0 "), std::string::npos);
}

TEST_F(AccessLogFormatTest, JsonStaysOneValidObjectForAnyBytes) {
  // The last byte, 0xFF, can occur nowhere in valid UTF-8. It reads back as the replacement
  // character U+FFFD, bytes EF BF BD, while the newline and the quote come back unchanged.
  request_.user_agent = std::string("a\nb\"c\xff", 6);
  const std::string line = Line(AccessLogFormat::kJson);
  // A raw newline would split one record over two lines of the log.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(line)["http_user_agent"], "a\nb\"c\xEF\xBF\xBD");
}

TEST(AccessLogFormatNames, OnlyTheFourNamesParse) {
  EXPECT_EQ(ParseAccessLogFormat("default"), AccessLogFormat::kDefault);
  EXPECT_EQ(ParseAccessLogFormat("combined"), AccessLogFormat::kCombined);
  EXPECT_EQ(ParseAccessLogFormat("combined_rt"), AccessLogFormat::kCombinedRt);
  EXPECT_EQ(ParseAccessLogFormat("json"), AccessLogFormat::kJson);
  // The whole name must match, with its case: "Combined" and "json " with a trailing space are
  // both refused.
  for (const char* bad : {"", "Combined", "common", "json "}) EXPECT_FALSE(ParseAccessLogFormat(bad)) << bad;
}

}  // namespace
}  // namespace orvel
