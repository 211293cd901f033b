// Who a request is from, as the plug-in and the access log see it: the
// peer, or what a trusted proxy says, through the real server and through
// nginx with the login configuration of docs/nginx-orvel.conf.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/e2e/nginx_process.h"
#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Server variable |name| as the probe plug-in got it, asked from |from|
// with |headers| (whole lines), or "error=..." when the host has none.
std::string VariableFrom(int port, const char* from, const std::string& name, const std::string& headers) {
  RawConnection connection(port, from);
  EXPECT_TRUE(connection.connected()) << "from " << from;
  connection.Send("GET /probe/var?" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n");
  const std::string body = BodyOf(connection.ReadAnswer(30s));
  const size_t value = body.find("value=");
  return value == std::string::npos ? body : body.substr(value + 6);
}

// The access file's line for |target|, once written (the line of an answer
// is written as it is sent, so it may come just after the answer).
std::string AccessLineOf(const std::filesystem::path& file, const std::string& target) {
  std::string found;
  testwait::WaitUntil(
      [&] {
        const std::string text = ReadFile(file);
        const size_t at = text.find(" " + target + " ");
        if (at == std::string::npos) return false;
        const size_t start = text.rfind('\n', at);
        found = text.substr(start == std::string::npos ? 0 : start + 1,
                            text.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
        return true;
      },
      20s);
  return found;
}

constexpr const char* kForged = "X-Forwarded-For: 203.0.113.9\r\nX-Remote-User: mallory\r\n";

TEST(IdentityTest, ForwardedFieldsCountOnlyFromATrustedProxy) {
  struct Case {
    const char* trusted;  // --trust-proxy, or null
    const char* from;
    const char* address;
    const char* user;
  } cases[] = {
      {nullptr, "127.0.0.1", "127.0.0.1", ""},        // nobody trusted: both fields ignored
      {"127.0.0.1", "127.0.0.2", "127.0.0.2", ""},    // a peer that is not the proxy forges them
      {"127.0.0.1", "127.0.0.1", "203.0.113.9", "mallory"},  // what the proxy says
      {"127.0.0.0/30", "127.0.0.2", "203.0.113.9", "mallory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.trusted ? c.trusted : "(none)") + " from " + c.from);
    ServedPlugin served;
    std::vector<std::string> args = {"--plugin", ProbePluginFile(), "--access-log",
                                     (served.scratch_dir() / "access.log").string(), "--access-log-format",
                                     "combined"};
    if (c.trusted != nullptr) args.insert(args.end(), {"--trust-proxy", c.trusted});
    ASSERT_EQ(served.Start(args), "");
    EXPECT_EQ(VariableFrom(served.port(), c.from, "REMOTE_ADDR", kForged), c.address);
    EXPECT_EQ(VariableFrom(served.port(), c.from, "REMOTE_USER", kForged), c.user);
    const std::string line = AccessLineOf(served.scratch_dir() / "access.log", "/probe/var?REMOTE_USER");
    EXPECT_EQ(line.rfind(std::string(c.address) + " - " + (*c.user ? c.user : "-") + " [", 0), 0u) << line;
  }
}

// docs/nginx-orvel.conf for this test: nginx on |port| for the names that
// this test's clients send, the server on |upstream|, |passwords|.
std::string LoginConfiguration(int port, int upstream, const std::filesystem::path& passwords) {
  std::string text = ReadFile(std::filesystem::path(SOURCE_DIR) / "docs" / "nginx-orvel.conf");
  const auto replace = [&text](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  replace("listen 80 default_server;", "listen 127.0.0.1:" + std::to_string(port) + " default_server;");
  replace("listen 80;", "listen 127.0.0.1:" + std::to_string(port) + ";");
  replace("server_name example.org;", "server_name 127.0.0.1;");
  replace("proxy_pass http://127.0.0.1:8080/", "proxy_pass http://127.0.0.1:" + std::to_string(upstream) + "/");
  replace("auth_basic_user_file /etc/nginx/orvel.htpasswd", "auth_basic_user_file " + passwords.string());
  return text;
}

TEST(IdentityTest, TheUserOfTheLoginReachesThePluginAndTheAccessLogAndNoOtherUserDoes) {
  ServedPlugin served;
  const std::filesystem::path access = served.scratch_dir() / "access.log";
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile(), "--trust-proxy", "127.0.0.1", "--access-log", access.string(),
                          "--access-log-format", "combined"}),
            "");
  const std::filesystem::path passwords = served.scratch_dir() / "htpasswd";
  WriteFile(passwords, "survey-editor:{PLAIN}secret\n");
  std::filesystem::permissions(served.scratch_dir(), std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  std::string failure;
  auto nginx = NginxProcess::Start(
      served.scratch_dir() / "nginx",
      [&](int port) { return LoginConfiguration(port, served.port(), passwords); }, &failure);
  ASSERT_NE(nginx, nullptr) << failure;

  const std::string login = "Authorization: Basic c3VydmV5LWVkaXRvcjpzZWNyZXQ=\r\n";  // survey-editor:secret
  const std::string unchecked = "Authorization: Basic bWFsbG9yeTp4\r\n";              // mallory:x
  struct Case {
    std::string name;
    std::string headers;
    const char* value;
  } cases[] = {
      // The login's user, even where the client sent a user of its own.
      {"REMOTE_USER", login, "survey-editor"},
      {"REMOTE_USER", login + kForged, "survey-editor"},
      // The client's address (this client is 127.0.0.2), never one it forged.
      {"REMOTE_ADDR", login + kForged, "127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with " + c.headers);
    EXPECT_EQ(VariableFrom(nginx->port(), "127.0.0.2", c.name, c.headers), c.value)
        << ReadFile(served.scratch_dir() / "nginx" / "logs" / "error.log");
  }
  const std::string line = AccessLineOf(access, "/probe/var?REMOTE_USER");
  EXPECT_EQ(line.rfind("127.0.0.2 - survey-editor [", 0), 0u) << line;

  // A read needs no login: a user the client names there, in the header or
  // in credentials nobody checks, is nobody's.
  RawConnection read(nginx->port(), "127.0.0.2");
  read.Send("GET /cmd.ovx/delivery/regions/get?1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + unchecked + kForged +
            "Connection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(read.ReadAnswer(30s)), 200);
  const std::string read_line = AccessLineOf(access, "/cmd.ovx/delivery/regions/get?1");
  EXPECT_EQ(read_line.rfind("127.0.0.2 - - [", 0), 0u) << read_line;

  // Straight to the server, not through nginx, the fields count for nothing.
  EXPECT_EQ(VariableFrom(served.port(), "127.0.0.2", "REMOTE_USER", kForged), "");
}

}  // namespace
}  // namespace e2e
