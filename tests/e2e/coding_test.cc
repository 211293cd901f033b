// What the host adds to every answer on the wire: the request's headers as
// server variables, Date, the compression filter (decoded again with other
// libraries), the tags of the page's files and their 304s, and the CORS
// headers that let a page read and send tags.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"
#include "tests/support/decoders.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

using testdecode::Gunzip;
using testdecode::Unbrotli;

// The probe's typed text, as fixtures/probe_plugin.cc writes it.
std::string TypedText(size_t size) {
  std::string text;
  // The loop may run past the size asked for and resize then cuts the last entry short, so the
  // text is exactly |size| bytes but seldom complete JSON. The entry of Region 0 has 31 bytes, so
  // TypedText(40) is that entry and the first 9 bytes of the next. A shorter text is a prefix of a
  // longer one.
  for (size_t i = 0; text.size() < size; ++i) text += "{\"name\":\"Region " + std::to_string(i) + "\",\"files\":[]},";
  text.resize(size);
  return text;
}

// The body as the client would see it after decoding.
std::string Decoded(const Response& response) {
  // Without a Content-Encoding header the coding passed is "", and the tests count on getting the
  // body back unchanged then.
  return testdecode::Decode(response.get_header_value("Content-Encoding"), response.body);
}

// Each test has a server of its own with the probe plug-in, so no encoded form kept for one test
// can answer another.
class ProbeCodingTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(served_.Start({"--plugin", ProbePluginFile()}), "");
    client_ = served_.Client();
  }
  // Runs after a failed test too; a server that does not end with 0 fails the test even when every
  // answer was right.
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0); }

  ServedPlugin served_;
  // Taken from served_ once the server has started, and declared after it so that it is destroyed
  // first.
  std::unique_ptr<HttpClient> client_;
};

// The probe answers with the size the value needs and the value itself. The size counts one more
// than the characters: GET has 3 and needs 4, and "1, 2" from the two X-Twice headers has 4 and
// needs 5. The If_Match row matters because both spellings map to HTTP_IF_MATCH, and the one with
// an underscore must not pass for the real header.
TEST_F(ProbeCodingTest, RequestHeadersReachThePluginAsServerVariables) {
  struct Case {
    const char* method;
    const char* name;
    Headers headers;
    const char* answer;
  } cases[] = {
      {"GET", "ORVEL_CONDITIONAL", {}, "needed=2 value=1"},
      {"GET", "REQUEST_METHOD", {}, "needed=4 value=GET"},
      {"HEAD", "REQUEST_METHOD", {}, ""},  // HEAD is GET to the plug-in; the body is left out
      {"POST", "REQUEST_METHOD", {}, "needed=5 value=POST"},
      {"GET", "HTTP_IF_NONE_MATCH", {{"If-None-Match", "\"a\", \"b\""}}, "needed=9 value=\"a\", \"b\""},
      {"GET", "HTTP_X_TWICE", {{"X-Twice", "1"}, {"x-twice", "2"}}, "needed=5 value=1, 2"},
      {"GET", "HTTP_IF_MATCH", {{"If_Match", "\"spoofed\""}}, "error=1413"},
      {"GET", "HTTP_NOT_SENT", {}, "error=1413"},
      {"GET", "NO_SUCH_VARIABLE", {}, "error=1413"},
      // A client's encoded tag reaches the plug-in as the tag of the text.
      {"GET", "HTTP_IF_MATCH", {{"If-Match", "\"abc-gz\", W/\"d-br\""}}, "needed=13 value=\"abc\", W/\"d\""},
      {"GET", "HTTP_IF_MATCH", {{"If-Match", "abc-gz"}}, "needed=7 value=abc-gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.name);
    Result result = client_->Send(c.method, std::string("/probe/var?") + c.name, c.headers, "");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, c.answer);
  }
  // The table can't show what a HEAD request gave the plug-in, as its body is empty. The length
  // can: "needed=4 value=GET" has 18 bytes, while "needed=5 value=HEAD" would have 19.
  Result head = client_->Send("HEAD", "/probe/var?REQUEST_METHOD", {}, "");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->get_header_value("Content-Length"), "18");  // "needed=4 value=GET"
}

