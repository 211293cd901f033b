// Another process that holds a catalogue's lock file and is stopped there
// (SIGSTOP, or hung) costs a change of that catalogue its wait budget and
// no more: the change answers the time-out, holds nothing afterwards and
// changes nothing, reads go on, and once that process is gone changes pass.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "regions/regions_lock.h"
#include "tests/regions/catalogue_fixture.h"

namespace rfe {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class StoppedHolderTest : public CatalogueFixture {
 protected:
  ~StoppedHolderTest() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
  }

  // Forks a process that takes the lock file's lock and stops itself.
  void StartStoppedHolder() {
    const std::string lock_path = CataloguePath() + ".lock";
    holder_ = ::fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      // Only plain system calls between fork and exit.
      const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      struct flock request {};
      request.l_type = F_WRLCK;
      request.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &request) != 0) ::_exit(1);
      ::raise(SIGSTOP);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(holder_, &status, WUNTRACED), holder_);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the holder could not take the lock";
  }

  void EndHolder() {
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

  pid_t holder_ = -1;
};

TEST_F(StoppedHolderTest, AChangeAnswersTheTimeOutAndReadsGoOn) {
  WriteCatalogue(std::string(kSampleCatalogue));
  const std::string before = CatalogueBytes();
  StartStoppedHolder();

  const auto start = Clock::now();
  const auto add = RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}}));
  const auto waited = Clock::now() - start;
  EXPECT_EQ(add->Body(), ErrorAnswer("打开数据挂接数据库超时！"));
  EXPECT_GE(waited, 4s);
  EXPECT_LT(waited, 15s) << "the wait is bounded by the lock budget";
  EXPECT_EQ(CatalogueBytes(), before);
  EXPECT_EQ(g_RegionsLock.Writers(), 0u);

  const auto get = RunGet();
  EXPECT_EQ(get->Body(), before) << "reads take no lock file";

  EndHolder();
  const auto next = RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}}));
  EXPECT_NE(next->Body().find("\"name\":\"N\""), std::string::npos) << next->Body();
  EXPECT_NE(CatalogueBytes(), before);
}

TEST_F(StoppedHolderTest, CreatingTheCatalogueAnswersThatItCannotBeOpened) {
  StartStoppedHolder();
  const auto add = RunAdd(AddBody(0, {{"name", "N"}, {"dir", 0}}));
  EXPECT_EQ(add->Body(), ErrorAnswer("数据挂接数据库打开失败！请检查项目目录是否存在。"));
  EXPECT_FALSE(CatalogueExists());
}

}  // namespace
}  // namespace rfe
