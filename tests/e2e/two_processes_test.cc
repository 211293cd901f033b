// Two orvel-server processes serving one depot: adds to one project from
// both, starting with no catalogue, lose nothing, and killing either with
// SIGKILL while adds are on their way loses no add that was answered, in
// the catalogue or in its history.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/http_client.h"
#include "tests/e2e/server_process.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kConnectionsPerServer = 8;

// One installation of the plug-in and one depot, served by several servers.
class SharedDepot {
 public:
  SharedDepot() {
    fs::create_directories(plugin_dir() / "publish");
    fs::create_directories(scratch_.path() / "tiles" / "P");
    fs::copy_file(e2e::PluginLibraryFile(), plugin_dir() / "RegionFilesExtender.so");
    e2e::WriteFile(plugin_dir() / "datasource.json", R"({"depots":{"publish":"publish"}})");
  }

  std::unique_ptr<e2e::ServerProcess> StartServer(int number, std::string* failure) const {
    const std::string name = "server" + std::to_string(number);
    const std::vector<std::string> args = {"--listen",  "127.0.0.1:0",
                                           "--plugin",  (plugin_dir() / "RegionFilesExtender.so").string(),
                                           "--depot",   "tiles=" + (scratch_.path() / "tiles").string(),
                                           "--log",     (scratch_.path() / (name + ".log")).string(),
                                           "--threads", std::to_string(kConnectionsPerServer * 2)};
    return e2e::ServerProcess::Start(args, scratch_.path() / (name + ".stderr"), failure);
  }

  fs::path catalogue() const { return scratch_.path() / "tiles" / "P" / "Regions.json"; }

 private:
  fs::path plugin_dir() const { return scratch_.path() / "plugin"; }

  e2e::ScratchDir scratch_;
};