// The rows cover the choice of coding by q-values, the smallest size that is encoded (1024, as
// 1023 is not), the types that are encoded, and large answers with and without a tag.
TEST_F(ProbeCodingTest, AnswersOfTextTypesGoEncodedByTheCodingTheClientPrefers) {
  struct Case {
    const char* type;
    size_t size;
    // Asks the probe for an ETag made of the size; the large untagged rows show that the coding
    // used can depend on it.
    bool tagged;
    const char* accept;
    // The Content-Encoding expected, "" for an answer sent as it is.
    const char* coding;
    // True for each type that may be encoded, even where this answer is not: a cache must know
    // that another Accept-Encoding could have brought another form.
    bool vary;
  } cases[] = {
      {"json", 5000, true, "gzip, deflate, br", "gzip", true},
      {"json", 5000, false, "gzip", "gzip", true},
      {"json", 5000, true, "gzip;q=0.5, br", "br", true},
      {"json", 5000, true, "gzip;q=0, br;q=0", "", true},
      {"json", 5000, true, "identity;q=0", "", true},  // nothing else acceptable: identity
      {"json", 5000, true, "", "", true},
      {"json", 1023, true, "gzip", "", true},
      {"json", 1024, true, "gzip", "gzip", true},
      {"html", 3000, false, "gzip", "gzip", true},
      {"js", 3000, false, "gzip", "gzip", true},
      {"css", 3000, false, "br", "br", true},
      {"svg", 3000, false, "gzip", "gzip", true},
      {"png", 3000, false, "gzip", "", false},
      {"text", 3000, false, "gzip", "", false},
      // Streamed answers: a tagged one is collected and encoded, an
      // untagged one is gzipped as it goes, or sent as it is for br.
      {"json", 300000, true, "gzip", "gzip", true},
      {"json", 300000, true, "br", "br", true},
      {"json", 300000, false, "gzip", "gzip", true},
      {"json", 300000, false, "br", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.size << (c.tagged ? " tagged " : " ") << c.accept);
    // Several rows share one target and differ only in Accept-Encoding, so a form kept for one
    // client must not reach a client that refuses it.
    const std::string target =
        std::string("/probe/typed?") + c.type + "&" + std::to_string(c.size) + (c.tagged ? "&tag" : "");
    Headers headers;
    // An empty |accept| leaves the header out instead of sending it with an empty value.
    if (*c.accept != '\0') headers.emplace_back("Accept-Encoding", c.accept);
    for (int round = 0; round < 2; ++round) {  // the second from the form kept
      Result get = client_->Get(target, headers);
      ASSERT_TRUE(get) << get.error();
      EXPECT_EQ(get->status, 200);
      EXPECT_EQ(get->get_header_value("Content-Encoding"), c.coding);
      EXPECT_EQ(get->get_header_value("Vary"), c.vary ? "Accept-Encoding" : "");
      EXPECT_EQ(Decoded(*get), TypedText(c.size));
      // The closing quote is left off so that the suffix lands inside the quotes: 5000 bytes in
      // gzip give "size5000-gz", and the same text unencoded gives "size5000".
      const std::string tag = "\"size" + std::to_string(c.size);
      const std::string suffix = std::string(c.coding) == "gzip" ? "-gz" : std::string(c.coding) == "br" ? "-br" : "";
      EXPECT_EQ(get->get_header_value("ETag"), c.tagged ? tag + suffix + "\"" : "");

      // HEAD carries the head that GET does.
      Result head = client_->Send("HEAD", target, headers, "");
      ASSERT_TRUE(head) << head.error();
      EXPECT_EQ(head->body, "");
      // A header missing from both answers compares as "" with "", so this also holds for untagged
      // and unencoded rows.
      for (const char* field : {"Content-Encoding", "ETag", "Vary", "Content-Type", "Transfer-Encoding"}) {
        EXPECT_EQ(head->get_header_value(field), get->get_header_value(field)) << field;
      }
      // A GET answer without a Content-Length has nothing to compare. Where there is one,
      // get->body still holds the encoded bytes, so HEAD must give the encoded length and not that
      // of the text.
      if (get->has_header("Content-Length")) {
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(get->body.size()));
      }
    }
  }
}

