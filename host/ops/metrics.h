// The server's Prometheus metrics, in the text exposition format written by
// prometheus-cpp's serializer.
//
// Labels take fixed values only: a request's method (GET, HEAD, POST,
// OPTIONS, other), its command family (MetricsFamily: the delivery commands
// by the plug-in's own split of the path, healthz, metrics, other) and the
// class of its answer's status (1xx to 5xx); never a depot, project or
// path, so the number of series stays fixed.
//
// Counters and histograms are kept per thread (a shard each thread writes
// alone, with relaxed atomics) and summed when the metrics are read, so
// that counting costs no shared cache line on the request path.  A
// thread's shard is folded into one shard of the threads that ended when
// its thread ends: the shards number the live threads.  The gauges
// (open and idle connections, the worker queue's depth) are read from the
// server's own counts at that time.  Every member is thread-safe.
#ifndef HOST_OPS_METRICS_H_
#define HOST_OPS_METRICS_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread_annotations.h"

namespace orvel {

struct ParsedRequest;

enum class MetricsMethod { kGet, kHead, kPost, kOptions, kOther, kCount };

enum class MetricsFamily {
  kRegionsGet,
  kRegionsAdd,
  kRegionsDel,
  kRegionsMod,
  kRegionsSetfiles,
  kRegionsHistory,
  kRegionsVersion,
  kRegionsRestore,
  kProjfilesList,
  kDeliveryOther,  // under a delivery prefix, no command
  kHealthz,
  kMetrics,
  kOther,  // the web page and anything else
  kCount,
};

MetricsMethod MetricsMethodOf(std::string_view method);
MetricsFamily MetricsFamilyOf(const ParsedRequest& request);

// What the server tells at each read of the metrics.
struct ServerGauges {
  std::int64_t open_connections = 0;
  std::int64_t idle_connections = 0;  // kept alive, waiting between requests
  std::int64_t queued_calls = 0;      // plug-in calls waiting for a worker
};

class Metrics {
 public:
  // The statuses counted as refusals (orvel_http_refusals_total).
  static constexpr std::array<int, 8> kRefusalStatuses = {400, 405, 408, 413, 414, 431, 501, 503};
  // The answers of conditional requests counted on their own
  // (orvel_http_conditional_total).
  static constexpr std::array<int, 2> kConditionalStatuses = {304, 412};

  Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;
  ~Metrics();

  // One request's end: its method and family, its answer's status, the
  // body bytes sent and the time from the complete request to the last
  // byte (or the close that cut the answer).
  void CountAnswer(MetricsMethod method, MetricsFamily family, int status, std::uint64_t body_bytes,
                   double seconds);
  // An answer that the plug-in told is an error envelope, of |family|,
  // that failed at step |position| (orvel_command_errors_total).  The
  // step label is the position's number for the first kMaxErrorSteps
  // distinct (family, step) pairs with a position below kMaxLabelledStep;
  // any other is counted under step="other", so the series stay bounded.
  void CountCommandError(MetricsFamily family, std::uint32_t position);
  static constexpr size_t kMaxErrorSteps = 64;
  static constexpr std::uint32_t kMaxLabelledStep = 1000000;
  // One call of the plug-in and how long it took.
  void CountPluginCall(double seconds);
  // A call refused because the worker queue was full.
  void CountQueueFull();
  // The compression filter sent |bytes| fewer than the answer's text.
  void CountCompressionSaved(std::uint64_t bytes);

  // The source of the gauges, or none (they read 0); it must stay callable
  // until it is replaced.
  void SetGauges(std::function<ServerGauges()> gauges);

  // The shards held now, one per live thread that has counted here.
  size_t live_shards() const;

  // Every metric in the text exposition format (version 0.0.4).
  std::string Text() const;

  static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  struct Shard;
  struct ThreadShards;

  Shard& ThisThreadShard();
  // |shard|'s thread ends: its counts go to |retired_| and it is freed.
  void Retire(Shard* shard);

  const std::uint64_t id_;  // tells this object's shards from those of any other
  mutable rfe::Mutex mutex_;
  std::vector<std::unique_ptr<Shard>> shards_ GUARDED_BY(mutex_);  // each written by its thread alone
  const std::unique_ptr<Shard> retired_ PT_GUARDED_BY(mutex_);     // the counts of the threads that ended
  // The command errors: errors come one per failed call, rarely enough to
  // count under mutex_ rather than in the shards.
  struct ErrorSeries {
    MetricsFamily family;
    std::uint32_t step;
    std::uint64_t count;
  };
  std::vector<ErrorSeries> errors_ GUARDED_BY(mutex_);  // at most kMaxErrorSteps
  std::array<std::uint64_t, static_cast<size_t>(MetricsFamily::kCount)> other_errors_ GUARDED_BY(mutex_){};
  std::function<ServerGauges()> gauges_ GUARDED_BY(mutex_);
};

}  // namespace orvel

#endif  // HOST_OPS_METRICS_H_
