// GET /metrics: counters that move by what a known load did, gauges of the
// connections, fixed labels only, and the places the metrics may be served.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"

namespace e2e {
namespace {

// The samples of a text exposition: "name{labels}" to value.
std::map<std::string, double> Samples(const std::string& text) {
  // Keys keep the labels exactly as printed, so a lookup must spell the whole sample. A sample
  // printed twice would keep its last value.
  std::map<std::string, double> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last blank, as a label value may hold blanks itself: `a{b="c d"} 7`
    // gives the key `a{b="c d"}` and 7. A timestamp after the value would be taken for the value.
    const size_t blank = line.rfind(' ');
    samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return samples;
}

// Checks one answer of the metrics and parses it. A scrape is itself a request that the server
// counts, so two of them around a load leave a trace in the difference. A failed request gives an
// empty map, on which a caller's at() throws.
std::map<std::string, double> Scrape(HttpClient& client, const std::string& target = "/metrics") {
  Result result = client.Get(target);
  EXPECT_TRUE(result) << result.error();
  if (!result) return {};
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // No page of another origin may read them.
  EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin"));
  return Samples(result->body);
}

// How far a counter moved between two scrapes. A sample missing from a scrape counts as 0, so a
// labelled counter that first appears after the load yields its full value, and one missing from
// both yields 0.
double Delta(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
             const std::string& name) {
  const auto old_value = before.find(name);
  const auto new_value = after.find(name);
  return (new_value == after.end() ? 0 : new_value->second) - (old_value == before.end() ? 0 : old_value->second);
}

// The key of one request counter as Samples() stores it. The match is by the whole string, so the
// labels must stand in the order in which the server prints them.
std::string Requests(const char* method, const char* family, const char* status) {
  return std::string("orvel_http_requests_total{method=\"") + method + "\",family=\"" + family + "\",status=\"" +
         status + "\"}";
}

// Scrapes, sends a load whose every request is known, scrapes again and compares the differences.
// A request added to the load must be added to the expected counts as well, also to those by
// family and of plug-in calls.
TEST(MetricsTest, CountersMoveByAKnownLoad) {
  ServedPlugin served;
  served.AddProject("P");
  ASSERT_EQ(served.Start(), "");
  auto client = served.Client();
  const auto before = Scrape(*client);

  constexpr int kGets = 7;
  for (int i = 0; i < kGets; ++i) ASSERT_TRUE(client->Get(Delivery("/regions/get?prjCode=P&depot=tiles")));
  ASSERT_TRUE(client->Post(Delivery("/regions/add"),
                           R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"A","dir":0}})",
                           "application/json"));
  // Upper case and without a slash, yet expected below under the family regions_del: the label
  // names the command, not the path as the client wrote it.
  ASSERT_TRUE(client->Get("/cmd.ovx/delivery/REGIONSDEL?prjCode=P&depot=tiles&id=1"));
  // PUT is expected as method "other" with a 4xx and as the one 405 refusal. OPTIONS has a label
  // of its own and is answered 2xx.
  ASSERT_TRUE(client->Send("PUT", "/x", {}, ""));
  ASSERT_TRUE(client->Send("OPTIONS", "/x", {}, ""));
  // Two unknown paths with different ends: this one is a 404 of the family "other", while the
  // unknown command under the delivery prefix is a 400 of "delivery_other".
  ASSERT_TRUE(client->Get("/nothing/here"));
  ASSERT_TRUE(client->Get("/cmd.ovx/delivery/frob"));
  ASSERT_TRUE(client->Get("/healthz"));
  const auto after = Scrape(*client);

  struct Case {
    std::string sample;
    double delta;
  } cases[] = {
      {Requests("GET", "regions_get", "2xx"), kGets},
      {Requests("POST", "regions_add", "2xx"), 1},
      {Requests("GET", "regions_del", "2xx"), 1},
      {Requests("other", "other", "4xx"), 1},
      {Requests("OPTIONS", "other", "2xx"), 1},
      {Requests("GET", "other", "4xx"), 1},
      {Requests("GET", "delivery_other", "4xx"), 1},
      {Requests("GET", "healthz", "2xx"), 1},
      {Requests("GET", "metrics", "2xx"), 1},  // the first scrape; the second is counted after its answer
      {"orvel_http_refusals_total{status=\"405\"}", 1},
      {"orvel_http_refusals_total{status=\"400\"}", 1},
      {"orvel_http_refusals_total{status=\"503\"}", 0},
      {"orvel_plugin_call_duration_seconds_count", kGets + 4},  // add, del, the 404 and the 400 asked the plug-in
      {"orvel_http_request_duration_seconds_count{family=\"regions_get\"}", kGets},
      {"orvel_http_request_duration_seconds_count{family=\"regions_add\"}", 1},
      {"orvel_http_request_duration_seconds_count{family=\"other\"}", 3},  // PUT, OPTIONS and the 404
  };
  // The counts are small whole numbers, which a double holds exactly, so they can be compared for
  // equality.
  for (const Case& c : cases) EXPECT_EQ(Delta(before, after, c.sample), c.delta) << c.sample;
  // The empty catalogue `{"regions":[],"nextId":1}` is 25 bytes long, so the seven gets alone make
  // 175. It is a lower bound because other answers of the load have bodies too.
  EXPECT_GE(Delta(before, after, "orvel_http_response_body_bytes_total"), 7 * 25);
  EXPECT_EQ(after.at("orvel_worker_queue_depth"), 0);
  // The process's own, and the build.
  EXPECT_GE(after.at("process_cpu_seconds_total"), 0);  // whole ticks: 0 for a server that has just started
  EXPECT_GT(after.at("process_resident_memory_bytes"), 1 << 20);
  EXPECT_GT(after.at("process_open_fds"), 3);
  EXPECT_GT(after.at("process_max_fds"), after.at("process_open_fds"));
  EXPECT_GT(after.at("process_threads"), 2);
  const double started = after.at("process_start_time_seconds");
  const double now = static_cast<double>(std::time(nullptr));
  // time() drops the fraction of a second: a server started at 100.7 may be compared with a now of
  // 100, which the added second allows for.
  EXPECT_LE(started, now + 1);
  EXPECT_GT(started, now - 600);
  EXPECT_EQ(after.count("orvel_build_info{version=\"" ORVEL_VERSION "\"}"), 1u);
  // The scraping connection is open; between requests it is idle.
  EXPECT_GE(after.at("orvel_http_open_connections"), 1);
  // Every label value comes from the fixed lists.
  const std::regex label(R"re(([a-z_]+)="([^"]*)")re");
  // The whole value has to match, so "regions_getx" would fail. The numeric alternative takes
  // histogram bounds and also the version of the build info; a version with other letters, such as
  // 1.2.0-rc1, would fail here.
  const std::regex fixed(R"(GET|HEAD|POST|OPTIONS|other|regions_(get|add|del|mod|setfiles)|projfiles_list|)"
                         R"(delivery_other|healthz|metrics|[1-5]xx|400|405|408|413|414|431|501|503|[0-9.e+-]+|\+Inf)");
  for (const auto& [name, value] : after) {
    // A sample without labels yields no match, and its loop ends at once.
    for (std::sregex_iterator it(name.begin(), name.end(), label), end; it != end; ++it) {
      EXPECT_TRUE(std::regex_match((*it)[2].str(), fixed)) << name;
    }
  }
  EXPECT_EQ(served.Stop(), 0);
}

// The plug-in answers its errors as 200 with an error envelope: the outcome
// it tells is what counts them, by family and failing step, and logs them.
TEST(MetricsTest, ErrorEnvelopesAreCountedByFamilyAndStepAndLogged) {
  ServedPlugin served;
  served.AddProject("P");
  const std::filesystem::path access = served.scratch_dir() / "access.log";
  ASSERT_EQ(served.Start({"--access-log", access.string(), "--access-log-format", "json"}), "");
  auto client = served.Client();
  const auto before = Scrape(*client);
  // Two ways to fail and one success as a control: a project that was never added, an add whose
  // body is an empty object, and a plain get. The targets differ, since the log records are looked
  // up by them.
  struct Case {
    const char* method;
    std::string target;
    const char* family;
    bool error;
  } cases[] = {
      {"GET", Delivery("/regions/get?prjCode=NOPE&depot=tiles"), "regions_get", true},
      {"POST", Delivery("/regions/add"), "regions_add", true},
      {"GET", Delivery("/regions/get?prjCode=P&depot=tiles"), "regions_get", false},
  };
  for (const Case& c : cases) {
    Result result = std::string(c.method) == "POST" ? client->Post(c.target, "{}", "application/json")
                                                    : client->Get(c.target);
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result->status, 200) << c.target;
    EXPECT_EQ(result->body.find("\"Error\"") != std::string::npos, c.error) << result->body;
  }
  const auto after = Scrape(*client);
  // The scrape needs the running server, so it comes first. The log is read after the stop, when
  // no further line can be added to it.
  ASSERT_EQ(served.Stop(), 0);

  // One line per request: the scrapes tell "-", the calls their outcome.
  std::map<std::string, nlohmann::json> logged;
  std::istringstream lines(ReadFile(access));
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json record = nlohmann::json::parse(line);
    // Both scrapes have the same URI, so the later record replaces the earlier one.
    logged[record["request_uri"].get<std::string>()] = record;
  }
  const std::string prefix = "orvel_command_errors_total{";
  double total = 0;
  for (const auto& [name, value] : after) {
    // Summed over all families and steps, so that an error counted a second time under some other
    // label would show as a total above 2.
    if (name.rfind(prefix, 0) == 0) total += Delta(before, after, name);
  }
  EXPECT_EQ(total, 2);  // the successful get counts nothing
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Must hold before the lookup below, as operator[] would insert a null record for a missing
    // target.
    ASSERT_EQ(logged.count(c.target), 1u);
    const nlohmann::json& record = logged[c.target];
    EXPECT_EQ(record["status"], 200);
    EXPECT_EQ(record["outcome"], c.error ? "error" : "ok");
    if (!c.error) {
      EXPECT_TRUE(record["error_position"].is_null());
      continue;
    }
    ASSERT_TRUE(record["error_position"].is_number_unsigned()) << record.dump();
    // The test does not fix the step's number. It takes the one that the log tells and expects the
    // counter under that same label, so log and metrics have to agree.
    const std::string step = std::to_string(record["error_position"].get<std::uint32_t>());
    EXPECT_NE(step, "0");
    EXPECT_EQ(Delta(before, after, prefix + "family=\"" + c.family + "\",step=\"" + step + "\"}"), 1) << step;
  }
  EXPECT_EQ(logged["/metrics"]["outcome"], "-");
}

