// The metrics' parts: the fixed label values a request maps to, and counts
// kept per thread that add up when read.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/http/request_parser.h"
#include "host/ops/metrics.h"

namespace orvel {
namespace {

// Metrics labels must come from a fixed set, or any client could create new series by inventing
// methods and paths. Whatever is not known falls into an "other" value.
TEST(MetricsLabelsTest, RequestsMapToFixedMethodsAndFamilies) {
  EXPECT_EQ(MetricsMethodOf("GET"), MetricsMethod::kGet);
  EXPECT_EQ(MetricsMethodOf("HEAD"), MetricsMethod::kHead);
  EXPECT_EQ(MetricsMethodOf("POST"), MetricsMethod::kPost);
  EXPECT_EQ(MetricsMethodOf("OPTIONS"), MetricsMethod::kOptions);
  // Methods are compared with regard to case, so "get" is not GET.
  for (const char* other : {"get", "PUT", "BREW", ""}) EXPECT_EQ(MetricsMethodOf(other), MetricsMethod::kOther);

  // The family comes from the path as the plug-in would read it: letter case, backslashes, an
  // escaped blank before the command and a missing slash, as in "regionsdel", make no difference.
  // The query is ignored. The command must match whole, so "getx" is not counted as "get".
  struct Case {
    const char* target;
    MetricsFamily family;
  } cases[] = {
      {"/cmd.ovx/delivery/regions/get?prjCode=P&depot=d", MetricsFamily::kRegionsGet},
      {"/x/ORVEL.OVX/delivery/Regions/Add", MetricsFamily::kRegionsAdd},
      {"/cmd.ovx/delivery/regionsdel?id=1", MetricsFamily::kRegionsDel},
      {"\\cmd.ovx\\delivery\\regions\\mod", MetricsFamily::kRegionsMod},
      {"/cmd.ovx/delivery/regions/%20setfiles", MetricsFamily::kRegionsSetfiles},
      {"/cmd.ovx/delivery/projfiles/list/%E6%BC%94", MetricsFamily::kProjfilesList},
      {"/cmd.ovx/delivery/frob", MetricsFamily::kDeliveryOther},
      {"/cmd.ovx/delivery/regions/getx", MetricsFamily::kDeliveryOther},
      {"/healthz", MetricsFamily::kHealthz},
      {"/healthz?x", MetricsFamily::kHealthz},
      {"/metrics", MetricsFamily::kMetrics},
      {"/", MetricsFamily::kOther},
      {"/app.js", MetricsFamily::kOther},
  };
  for (const Case& c : cases) {
    ParsedRequest request;
    request.SetTarget(c.target);
    EXPECT_EQ(MetricsFamilyOf(request), c.family) << c.target;
  }
}

// Each thread counts without waiting for the others, and a read adds the counts up. A thread's
// counts must survive its end, so the text is read here after all of them are gone.
TEST(MetricsCountsTest, CountsOfManyThreadsAddUpAtARead) {
  Metrics metrics;
  // Four threads with 1000 rounds each give 4000 answers and plug-in calls. At 10 bytes an answer
  // that is 40000 body bytes, as the 413 and 412 answers add none.
  constexpr int kThreads = 4;
  constexpr int kEach = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&metrics] {
      for (int i = 0; i < kEach; ++i) {
        // 0.0003 s is above 0.00025 and falls under le="0.0005". The plug-in call's 0.0002 s is
        // above 0.0001 and falls under le="0.00025". Buckets are cumulative, so "+Inf" holds them
        // all.
        metrics.CountAnswer(MetricsMethod::kGet, MetricsFamily::kRegionsGet, 200, 10, 0.0003);
        metrics.CountPluginCall(0.0002);
      }
      // A 413 is counted twice, once among the 4xx answers of its family and once as a refusal by
      // status.
      metrics.CountAnswer(MetricsMethod::kPost, MetricsFamily::kRegionsAdd, 413, 0, 0.002);
      // A 412 goes to the conditional counter. Its duration equals a bucket's bound and must count
      // in that bucket, since "le" includes the bound.
      metrics.CountAnswer(MetricsMethod::kPost, MetricsFamily::kRegionsMod, 412, 0, 0.001);
      metrics.CountQueueFull();
      metrics.CountCompressionSaved(100);
    });
  }
  // The joins must come first: a thread that still runs could have a live shard and counts not yet
  // made.
  for (std::thread& thread : threads) thread.join();
  // The threads have ended: their counts are folded in, their shards gone.
  EXPECT_EQ(metrics.live_shards(), 0u);
  const std::string text = metrics.Text();
  const std::string total = std::to_string(kThreads * kEach);
  const std::vector<std::string> lines = {
           "orvel_http_requests_total{method=\"GET\",family=\"regions_get\",status=\"2xx\"} " + total,
           "orvel_http_requests_total{method=\"POST\",family=\"regions_add\",status=\"4xx\"} " + std::to_string(kThreads),
           "orvel_http_refusals_total{status=\"413\"} " + std::to_string(kThreads),
           std::string("orvel_http_refusals_total{status=\"400\"} 0"),
           "orvel_worker_queue_full_total " + std::to_string(kThreads),
           "orvel_http_conditional_total{status=\"412\"} " + std::to_string(kThreads),
           std::string("orvel_http_conditional_total{status=\"304\"} 0"),
           "orvel_http_compression_saved_bytes_total " + std::to_string(kThreads * 100),
           "orvel_http_response_body_bytes_total " + std::to_string(kThreads * kEach * 10),
           "orvel_plugin_call_duration_seconds_count " + total,
           std::string("orvel_plugin_call_duration_seconds_bucket{le=\"0.0001\"} 0"),
           "orvel_plugin_call_duration_seconds_bucket{le=\"0.00025\"} " + total,
           "orvel_http_request_duration_seconds_bucket{family=\"regions_get\",le=\"0.0005\"} " + total,
           "orvel_http_request_duration_seconds_bucket{family=\"regions_get\",le=\"+Inf\"} " + total,
           "orvel_http_request_duration_seconds_count{family=\"regions_add\"} " + std::to_string(kThreads),
           "orvel_http_request_duration_seconds_bucket{family=\"regions_mod\",le=\"0.001\"} " + std::to_string(kThreads),
  };
  for (const std::string& line : lines) {
    // The line feed is part of the search, so a sample with the value 4 does not pass for an
    // expected 4 when the text says 40.
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
  }
}

