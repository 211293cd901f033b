/*
 * Starts one nginx for a test and stops it when the owning object is destroyed. Start finds the
 * executable, writes a configuration for a port just picked, spawns nginx and probes the port
 * until a connection succeeds. FreePort no longer holds the port it returns, so another process
 * can take it first; when nginx exits early, Start tries again with a new port and configuration,
 * five attempts in all.
 */
#include "tests/e2e/nginx_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e/server_process.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A port of 127.0.0.1 that nothing listens on now (0 when none is found).
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Port 0 in the zeroed address makes the kernel pick a free port, which getsockname then reads
  // back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string NginxExecutable() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

std::unique_ptr<NginxProcess> NginxProcess::Start(const std::filesystem::path& dir,
                                                  const std::function<std::string(int port)>& http_directives,
                                                  std::string* failure) {
  const std::string nginx = NginxExecutable();
  if (nginx.empty()) {
    *failure = "nginx is not installed (scripts/install-deps installs nginx-light)";
    return nullptr;
  }
  // nginx creates its log files but not their directory, so that must exist before the start.
  std::filesystem::create_directories(dir / "logs");
  const std::string prefix = dir.string();
  // Run as root, nginx's workers would take another user, who could not
  // write the scratch directory: they stay root there.
  const std::string user = ::geteuid() == 0 ? "user root;\n" : "";
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreePort();
    WriteFile(dir / "nginx.conf", user + "worker_processes 1;\npid " + prefix + "/nginx.pid;\nerror_log " + prefix +
                                      "/logs/error.log warn;\nevents { worker_connections 256; }\nhttp {\n  access_log " +
                                      prefix + "/logs/access.log;\n  client_body_temp_path " + prefix +
                                      "/body;\n  proxy_temp_path " + prefix + "/proxy;\n  fastcgi_temp_path " +
                                      prefix + "/fastcgi;\n  uwsgi_temp_path " + prefix + "/uwsgi;\n  scgi_temp_path " +
                                      prefix + "/scgi;\n" + http_directives(port) + "}\n");
    // Appending keeps the output of earlier attempts, so the failure text covers them all.
    const int err_fd = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // With the daemon off, nginx stays the spawned child; otherwise that process would exit at
    // once and waitpid below would take it for a failed start.
    const pid_t pid =
        SpawnProgram(nginx, {"-p", prefix, "-c", prefix + "/nginx.conf", "-g", "daemon off;"}, err_fd, err_fd);
    ::close(err_fd);
    std::unique_ptr<NginxProcess> process(new NginxProcess(pid, port));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      if (Accepts(port)) return process;
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // it ended: the port may have been taken
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A time-out is not retried. Leaving the loop destroys process, which stops nginx before the
    // logs are read.
    if (Clock::now() >= deadline) break;
    // waitpid has already reaped this child and its number may be reused, so the destructor must
    // not signal it.
    process->pid_ = -1;
  }
  *failure = "nginx did not start: " + ReadFile(dir / "stderr") + ReadFile(dir / "logs" / "error.log");
  return nullptr;
}

NginxProcess::~NginxProcess() {
  // kill(-1) would signal every process the user may signal, so a cleared pid_ must return here.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  WaitForExit(pid_, Clock::now() + std::chrono::seconds(10));
}

}  // namespace e2e
