// Catalogues that are FIFOs, sockets, devices or sparse terabytes, through
// the real entry point: each command answers its read-failure at once and
// nothing is replaced.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/regions/catalogue_fixture.h"
#include "tests/regions/read_failure_cases.h"

namespace rfe {
namespace {

// Serves |c| on another thread.  Should the command wait on a FIFO at
// |fifo|, the FIFO is opened for writing once, which ends the wait, and the
// test fails.
std::unique_ptr<TestRequest> ServeWithoutWaiting(const CommandCase& c, const std::string& fifo) {
  auto served = std::async(std::launch::async, [&c] { return Serve(c.path, c.query, c.body); });
  if (served.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << c.what << " waited on the FIFO";
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return served.get();
}

class SpecialCatalogueTest : public CatalogueFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SpecialCatalogueTest, FifoIsAnsweredAtOnceAndKept) {
  const CommandCase& c = GetParam();
  ASSERT_EQ(::mkfifo(CataloguePath().c_str(), 0600), 0);
  EXPECT_EQ(ServeWithoutWaiting(c, CataloguePath())->Body(), ErrorAnswer(c.read_failure));
  struct stat st;
  ASSERT_EQ(::lstat(CataloguePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_P(SpecialCatalogueTest, SocketAndDeviceAreAnsweredAndKept) {
  const CommandCase& c = GetParam();
  {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(CataloguePath().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, CataloguePath().c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(Serve(c.path, c.query, c.body)->Body(), ErrorAnswer(c.read_failure));
    ::close(listener);
    std::filesystem::remove(CataloguePath());
  }
  std::filesystem::create_symlink("/dev/zero", CataloguePath());
  EXPECT_EQ(Serve(c.path, c.query, c.body)->Body(), ErrorAnswer(c.read_failure));
  EXPECT_TRUE(std::filesystem::is_symlink(CataloguePath()));
}

// A sparse terabyte: were it read, the command would never answer.
TEST_P(SpecialCatalogueTest, CatalogueBeyondTheDefaultLimitIsNotRead) {
  const CommandCase& c = GetParam();
  WriteCatalogue(std::string(kSampleCatalogue));
  ASSERT_EQ(::truncate(CataloguePath().c_str(), off_t{1} << 40), 0);
  EXPECT_EQ(Serve(c.path, c.query, c.body)->Body(), ErrorAnswer(c.read_failure));
  EXPECT_EQ(std::filesystem::file_size(CataloguePath()), std::uintmax_t{1} << 40);
}

INSTANTIATE_TEST_SUITE_P(Commands, SpecialCatalogueTest, ::testing::ValuesIn(Commands()),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace
}  // namespace rfe
