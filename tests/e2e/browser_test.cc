// What a page in a browser needs of the server: the files of the page
// (--web), CORS preflights and headers on every answer, percent-encoded
// names, and /healthz.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"

namespace e2e {
namespace {

// "演示项目" as a browser sends it.
constexpr const char* kDemoEncoded = "%E6%BC%94%E7%A4%BA%E9%A1%B9%E7%9B%AE";

// Starts a server on a scratch web directory that mixes ordinary files, covering several content
// types, with bait that must not be served: dot names, a file beside the directory and a link that
// leads to it. The bait bodies carry marker words that the 404 test searches for, so changing
// those texts means changing that test as well.
class WebTest : public testing::Test {
 protected:
  void SetUp() override {
    // The web directory lies one level inside the scratch directory, so secret.txt is its sibling
    // and a single step up from the root would reach it.
    web_ = served_.scratch_dir() / "web";
    WriteFile(web_ / "index.html", "<!DOCTYPE html><title>page</title>");
    WriteFile(web_ / "app.js", "export const a = 1;");
    WriteFile(web_ / "style.css", "body{}");
    WriteFile(web_ / "logo.svg", "<svg/>");
    // The first byte is above 0x7F, so comparing the body also shows that bytes outside ASCII
    // arrive unchanged.
    WriteFile(web_ / "icon.png", "\x89PNG");
    WriteFile(web_ / "data.json", "{}");
    WriteFile(web_ / "favicon.ico", "ico");
    WriteFile(web_ / "sub" / "index.html", "sub index");
    WriteFile(web_ / ".env", "SECRET=hidden-dotfile");
    WriteFile(web_ / ".git" / "config", "hidden-dotdir");
    WriteFile(served_.scratch_dir() / "secret.txt", "outside-the-web-dir");
    // This link has an innocent name inside the directory but its target is outside. The alias.js
    // link below is its counterpart, with a target that stays inside. Together they show that it
    // is the place a link leads to that decides, not the fact that it is a link.
    std::filesystem::create_symlink(served_.scratch_dir() / "secret.txt", web_ / "escape.txt");
    std::filesystem::create_symlink(web_ / "app.js", web_ / "alias.js");
    served_.AddProject("P");
    // Start gives an empty string on success, so a failure prints its text here. A fatal failure
    // in SetUp makes gtest skip the test body, but TearDown still runs.
    ASSERT_EQ(served_.Start({"--web", web_.string()}), "");
    client_ = served_.Client();
  }
  // A server that answered correctly but did not stop with result 0 still fails the test.
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0); }

  ServedPlugin served_;
  std::filesystem::path web_;
  std::unique_ptr<HttpClient> client_;
};

// Besides plain names, the table covers a directory with and without its final slash (both give
// the index with 200, not a redirect), a query that plays no part in finding the file, and an
// escaped ASCII letter: %61 is "a", so /%61pp.js finds app.js.
TEST_F(WebTest, FilesAreServedWithTheirTypeAndTheSafetyHeaders) {
  struct Case {
    const char* target;
    const char* type;
    const char* body;
  } cases[] = {
      {"/", "text/html; charset=utf-8", "<!DOCTYPE html><title>page</title>"},
      {"/index.html", "text/html; charset=utf-8", "<!DOCTYPE html><title>page</title>"},
      {"/app.js", "text/javascript; charset=utf-8", "export const a = 1;"},
      {"/style.css", "text/css; charset=utf-8", "body{}"},
      {"/logo.svg", "image/svg+xml", "<svg/>"},
      {"/icon.png", "image/png", "\x89PNG"},
      {"/data.json", "application/json; charset=utf-8", "{}"},
      {"/favicon.ico", "image/x-icon", "ico"},
      {"/sub/", "text/html; charset=utf-8", "sub index"},
      {"/sub", "text/html; charset=utf-8", "sub index"},
      {"/alias.js", "text/javascript; charset=utf-8", "export const a = 1;"},  // a link that stays inside
      {"/app.js?v=2", "text/javascript; charset=utf-8", "export const a = 1;"},
      {"/%61pp.js", "text/javascript; charset=utf-8", "export const a = 1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Result result = client_->Get(c.target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, c.body);
    EXPECT_EQ(result->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(result->get_header_value("Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*");
  }
  Result head = client_->Send("HEAD", "/app.js", {}, "");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);
  // HEAD announces the length GET would send: "export const a = 1;" has 19 bytes. The body itself
  // must stay empty.
  EXPECT_EQ(head->get_header_value("Content-Length"), "19");
  EXPECT_EQ(head->body, "");
}

TEST_F(WebTest, PathsOutsideTheDirectoryOrToHiddenFilesAre404) {
  for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/..%2f..%2fsecret.txt", "/sub%2findex.html",
                             "/sub%5cindex.html", "/..\\secret.txt", "/%2e%2e%5csecret.txt", "/app.js%00.png",
                             "/.env", "/%2eenv", "/.git/config", "/sub/../.env", "/escape.txt", "/missing.js",
                             "/sub/missing/"}) {
    SCOPED_TRACE(target);
    Result result = client_->Get(target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 404);
    // The status alone would not show a leak, so the body is searched for the bait texts. "hidden"
    // occurs in both the .env and the .git/config contents.
    EXPECT_EQ(result->body.find("outside-the-web-dir"), std::string::npos);
    EXPECT_EQ(result->body.find("hidden"), std::string::npos);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*");
  }
  // Only GET and HEAD reach the directory.
  Result post = client_->Post("/app.js", "x", "text/plain");
  ASSERT_TRUE(post);
  // app.js exists and GET finds it, so this 404 comes from the method and not from a missing file.
  EXPECT_EQ(post->status, 404);
}

