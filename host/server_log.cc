/*
 * Writes time-stamped entries to a log file or to standard error. Write() builds the whole entry
 * first and holds the mutex only to write and flush it, so entries of several threads do not mix.
 * It does not shorten anything: CutLongEntry() is a separate step for callers.
 */
#include "host/server_log.h"

#include <time.h>

#include <cerrno>
#include <cstring>

namespace orvel {
namespace {

// "2024-03-18 14:05:02.123 ".  The date and time of the second are kept
// per thread: localtime_r takes a process-wide lock, once a second is enough.
std::string TimeStamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  thread_local time_t cached_second = -1;
  thread_local char cached[32] = "";
  // Unequal rather than later, so a clock set back also renews the text.
  if (now.tv_sec != cached_second) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    strftime(cached, sizeof cached, "%Y-%m-%d %H:%M:%S", &local);
    cached_second = now.tv_sec;
  }
  char text[48];
  snprintf(text, sizeof text, "%s.%03ld ", cached, now.tv_nsec / 1000000L);
  return text;
}

}  // namespace

// |limit| bounds the kept text; the mark and the size come on top. With limit 2, the four bytes 61
// C3 A9 62 are cut back to "a", since A9 continues a character, and the note says 4 bytes.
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
  // Append mode keeps the entries of earlier runs.
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    *error = "cannot open the log file \"" + path + "\": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<ServerLog>(new ServerLog(file, true));
}

std::unique_ptr<ServerLog> ServerLog::StandardError() {
  return std::unique_ptr<ServerLog>(new ServerLog(stderr, false));
}

ServerLog::ServerLog(std::FILE* file, bool owned) : file_(file), owned_(owned) {}

ServerLog::~ServerLog() {
  if (owned_) std::fclose(file_);
}

void ServerLog::Write(std::string_view text) {
  // Drops one line end, "\n" or "\r\n", as the entry gets its own below.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::string entry = TimeStamp();
  entry.reserve(entry.size() + text.size() + 1);
  for (char c : text) {
    entry.push_back(c);
    // Indents further lines, so that only an entry's first line starts with a time.
    if (c == '\n') entry.append("    ");
  }
  entry.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(entry.data(), 1, entry.size(), file_);
  std::fflush(file_);
}

}  // namespace orvel