// The adds that servers answered with an id, from many connections.
class AnsweredAdds {
 public:
  // Adds from |connections| connections to the server on |port| until
  // |stop|; an add without an answer (the server was killed) counts for
  // nothing.
  void Run(int port, int connections, const std::atomic<bool>& stop, const std::string& tag) {
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
      threads.emplace_back([&, c] {
        e2e::HttpClient client(port);
        for (int i = 0; !stop; ++i) {
          const std::string name = tag + "-" + std::to_string(c) + "-" + std::to_string(i);
          const json body = {{"prjCode", "P"}, {"depot", "tiles"}, {"parentId", 0}, {"region", {{"name", name}, {"dir", 0}}}};
          const e2e::Result result = client.Post("/cmd.ovx/delivery/regions/add", body.dump(), "application/json");
          if (!result) {
            std::this_thread::sleep_for(5ms);  // the server is gone or not there yet
            continue;
          }
          const json answer = json::parse(result->body, nullptr, false);
          std::lock_guard<std::mutex> hold(mutex_);
          if (result->status != 200 || !answer.is_object() || !answer.contains("id")) {
            wrong_.push_back(result->body);
            continue;
          }
          if (!names_.emplace(answer["id"].get<int>(), name).second) wrong_.push_back("id given twice: " + result->body);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }

  std::map<int, std::string> Names() {
    std::lock_guard<std::mutex> hold(mutex_);
    return names_;
  }
  std::vector<std::string> Wrong() {
    std::lock_guard<std::mutex> hold(mutex_);
    return wrong_;
  }

 private:
  std::mutex mutex_;
  std::map<int, std::string> names_;  // guarded by mutex_
  std::vector<std::string> wrong_;    // guarded by mutex_
};

// Every answered add is in the file once, with its name; no id twice.
void ExpectEveryAnsweredAddStored(const fs::path& catalogue, const std::map<int, std::string>& answered) {
  const json file = json::parse(e2e::ReadFile(catalogue), nullptr, false);
  ASSERT_TRUE(file.is_object()) << "the catalogue does not parse";
  ASSERT_TRUE(file["regions"].is_array());
  std::map<int, std::string> stored;
  for (const json& region : file["regions"]) {
    const int id = region["id"].get<int>();
    EXPECT_TRUE(stored.emplace(id, region["name"].get<std::string>()).second) << "id " << id << " stored twice";
  }
  std::size_t missing = 0;
  for (const auto& [id, name] : answered) {
    const auto it = stored.find(id);
    if (it == stored.end() || it->second != name) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << answered.size() << " answered adds";
  EXPECT_GT(file["nextId"].get<long long>(), stored.empty() ? 0 : stored.rbegin()->first);
}

// The catalogue's history, through the server on |port|: every answered add
// is recorded once, the records form one chain of versions (each batch made
// on the one before, the last the catalogue's), and every version they name
// reads back.
void ExpectEveryAnsweredAddRecorded(int port, const fs::path& catalogue, const std::map<int, std::string>& answered) {
  e2e::HttpClient client(port);
  const std::string query = "prjCode=P&depot=tiles";
  std::vector<json> records;  // newest first
  for (std::string before;;) {
    const e2e::Result page = client.Get("/cmd.ovx/delivery/regions/history?" + query + "&limit=1000" + before);
    ASSERT_TRUE(page) << page.error();
    const json answer = json::parse(page->body, nullptr, false);
    ASSERT_TRUE(answer.is_object() && answer["records"].is_array()) << page->body;
    for (const json& record : answer["records"]) records.push_back(record);
    if (!answer["more"].get<bool>() || records.empty()) break;
    before = "&before=" + std::to_string(records.back()["seq"].get<long long>());
  }
  ASSERT_FALSE(records.empty());
  std::map<std::string, int> recorded;  // "id name" -> times
  for (const json& record : records) {
    ASSERT_EQ(record["command"], "add") << record.dump();
    ++recorded[record["id"].get<std::string>() + " " + record["name"].get<std::string>()];
  }
  std::size_t missing = 0, twice = 0;
  for (const auto& [id, name] : answered) {
    const auto it = recorded.find(std::to_string(id) + " " + name);
    if (it == recorded.end()) ++missing;
    else if (it->second != 1) ++twice;
  }
  EXPECT_EQ(missing, 0u) << "of " << answered.size() << " answered adds";
  EXPECT_EQ(twice, 0u);
  // One chain: a record's "before" is its batch's or the batch before's tag.
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    const json& newer = records[i];
    const json& older = records[i + 1];
    EXPECT_EQ(newer["seq"].get<long long>(), older["seq"].get<long long>() + 1);
    if (newer["tag"] != older["tag"]) {
      EXPECT_EQ(newer["before"], older["tag"]) << newer.dump();
    }
  }
  std::string tags_read;
  std::size_t unread = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0 && records[i]["tag"] == records[i - 1]["tag"]) continue;
    const std::string tag = records[i]["tag"];
    const e2e::Result version = client.Get("/cmd.ovx/delivery/regions/version?" + query + "&tag=" + tag);
    if (!version || version->status != 200 || version->body.find("\"Error\"") != std::string::npos) ++unread;
    if (i == 0 && version) {
      EXPECT_EQ(version->body, e2e::ReadFile(catalogue)) << "the newest version is the file";
    }
  }
  EXPECT_EQ(unread, 0u) << "versions named by the history that do not read back";
}

TEST(TwoProcessesTest, AddsFromTwoServersToOneNewCatalogueAreAllKept) {
  SharedDepot depot;
  std::string failure;
  auto first = depot.StartServer(1, &failure);
  ASSERT_TRUE(first) << failure;
  auto second = depot.StartServer(2, &failure);
  ASSERT_TRUE(second) << failure;

  AnsweredAdds adds;
  std::atomic<bool> stop{false};
  std::thread one([&] { adds.Run(first->port(), kConnectionsPerServer, stop, "a"); });
  std::thread two([&] { adds.Run(second->port(), kConnectionsPerServer, stop, "b"); });
  std::this_thread::sleep_for(3s);
  stop = true;
  one.join();
  two.join();
  ExpectEveryAnsweredAddRecorded(second->port(), depot.catalogue(), adds.Names());
  EXPECT_EQ(first->Stop(), 0);
  EXPECT_EQ(second->Stop(), 0);

  EXPECT_EQ(adds.Wrong(), std::vector<std::string>{});
  const auto answered = adds.Names();
  EXPECT_GT(answered.size(), 100u);
  ExpectEveryAnsweredAddStored(depot.catalogue(), answered);
}

// Each server in turn is killed while its connections are adding; the
// other goes on, and a new server takes the place of the killed one.
TEST(TwoProcessesTest, KillingEitherServerWhileItAddsLosesNoAnsweredAdd) {
  SharedDepot depot;
  std::string failure;
  std::unique_ptr<e2e::ServerProcess> servers[2];
  for (int i = 0; i < 2; ++i) {
    servers[i] = depot.StartServer(i, &failure);
    ASSERT_TRUE(servers[i]) << failure;
  }
  AnsweredAdds adds;
  for (int round = 0; round < 4; ++round) {
    const int victim = round % 2;
    std::atomic<bool> stop{false};
    std::thread one([&] { adds.Run(servers[0]->port(), kConnectionsPerServer, stop, "r" + std::to_string(round) + "a"); });
    std::thread two([&] { adds.Run(servers[1]->port(), kConnectionsPerServer, stop, "r" + std::to_string(round) + "b"); });
    // A different moment of the batch each round.
    std::this_thread::sleep_for(300ms + std::chrono::milliseconds(37 * round));
    servers[victim]->Signal(SIGKILL);
    std::this_thread::sleep_for(200ms);
    stop = true;
    one.join();
    two.join();
    servers[victim]->Stop(SIGKILL);
    servers[victim] = depot.StartServer(10 + round, &failure);
    ASSERT_TRUE(servers[victim]) << failure;
  }
  ExpectEveryAnsweredAddRecorded(servers[0]->port(), depot.catalogue(), adds.Names());
  for (auto& server : servers) EXPECT_EQ(server->Stop(), 0);

  EXPECT_EQ(adds.Wrong(), std::vector<std::string>{});
  ExpectEveryAnsweredAddStored(depot.catalogue(), adds.Names());
}

}  // namespace
