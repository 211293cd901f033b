#include "host/ops/server_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvel {
namespace {

// Appends "2024-03-18 14:05:02.123 " to |out|.  The date and time of the
// second are kept per thread: localtime_r takes a process-wide lock, once a
// second is enough.
void AppendTimeStamp(std::string* out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  thread_local time_t cached_second = -1;
  thread_local char cached[32] = "";
  if (now.tv_sec != cached_second) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    strftime(cached, sizeof cached, "%Y-%m-%d %H:%M:%S", &local);
    cached_second = now.tv_sec;
  }
  const long millis = now.tv_nsec / 1000000L;
  const char fraction[] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                           static_cast<char>('0' + millis % 10), ' '};
  out->append(cached).append(fraction, sizeof fraction);
}

// Writes all of |data|, resuming after interruptions and short writes.
void WriteAll(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a log that cannot be written must not stop the server
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

int OpenForAppending(const std::string& path, std::string* error) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) *error = "cannot open the log file \"" + path + "\": " + std::strerror(errno);
  return descriptor;
}

}  // namespace

std::string CutLongEntry(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  const size_t whole = text.size();
  size_t end = limit;
  // Back to the first byte of a character: UTF-8 continuation bytes are 10xxxxxx.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text.append("\xE2\x80\xA6 (").append(std::to_string(whole)).append(" bytes)");
  return text;
}

std::unique_ptr<ServerLog> ServerLog::OpenFile(const std::string& path, std::string* error) {
  const int descriptor = OpenForAppending(path, error);
  if (descriptor < 0) return nullptr;
  return std::unique_ptr<ServerLog>(new ServerLog(descriptor, true, path));
}

std::unique_ptr<ServerLog> ServerLog::StandardError() {
  return std::unique_ptr<ServerLog>(new ServerLog(STDERR_FILENO, false, ""));
}

ServerLog::ServerLog(int descriptor, bool owned, std::string path)
    : descriptor_(descriptor), owned_(owned), path_(std::move(path)) {}

bool ServerLog::Reopen(std::string* error) {
  if (path_.empty()) return true;
  const int fresh = OpenForAppending(path_, error);
  if (fresh < 0) return false;
  const bool moved = ::dup3(fresh, descriptor_, O_CLOEXEC) >= 0;
  if (!moved) *error = "cannot reopen the log file \"" + path_ + "\": " + std::strerror(errno);
  ::close(fresh);
  return moved;
}

void ServerLog::WriteLine(std::string_view line) {
  std::string entry;
  entry.reserve(line.size() + 1);
  entry.append(line).push_back('\n');
  WriteAll(descriptor_, entry.data(), entry.size());
}

ServerLog::~ServerLog() {
  if (owned_) ::close(descriptor_);
}

void ServerLog::Write(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string entry;
  entry.reserve(32 + text.size());
  AppendTimeStamp(&entry);
  // Continuation lines are indented; most entries have none and are copied whole.
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      entry.append(text.substr(start));
      break;
    }
    entry.append(text.substr(start, end + 1 - start)).append("    ");
    start = end + 1;
  }
  entry.push_back('\n');
  WriteAll(descriptor_, entry.data(), entry.size());
}

}  // namespace orvel
