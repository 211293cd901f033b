// Writing an answer's pieces to a non-blocking socket: bytes in memory
// with sendmsg (gathered, held back with MSG_MORE when a file follows, so
// that they leave with its first bytes), file ranges with sendfile.  It
// writes as far as the socket takes the bytes, or up to a turn's bytes,
// and never waits for it.
// Pieces are dropped from the body (and their budget given back) as they
// are sent; |sent_in_piece| is how much of the front piece went already.
#ifndef HOST_NET_ANSWER_WRITER_H_
#define HOST_NET_ANSWER_WRITER_H_

#include <cstdint>

#include "host/http/answer_body.h"

namespace orvel {

enum class WriteOutcome {
  kDone,        // the whole body went out
  kWouldBlock,  // the socket takes no more now; wait until it is writable
  kTurnOver,    // |turn_bytes| went out and the socket may take more
  kFailed,      // the connection failed, or a file ended before its range
};

// |progressed| is set when any byte went out.  At most |turn_bytes| go in
// one call, so that a thread that serves many sockets gives the others
// their turn between the parts of a large answer.
inline constexpr std::uint64_t kWholeTurn = ~std::uint64_t{0};
WriteOutcome WriteWithoutWaiting(int socket, AnswerBody& body, std::uint64_t* sent_in_piece, bool* progressed,
                                 std::uint64_t turn_bytes = kWholeTurn);

}  // namespace orvel

#endif  // HOST_NET_ANSWER_WRITER_H_
