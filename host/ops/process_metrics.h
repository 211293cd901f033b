// The standard metrics of the server's process and its build, read when the
// metrics are read: processor seconds, resident memory, open and allowed
// descriptors, start time and threads from /proc/self, and
// orvel_build_info{version} 1.  A value that cannot be read is left out.
#ifndef HOST_OPS_PROCESS_METRICS_H_
#define HOST_OPS_PROCESS_METRICS_H_

#include <prometheus/metric_family.h>

#include <vector>

namespace orvel {

// Appends the families above to |families|.
void AppendProcessFamilies(std::vector<prometheus::MetricFamily>* families);

}  // namespace orvel

#endif  // HOST_OPS_PROCESS_METRICS_H_