TEST_F(WebTest, ThePluginComesFirstAndHealthzIsTheHosts) {
  // Puts a file exactly where the plug-in's command path would point inside the web directory. If
  // the directory were asked first, the body would be "a file" instead of the empty catalogue.
  WriteFile(web_ / "cmd.ovx" / "delivery" / "regions" / "get", "a file");
  Result get = client_->Get(Delivery("/regions/get?prjCode=P&depot=tiles"));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, R"({"regions":[],"nextId":1})");

  // The web directory holds no file named healthz, so the "ok" cannot come from there.
  Result health = client_->Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok");
  EXPECT_EQ(health->get_header_value("Access-Control-Allow-Origin"), "*");
}

TEST(WebDirTest, WithoutAWebDirectoryOnlyThePluginAndHealthzAnswer) {
  ServedPlugin served;
  ASSERT_EQ(served.Start(), "");
  auto client = served.Client();
  Result root = client->Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 404);
  Result health = client->Send("HEAD", "/healthz", {}, "");
  // HEAD on /healthz keeps the status of GET and drops the "ok" body.
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "");
  EXPECT_EQ(served.Stop(), 0);
}

// Each test begins with a catalogue holding one region, "A". Ids start at 1, so the requests below
// that delete id 1 aim at an existing region, and one that slipped through would change the
// catalogue text.
class CrossOriginTest : public testing::Test {
 protected:
  void SetUp() override {
    served_.AddProject("P");
    ASSERT_EQ(served_.Start(), "");
    client_ = served_.Client();
    ASSERT_TRUE(client_->Post(Delivery("/regions/add"),
                              R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"A","dir":0}})",
                              "application/json"));
  }
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0); }

  // Returns the raw answer, which includes nextId beside the regions. Comparing two of these texts
  // therefore also reveals an add followed by a delete, if the add moved nextId on.
  std::string Catalogue() { return client_->Get(Delivery("/regions/get?prjCode=P&depot=tiles"))->body; }

  ServedPlugin served_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(CrossOriginTest, PreflightIsAnsweredByTheHostAndRunsNoCommand) {
  const std::string before = Catalogue();
  // Makes sure the add in SetUp took effect. With an empty catalogue the comparison at the end
  // would hold even if the delete had run.
  ASSERT_NE(before.find(R"("name":"A")"), std::string::npos);
  // With no requested headers the answer offers Content-Type by default; otherwise it repeats the
  // requested list exactly, including its letter case.
  struct Case {
    std::string requested;  // Access-Control-Request-Headers, "" for none
    std::string allowed;
  } cases[] = {{"", "Content-Type"},
               {"content-type", "content-type"},
               {"Content-Type, X-Requested-With", "Content-Type, X-Requested-With"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    Headers headers = {{"Origin", "http://page.example"}, {"Access-Control-Request-Method", "GET"}};
    if (!c.requested.empty()) headers.emplace_back("Access-Control-Request-Headers", c.requested);
    // The target is a real delete command, so a preflight passed on to the plug-in would remove
    // region A.
    Result result = client_->Send("OPTIONS", Delivery("/regions/del?prjCode=P&depot=tiles&id=1"), headers, "");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 204);
    EXPECT_EQ(result->body, "");
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*");
    // HEAD is not in this list although the server accepts it: under the CORS rules a page may use
    // HEAD without the preflight naming it.
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Headers"), c.allowed);
    EXPECT_EQ(result->get_header_value("Access-Control-Max-Age"), "600");
  }
  EXPECT_EQ(Catalogue(), before);
  // The host's own answers are logged too, with method, full target and status. The closing blank
  // in the pattern makes the 0 a whole field, so 204 followed by a larger number would not match.
  EXPECT_NE(served_.Log().find("OPTIONS /cmd.ovx/delivery/regions/del?prjCode=P&depot=tiles&id=1 204 0 "),
            std::string::npos);
}

