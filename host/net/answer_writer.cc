#include "host/net/answer_writer.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace orvel {
namespace {

// Memory pieces gathered into one send.
constexpr size_t kGather = 16;
// sendfile takes a little under 2 GiB at once; each call is given at most this.
constexpr std::uint64_t kMaxFileStep = std::uint64_t{1} << 30;

// Sends the memory pieces at the front, at most |limit| bytes (more than
// 0); the bytes taken, or -1 (errno set).
ssize_t SendMemory(int socket, const AnswerBody& body, std::uint64_t sent_in_piece, std::uint64_t limit) {
  std::array<iovec, kGather> parts;
  size_t count = 0;
  bool file_follows = false;
  for (const BodyPiece& piece : body.pieces()) {
    if (piece.file) {
      file_follows = true;
      break;
    }
    if (count == kGather || limit == 0) break;
    const size_t skip = count == 0 ? static_cast<size_t>(sent_in_piece) : 0;
    const std::string_view bytes = piece.memory();
    const size_t length = static_cast<size_t>(std::min<std::uint64_t>(bytes.size() - skip, limit));
    parts[count].iov_base = const_cast<char*>(bytes.data() + skip);
    parts[count].iov_len = length;
    limit -= length;
    ++count;
    // A cut piece ends the gather; its rest goes in the next turn.
    if (length < bytes.size() - skip) break;
  }
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = count;
  return ::sendmsg(socket, &message, MSG_NOSIGNAL | (file_follows ? MSG_MORE : 0));
}

// Drops the |sent| bytes from the front of |body|.
void Consume(AnswerBody& body, std::uint64_t sent, std::uint64_t* sent_in_piece) {
  while (sent > 0) {
    const std::uint64_t rest = body.front().size() - *sent_in_piece;
    if (sent < rest) {
      *sent_in_piece += sent;
      return;
    }
    sent -= rest;
    *sent_in_piece = 0;
    body.PopFront();
  }
}

}  // namespace

WriteOutcome WriteWithoutWaiting(int socket, AnswerBody& body, std::uint64_t* sent_in_piece, bool* progressed,
                                 std::uint64_t turn_bytes) {
  while (!body.empty()) {
    if (turn_bytes == 0) return WriteOutcome::kTurnOver;
    BodyPiece& front = body.front();
    if (front.size() == 0) {
      body.PopFront();
      continue;
    }
    ssize_t sent = 0;
    if (!front.file) {
      sent = SendMemory(socket, body, *sent_in_piece, turn_bytes);
    } else {
      const std::uint64_t rest = front.length - *sent_in_piece;
      const std::uint64_t start = front.offset + *sent_in_piece;
      if (start > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - rest) return WriteOutcome::kFailed;
      off_t at = static_cast<off_t>(start);
      sent = ::sendfile(socket, front.file->descriptor, &at,
                        static_cast<size_t>(std::min({rest, kMaxFileStep, turn_bytes})));
      // The file is shorter than it was: the answer is cut, never passed as whole.
      if (sent == 0) return WriteOutcome::kFailed;
    }
    if (sent > 0) {
      *progressed = true;
      Consume(body, static_cast<std::uint64_t>(sent), sent_in_piece);
      turn_bytes -= std::min(turn_bytes, static_cast<std::uint64_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return WriteOutcome::kWouldBlock;
    return WriteOutcome::kFailed;
  }
  return WriteOutcome::kDone;
}

}  // namespace orvel