// The script is 5580 bytes of much repeated text: 10 lines of 25 bytes, 90 of 27 and 100 of 29.
// The first get comes before the first scrape and supplies both the tag and the uncompressed size.
TEST(MetricsTest, NotModifiedAnswersAndCompressionSavingsAreCounted) {
  ServedPlugin served;
  const std::filesystem::path web = served.scratch_dir() / "web";
  std::string script;
  for (int i = 0; i < 200; ++i) script += "export const value" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  WriteFile(web / "app.js", script);
  ASSERT_EQ(served.Start({"--web", web.string()}), "");
  auto client = served.Client();
  Result first = client->Get("/app.js");
  ASSERT_TRUE(first);
  const std::string tag = first->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  const auto before = Scrape(*client);

  Result not_modified = client->Get("/app.js", {{"If-None-Match", tag}});
  ASSERT_TRUE(not_modified);
  EXPECT_EQ(not_modified->status, 304);
  Result gzipped = client->Get("/app.js", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(gzipped);
  EXPECT_EQ(gzipped->get_header_value("Content-Encoding"), "gzip");
  const auto after = Scrape(*client);

  EXPECT_EQ(Delta(before, after, "orvel_http_conditional_total{status=\"304\"}"), 1);
  // Files of the web page have no family of their own and count as "other".
  EXPECT_EQ(Delta(before, after, Requests("GET", "other", "3xx")), 1);
  // Relies on the client handing over the gzip body still encoded. Equality also means that
  // neither the 304 nor the scrapes added to the savings.
  EXPECT_EQ(Delta(before, after, "orvel_http_compression_saved_bytes_total"),
            static_cast<double>(first->body.size() - gzipped->body.size()));
  EXPECT_EQ(served.Stop(), 0);
}

// The tag of the first add is made stale by a second add, and a change that insists on it with
// If-Match must be refused. The refusal counts twice: among the conditional answers and among the
// requests of its family.
TEST(MetricsTest, AChangeRefusedForAStaleVersionCountsAs412) {
  ServedPlugin served;
  served.AddProject("P");
  ASSERT_EQ(served.Start(), "");
  auto client = served.Client();
  const std::string add = R"({"prjCode":"P","depot":"tiles","parentId":0,"region":{"name":"A","dir":0}})";
  Result added = client->Post(Delivery("/regions/add"), add, "application/json");
  ASSERT_TRUE(added);
  const std::string tag = added->get_header_value("ETag");
  ASSERT_FALSE(tag.empty()) << "a change answers the version it made";
  // Moves the catalogue on to a newer version. Without it the tag would still be current and the
  // change below would not be refused.
  ASSERT_TRUE(client->Post(Delivery("/regions/add"), add, "application/json"));
  const auto before = Scrape(*client);
  Result stale = client->Send("POST", Delivery("/regions/mod"),
                              {{"If-Match", tag}, {"Content-Type", "application/json"}},
                              R"({"prjCode":"P","depot":"tiles","id":"1","region":{"name":"B"}})");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 412);
  const auto after = Scrape(*client);
  EXPECT_EQ(Delta(before, after, "orvel_http_conditional_total{status=\"412\"}"), 1);
  EXPECT_EQ(Delta(before, after, Requests("POST", "regions_mod", "4xx")), 1);
  EXPECT_EQ(served.Stop(), 0);
}

