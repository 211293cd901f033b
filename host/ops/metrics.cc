/*
 * Counts what the server does and renders the totals as Prometheus text. The counting calls reach
 * their thread's shard through ThisThreadShard and write it without a lock; command errors are
 * counted under mutex_ instead. Text sums the shards of running threads and the shard of ended
 * ones under mutex_, then formats its own copies with the lock released. A thread that ends takes
 * live_mutex, finds the objects that still exist and has each Retire its shard, which takes
 * mutex_. So live_mutex comes before mutex_, and code that holds mutex_ must not reach for
 * live_mutex.
 */
#include "host/ops/metrics.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "host/http/request_parser.h"
#include "host/ops/process_metrics.h"
#include "platform/delivery_path.h"

namespace orvel {
namespace {

constexpr size_t kMethods = static_cast<size_t>(MetricsMethod::kCount);
constexpr size_t kFamilies = static_cast<size_t>(MetricsFamily::kCount);
constexpr size_t kClasses = 5;  // 1xx .. 5xx

// Indexed by the value of MetricsMethod, so the order must follow the enum. A missing entry would
// still compile and leave a null pointer at the end.
constexpr std::array<const char*, kMethods> kMethodNames = {"GET", "HEAD", "POST", "OPTIONS", "other"};
// Indexed by the value of MetricsFamily, in the same order: kDeliveryOther is 9 and so is
// "delivery_other". A new family needs its name at the same place here.
constexpr std::array<const char*, kFamilies> kFamilyNames = {
    "regions_get", "regions_add", "regions_del", "regions_mod", "regions_setfiles",
    "regions_history", "regions_version", "regions_restore", "projfiles_list", "delivery_other", "healthz", "metrics", "other"};
constexpr std::array<const char*, kClasses> kClassNames = {"1xx", "2xx", "3xx", "4xx", "5xx"};

// Upper bounds in seconds, from a cached get to a catalogue lock's wait.
constexpr std::array<double, 14> kBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                             0.025,  0.05,    0.1,    0.25,  0.5,    1,     5};

// Source of Metrics::id_. Numbers are handed out once and go up, which lets a thread's cached
// entry outlive its object without matching a later one.
std::atomic<std::uint64_t> next_id{1};

using Counter = std::atomic<std::uint64_t>;

// A plain load and store, not an atomic increment. This is enough because one thread at a time
// writes a counter: the shard's own thread, or for the retired shard whoever holds mutex_. With
// two writers at once, one of the additions could be lost.
void Add(Counter& counter, std::uint64_t amount = 1) {
  counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// One thread's histogram. Each observation raises a single bucket; the running totals that
// Prometheus expects are made later, in HistogramTotal::Metric.
struct HistogramShard {
  std::array<Counter, kBounds.size() + 1> buckets{};  // the last: over every bound
  std::atomic<double> sum{0};

  void Observe(double seconds) {
    // Finds the first bound that is not below the value, so a value equal to a bound belongs to
    // that bound's bucket. For example 0.003 passes the bounds up to 0.0025 and stops at index 5
    // (0.005); 7 passes all 14 bounds and lands in the extra bucket, index 14.
    size_t bucket = 0;
    while (bucket < kBounds.size() && seconds > kBounds[bucket]) ++bucket;
    Add(buckets[bucket]);
    // The bucket and the sum are stored separately, so a scrape in between may see the observation
    // in one and not yet in the other. The next scrape has both.
    sum.store(sum.load(std::memory_order_relaxed) + seconds, std::memory_order_relaxed);
  }

  // Adds bucket by bucket, which works because both sides hold separate, not cumulative, counts.
  // Used when a thread's shard is retired.
  void Absorb(const HistogramShard& other) {
    for (size_t i = 0; i < buckets.size(); ++i) Add(buckets[i], other.buckets[i].load(std::memory_order_relaxed));
    sum.store(sum.load(std::memory_order_relaxed) + other.sum.load(std::memory_order_relaxed),
              std::memory_order_relaxed);
  }
};

// Plain numbers that belong to one call of Text, which folds the shards into them and then formats
// them without atomics.
struct HistogramTotal {
  std::array<std::uint64_t, kBounds.size() + 1> buckets{};
  double sum = 0;

  void Fold(const HistogramShard& shard) {
    for (size_t i = 0; i < buckets.size(); ++i) buckets[i] += shard.buckets[i].load(std::memory_order_relaxed);
    sum += shard.sum.load(std::memory_order_relaxed);
  }

  // Derived from the buckets, so no separate counter can disagree with them. Text uses it to skip
  // families without observations.
  std::uint64_t count() const {
    std::uint64_t total = 0;
    for (std::uint64_t bucket : buckets) total += bucket;
    return total;
  }

  // Turns separate counts into cumulative ones: buckets 2, 0, 3 become 2, 2, 5. The last bound is
  // infinity, and its cumulative count is also the sample count, so the two agree even if threads
  // were counting while the shards were read. The labels are left for the caller to set.
  prometheus::ClientMetric Metric() const {
    prometheus::ClientMetric metric;
    std::uint64_t cumulative = 0;
    for (size_t i = 0; i < buckets.size(); ++i) {
      cumulative += buckets[i];
      const double bound = i < kBounds.size() ? kBounds[i] : std::numeric_limits<double>::infinity();
      metric.histogram.bucket.push_back({cumulative, bound});
    }
    metric.histogram.sample_count = cumulative;
    metric.histogram.sample_sum = sum;
    return metric;
  }
};

// Gives a family without series. The type must fit the metrics pushed into it, since the
// serializer picks the counter, gauge or histogram member by the family's type.
prometheus::MetricFamily Family(const char* name, const char* help, prometheus::MetricType type) {
  prometheus::MetricFamily family;
  family.name = name;
  family.help = help;
  family.type = type;
  return family;
}

prometheus::ClientMetric CounterMetric(double value, std::vector<prometheus::ClientMetric::Label> labels = {}) {
  prometheus::ClientMetric metric;
  metric.label = std::move(labels);
  metric.counter.value = value;
  return metric;
}

prometheus::ClientMetric GaugeMetric(double value) {
  prometheus::ClientMetric metric;
  metric.gauge.value = value;
  return metric;
}

}  // namespace

// Written by one thread alone; read by any at a scrape.
struct Metrics::Shard {
  // A three-dimensional table laid flat, 5 * 13 * 5 = 325 counters, at index (method * kFamilies +
  // family) * kClasses + class. CountAnswer writes and Text reads with this same formula; change
  // them together.
  std::array<Counter, kMethods * kFamilies * kClasses> requests{};
  std::array<Counter, kRefusalStatuses.size()> refusals{};
  std::array<Counter, kConditionalStatuses.size()> conditional{};
  Counter bytes_sent{0};
  Counter compression_saved{0};
  Counter queue_full{0};
  std::array<HistogramShard, kFamilies> request_seconds;  // by family
  HistogramShard plugin_seconds;

