// The server's peak memory stays within the sum of its settings that the
// server's memory document states, plus its fixed margin, under the shapes that made
// encoded forms escape every limit: slow readers of a large catalogue by
// distinct paths, simultaneous encodings of one, and gets of a small one
// by distinct long paths.  The settings are small, so that the sum is
// close to what the server could hold, and the peak is the kernel's own
// (VmHWM), not a sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1u << 20;

// The strong forms' encoder, a term of its own.
constexpr std::uint64_t kStrongEncoderBytes = 16 * kMiB;

// The settings of these tests and the sum docs/memory.md makes of them.
struct Settings {
  int threads = 1, max_threads = 1, io_threads = 1, max_connections = 100;
  std::uint64_t send_budget_mib = 16, body_budget_mib = 1, encoded_cache_mib = 16, encode_limit_mib = 16;
  std::uint64_t cache_bytes = 16 * kMiB, max_catalogue_bytes = 7 * kMiB;

  std::vector<std::string> Arguments() const {
    return {"--threads", std::to_string(threads), "--max-threads", std::to_string(max_threads),
            "--io-threads", std::to_string(io_threads), "--max-connections", std::to_string(max_connections),
            "--max-loopback-connections", std::to_string(max_connections), "--send-budget",
            std::to_string(send_budget_mib), "--body-budget", std::to_string(body_budget_mib), "--encoded-cache",
            std::to_string(encoded_cache_mib), "--encode-limit", std::to_string(encode_limit_mib)};
  }
  std::string PluginSettings() const {
    return "{\"cacheBytes\":" + std::to_string(cache_bytes) +
           ",\"maxCatalogueBytes\":" + std::to_string(max_catalogue_bytes) + "}";
  }
  // The terms of docs/memory.md, in its order.
  std::uint64_t Bound() const {
    const std::uint64_t calls = static_cast<std::uint64_t>(max_threads + io_threads);
    return 64 * kMiB + (send_budget_mib + body_budget_mib + encoded_cache_mib + 2 * encode_limit_mib) * kMiB +
           kStrongEncoderBytes + cache_bytes + calls * (9 * max_catalogue_bytes + (32u << 10)) +
           static_cast<std::uint64_t>(max_connections) * (96u << 10);
  }
};

// The process's peak resident memory, in bytes (0 when unknown).
std::uint64_t PeakResident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A catalogue of about |bytes| bytes whose names compress poorly, so that
// its encoded forms are large.
std::string Catalogue(size_t bytes) {
  std::string text = "{\"regions\":[";
  std::uint64_t state = 88172645463325252u;
  for (int id = 1; text.size() < bytes; ++id) {
    std::string name;
    for (int i = 0; i < 2; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      static const char kHex[] = "0123456789abcdef";
      for (int nibble = 0; nibble < 16; ++nibble) name.push_back(kHex[(state >> (4 * nibble)) & 15]);
    }
    text += "{\"name\":\"" + name + "\",\"dir\":0,\"id\":" + std::to_string(id) + ",\"files\":[]},";
  }
  text.back() = ']';
  return text + ",\"nextId\":1}";
}

class MemoryBoundTest : public testing::Test {
 protected:
  void SetUp() override {
#ifdef RFE_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitizer's own memory is no part of the server's sum";
#endif
  }
  void Start(const std::string& project, const std::string& catalogue) {
    served_.AddProject(project);
    const std::filesystem::path path = served_.depot_dir() / project / "Regions.json";
    std::ofstream(path, std::ios::binary) << catalogue;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    std::ofstream(served_.plugin_dir() / "RegionFilesExtender.json") << settings_.PluginSettings();
    ASSERT_EQ(served_.Start(settings_.Arguments()), "");
  }
  void TearDown() override {
    if (IsSkipped()) return;
    const std::uint64_t peak = PeakResident(served_.pid());
    EXPECT_GT(peak, 0u);
    EXPECT_LE(peak, settings_.Bound()) << "peak " << peak / kMiB << " MiB, bound " << settings_.Bound() / kMiB
                                       << " MiB";
    EXPECT_EQ(served_.Stop(), 0);
  }
  // A get of |project| by a path of its own before the plug-in's prefix.
  static std::string Get(const std::string& project, const std::string& before, const char* coding) {
    return "GET /" + before + Delivery("/regions/get?prjCode=" + project + "&depot=tiles") +
           " HTTP/1.1\r\nHost: t\r\nAccept-Encoding: " + coding + "\r\n\r\n";
  }

  Settings settings_;
  ServedPlugin served_;
};

// Readers that take nothing, each by a path of its own.
TEST_F(MemoryBoundTest, SlowReadersOfALargeCatalogueByDistinctPaths) {
  // Behind a byte-order mark: written from memory, not from its file.
  Start("big", "\xEF\xBB\xBF" + Catalogue(6 * kMiB));
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (int i = 0; i < 80; ++i) {
    readers.push_back(std::make_unique<RawConnection>(served_.port(), nullptr, 16 << 10));
    ASSERT_TRUE(readers.back()->Send(Get("big", "r" + std::to_string(i), "br")));
  }
  // Until all answers have started; none of them is read yet.
  ASSERT_TRUE(testwait::WaitUntil([&] {
    return std::all_of(readers.begin(), readers.end(), [](const auto& reader) { return reader->HeadArrived(); });
  }));
  for (auto& reader : readers) EXPECT_EQ(StatusOf(reader->ReadAnswer(30s)), 200);
}

// Encodings of one large catalogue asked for at once.
TEST_F(MemoryBoundTest, SimultaneousEncodingsOfALargeCatalogue) {
  Start("big", Catalogue(6 * kMiB));
  std::vector<std::unique_ptr<RawConnection>> gets;
  for (int i = 0; i < 32; ++i) {
    gets.push_back(std::make_unique<RawConnection>(served_.port()));
    ASSERT_TRUE(gets.back()->Send(Get("big", "s" + std::to_string(i), i % 2 ? "br" : "gzip")));
  }
  for (auto& get : gets) EXPECT_EQ(StatusOf(get->ReadAnswer(60s)), 200);
}

// Gets of a small catalogue, each by a long path of its own.
TEST_F(MemoryBoundTest, GetsOfASmallCatalogueByDistinctLongPaths) {
  Start("small", Catalogue(1400));
  RawConnection client(served_.port());
  const std::string padding(7800, 'p');
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(client.Send(Get("small", padding.substr(0, 7790) + std::to_string(100000 + i), "gzip")));
    ASSERT_EQ(StatusOf(client.ReadAnswer(30s)), 200) << i;
  }
}

}  // namespace
}  // namespace e2e