// Command errors are counted by family and step; a step too large, or one
// past the bounded set of series, counts under step="other".
TEST(MetricsCountsTest, CommandErrorsKeepABoundedSetOfSteps) {
  Metrics metrics;
  // Two errors with the same family and step share one series, while the same step under another
  // family opens a second one.
  metrics.CountCommandError(MetricsFamily::kRegionsGet, 30202);
  metrics.CountCommandError(MetricsFamily::kRegionsGet, 30202);
  metrics.CountCommandError(MetricsFamily::kRegionsAdd, 30202);
  // The constant itself is already too large for a label, so this goes to "other" and takes no
  // place in the set.
  metrics.CountCommandError(MetricsFamily::kRegionsAdd, Metrics::kMaxLabelledStep);
  // As many steps as the set can hold, but two places are taken, so the last two steps find no
  // room and meet under "other" with the value 2.
  for (std::uint32_t step = 1; step <= Metrics::kMaxErrorSteps; ++step) {
    metrics.CountCommandError(MetricsFamily::kRegionsDel, step);
  }
  const std::string text = metrics.Text();
  // A sample that must be absent is given without its value, so that it would be found whatever
  // its count.
  struct Case {
    std::string sample;
    bool present;
  } cases[] = {
      {"orvel_command_errors_total{family=\"regions_get\",step=\"30202\"} 2\n", true},
      {"orvel_command_errors_total{family=\"regions_add\",step=\"30202\"} 1\n", true},
      {"orvel_command_errors_total{family=\"regions_add\",step=\"other\"} 1\n", true},
      {"orvel_command_errors_total{family=\"regions_add\",step=\"" + std::to_string(Metrics::kMaxLabelledStep), false},
      // Two series came first: the set holds 62 more of del's steps, the rest are "other".
      {"orvel_command_errors_total{family=\"regions_del\",step=\"" + std::to_string(Metrics::kMaxErrorSteps - 2) +
           "\"} 1\n",
       true},
      {"orvel_command_errors_total{family=\"regions_del\",step=\"" + std::to_string(Metrics::kMaxErrorSteps - 1) +
           "\"}",
       false},
      {"orvel_command_errors_total{family=\"regions_del\",step=\"other\"} 2\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(text.find(c.sample) != std::string::npos, c.present) << c.sample << text;
}

// Open and idle connections and the queue depth are not counted by the metrics; a function
// supplied by the server is asked for them when the text is made.
TEST(MetricsCountsTest, GaugesComeFromTheServerWhileItTellsThem) {
  Metrics metrics;
  EXPECT_NE(metrics.Text().find("orvel_http_open_connections 0\n"), std::string::npos);
  // The three numbers differ, so a mix-up of the fields would show in the lines below.
  metrics.SetGauges([] { return ServerGauges{5, 2, 7}; });
  const std::string text = metrics.Text();
  EXPECT_NE(text.find("orvel_http_open_connections 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("orvel_http_idle_connections 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("orvel_worker_queue_depth 7\n"), std::string::npos) << text;
  // Taking the function back returns the gauges to 0, and the metrics can still be read after the
  // server that supplied it has gone.
  metrics.SetGauges(nullptr);
  EXPECT_NE(metrics.Text().find("orvel_worker_queue_depth 0\n"), std::string::npos);
}

}  // namespace
}  // namespace orvel
