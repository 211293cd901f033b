// The server variables of a request block: which names have which values,
// and the host interface's contract for buffers and unknown names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/bridge/request_exchange.h"
#include "host/bridge/server_variables.h"

namespace orvel {
namespace {

const HeaderFields kHeaders = {
    {"Host", "t"},
    {"If-None-Match", "\"a\""},
    {"accept-encoding", "gzip"},
    {"X-Many", "1"},
    {"x-many", "2, 3"},
    {"X_Many", "spoofed"},
    {"If_Match", "\"spoofed\""},
    {"Empty", ""},
};

TEST(ServerVariablesTest, HeadersAreOfferedByTheirUpperCaseNames) {
  struct Case {
    const char* name;
    const char* value;  // null: unknown
  } cases[] = {
      {"ORVEL_CONDITIONAL", "1"},
      {"orvel_conditional", "1"},
      {"ORVEL_OUTCOME", "1"},
      {"REQUEST_METHOD", "GET"},
      {"HTTP_HOST", "t"},
      {"HTTP_IF_NONE_MATCH", "\"a\""},
      {"http_if_none_match", "\"a\""},
      {"HTTP_ACCEPT_ENCODING", "gzip"},
      {"HTTP_X_MANY", "1, 2, 3"},  // repeated lines joined; the one with "_" left out
      {"HTTP_EMPTY", ""},
      {"HTTP_IF_MATCH", nullptr},  // "If_Match" does not pass for "If-Match"
      {"HTTP_IF-NONE-MATCH", nullptr},
      {"HTTP_", nullptr},
      {"HTTP_USER_AGENT", nullptr},
      {"ALL_HTTP", nullptr},
      {"QUERY_STRING", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> value = ServerVariable(c.name, "GET", kHeaders);
    if (c.value == nullptr) {
      EXPECT_FALSE(value.has_value()) << *value;
    } else {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(*value, c.value);
    }
  }
  EXPECT_EQ(ServerVariable("REQUEST_METHOD", "POST", {}), "POST");
}

TEST(ServerVariablesTest, TheClientIsOfferedByItsAddressAndUserNeverByAHeader) {
  const HeaderFields forged = {{"Remote-Addr", "10.0.0.1"}, {"Remote-User", "root"}, {"X-Remote-User", "root"}};
  const ClientIdentity alice{"203.0.113.9", "alice"};
  const ClientIdentity anonymous{"198.51.100.4", ""};
  EXPECT_EQ(ServerVariable("REMOTE_ADDR", "GET", forged, &alice), "203.0.113.9");
  EXPECT_EQ(ServerVariable("remote_user", "GET", forged, &alice), "alice");
  EXPECT_EQ(ServerVariable("REMOTE_USER", "GET", forged, &anonymous), "");
  EXPECT_EQ(ServerVariable("REMOTE_ADDR", "GET", forged, nullptr), std::nullopt);
  EXPECT_EQ(ServerVariable("REMOTE_USER", "GET", forged, nullptr), std::nullopt);

  // Through the block, as the plug-in reads them.
  const std::string body;
  RequestExchange exchange("GET", "/x", "", body, nullptr, &forged, &alice);
  EXTENSION_CONTROL_BLOCK* block = exchange.block();
  for (const auto& [name, value] : {std::pair<const char*, const char*>{"REMOTE_ADDR", "203.0.113.9"},
                                    {"REMOTE_USER", "alice"}}) {
    char variable[16];
    std::strcpy(variable, name);
    char buffer[32] = "";
    DWORD size = sizeof buffer;
    EXPECT_TRUE(block->GetServerVariable(block->ConnID, variable, buffer, &size)) << name;
    EXPECT_STREQ(buffer, value);
  }
}

TEST(ServerVariablesTest, TheBlockAnswersWithTheHostInterfacesContract) {
  const std::string body;
  RequestExchange exchange("GET", "/x", "", body, nullptr, &kHeaders);
  EXTENSION_CONTROL_BLOCK* block = exchange.block();
  char name[] = "HTTP_IF_NONE_MATCH";  // "\"a\"": 3 bytes and the NUL
  char buffer[8];

  // Large enough: the value, its NUL, and the size with the NUL.
  std::memset(buffer, 'x', sizeof buffer);
  DWORD size = sizeof buffer;
  EXPECT_TRUE(block->GetServerVariable(block->ConnID, name, buffer, &size));
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(buffer, "\"a\"");

  // Exactly large enough.
  size = 4;
  EXPECT_TRUE(block->GetServerVariable(block->ConnID, name, buffer, &size));
  EXPECT_STREQ(buffer, "\"a\"");

  // One byte short, or no buffer: nothing written, the size needed.
  for (LPVOID target : {static_cast<LPVOID>(buffer), static_cast<LPVOID>(nullptr)}) {
    std::memset(buffer, 'x', sizeof buffer);
    size = target ? 3 : 0;
    SetLastError(0);
    EXPECT_FALSE(block->GetServerVariable(block->ConnID, name, target, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], 'x');
  }

  // An unknown name, or a header the request lacks.
  for (const char* unknown : {"HTTP_IF_MATCH", "NO_SUCH_VARIABLE"}) {
    std::string copy = unknown;
    size = sizeof buffer;
    SetLastError(0);
    EXPECT_FALSE(block->GetServerVariable(block->ConnID, copy.data(), buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX)) << unknown;
    EXPECT_EQ(size, 0u);
  }

  // Null arguments.
  SetLastError(0);
  EXPECT_FALSE(block->GetServerVariable(block->ConnID, nullptr, buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_FALSE(block->GetServerVariable(block->ConnID, name, buffer, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(block->GetServerVariable(nullptr, name, buffer, &size));

  // A block without headers still answers the host's own variables.
  RequestExchange bare("GET", "/x", "", body);
  char conditional[] = "ORVEL_CONDITIONAL";
  size = sizeof buffer;
  EXPECT_TRUE(bare.block()->GetServerVariable(bare.block()->ConnID, conditional, buffer, &size));
  EXPECT_STREQ(buffer, "1");
  char method[] = "REQUEST_METHOD";
  size = sizeof buffer;
  EXPECT_TRUE(bare.block()->GetServerVariable(bare.block()->ConnID, method, buffer, &size));
  EXPECT_STREQ(buffer, "GET");
}

}  // namespace
}  // namespace orvel
