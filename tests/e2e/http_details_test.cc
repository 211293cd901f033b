// The host's own answers, head by head: its pages are never kept by a
// cache and name their charset, OPTIONS says what is allowed, a method
// nobody knows is not implemented, the plug-in's answers keep the fields
// it wrote, and Accept-Encoding sent on two lines is one list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"

namespace e2e {
namespace {

// The value of field |name| in the head of |answer| (names compared
// without case), or "(none)".
std::string FieldOf(const std::string& answer, std::string name) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  std::string lower_head = head;
  for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower_head.find("\r\n" + name + ":");
  if (at == std::string::npos) return "(none)";
  const size_t start = head.find_first_not_of(' ', at + name.size() + 3);
  return head.substr(start, head.find("\r\n", start) - start);
}

TEST(HttpDetailsTest, EachAnswerCarriesTheFieldsOfItsKind) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile()}), "");
  constexpr const char* kPage = "text/html; charset=utf-8";
  const std::string long_target = "/" + std::string(10000, 'a');
  struct Case {
    std::string request;  // the request line and fields, without the empty line
    int status;
    std::vector<std::pair<std::string, std::string>> fields;  // "(none)": absent
  } cases[] = {
      {"GET /nothing/here HTTP/1.1", 404, {{"Cache-Control", "no-store"}, {"Content-Type", kPage}}},
      {"PUT /probe/target HTTP/1.1", 405,
       {{"Cache-Control", "no-store"}, {"Allow", "GET, HEAD, POST, OPTIONS"}, {"Content-Type", kPage}}},
      {"FOO /probe/target HTTP/1.1", 501, {{"Cache-Control", "no-store"}, {"Allow", "GET, HEAD, POST, OPTIONS"}}},
      {"OPTIONS /probe/target HTTP/1.1", 204, {{"Allow", "GET, HEAD, POST, OPTIONS"}}},
      {"GET /healthz HTTP/1.1", 200, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-cache"}}},
      {"GET " + long_target + " HTTP/1.1", 414, {{"Cache-Control", "no-store"}, {"Content-Type", kPage}}},
      {"GET /probe/target HTTP/1.1\r\nBad field", 400, {{"Cache-Control", "no-store"}, {"Content-Type", kPage}}},
      // The plug-in's answers keep the fields it wrote.
      {"GET /probe/fail HTTP/1.1", 500,
       {{"Content-Type", "text/html"}, {"X-Probe", "kept"}, {"Cache-Control", "(none)"}}},
      {"GET /probe/typed?json&5000&tag HTTP/1.1", 200, {{"Cache-Control", "(none)"}}},
      // Accept-Encoding on two lines is one list: br is preferred.
      {"GET /probe/typed?json&5000&tag HTTP/1.1\r\nAccept-Encoding: identity;q=0.5\r\nAccept-Encoding: br", 200,
       {{"Content-Encoding", "br"}}},
      {"GET /probe/typed?json&5000&tag HTTP/1.1\r\nAccept-Encoding: identity;q=0.5, br", 200,
       {{"Content-Encoding", "br"}}},
      {"GET /probe/typed?json&5000&tag HTTP/1.1\r\nAccept-Encoding: br;q=0.1\r\nAccept-Encoding: gzip", 200,
       {{"Content-Encoding", "gzip"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    const std::string answer =
        RawConnectionAnswer(served.port(), c.request + "\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 300);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(FieldOf(answer, name), value) << name;
  }
  EXPECT_EQ(served.Stop(), 0);
}

}  // namespace
}  // namespace e2e
