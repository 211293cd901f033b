// What a client has taken of what a TCP socket sent, as the kernel knows
// it, for deadlines that measure the client's progress rather than the
// server's writes.
//
// A write to a socket whose client reads slowly succeeds only once the
// kernel's send queue has room, which with a queue of megabytes can be
// long after the client took kilobytes; the bytes the client acknowledged
// grow as it reads.  LimitUnsentBytes keeps the bytes not yet sent in the
// kernel small, so that what the server still holds of an answer stays in
// its own accounts (the send budget, the spill files) and a socket reports
// room as soon as the client has taken a little.
#ifndef HOST_NET_SEND_PROGRESS_H_
#define HOST_NET_SEND_PROGRESS_H_

#include <cstdint>
#include <optional>

namespace orvel {

// The bytes the peer of the TCP socket |descriptor| has acknowledged since
// the connection began; none when the kernel does not say.
std::optional<std::uint64_t> BytesAcknowledged(int descriptor);

// Asks the kernel to report the socket writable, and to take more, only
// while fewer than |bytes| written are still unsent; false when it cannot.
bool LimitUnsentBytes(int descriptor, int bytes);

}  // namespace orvel

#endif  // HOST_NET_SEND_PROGRESS_H_
