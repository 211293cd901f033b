// nginx in front of orvel-server, for the tests of a cache and of several
// servers behind one address: Debian's nginx, run as the test's user with
// a prefix of its own (configuration, logs, temporary files, cache) in a
// scratch directory, on a free port of 127.0.0.1.
#ifndef TESTS_E2E_NGINX_PROCESS_H_
#define TESTS_E2E_NGINX_PROCESS_H_

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace e2e {

class NginxProcess {
 public:
  // Starts nginx in |dir| with |http_directives|, the text of its http
  // block (its servers included) for the port it is to listen on, and
  // waits up to 20 s until the port takes connections.  Null and |failure|
  // set when nginx is missing or does not get there.
  static std::unique_ptr<NginxProcess> Start(const std::filesystem::path& dir,
                                             const std::function<std::string(int port)>& http_directives,
                                             std::string* failure);

  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;
  ~NginxProcess();  // stops it, and kills it when it does not stop

  int port() const { return port_; }

 private:
  NginxProcess(pid_t pid, int port) : pid_(pid), port_(port) {}

  pid_t pid_;
  int port_;
};

}  // namespace e2e

#endif  // TESTS_E2E_NGINX_PROCESS_H_