TEST_F(CrossOriginTest, OtherMethodsGet405AndChangeNothing) {
  const std::string before = Catalogue();
  // BREW is no registered method, so unknown names must get the same 405 as known but unsupported
  // ones.
  for (const char* method : {"PUT", "PATCH", "DELETE", "BREW"}) {
    SCOPED_TRACE(method);
    Result result = client_->Send(method, Delivery("/regions/del?prjCode=P&depot=tiles&id=1"),
                                  {{"Content-Type", "application/json"}}, "{}");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 405);
    EXPECT_EQ(result->get_header_value("Allow"), "GET, HEAD, POST, OPTIONS");
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*");
  }
  EXPECT_EQ(Catalogue(), before);
  // HEAD runs the command as GET would and sends no body.
  Result head = client_->Send("HEAD", Delivery("/regions/get?prjCode=P&depot=tiles"), {}, "");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The length must be that of the GET answer, which is the catalogue text read at the start,
  // since none of the refused methods changed it.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(before.size()));
  EXPECT_EQ(head->body, "");
}

// Sends raw bytes so that malformed requests reach the server as written. The table takes a
// different refusal on each row, including two conflicting Content-Length values (400), a declared
// body of 9000000 bytes of which none is sent, so the 413 must come from the header alone, and a
// 20000-byte header value (431).
TEST_F(CrossOriginTest, EveryHostPageCarriesAllowOrigin) {
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n", 404},
      {"GET /cmd.ovx/delivery/frob HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},  // the plug-in's 400 through the host
      {"GET /cmd.ovx/delivery/frob HTTP/1.1\r\nHost: t\r\n\r\n", 421},  // a name not the server's
      {"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
      {"POST /cmd.ovx/delivery/regions/add HTTP/1.1\r\nHost: t\r\nContent-Length: 9000000\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", 431},
      {"BREW / HTTP/1.1\r\nHost: t\r\n\r\n", 405},
  };
  for (const Case& c : cases) {
    // Cuts the trace text short, because one request carries 20000 filler bytes.
    SCOPED_TRACE(c.request.substr(0, 50));
    RawConnection connection(served_.port());
    ASSERT_TRUE(connection.Send(c.request));
    const std::string answer = connection.ReadAnswer(std::chrono::seconds(30));
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    // The line breaks on both sides make this match a whole header line, so a longer value or a
    // name that merely ends in the same words does not count.
    EXPECT_NE(answer.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << answer;
  }
}

// The odd spellings of the delete path (no inner slash, upper case, backslashes, a "del/../get"
// that would reduce to a read) must be refused like the plain one. HEAD is included because it
// runs the command as GET would. One POST carries only Origin, so the refusal must not depend on
// Sec-Fetch-Site being sent.
TEST_F(CrossOriginTest, ChangesFromPagesOfOtherOriginsGet403AndChangeNothing) {
  const std::string before = Catalogue();
  const std::string del = "/regions/del?prjCode=P&depot=tiles&id=1";
  const std::string add = R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"B","dir":0}})";
  struct Case {
    const char* method;
    std::string path;
    Headers headers;
  } cases[] = {
      {"GET", Delivery(del), {{"Sec-Fetch-Site", "cross-site"}}},  // an image tag
      {"GET", Delivery(del), {{"Sec-Fetch-Site", "same-site"}}},
      {"POST", Delivery("/regions/add"), {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}},
      {"POST", Delivery("/regions/add"), {{"Origin", "http://evil.example"}}},
      {"GET", "/cmd.ovx/delivery/regionsdel?prjCode=P&depot=tiles&id=1", {{"Sec-Fetch-Site", "cross-site"}}},
      {"GET", "/CMD.OVX/DELIVERY/REGIONS/DEL?prjCode=P&depot=tiles&id=1", {{"Sec-Fetch-Site", "cross-site"}}},
      {"GET", "\\cmd.ovx\\delivery\\regions\\del?prjCode=P&depot=tiles&id=1", {{"Sec-Fetch-Site", "cross-site"}}},
      {"GET", "/cmd.ovx/delivery/regions/del/../get?prjCode=P&depot=tiles&id=1", {{"Sec-Fetch-Site", "cross-site"}}},
      {"HEAD", Delivery(del), {{"Sec-Fetch-Site", "cross-site"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Headers headers = c.headers;
    // A page may send text/plain to another origin without a preflight, so the refusal has to
    // happen on the request itself.
    headers.emplace_back("Content-Type", "text/plain");
    // The POST body would add region "B", which the catalogue comparison below would show.
    Result result = client_->Send(c.method, c.path, headers, std::string(c.method) == "POST" ? add : "");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*");
  }
  EXPECT_EQ(Catalogue(), before);
  // Reads from other pages stay open; the server's own page and clients
  // that send no browser fields change as before.
  Result read = client_->Send("GET", Delivery("/regions/get?prjCode=P&depot=tiles"),
                              {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}}, "");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, before);
  // The server's own origin includes its port, which is known only once it runs. The add below
  // sends the same body as the refused POSTs, so its success shows that they failed because of
  // their origin.
  const std::string own = "http://127.0.0.1:" + std::to_string(served_.port());
  Result own_add = client_->Send("POST", Delivery("/regions/add"),
                                 {{"Origin", own},
                                  {"Sec-Fetch-Site", "same-origin"},
                                  {"Content-Type", "application/json"}},
                                 add);
  ASSERT_TRUE(own_add);
  EXPECT_EQ(own_add->status, 200);
  EXPECT_NE(Catalogue().find(R"("name":"B")"), std::string::npos);
  // The same delete without browser headers goes through and removes A, which confirms that the
  // refused requests named a region that was really there.
  Result plain_del = client_->Get(Delivery(del));
  ASSERT_TRUE(plain_del);
  EXPECT_EQ(Catalogue().find(R"("name":"A")"), std::string::npos);
}

