// scripts/serve, run twice at once: the second instance takes a run
// directory and a port of its own and leaves the first one serving.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "tests/e2e/http_client.h"
#include "tests/e2e/server_process.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// One running scripts/serve; the script ends in an exec of the server, so
// its process is the server's.
class ServeScript {
 public:
  ServeScript(const std::filesystem::path& run_root, int first_port) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], STDOUT_FILENO);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDERR_FILENO);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      setenv("ORVEL_SERVE_BIN", std::filesystem::path(ServerExecutable()).parent_path().c_str(), 1);
      setenv("ORVEL_SERVE_RUN_ROOT", run_root.c_str(), 1);
      setenv("ORVEL_SERVE_PORT", std::to_string(first_port).c_str(), 1);
      const std::string script = std::string(SOURCE_DIR) + "/scripts/serve";
      execl("/bin/bash", "bash", script.c_str(), "--log", (run_root / ("log-" + std::to_string(getpid()))).c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (output_.find("listening on ") == std::string::npos || output_.back() != '\n') {
      if (Clock::now() > deadline) break;
      pollfd ready{out[0], POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    std::smatch match;
    if (std::regex_search(output_, match, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)\n)"))) {
      port_ = std::stoi(match[1]);
    }
  }
  ServeScript(const ServeScript&) = delete;
  ServeScript& operator=(const ServeScript&) = delete;
  ~ServeScript() { Stop(); }

  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int port() const { return port_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string output_;
};

std::string DemoGet(int port) {
  HttpClient client(port);
  Result result = client.Get("/cmd.ovx/delivery/regions/get?prjCode=harbour&depot=demo");
  return result ? result->body : "no answer: " + result.error();
}

TEST(ServeScriptTest, ASecondInstanceTakesItsOwnPortAndRunDirectory) {
  ScratchDir scratch;
  std::mt19937 random(static_cast<unsigned>(getpid()));
  // Below the ephemeral range, so that no client socket of another test
  // holds the port that the script finds free.
  const int first_port = 12000 + static_cast<int>(random() % 18000);

  ServeScript first(scratch.path(), first_port);
  ASSERT_NE(first.port(), 0) << first.output();
  const std::string catalogue = DemoGet(first.port());
  ASSERT_NE(catalogue.find(R"("regions")"), std::string::npos) << catalogue;

  ServeScript second(scratch.path(), first_port);
  ASSERT_NE(second.port(), 0) << second.output();
  EXPECT_GT(second.port(), first.port());
  EXPECT_NE(second.output().find("serving on http://127.0.0.1:" + std::to_string(second.port())), std::string::npos)
      << second.output();
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "demo-run-2" / "RegionFilesExtender.so"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "demo-run-2" / "depot"));

  // Both serve, the first one too after the second has placed its plug-in.
  EXPECT_EQ(DemoGet(first.port()), catalogue);
  EXPECT_EQ(DemoGet(second.port()), catalogue);
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_EQ(first.Stop(), 0);

  // A new first instance renames its plug-in into place: the file of the
  // old one is not written over (its inode is a new one).
  const auto plugin = scratch.path() / "demo-run" / "RegionFilesExtender.so";
  struct stat before{};
  ASSERT_EQ(stat(plugin.c_str(), &before), 0);
  ServeScript again(scratch.path(), first_port);
  ASSERT_NE(again.port(), 0) << again.output();
  struct stat after{};
  ASSERT_EQ(stat(plugin.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(DemoGet(again.port()), catalogue);
}

}  // namespace
}  // namespace e2e
