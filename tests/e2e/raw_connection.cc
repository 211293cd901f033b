#include "tests/e2e/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The Content-Length of |head|, 0 when it has none.
size_t ContentLength(const std::string& head) {
  // The leading line break ties the match to the start of a header line, so the caller must pass a
  // head that keeps its line ends. Lowering the case keeps every offset, so a position found in
  // the copy holds in the original.
  static const char kName[] = "\r\ncontent-length:";
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find(kName);
  return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + sizeof kName - 1, nullptr, 10);
}

}  // namespace

RawConnection::RawConnection(int port) : RawConnection(port, nullptr) {}

RawConnection::RawConnection(int port, const char* from, int receive_buffer) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before connecting, so that the window offered is the buffer's.
  if (fd_ >= 0 && receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  // The local port stays 0, which lets the kernel choose one.
  if (fd_ >= 0 && from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Any failure leaves fd_ at -1, which is what connected() reports.
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

// One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer a
// false result instead of a SIGPIPE that would end the process.
bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string RawConnection::ReadAnswer(std::chrono::seconds limit) { return ReadAnswerSteadily(0, limit); }

std::string RawConnection::ReadAnswerSteadily(size_t bytes_per_second, std::chrono::seconds limit) {
  const auto start = Clock::now();
  const auto deadline = start + limit;
  // A reference, so a partial answer stays in pending_ after a timeout and the next read continues
  // it.
  std::string& data = pending_;
  const size_t had = data.size();
  while (Clock::now() < deadline) {
    const size_t head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // With the blank line found at 40 and a Content-Length of 5, the answer is 40 + 4 + 5 = 49
      // bytes; anything beyond stays for the next call.
      const size_t total = head_end + 4 + ContentLength(data.substr(0, head_end + 2));
      if (data.size() >= total) {
        std::string answer = data.substr(0, total);
        data.erase(0, total);
        return answer;
      }
    }
    char buffer[65536];
    size_t room = sizeof buffer;
    if (bytes_per_second > 0) {
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const auto allowed = static_cast<size_t>(seconds * static_cast<double>(bytes_per_second));
      // Bytes buffered before the call do not count against the rate. At 1000 bytes per second,
      // after 0.5 s with 450 received, room is 50.
      const size_t got = data.size() - had;
      if (allowed <= got) {
        poll(nullptr, 0, 5);  // a little later
        continue;
      }
      room = std::min(room, allowed - got);
    }
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd_, buffer, room, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return "";
}

std::optional<std::string> RawConnection::ReadUntilClosed(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string data;
  data.swap(pending_);
  while (Clock::now() < deadline) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    // A reset counts as a close, just as an orderly end does.
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
  return std::nullopt;
}

std::string RawConnection::ReadBytes(size_t count, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string data = pending_.substr(0, count);
  pending_.erase(0, data.size());
  while (data.size() < count && Clock::now() < deadline) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    char buffer[65536];
    // Asks for no more than is missing, so later bytes stay in the socket.
    const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - data.size()), 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

bool RawConnection::HeadArrived() const {
  if (pending_.find("\r\n\r\n") != std::string::npos) return true;
  char buffer[16384];
  const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  // Joined, because the blank line may be split between the buffer and the socket.
  return (pending_ + std::string(buffer, static_cast<size_t>(n))).find("\r\n\r\n") != std::string::npos;
}

bool RawConnection::ClosedByServerWithin(std::chrono::seconds limit) { return ReadUntilClosed(limit).has_value(); }

std::string RawConnectionAnswer(int port, std::string_view request) {
  RawConnection connection(port);
  if (!connection.Send(request)) return "";
  return connection.ReadAnswer(std::chrono::seconds(30));
}

std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

int StatusOf(const std::string& answer) {
  // Twelve characters are the nine of the prefix and a three-digit code.
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

}  // namespace e2e