// The requests all say cross-site, so what decides is Origin against the option: a listed origin
// may change data despite Sec-Fetch-Site. An explicit "*" differs from leaving the option out.
// Without it answers also carry "*", but changes from other origins get 403.
TEST(CrossOriginPluginTest, AllowOriginNamesWhoMayChangeAndTheWildcardAllowsAll) {
  struct Case {
    const char* allow;
    const char* origin;
    int status;
  } cases[] = {
      {"http://a.example", "http://a.example", 200},
      {"http://a.example", "http://b.example", 403},
      {"*", "http://b.example", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.allow) + " " + c.origin);
    // The option is given at start, so each case needs its own server, which also gives it an
    // empty catalogue.
    ServedPlugin served;
    served.AddProject("P");
    ASSERT_EQ(served.Start({"--allow-origin", c.allow}), "");
    Result result = served.Client()->Send(
        "POST", Delivery("/regions/add"),
        {{"Origin", c.origin}, {"Sec-Fetch-Site", "cross-site"}, {"Content-Type", "text/plain"}},
        R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"A","dir":0}})");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, c.status);
    const std::string catalogue =
        served.Client()->Get(Delivery("/regions/get?prjCode=P&depot=tiles"))->body;
    // Compares two truth values: region A must be present exactly when 200 is expected. For
    // b.example against a.example that is false on both sides, so a 403 sent after the change was
    // made would fail.
    EXPECT_EQ(catalogue.find(R"("name":"A")") != std::string::npos, c.status == 200) << catalogue;
    EXPECT_EQ(served.Stop(), 0);
  }
}

TEST(CrossOriginPluginTest, ThePluginsOwn500GetsAllowOriginAndKeepsItsHeaders) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile()}), "");
  Result result = served.Client()->Get("/probe/fail");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, 500);
  EXPECT_EQ(result->body, "<h1>500 failed</h1>");
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(result->get_header_value("X-Probe"), "kept");
  // Browsers reject an answer with two Allow-Origin headers, so the count matters as well as the
  // value.
  EXPECT_EQ(result->header_count("Access-Control-Allow-Origin"), 1);
  EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(served.Stop(), 0);
}

