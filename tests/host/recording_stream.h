// An AnswerStream that records what it is given, for the tests of the
// request block and of the compression filter.
#ifndef TESTS_HOST_RECORDING_STREAM_H_
#define TESTS_HOST_RECORDING_STREAM_H_

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/http/answer_stream.h"

namespace orvel {

// Records what an exchange streams; refuses everything after |fail_after|
// Send calls.
class RecordingStream : public AnswerStream {
 public:
  explicit RecordingStream(int fail_after = 1000) : fail_after_(fail_after) {}
  bool Begin(int status, HeaderFields headers) override {
    ++begins;
    status_ = status;
    headers_ = std::move(headers);
    return true;
  }
  bool Send(std::string_view bytes) override {
    if (sends_++ >= fail_after_) return false;
    sent.append(bytes);
    return true;
  }
  // Reads what it is told to send, as the connection's sendfile would.
  bool SendFile(int descriptor, std::uint64_t offset, std::uint64_t length) override {
    if (sends_++ >= fail_after_) return false;
    ++file_sends;
    std::string bytes(length, '\0');
    if (::pread(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) {
      return false;
    }
    sent.append(bytes);
    return true;
  }
  int begins = 0;
  int file_sends = 0;
  int status_ = 0;
  HeaderFields headers_;
  std::string sent;

 private:
  int fail_after_;
  int sends_ = 0;
};

}  // namespace orvel

#endif  // TESTS_HOST_RECORDING_STREAM_H_
