#include "host/net/send_progress.h"

// The kernel's own tcp_info, which has the acknowledged bytes; the C
// library's older one does not, so this file includes no header of the C
// library's that defines it.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace orvel {

std::optional<std::uint64_t> BytesAcknowledged(int descriptor) {
  struct tcp_info info {};
  socklen_t length = sizeof(info);
  if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // An older kernel fills a shorter record.
  if (length < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof(info.tcpi_bytes_acked)) return std::nullopt;
  return info.tcpi_bytes_acked;
}

bool LimitUnsentBytes(int descriptor, int bytes) {
  return ::setsockopt(descriptor, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof(bytes)) == 0;
}

}  // namespace orvel