// Reads the answers as raw text, which also allows a method like BREW. The requests reach plug-in
// answers, a path not found, OPTIONS, the health check and a large body, since each may be written
// by another part of the host.
TEST_F(ProbeCodingTest, EveryAnswerHasADateAndNoKeepAliveHeader) {
  for (const char* request : {"GET /probe/target HTTP/1.1\r\nHost: t\r\n\r\n",
                              "GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n",
                              "OPTIONS /probe/target HTTP/1.1\r\nHost: t\r\n\r\n",
                              "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n",
                              "GET /probe/big?100000 HTTP/1.1\r\nHost: t\r\n\r\n",
                              "BREW /pot HTTP/1.1\r\nHost: t\r\n\r\n"}) {
    SCOPED_TRACE(request);
    const std::string answer = RawConnectionAnswer(served_.port(), request);
    // The line break in front makes the match a whole header name at the start of a line.
    const size_t date = answer.find("\r\nDate: ");
    ASSERT_NE(date, std::string::npos) << answer;
    // The value starts 8 characters on, past the line break (2) and "Date: " (6). The search for
    // its end starts at date + 2, because from |date| it would find the line break in front of the
    // header again.
    const std::string value = answer.substr(date + 8, answer.find("\r\n", date + 2) - date - 8);
    std::tm fields{};
    // strptime returns where it stopped reading, so an end at the terminator means that nothing
    // follows GMT.
    const char* end = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &fields);
    ASSERT_TRUE(end != nullptr && *end == '\0') << value;
    // strptime also takes a day without its leading zero; the fixed length of 29 rules that out.
    EXPECT_EQ(value.size(), 29u) << value;
    // timegm reads the fields as UTC, where mktime would shift them by the local time zone. Two
    // seconds allow for the time between writing the header and this check.
    EXPECT_LE(std::abs(static_cast<long long>(timegm(&fields) - std::time(nullptr))), 2) << value;
    EXPECT_EQ(answer.find("Keep-Alive:"), std::string::npos) << answer;
  }
}

// To a page of another origin, a browser shows ETag only if the answer exposes it, and sends
// If-Match only after a preflight has allowed it.
TEST_F(ProbeCodingTest, PluginAnswersExposeTheirTagAndPreflightsAllowIfMatch) {
  Result get = client_->Get("/probe/typed?json&10&tag");
  ASSERT_TRUE(get) << get.error();
  EXPECT_EQ(get->get_header_value("Access-Control-Expose-Headers"), "ETag");
  Result preflight = client_->Send("OPTIONS", "/probe/typed",
                                   {{"Origin", "http://page.example"},
                                    {"Access-Control-Request-Method", "POST"},
                                    {"Access-Control-Request-Headers", "content-type, if-match"}},
                                   "");
  ASSERT_TRUE(preflight) << preflight.error();
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "content-type, if-match");
}