// The option's list has a blank after the comma, and the second origin must still match. An
// allowed origin is returned by itself, never the whole list, because the header can hold just one
// origin.
TEST(CrossOriginPluginTest, AllowOriginListNamesOnlyListedOrigins) {
  ServedPlugin served;
  served.AddProject("P");
  ASSERT_EQ(served.Start({"--allow-origin", "http://a.example, http://127.0.0.1:9000"}), "");
  auto client = served.Client();
  struct Case {
    std::string origin;
    std::string allowed;  // "" for none
  } cases[] = {{"http://a.example", "http://a.example"},
               {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
               {"http://b.example", ""},
               {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    Headers headers;
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    for (const char* method : {"OPTIONS", "GET"}) {
      Result result = client->Send(method, Delivery("/regions/get?prjCode=P&depot=tiles"), headers, "");
      ASSERT_TRUE(result) << result.error();
      // The count tells a missing header from an empty one, which the value comparison below might
      // not do for origins that are not listed.
      EXPECT_EQ(result->header_count("Access-Control-Allow-Origin"), c.allowed.empty() ? 0 : 1) << method;
      EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), c.allowed) << method;
      // A JSON answer also varies with the codings the request accepts.
      EXPECT_EQ(result->get_header_value("Vary"), std::string(method) == "GET" ? "Origin, Accept-Encoding" : "Origin")
          << method;
    }
  }
  EXPECT_EQ(served.Stop(), 0);
}

// The probe plug-in echoes the path and query it received. Bytes from 0x80 up are decoded in both
// parts, but %20 only in the query: a%20b stays as it is in the path, while %94%20y ends in a real
// blank. Escapes such as %26 stay, since a decoded "&" would split one parameter into two. Broken
// escapes and "+" pass through unchanged, and a target without "?" shows a null query.
TEST(PercentEscapeTest, HighBytesAndQueryBlanksAreDecodedOtherAsciiEscapesKept) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile()}), "");
  auto client = served.Client();
  struct Case {
    std::string target;
    std::string seen;
  } cases[] = {
      {"/probe/target/%E6%BC%94", "path=/probe/target/演\nquery=(null)"},
      {"/probe/target/a%20b%2Fc%41%3f?x=%e6%bc%94%20y", "path=/probe/target/a%20b%2Fc%41%3f\nquery=x=演 y"},
      {"/probe/target?a=%26%3D%2B%2F%23%25&b=c+d", "path=/probe/target\nquery=a=%26%3D%2B%2F%23%25&b=c+d"},
      {"/probe/target?bad=%E%zz%", "path=/probe/target\nquery=bad=%E%zz%"},
      {"/probe/target/%C3%A9?%3F=%3F", "path=/probe/target/é\nquery=%3F=%3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Result result = client->Get(c.target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->body, c.seen);
  }
  EXPECT_EQ(served.Stop(), 0);
}

// The projects are created under their real names and asked for under the escaped ones, so the
// answers depend on the decoding before the plug-in looks them up.
TEST(PercentEscapeTest, ABrowserReachesANonAsciiProjectAndOneWithABlank) {
  ServedPlugin served;
  served.AddProject("演示项目");
  served.AddProject("a b");
  served.AddFileList("演示项目", R"({"files":[]})");
  ASSERT_EQ(served.Start(), "");
  auto client = served.Client();
  for (const std::string& project : {std::string(kDemoEncoded), std::string("a%20b")}) {
    SCOPED_TRACE(project);
    Result result = client->Get(Delivery("/regions/get?prjCode=" + project + "&depot=tiles"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, R"({"regions":[],"nextId":1})");
  }
  // Here the name stands in the path instead of the query, so this relies on high bytes being
  // decoded there too.
  Result list = client->Get(Delivery(std::string("/projfiles/list/") + kDemoEncoded));
  ASSERT_TRUE(list);
  // With exceptions turned off, text that is not JSON gives a discarded value. The is_object check
  // then fails and prints the body instead of the test ending in an exception.
  const nlohmann::json answer = nlohmann::json::parse(list->body, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << list->body;
  EXPECT_TRUE(answer.contains("files")) << list->body;
  EXPECT_EQ(served.Stop(), 0);
}

}  // namespace
}  // namespace e2e