  // Adds |other|'s counts to this shard's; the caller writes this shard
  // alone, and |other|'s thread has ended.
  void Absorb(const Shard& other) {
    // Works on arrays of counters of any size. A counter added to Shard must also be added here
    // and in Text's summing loop, or its counts vanish when a thread ends or never show.
    auto fold = [](auto& into, const auto& from) {
      for (size_t i = 0; i < into.size(); ++i) Add(into[i], from[i].load(std::memory_order_relaxed));
    };
    fold(requests, other.requests);
    fold(refusals, other.refusals);
    fold(conditional, other.conditional);
    Add(bytes_sent, other.bytes_sent.load(std::memory_order_relaxed));
    Add(compression_saved, other.compression_saved.load(std::memory_order_relaxed));
    Add(queue_full, other.queue_full.load(std::memory_order_relaxed));
    for (size_t f = 0; f < kFamilies; ++f) request_seconds[f].Absorb(other.request_seconds[f]);
    plugin_seconds.Absorb(other.plugin_seconds);
  }
};

// Compares exact bytes, so "get" in lower case counts as kOther.
MetricsMethod MetricsMethodOf(std::string_view method) {
  if (method == "GET") return MetricsMethod::kGet;
  if (method == "HEAD") return MetricsMethod::kHead;
  if (method == "POST") return MetricsMethod::kPost;
  if (method == "OPTIONS") return MetricsMethod::kOptions;
  return MetricsMethod::kOther;
}

// The two fixed paths are compared whole before the path is split into delivery commands;
// "/healthz/" is therefore not kHealthz by that test.
MetricsFamily MetricsFamilyOf(const ParsedRequest& request) {
  const std::string_view path = request.plugin_path();
  if (path == "/healthz") return MetricsFamily::kHealthz;
  if (path == "/metrics") return MetricsFamily::kMetrics;
  switch (rfe::DeliveryCommandOf(path)) {
    case rfe::DeliveryCommand::kNone: return MetricsFamily::kOther;
    case rfe::DeliveryCommand::kRegionsGet: return MetricsFamily::kRegionsGet;
    case rfe::DeliveryCommand::kRegionsAdd: return MetricsFamily::kRegionsAdd;
    case rfe::DeliveryCommand::kRegionsDel: return MetricsFamily::kRegionsDel;
    case rfe::DeliveryCommand::kRegionsMod: return MetricsFamily::kRegionsMod;
    case rfe::DeliveryCommand::kRegionsSetfiles: return MetricsFamily::kRegionsSetfiles;
    case rfe::DeliveryCommand::kRegionsHistory: return MetricsFamily::kRegionsHistory;
    case rfe::DeliveryCommand::kRegionsVersion: return MetricsFamily::kRegionsVersion;
    case rfe::DeliveryCommand::kRegionsRestore: return MetricsFamily::kRegionsRestore;
    case rfe::DeliveryCommand::kProjfilesList: return MetricsFamily::kProjfilesList;
    case rfe::DeliveryCommand::kOther: return MetricsFamily::kDeliveryOther;
  }
  // Reached only for a value outside the cases above. The switch has no default, so a compiler can
  // warn when a new command has no case.
  return MetricsFamily::kOther;
}

namespace {

// The live Metrics objects by id, so that a thread that ends can fold its
// shards into the objects that still exist.
rfe::Mutex live_mutex;
// The caller must hold live_mutex, and for as long as it uses a pointer found here: the destructor
// of Metrics needs the same lock to take its entry out.
std::unordered_map<std::uint64_t, Metrics*>& LiveMetrics() {
  static auto* live = new std::unordered_map<std::uint64_t, Metrics*>;  // never destroyed: threads end after main
  return *live;
}

}  // namespace

// Each thread remembers its shard of every object it counted in (one, but
// for tests); an object's id is never used again, so an entry of an object
// that is gone is never taken.  When the thread ends, its shards are
// folded into their objects' shard of ended threads and freed, so that
// the shards number the threads alive, not every thread there ever was.
struct Metrics::ThreadShards {
  // The pointer does not own the shard; the Metrics object does. It may dangle once that object is
  // gone, so compare or look up |owner| before following it.
  struct Cached {
    std::uint64_t owner;
    Shard* shard;
  };
  std::vector<Cached> cached;

