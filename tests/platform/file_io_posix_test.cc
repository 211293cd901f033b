// The file layer against what a depot may hold besides plain files: FIFOs,
// sockets and devices are refused at once, files beyond the size asked for
// are refused unread, temporary files carry the host and process and their
// leftovers can be removed, a save tells a directory flush that failed, and
// names that differ only in case are found as Windows finds them.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/win_api.h"
#include "tests/support/temp_dir.h"

namespace rfe {
namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads |path| on another thread.  Should the read wait on a FIFO, the FIFO
// is opened for writing once, which ends the wait, and the test fails.
bool ReadWithoutWaiting(const std::string& path, std::string& out) {
  auto read = std::async(std::launch::async, [&] { return platform::ReadWholeFile(path.c_str(), out); });
  if (read.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "the read waited on " << path;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return read.get();
}

class FileIoPosixTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(FileIoPosixTest, FifoSocketAndDeviceAreRefusedAtOnce) {
  const std::string fifo = dir_.path() + "/fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const std::string socket_path = dir_.path() + "/socket.json";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  const std::string device = dir_.path() + "/device.json";
  std::filesystem::create_symlink("/dev/zero", device);

  for (const std::string& path : {fifo, socket_path, device}) {
    SCOPED_TRACE(path);
    std::string out = "stale";
    EXPECT_FALSE(ReadWithoutWaiting(path, out));
    EXPECT_TRUE(out.empty());
  }
  ::close(listener);
}

TEST_F(FileIoPosixTest, SizeLimitIsInclusiveAndALargerFileIsNotRead) {
  const std::string path = dir_.WriteFile("f.json", std::string(100, 'x'));
  std::string out;
  EXPECT_TRUE(platform::ReadWholeFile(path.c_str(), out, nullptr, 100));
  EXPECT_EQ(out.size(), 100u);
  EXPECT_FALSE(platform::ReadWholeFile(path.c_str(), out, nullptr, 99));
  EXPECT_TRUE(out.empty());

  // A terabyte that costs no disk: were it read, the read would not end.
  const std::string huge = dir_.WriteFile("huge.json", "");
  ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 40), 0);
  EXPECT_FALSE(platform::ReadWholeFile(huge.c_str(), out, nullptr, std::uint64_t{64} << 20));
}

// The temporary file of a save is named after the target, the host, the
// process and a counter, and is gone once the save is done.
TEST_F(FileIoPosixTest, TemporaryNameCarriesHostAndProcess) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE), 0);
  const std::string target = dir_.path() + "/Regions.json";
  ASSERT_TRUE(platform::WriteFileAtomically(target.c_str(), "{}"));

  alignas(inotify_event) char buffer[4096];
  const ssize_t got = ::read(watch, buffer, sizeof(buffer));
  ::close(watch);
  ASSERT_GT(got, 0);
  const auto* event = reinterpret_cast<const inotify_event*>(buffer);
  const std::string created = event->name;

  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  const std::string prefix = "Regions.json.tmp." + std::string(host) + "." + std::to_string(::getpid()) + ".";
  ASSERT_EQ(created.compare(0, prefix.size(), prefix), 0) << created;
  const std::string counter = created.substr(prefix.size());
  EXPECT_FALSE(counter.empty());
  EXPECT_TRUE(std::all_of(counter.begin(), counter.end(), ::isdigit)) << created;
  EXPECT_EQ(Entries(dir_.path()), std::vector<std::string>{"Regions.json"});
}

TEST_F(FileIoPosixTest, StaleTemporariesOfTheTargetAloneAreRemoved) {
  dir_.WriteFile("Regions.json", "{}");
  const std::vector<std::string> stale = {"Regions.json.tmp.otherhost.4242.0", "Regions.json.tmp.99.3",
                                          "Regions.json.tmp."};
  for (const std::string& name : stale) dir_.WriteFile(name, "{\"part");
  dir_.WriteFile("Other.json.tmp.host.1.1", "x");
  dir_.WriteFile("Regions.json.tmpfile", "x");
  dir_.WriteFile("regions.json.tmp.host.1.1", "x");  // another file's, by case
  dir_.MakeDir("Regions.json.tmp.dir");             // not a file
  const std::string target = dir_.path() + "/Regions.json";

  EXPECT_EQ(platform::RemoveStaleTemporaries(target.c_str()), 3);
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"Other.json.tmp.host.1.1", "Regions.json",
                                                            "Regions.json.tmp.dir", "Regions.json.tmpfile",
                                                            "regions.json.tmp.host.1.1"}));
  EXPECT_EQ(platform::RemoveStaleTemporaries(target.c_str()), 0);
}

