/*
 * Reads the process's own figures from /proc, sysconf and getrlimit and appends them as metric
 * families. The helpers return an empty optional for a figure they cannot get, and AddGauge then
 * leaves that family out rather than report a wrong zero. Nothing is kept between calls, so each
 * one reads afresh.
 */
#include "host/ops/process_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace orvel {
namespace {

using prometheus::MetricType;

// The fields of /proc/self/stat after the command's name, from field 3
// (the state) on: fields[i] is field i + 3.
std::vector<std::string> StatFields() {
  std::ifstream file("/proc/self/stat");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. If the file did not open, the line is empty and the result below is an empty
  // list.
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The name is in parentheses and may hold blanks: the fields start after
  // the last ')'.
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return {};
  // For "7 (a) b) S 1" the rest is " S 1", so fields[0] is "S".
  std::istringstream rest(line.substr(name_end + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// |number| counts from 1 as the proc manual does: 14 reads fields[11]. Numbers below 3 are turned
// away first, since number - 3 is unsigned and would wrap. The field must be numeric, as stod
// throws otherwise, so field 3, a letter, is not for this function.
std::optional<double> StatField(const std::vector<std::string>& fields, size_t number) {
  if (number < 3 || number - 3 >= fields.size()) return std::nullopt;
  return std::stod(fields[number - 3]);
}

// The boot time in seconds since the epoch (/proc/stat's btime).
std::optional<double> BootTime() {
  std::ifstream file("/proc/stat");
  for (std::string line; std::getline(file, line);) {
    // "btime " is six characters long, so substr(6) is the number.
    if (line.rfind("btime ", 0) == 0) return std::stod(line.substr(6));
  }
  return std::nullopt;
}

std::optional<double> OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  double count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Skips "." and ".."; the other entries are named by descriptor number.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  // The directory is open while it is listed: entries 0, 1, 2 and 3, with 3 its own, give 3.
  return count - 1;  // the directory's own descriptor
}

// Despite its name it adds counters too: |type| decides which member takes the value, and it must
// match what the serializer reads for that type.
void AddGauge(std::vector<prometheus::MetricFamily>* families, const char* name, const char* help,
              MetricType type, std::optional<double> value) {
  if (!value) return;
  prometheus::MetricFamily family{name, help, type, {}};
  prometheus::ClientMetric metric;
  if (type == MetricType::Counter) {
    metric.counter.value = *value;
  } else {
    metric.gauge.value = *value;
  }
  family.metric.push_back(metric);
  families->push_back(std::move(family));
}

}  // namespace

void AppendProcessFamilies(std::vector<prometheus::MetricFamily>* families) {
  // The kernel gives processor and start times in clock ticks: at 100 ticks a second, 250 user and
  // 50 system ticks are 3 seconds.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  const std::vector<std::string> stat = StatFields();
  std::optional<double> cpu;
  if (auto user = StatField(stat, 14), system = StatField(stat, 15); user && system) cpu = (*user + *system) / ticks;
  std::optional<double> start;
  // Field 22 counts ticks from boot, so the boot time is added: boot at 1000 and 500 ticks at 100
  // a second give 1005.
  if (auto since_boot = StatField(stat, 22), boot = BootTime(); since_boot && boot) start = *boot + *since_boot / ticks;
  std::optional<double> resident;
  // Field 24 counts pages: 10 pages of 4096 bytes are 40960 bytes.
  if (auto pages = StatField(stat, 24)) resident = *pages * page;
  std::optional<double> max_fds;
  rlimit limit{};
  // Takes the soft limit, the one in force. An unlimited one has no number to show, so its family
  // is left out.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) max_fds = static_cast<double>(limit.rlim_cur);

  AddGauge(families, "process_cpu_seconds_total", "User and system processor time of the process, in seconds.",
           MetricType::Counter, cpu);
  AddGauge(families, "process_resident_memory_bytes", "Resident memory of the process, in bytes.", MetricType::Gauge,
           resident);
  AddGauge(families, "process_open_fds", "Open file descriptors of the process.", MetricType::Gauge,
           OpenDescriptors());
  AddGauge(families, "process_max_fds", "The process's limit of open file descriptors.", MetricType::Gauge, max_fds);
  AddGauge(families, "process_start_time_seconds", "Start time of the process, in seconds since the epoch.",
           MetricType::Gauge, start);
  AddGauge(families, "process_threads", "Threads of the process.", MetricType::Gauge, StatField(stat, 20));

  // The version is carried by the label, so the family is added whatever the reads above gave.
  prometheus::MetricFamily build{"orvel_build_info", "The server's build; the value is always 1.", MetricType::Gauge,
                                 {}};
  prometheus::ClientMetric metric;
  metric.label = {{"version", ORVEL_SERVER_VERSION}};
  metric.gauge.value = 1;
  build.metric.push_back(metric);
  families->push_back(std::move(build));
}

}  // namespace orvel