  ~ThreadShards() {
    // Held across Retire, so that an object found in the map cannot be destroyed while its shard
    // is being folded in.
    rfe::MutexLock lock(live_mutex);
    for (const Cached& entry : cached) {
      auto found = LiveMetrics().find(entry.owner);
      // With no entry, the object has already freed the shard along with itself, and the pointer
      // is left untouched.
      if (found != LiveMetrics().end()) found->second->Retire(entry.shard);
    }
  }
};

// Registers the object last, when its members are built. Until a thread counts here, no cached
// entry carries this id.
Metrics::Metrics() : id_(next_id.fetch_add(1)), retired_(std::make_unique<Shard>()) {
  rfe::MutexLock lock(live_mutex);
  LiveMetrics().emplace(id_, this);
}

// The entry goes before any member is destroyed, so an ending thread either finishes its Retire
// first or no longer finds the object. This covers threads that end; the owner must see to it that
// no thread is still counting or reading.
Metrics::~Metrics() {
  rfe::MutexLock lock(live_mutex);
  LiveMetrics().erase(id_);
}

// Finds the calling thread's shard, or makes it at the thread's first count in this object. Later
// calls take no lock.
Metrics::Shard& Metrics::ThisThreadShard() {
  // One list per thread, shared by all Metrics objects, which is why its entries carry the
  // object's id. Its destructor runs at the thread's end and retires the shards.
  thread_local ThreadShards shards;
  for (const ThreadShards::Cached& entry : shards.cached) {
    if (entry.owner == id_) return *entry.shard;
  }
  auto shard = std::make_unique<Shard>();
  Shard* const mine = shard.get();
  {
    // Text and Retire walk shards_ from other threads, so adding to it needs the lock. If the
    // vector grows it moves the owning pointers and not the shards, so |mine| stays valid.
    rfe::MutexLock lock(mutex_);
    shards_.push_back(std::move(shard));
  }
  shards.cached.push_back({id_, mine});
  return *mine;
}

// Called from the ending thread with live_mutex held. Folding and erasing happen under one hold of
// mutex_, so a scrape finds these counts in shards_ or in retired_, never in both or neither. The
// lock also makes this thread the sole writer of retired_. |shard| is freed on return.
void Metrics::Retire(Shard* shard) {
  rfe::MutexLock lock(mutex_);
  auto found = std::find_if(shards_.begin(), shards_.end(), [shard](const auto& kept) { return kept.get() == shard; });
  if (found == shards_.end()) return;
  retired_->Absorb(*shard);
  shards_.erase(found);
}

void Metrics::CountAnswer(MetricsMethod method, MetricsFamily family, int status, std::uint64_t body_bytes,
                          double seconds) {
  Shard& shard = ThisThreadShard();
  // 404 gives 404 / 100 - 1 = 3, the "4xx" class. A status outside 100 to 599, such as 0, is
  // counted as "5xx" so that the index stays in range.
  const size_t status_class = status >= 100 && status < 600 ? static_cast<size_t>(status / 100 - 1) : kClasses - 1;
  // HEAD (1) on regions_add (1) with status 200 (class 1) gives (1 * 13 + 1) * 5 + 1 = 71. kCount
  // must not be passed for the method or the family, as it would index past the valid range.
  Add(shard.requests[(static_cast<size_t>(method) * kFamilies + static_cast<size_t>(family)) * kClasses +
                     status_class]);
  // These counters come on top of the class count above. The two status lists share no value, so
  // an answer raises at most one of them; a 404 raises neither.
  for (size_t i = 0; i < kRefusalStatuses.size(); ++i) {
    if (kRefusalStatuses[i] == status) Add(shard.refusals[i]);
  }
  for (size_t i = 0; i < kConditionalStatuses.size(); ++i) {
    if (kConditionalStatuses[i] == status) Add(shard.conditional[i]);
  }
  Add(shard.bytes_sent, body_bytes);
  shard.request_seconds[static_cast<size_t>(family)].Observe(seconds);
}

// Each error is counted once, either in the series of its family and step or in the family's
// other_errors_.
void Metrics::CountCommandError(MetricsFamily family, std::uint32_t position) {
  rfe::MutexLock lock(mutex_);
  // Large positions skip the table, so they cannot use up its places: 999999 may get a series,
  // 1000000 may not.
  if (position < kMaxLabelledStep) {
    for (ErrorSeries& series : errors_) {
      if (series.family == family && series.step == position) {
        ++series.count;
        return;
      }
    }
    // Places go to the first pairs seen and are never given back. When all 64 are taken, known
    // pairs still count in the loop above and new ones fall through to other_errors_.
    if (errors_.size() < kMaxErrorSteps) {
      errors_.push_back({family, position, 1});
      return;
    }
  }
  ++other_errors_[static_cast<size_t>(family)];
}

void Metrics::CountPluginCall(double seconds) { ThisThreadShard().plugin_seconds.Observe(seconds); }

void Metrics::CountQueueFull() { Add(ThisThreadShard().queue_full); }

void Metrics::CountCompressionSaved(std::uint64_t bytes) { Add(ThisThreadShard().compression_saved, bytes); }

// Leaves out retired_, so the number falls again when threads end.
size_t Metrics::live_shards() const {
  rfe::MutexLock lock(mutex_);
  return shards_.size();
}

// Text calls the source under the same lock, so once this returns the former source is not running
// and will not be called again.
void Metrics::SetGauges(std::function<ServerGauges()> gauges) {
  rfe::MutexLock lock(mutex_);
  gauges_ = std::move(gauges);
}

std::string Metrics::Text() const {
  std::array<std::uint64_t, kMethods * kFamilies * kClasses> requests{};
  std::array<std::uint64_t, kRefusalStatuses.size()> refusals{};
  std::array<std::uint64_t, kConditionalStatuses.size()> conditional{};
  std::uint64_t bytes_sent = 0;
  std::uint64_t compression_saved = 0;
  std::uint64_t queue_full = 0;
  std::array<HistogramTotal, kFamilies> request_seconds;
  HistogramTotal plugin_seconds;
  ServerGauges gauges;
  std::vector<ErrorSeries> errors;
  std::array<std::uint64_t, kFamilies> other_errors{};
  {
    // Holds off new shards and retirements, so that each count is summed once. It does not stop
    // threads from counting, so the totals are not a picture of one instant.
    rfe::MutexLock lock(mutex_);
    std::vector<const Shard*> every{retired_.get()};
    for (const auto& shard : shards_) every.push_back(shard.get());
    for (const Shard* shard : every) {
      for (size_t i = 0; i < requests.size(); ++i) requests[i] += shard->requests[i].load(std::memory_order_relaxed);
      for (size_t i = 0; i < refusals.size(); ++i) refusals[i] += shard->refusals[i].load(std::memory_order_relaxed);
      for (size_t i = 0; i < conditional.size(); ++i) {
        conditional[i] += shard->conditional[i].load(std::memory_order_relaxed);
      }
      bytes_sent += shard->bytes_sent.load(std::memory_order_relaxed);
      compression_saved += shard->compression_saved.load(std::memory_order_relaxed);
      queue_full += shard->queue_full.load(std::memory_order_relaxed);
      for (size_t f = 0; f < kFamilies; ++f) request_seconds[f].Fold(shard->request_seconds[f]);
      plugin_seconds.Fold(shard->plugin_seconds);
    }
    // The source runs with mutex_ held, so a slow one delays command errors, threads' first counts
    // and thread ends. Without a source the gauges keep their zeros.
    if (gauges_) gauges = gauges_();
    errors = errors_;
    other_errors = other_errors_;
  }

  using prometheus::MetricType;
  std::vector<prometheus::MetricFamily> families;
  // The code below adds series through families.back(), so all series of a family must be pushed
  // before the next family is.
  families.push_back(Family("orvel_http_requests_total",
                            "Answers by request method, command family and status class.", MetricType::Counter));
  for (size_t m = 0; m < kMethods; ++m) {
    for (size_t f = 0; f < kFamilies; ++f) {
      for (size_t c = 0; c < kClasses; ++c) {
        const std::uint64_t count = requests[(m * kFamilies + f) * kClasses + c];
        // Series that never counted are left out, as a labelled counter's
        // series appear when first used.
        if (count == 0) continue;
        // Prometheus values are doubles, which hold counts exactly up to 2^53.
        families.back().metric.push_back(CounterMetric(
            static_cast<double>(count),
            {{"method", kMethodNames[m]}, {"family", kFamilyNames[f]}, {"status", kClassNames[c]}}));
      }
    }
  }
  families.push_back(Family("orvel_http_request_duration_seconds",
                            "Time from a complete request to its answer's last byte, by command family.",
                            MetricType::Histogram));
  for (size_t f = 0; f < kFamilies; ++f) {
    // As with the counters, a family that never counted is left out.
    if (request_seconds[f].count() == 0) continue;
    families.back().metric.push_back(request_seconds[f].Metric());
    families.back().metric.back().label = {{"family", kFamilyNames[f]}};
  }
  families.push_back(Family("orvel_command_errors_total",
                            "Answers the plug-in told are error envelopes, by command family and failing step.",
                            MetricType::Counter));
  // errors_ is in order of first appearance. Sorting the copy makes the output independent of that
  // order, with steps compared as numbers: 9 comes before 10.
  std::sort(errors.begin(), errors.end(), [](const ErrorSeries& a, const ErrorSeries& b) {
    return std::pair(a.family, a.step) < std::pair(b.family, b.step);
  });
  for (const ErrorSeries& series : errors) {
    families.back().metric.push_back(CounterMetric(
        static_cast<double>(series.count),
        {{"family", kFamilyNames[static_cast<size_t>(series.family)]}, {"step", std::to_string(series.step)}}));
  }
  // Holds the errors with too large a position and those that came after the table was full.
  // Numbered steps are written by to_string, so none can clash with the label "other".
  for (size_t f = 0; f < kFamilies; ++f) {
    if (other_errors[f] == 0) continue;
    families.back().metric.push_back(
        CounterMetric(static_cast<double>(other_errors[f]), {{"family", kFamilyNames[f]}, {"step", "other"}}));
  }
  families.push_back(Family("orvel_plugin_call_duration_seconds", "Time of one call into the plug-in.",
                            MetricType::Histogram));
  // Has no label and is written even with no observations, unlike the histograms by family.
  families.back().metric.push_back(plugin_seconds.Metric());
  families.push_back(Family("orvel_http_response_body_bytes_total", "Body bytes of the answers sent.",
                            MetricType::Counter));
  families.back().metric.push_back(CounterMetric(static_cast<double>(bytes_sent)));
  // A counter family with one series a status, counts and statuses side by side.
  const auto by_status = [&families](const char* name, const char* help, const auto& counts, const auto& statuses) {
    // Writes zeros too, so each listed status has its series from the first scrape. |counts| and
    // |statuses| must have the same length and order.
    families.push_back(Family(name, help, MetricType::Counter));
    for (size_t i = 0; i < counts.size(); ++i) {
      families.back().metric.push_back(
          CounterMetric(static_cast<double>(counts[i]), {{"status", std::to_string(statuses[i])}}));
    }
  };
  by_status("orvel_http_refusals_total", "Answers with a refusal's status, by status.", refusals, kRefusalStatuses);
  by_status("orvel_http_conditional_total",
            "Answers of conditional requests: 304 Not Modified and 412 Precondition Failed.", conditional,
            kConditionalStatuses);
  families.push_back(Family("orvel_http_compression_saved_bytes_total",
                            "Bytes the compression filter saved: the answers' texts less what was sent.",
                            MetricType::Counter));
  families.back().metric.push_back(CounterMetric(static_cast<double>(compression_saved)));
  families.push_back(Family("orvel_worker_queue_full_total",
                            "Plug-in calls answered 503 because the worker queue was full.", MetricType::Counter));
  families.back().metric.push_back(CounterMetric(static_cast<double>(queue_full)));
  families.push_back(Family("orvel_worker_queue_depth", "Plug-in calls waiting for a worker.", MetricType::Gauge));
  families.back().metric.push_back(GaugeMetric(static_cast<double>(gauges.queued_calls)));
  families.push_back(Family("orvel_http_open_connections", "Open client connections.", MetricType::Gauge));
  families.back().metric.push_back(GaugeMetric(static_cast<double>(gauges.open_connections)));
  families.push_back(Family("orvel_http_idle_connections",
                            "Kept-alive connections waiting between requests.", MetricType::Gauge));
  families.back().metric.push_back(GaugeMetric(static_cast<double>(gauges.idle_connections)));
  AppendProcessFamilies(&families);
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace orvel
