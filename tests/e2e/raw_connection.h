// A plain TCP connection to the server, for requests that an HTTP client
// library would refuse to send or would send differently.
#ifndef TESTS_E2E_RAW_CONNECTION_H_
#define TESTS_E2E_RAW_CONNECTION_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace e2e {

class RawConnection {
 public:
  explicit RawConnection(int port);  // connects to 127.0.0.1:|port|
  // Connects from the local IPv4 address |from| (null: any; another
  // loopback address, 127.0.0.2, is another client), with a receive buffer
  // of |receive_buffer| bytes when it is not 0.
  RawConnection(int port, const char* from, int receive_buffer = 0);
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  bool connected() const { return fd_ >= 0; }
  bool Send(std::string_view bytes);

  // Reads one whole answer (head and Content-Length body) within |limit|;
  // "" when none came.
  std::string ReadAnswer(std::chrono::seconds limit);

  // As ReadAnswer, taking the bytes from the socket no faster than
  // |bytes_per_second| (from the call on), as a client on a slow link does.
  std::string ReadAnswerSteadily(size_t bytes_per_second, std::chrono::seconds limit);

  // Everything the server sends until it closes the connection, which must
  // happen within |limit|; null when it does not.
  std::optional<std::string> ReadUntilClosed(std::chrono::seconds limit);

  // Exactly |count| bytes of what the server sends, within |limit|; fewer
  // when it closed or the time ran out.
  std::string ReadBytes(size_t count, std::chrono::seconds limit);
  // Whether the whole head of the next answer has arrived, looked at
  // without taking anything from the socket (a reader that takes nothing
  // stays one).  Does not wait.
  bool HeadArrived() const;
  // True when the server closes the connection within |limit|.
  bool ClosedByServerWithin(std::chrono::seconds limit);

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read past the last answer
};

// Sends |request| on a new connection and reads one answer ("" when none
// came within 30 s).
std::string RawConnectionAnswer(int port, std::string_view request);

// The status code of an answer's status line, or 0.
int StatusOf(const std::string& answer);

// What follows an answer's head, or "" when it has no whole head.
std::string BodyOf(const std::string& answer);

}  // namespace e2e

#endif  // TESTS_E2E_RAW_CONNECTION_H_