// Serves three files that differ in what the filter does with them: a text large enough to encode,
// a text too small, and an image.
class WebValidatorsTest : public testing::Test {
 protected:
  void SetUp() override {
    web_ = served_.scratch_dir() / "web";
    WriteFile(web_ / "app.js", TypedText(3000));
    WriteFile(web_ / "small.css", "body{}");
    WriteFile(web_ / "icon.png", std::string(3000, 'p'));
    // The time an hour back keeps this file clearly apart from its rewrite later in the test. HTTP
    // dates count whole seconds, so two writes close together could show the same Last-Modified.
    std::filesystem::last_write_time(web_ / "app.js", std::filesystem::file_time_type::clock::now() -
                                                          std::chrono::hours(1));
    ASSERT_EQ(served_.Start({"--web", web_.string()}), "");
    client_ = served_.Client();
  }
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0); }

  ServedPlugin served_;
  std::filesystem::path web_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(WebValidatorsTest, FilesCarryValidatorsAndAreAnswered304WhileUnchanged) {
  Result plain = client_->Get("/app.js");
  ASSERT_TRUE(plain) << plain.error();
  const std::string tag = plain->get_header_value("ETag");
  const std::string modified = plain->get_header_value("Last-Modified");
  ASSERT_EQ(tag.size(), 34u) << tag;
  ASSERT_FALSE(modified.empty());
  EXPECT_EQ(plain->get_header_value("Vary"), "Accept-Encoding");
  // A tag is 32 characters between two quotes. The first 33 characters are the opening quote and
  // those 32, so the suffix goes in before a new closing quote.
  const std::string gz_tag = tag.substr(0, 33) + "-gz\"";
  const std::string gz9_tag = tag.substr(0, 33) + "-gz9\"";
  // The first gzip get has the fast form; the strong one takes its place
  // once the background has made it.
  Result fast = client_->Get("/app.js", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(fast) << fast.error();
  EXPECT_EQ(fast->get_header_value("ETag"), gz_tag);
  // The table below expects the -gz9 tag wherever gzip is accepted, so it must not start before
  // the strong form is in place.
  ASSERT_TRUE(testwait::WaitUntil([&] {
    Result get = client_->Get("/app.js", {{"Accept-Encoding", "gzip"}});
    return get && get->get_header_value("ETag") == gz9_tag;
  }));
  const std::string malformed = "Sun, 06 Nov 20xx 08:49:37 GMT";  // ignored
  struct Case {
    Headers headers;
    int status;
    // Points into tag, gz_tag or gz9_tag, which must stay unchanged while the table is in use.
    const char* out_tag;
  } cases[] = {
      {{{"If-None-Match", tag}}, 304, tag.c_str()},
      {{{"If-None-Match", "\"other\", " + tag}}, 304, tag.c_str()},
      {{{"If-None-Match", "W/" + tag}}, 304, tag.c_str()},
      {{{"If-None-Match", "*"}}, 304, tag.c_str()},
      // Any form of the file's text matches, and the 304 names the form named.
      {{{"If-None-Match", gz_tag}}, 304, gz_tag.c_str()},
      {{{"If-None-Match", gz_tag}, {"Accept-Encoding", "gzip"}}, 304, gz_tag.c_str()},
      {{{"If-None-Match", gz9_tag}, {"Accept-Encoding", "gzip"}}, 304, gz9_tag.c_str()},
      {{{"If-Modified-Since", modified}, {"Accept-Encoding", "gzip"}}, 304, gz9_tag.c_str()},  // a 200's form
      {{{"If-None-Match", "\"other\""}}, 200, tag.c_str()},
      {{{"If-Modified-Since", modified}}, 304, tag.c_str()},
      {{{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200, tag.c_str()},
      {{{"If-Modified-Since", malformed}}, 200, tag.c_str()},
      // If-None-Match takes precedence over If-Modified-Since.
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200, tag.c_str()},
      {{{"Accept-Encoding", "gzip"}}, 200, gz9_tag.c_str()},
  };
  for (const Case& c : cases) {
    // Reads the first header of the row, so a row needs at least one.
    SCOPED_TRACE(testing::Message() << c.headers[0].first << ": " << c.headers[0].second);
    Result result = client_->Get("/app.js", c.headers);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->get_header_value("ETag"), c.out_tag);
    EXPECT_EQ(result->get_header_value("Last-Modified"), modified);
    EXPECT_EQ(result->get_header_value("Vary"), "Accept-Encoding");
    // A 304 has no body, so it must not name a coding either, even when its tag is that of a gzip
    // form.
    if (c.status == 304) {
      EXPECT_EQ(result->body, "");
      EXPECT_FALSE(result->has_header("Content-Encoding"));
    } else {
      EXPECT_EQ(Decoded(*result), TypedText(3000));
    }
  }

  // A changed file has another tag and is sent again.
  WriteFile(web_ / "app.js", TypedText(3001));
  // The old tag must no longer match though the server was not restarted, and the new text is only
  // one byte longer.
  Result changed = client_->Get("/app.js", {{"If-None-Match", tag}, {"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->status, 200);
  // Position 33 is just after the 32 characters, so only the suffix is left. It is the fast form's
  // again, as the strong form made before belongs to the old text.
  EXPECT_EQ(changed->get_header_value("ETag").substr(33), "-gz\"");
  EXPECT_NE(changed->get_header_value("ETag"), gz_tag);
  EXPECT_EQ(Gunzip(changed->body), TypedText(3001));

  // Small files and images are not encoded; only the text types vary.
  Result small = client_->Get("/small.css", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(small->body, "body{}");
  EXPECT_EQ(small->get_header_value("Vary"), "Accept-Encoding");
  // At 3000 bytes the image is large enough to encode, so it is the type that keeps it as it is
  // and without Vary.
  Result image = client_->Get("/icon.png", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->body, std::string(3000, 'p'));
  EXPECT_FALSE(image->has_header("Vary"));
  EXPECT_EQ(image->get_header_value("ETag").size(), 34u);
}

}  // namespace
}  // namespace e2e
