/*
 * Forks and executes programs, waits for them against a deadline, and looks into running processes
 * through /proc. ServerProcess::Start and RunToExit both spawn through SpawnProgram, which leaves
 * the parent's descriptors open, so these callers close their own copies afterwards. A started
 * server keeps its pid until Stop() has reaped it through WaitForExit and set the pid to -1. From
 * then on Signal(), Stop() and the destructor send nothing, because the system may have given that
 * number to another process.
 */
#include "tests/e2e/server_process.h"

#include <dirent.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Forks and executes the server with |args|.
pid_t Spawn(const std::vector<std::string>& args, int out_fd, int err_fd, FileLimit files = {}) {
  return SpawnProgram(ServerExecutable(), args, out_fd, err_fd, files);
}

// Close-on-exec keeps this descriptor out of the executed program; the copies that dup2 puts on 1
// and 2 do not inherit the flag and stay open.
int OpenForWriting(const std::filesystem::path& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd,
                   FileLimit files) {
  // execv wants mutable character pointers, so argv points into these copies. The list must be
  // complete before the pointers are taken, since growing it could move the strings. Doing this
  // before the fork spares the child any allocation, which could hang if another thread held the
  // allocator's lock.
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The death signal set in the child follows the thread that forks, not the whole test process,
  // so that thread must outlive the server.
  const pid_t pid = fork();
  if (pid == 0) {
    // A test that dies must not leave its server running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    // The test runner may block signals; the server must see SIGTERM.
    sigset_t none;
    // The signal mask survives both fork and execv, so it has to be emptied here.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (files.hard > 0) {
      const rlimit limit{files.soft, files.hard};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the buffered output copied
    // from the parent.
    _exit(127);
  }
  return pid;
}

int WaitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (true) {
    // waitpid has no time-out, hence the polling. The child is looked at before the clock, so with
    // a deadline of now one that has already ended still gives its own status.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait ends; it also keeps the child from staying a
      // zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ServerExecutable() { return ORVEL_SERVER_FILE; }
std::string PluginLibraryFile() { return RFE_PLUGIN_FILE; }

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvel-e2e-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports a failure here instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::unique_ptr<ServerProcess> ServerProcess::Start(const std::vector<std::string>& args,
                                                    const std::filesystem::path& stderr_file, std::string* failure,
                                                    FileLimit files) {
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    *failure = "pipe failed";
    return nullptr;
  }
  const int err_fd = OpenForWriting(stderr_file);
  const pid_t pid = Spawn(args, out_pipe[1], err_fd, files);
  // While the parent held a write end, read() would see no end of file after the server's death
  // and the loop would last the full 20 s.
  close(out_pipe[1]);
  close(err_fd);

  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::string out;
  while (out.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd ready{out_pipe[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the server closed its output: it has ended
    out.append(buffer, static_cast<size_t>(n));
  }
  close(out_pipe[0]);

  const std::string line = out.substr(0, out.find('\n'));
  const std::string prefix = "listening on http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    *failure = "no listening line; standard output: \"" + out + "\", standard error: \"" + ReadFile(stderr_file) + "\"";
    // A deadline of now kills and reaps the server at once.
    WaitForExit(pid, Clock::now());
    return nullptr;
  }
  const int port = std::atoi(line.c_str() + prefix.size());
  return std::unique_ptr<ServerProcess>(new ServerProcess(pid, port, line));
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) WaitForExit(pid_, Clock::now());
}

// Leaves pid_ set, so even after SIGKILL the child is still to be reaped by Stop() or the
// destructor.
void ServerProcess::Signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

int ServerProcess::Stop(int signal_number) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal_number);
  const int status = WaitForExit(pid_, Clock::now() + std::chrono::seconds(30));
  pid_ = -1;
  return status;
}

ExitResult RunToExit(const std::vector<std::string>& args, std::chrono::seconds limit) {
  // Output goes to files because a child could block on a full pipe while the parent only waits
  // for its exit. The directory must live until both files are read.
  ScratchDir scratch;
  const auto out_file = scratch.path() / "stdout";
  const auto err_file = scratch.path() / "stderr";
  const int out_fd = OpenForWriting(out_file);
  const int err_fd = OpenForWriting(err_file);
  const pid_t pid = Spawn(args, out_fd, err_fd);
  close(out_fd);
  close(err_fd);
  ExitResult result;
  result.exit_status = WaitForExit(pid, Clock::now() + limit);
  result.out = ReadFile(out_file);
  result.err = ReadFile(err_file);
  return result;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

int OpenDescriptors(pid_t pid) {
  int count = 0;
  DIR* listing = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (listing == nullptr) return -1;
  while (const dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.';
  ::closedir(listing);
  return count;
}

std::uint64_t SpillFileBytes(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::uint64_t bytes = 0;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = dir + "/" + entry->d_name;
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    // An O_TMPFILE file is named "<dir>/#<inode> (deleted)".
    const std::string_view name(target, static_cast<size_t>(length));
    // "/tmp/#1234 (deleted)" counts; "/tmp/a.log (deleted)", an ordinary file removed while open,
    // does not.
    if (name.find("/#") == std::string_view::npos || !name.ends_with(" (deleted)")) continue;
    struct stat facts {};
    // stat follows the /proc link to the open file itself, so it works although the file has no
    // name any more.
    if (::stat(link.c_str(), &facts) == 0) bytes += static_cast<std::uint64_t>(facts.st_size);
  }
  ::closedir(listing);
  return bytes;
}

}  // namespace e2e
