#include "platform/version_tick.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<std::int64_t> g_tick_ns{0};

std::int64_t RoundedDown(std::int64_t ns, std::int64_t tick) {
  const std::int64_t rest = ns % tick;
  return ns - (rest < 0 ? rest + tick : rest);
}

}  // namespace

void SetVersionTickForTesting(std::int64_t tick_ns) { g_tick_ns.store(tick_ns > 0 ? tick_ns : 0); }

void ApplyVersionTick(FileVersion& version) {
  const std::int64_t tick = g_tick_ns.load(std::memory_order_relaxed);
  if (tick <= 0) return;
  version.modified_ns = RoundedDown(version.modified_ns, tick);
  version.changed_ns = RoundedDown(version.changed_ns, tick);
}

}  // namespace platform
