// Where an answer too large to collect in one string goes while the plug-in
// writes it.
//
// A RequestExchange collects an answer whole while it is small.  Once its
// body would pass kStreamThresholdBytes, the exchange hands the status and
// header fields to Begin() and every byte from then on to Send() (or, for a
// file the plug-in transmits, SendFile()), so that a large answer is never
// grown as one string.  The server's stream (AnswerCollector in
// answer_body.h) holds the bytes for the client and returns at once; it
// never waits for the client.  After a failure every later call fails at
// once, and the answer is not sent as it stands.
//
// Called on the worker thread that runs the plug-in, one call at a time.
#ifndef HOST_HTTP_ANSWER_STREAM_H_
#define HOST_HTTP_ANSWER_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/http/answer_head.h"

namespace orvel {

// Bytes of a file that an answer carries: a descriptor of the answer's own
// (a duplicate of the plug-in's, closed when the last holder lets it go)
// and the range to send.
struct AnswerFile {
  AnswerFile(int descriptor_in, std::uint64_t offset_in, std::uint64_t length_in)
      : descriptor(descriptor_in), offset(offset_in), length(length_in) {}
  ~AnswerFile();
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;

  const int descriptor;
  const std::uint64_t offset;
  const std::uint64_t length;
};

// Answers up to this size are collected and sent with a Content-Length.
inline constexpr size_t kStreamThresholdBytes = 32u << 10;

class AnswerStream {
 public:
  virtual ~AnswerStream() = default;

  // Starts the answer with its head, which may be held back to go out with
  // the first bytes; false when it cannot go out.
  virtual bool Begin(int status, HeaderFields headers) = 0;

  // Sends |bytes| of the body; false when they could not go out.
  virtual bool Send(std::string_view bytes) = 0;

  // Sends |length| bytes of the open file |descriptor| from |offset| as
  // body, straight from the file to the client, reading with an offset of
  // its own (the descriptor's stays); false when they could not all go out,
  // a file that ends before them included.
  virtual bool SendFile(int descriptor, std::uint64_t offset, std::uint64_t length) = 0;
};

}  // namespace orvel

#endif  // HOST_HTTP_ANSWER_STREAM_H_