TEST(MetricsTest, IdleConnectionsAreThoseWaitingBetweenRequests) {
  ServedPlugin served;
  ASSERT_EQ(served.Start(), "");
  auto client = served.Client();
  // Idle connections are compared with this baseline, so any that were there before the three do
  // not matter.
  const double idle_before = Scrape(*client).at("orvel_http_idle_connections");
  // Owns the connections, which must stay open while the gauge is read.
  std::vector<std::unique_ptr<RawConnection>> kept;
  for (int i = 0; i < 3; ++i) {
    kept.push_back(std::make_unique<RawConnection>(served.port()));
    ASSERT_TRUE(kept.back()->Send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_EQ(StatusOf(kept.back()->ReadAnswer(std::chrono::seconds(10))), 200);
  }
  // Each connection turns idle once its answer is sent: wait for all three.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  double idle = 0;
  // Scrapes at least once, then until the three show up or the time is over. The check after the
  // loop tells the two ends apart, and fails as well if more than three were added.
  do {
    idle = Scrape(*client).at("orvel_http_idle_connections");
  } while (idle < idle_before + 3 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(idle, idle_before + 3);
  kept.clear();
  EXPECT_EQ(served.Stop(), 0);
}

// Two servers in turn: one with a listener of its own for the metrics, one with the metrics turned
// off. In both the main listener answers 404 for them.
TEST(MetricsTest, OwnListenerServesThemThereAndOffServesNone) {
  {
    ServedPlugin served;
    // Port 0 lets the system choose a free port, so the test has to learn the number from the
    // server's log.
    ASSERT_EQ(served.Start({"--metrics-listen", "127.0.0.1:0"}), "");
    Result main_listener = served.Client()->Get("/metrics");
    ASSERT_TRUE(main_listener);
    EXPECT_EQ(main_listener->status, 404) << "the main listener leaves /metrics to the plug-in and the page";
    std::smatch port;
    const std::string log = served.Log();
    ASSERT_TRUE(std::regex_search(log, port, std::regex(R"(metrics on http://127\.0\.0\.1:(\d+)/metrics)"))) << log;
    HttpClient own(std::stoi(port[1]));
    const auto samples = Scrape(own);
    EXPECT_TRUE(samples.count("orvel_http_open_connections")) << "the gauges are there";
    // The metrics listener does not serve other paths.
    Result other = own.Get("/other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    EXPECT_EQ(served.Stop(), 0);
  }
  {
    ServedPlugin served;
    ASSERT_EQ(served.Start({"--metrics-listen", "off"}), "");
    Result result = served.Client()->Get("/metrics");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(served.Stop(), 0);
  }
}

}  // namespace
}  // namespace e2e