TEST_F(FileIoPosixTest, MissingNameIsMatchedWithoutRegardToCase) {
  dir_.WriteFile("pub/Centre/KWQZPData/OrvelQZPFiles.json", "list");
  const std::string lower = dir_.path() + "/pub/centre/kwqzpdata/orvelqzpfiles.json";
  std::string out;
  EXPECT_TRUE(platform::ReadWholeFile(lower.c_str(), out));
  EXPECT_EQ(out, "list");
  EXPECT_EQ(GetFileAttributesA((dir_.path() + "/PUB/centre").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA((dir_.path() + "/pub/centre/").c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA(lower.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA((dir_.path() + "/pub/centre/none").c_str()), INVALID_FILE_ATTRIBUTES);

  // A write goes to the existing entries, whatever case the path has.
  ASSERT_TRUE(platform::WriteFileAtomically((dir_.path() + "/pub/CENTRE/new.json").c_str(), "n"));
  ASSERT_TRUE(platform::WriteFileAtomically(lower.c_str(), "replaced"));
  EXPECT_EQ(Entries(dir_.path() + "/pub/Centre"), (std::vector<std::string>{"KWQZPData", "new.json"}));
  EXPECT_EQ(ReadFileBytes(dir_.path() + "/pub/Centre/KWQZPData/OrvelQZPFiles.json"), "replaced");
}

TEST_F(FileIoPosixTest, OfTwoEntriesDifferingInCaseTheExactOneElseNone) {
  dir_.WriteFile("Centre/f", "upper");
  dir_.WriteFile("centre/f", "lower");
  std::string out;
  EXPECT_TRUE(platform::ReadWholeFile((dir_.path() + "/Centre/f").c_str(), out));
  EXPECT_EQ(out, "upper");
  EXPECT_TRUE(platform::ReadWholeFile((dir_.path() + "/centre/f").c_str(), out));
  EXPECT_EQ(out, "lower");
  EXPECT_FALSE(platform::ReadWholeFile((dir_.path() + "/CENTRE/f").c_str(), out));
  EXPECT_EQ(GetFileAttributesA((dir_.path() + "/CENTRE").c_str()), INVALID_FILE_ATTRIBUTES);
}

std::string g_flushed_directory;
bool g_flush_works = true;
bool RecordFlush(const char* directory) {
  g_flushed_directory = directory;
  return g_flush_works;
}

// What each save came to, and what it left: the directory's flush failing
// after the rename leaves the new file in place and says so.
TEST_F(FileIoPosixTest, SaveResultNamesAFlushThatFailedAfterTheRename) {
  const std::string target = dir_.WriteFile("d/Regions.json", "old");
  platform::SetDirectoryFlushHookForTesting(RecordFlush);
  const struct {
    const char* what;
    std::string path;
    bool flush_works;
    platform::SaveResult result;
    std::string content;  // of target afterwards
  } cases[] = {
      {"a save", target, true, platform::SaveResult::kDurable, "new 1"},
      {"a flush that fails", target, false, platform::SaveResult::kNotFlushed, "new 2"},
      {"a directory that is not there", dir_.path() + "/none/Regions.json", true, platform::SaveResult::kFailed,
       "new 2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_flush_works = c.flush_works;
    g_flushed_directory.clear();
    const std::string data = "new " + std::to_string(++n);
    EXPECT_EQ(platform::SaveFileAtomically(c.path.c_str(), data), c.result);
    EXPECT_EQ(ReadFileBytes(target), c.content);
    EXPECT_EQ(Entries(dir_.path() + "/d"), std::vector<std::string>{"Regions.json"});
    EXPECT_EQ(g_flushed_directory, c.result == platform::SaveResult::kFailed ? "" : dir_.path() + "/d");
  }
  // The rename done is a save done for those that ask only that.
  g_flush_works = false;
  EXPECT_TRUE(platform::WriteFileAtomically(target.c_str(), "new 4"));
  EXPECT_EQ(ReadFileBytes(target), "new 4");
  platform::SetDirectoryFlushHookForTesting(nullptr);
}

}  // namespace
}  // namespace rfe
