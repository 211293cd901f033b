// Runs the orvel-server executable as a child process, the way a user or a
// script does, for the end-to-end tests.
//
// ServerProcess starts the server and waits for its "listening on" line;
// Stop() sends SIGTERM and gives its exit status.  RunToExit() runs it to
// the end, for command lines that must make it fail or print and exit.
#ifndef TESTS_E2E_SERVER_PROCESS_H_
#define TESTS_E2E_SERVER_PROCESS_H_

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

// The built executable and plug-in under test.
std::string ServerExecutable();
std::string PluginLibraryFile();

// A fresh directory under the temporary directory ($TMPDIR or /tmp),
// removed with everything in it when the object is destroyed.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The open-file limit that a server starts with (0: as the test has it).
struct FileLimit {
  unsigned long soft = 0;
  unsigned long hard = 0;
};

class ServerProcess {
 public:
  // Starts orvel-server with |args| (standard error goes to |stderr_file|)
  // and waits up to 20 s for its listening line.  Null and |failure| set
  // when the server does not get there.
  static std::unique_ptr<ServerProcess> Start(const std::vector<std::string>& args,
                                              const std::filesystem::path& stderr_file, std::string* failure,
                                              FileLimit files = {});

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();  // kills a server that is still running

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& listening_line() const { return listening_line_; }

  // Sends |signal_number| and returns.
  void Signal(int signal_number);

  // Sends |signal_number|, then waits up to 30 s.  The exit status, or -1
  // when the server did not exit by itself (it is then killed) or died of a
  // signal.
  int Stop(int signal_number = SIGTERM);

 private:
  ServerProcess(pid_t pid, int port, std::string line) : pid_(pid), port_(port), listening_line_(std::move(line)) {}

  pid_t pid_;
  int port_;
  std::string listening_line_;
};

struct ExitResult {
  int exit_status = -1;  // -1: killed after the time-out, or died of a signal
  std::string out;
  std::string err;
};

// Forks and executes |program| with |args|; the child's standard output
// and error go to the given descriptors, and it is killed when the test
// dies.  A |files| limit with a hard value of 0 leaves the open-file limit
// as it is.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd,
                   FileLimit files = {});

// Waits for the child |pid| until |deadline| and kills it after that.  Its
// exit status, or -1 after a kill or a death by signal.
int WaitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Runs orvel-server with |args| until it exits, at most |limit|.
ExitResult RunToExit(const std::vector<std::string>& args, std::chrono::seconds limit);

// The open descriptors of process |pid|, or -1.
int OpenDescriptors(pid_t pid);

// The bytes of the unlinked temporary files (O_TMPFILE) that process
// |pid| holds open now: an answer's spill files.
std::uint64_t SpillFileBytes(pid_t pid);

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace e2e

#endif  // TESTS_E2E_SERVER_PROCESS_H_
