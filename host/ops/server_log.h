// The server log: one entry per event, each stamped with the local time.
//
// Entries are UTF-8 text.  Each Write() emits one entry with a single
// write(2) on a descriptor opened for appending: entries of concurrent
// requests never interleave, no lock is shared between the threads, and a
// reader of the file sees the entry at once.  Line breaks inside an entry
// are kept but the lines after the first are indented: every line that
// starts in column 0 begins with a time stamp.  Thread-safe.
//
// Reopen() opens a file's path again, after a rotation has moved the file,
// and puts the new file on the same descriptor number (dup2), so that a
// write beside it lands whole in the old file or in the new one.
#ifndef HOST_OPS_SERVER_LOG_H_
#define HOST_OPS_SERVER_LOG_H_

#include <memory>
#include <string>
#include <string_view>

namespace orvel {

// Plug-in log lines longer than this are cut.
constexpr size_t kMaxPluginLogLineBytes = 4096;

// |text| when it holds at most |limit| bytes; else its first bytes, cut at
// a character boundary of UTF-8 and at most |limit| bytes, followed by
// "… (N bytes)" with N the size of the whole |text|.
std::string CutLongEntry(std::string text, size_t limit);

class ServerLog {
 public:
  // Appends to the file at |path|, created when missing.  Null and |error|
  // set when it cannot be opened.
  static std::unique_ptr<ServerLog> OpenFile(const std::string& path, std::string* error);

  // Writes to standard error.
  static std::unique_ptr<ServerLog> StandardError();

  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;
  ~ServerLog();

  // Writes "YYYY-MM-DD hh:mm:ss.mmm |text|\n"; one line end at the end of
  // |text| is dropped first.
  void Write(std::string_view text);

  // Writes |line| and a line end as they are, without a stamp.
  void WriteLine(std::string_view line);

  // For a file: opens its path again (see above); false and |error| set
  // when it cannot, and the old file stays.  For standard error: true.
  bool Reopen(std::string* error);

 private:
  ServerLog(int descriptor, bool owned, std::string path);

  const int descriptor_;
  const bool owned_;
  const std::string path_;  // empty for standard error
};

}  // namespace orvel

#endif  // HOST_OPS_SERVER_LOG_H_
