// Many threads changing catalogues at once: no change is lost, every id is
// given out once, and no reader ever meets a file that does not parse.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/regions/catalogue_fixture.h"

namespace rfe {

namespace {

constexpr int kThreads = 16;
constexpr int kAddsPerThread = 4;

// The answer's "id", or a test failure when the answer is no node answer.
long long AnsweredId(const TestRequest& request) {
  const Json answer = Json::parse(request.Body(), nullptr, false);
  if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_number_integer()) {
    ADD_FAILURE() << "not a node answer: " << request.Body();
    return -1;
  }
  return answer["id"].get<long long>();
}

// Runs |work|(thread index) on |count| threads at once.
template <typename Work>
void OnThreads(int count, Work work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
}

// Every id that the threads were answered with.
std::set<long long> Ids(const std::vector<std::vector<long long>>& answers) {
  std::set<long long> ids;
  for (const auto& per_thread : answers) ids.insert(per_thread.begin(), per_thread.end());
  return ids;
}

std::set<long long> OneTo(long long n) {
  std::set<long long> ids;
  for (long long i = 1; i <= n; ++i) ids.insert(i);
  return ids;
}

class ConcurrencyTest : public CatalogueFixture {};

// The project has no catalogue yet: the first adds race to create it too.
TEST_F(ConcurrencyTest, AddsAtTheTopLevelGiveEveryIdOnce) {
  std::vector<std::vector<long long>> answers(kThreads);
  OnThreads(kThreads, [&answers](int t) {
    for (int k = 0; k < kAddsPerThread; ++k) {
      const std::string name = std::to_string(t) + "-" + std::to_string(k);
      auto add = Exchange(kAddPath, std::nullopt, AddBody(0, {{"name", name}, {"dir", 0}}).dump());
      answers[t].push_back(AnsweredId(*add));
    }
  });
  constexpr long long kTotal = kThreads * kAddsPerThread;
  EXPECT_EQ(Ids(answers), OneTo(kTotal));

  const Json catalogue = Json::parse(CatalogueBytes());
  EXPECT_EQ(catalogue["nextId"], kTotal + 1);
  ASSERT_EQ(catalogue["regions"].size(), static_cast<size_t>(kTotal));
  // Every node holds the id its request was answered with.
  for (const Json& node : catalogue["regions"]) {
    const std::string name = node["name"];
    const int t = std::stoi(name.substr(0, name.find('-')));
    const int k = std::stoi(name.substr(name.find('-') + 1));
    EXPECT_EQ(node["id"], answers[t][k]) << name;
  }
}

TEST_F(ConcurrencyTest, AddsIntoOneFolderGiveEveryIdOnce) {
  WriteCatalogue(std::string(R"({"regions":[{"name":"F","dir":1,"id":1,"nextId":1,"sub":[]}],"nextId":2})"));
  std::vector<std::vector<long long>> answers(kThreads);
  OnThreads(kThreads, [&answers](int t) {
    for (int k = 0; k < kAddsPerThread; ++k) {
      auto add = Exchange(kAddPath, std::nullopt, AddBody(1, {{"name", "R"}, {"dir", 0}}).dump());
      answers[t].push_back(AnsweredId(*add));
    }
  });
  constexpr long long kTotal = kThreads * kAddsPerThread;
  EXPECT_EQ(Ids(answers), OneTo(kTotal));

  const Json catalogue = Json::parse(CatalogueBytes());
  EXPECT_EQ(catalogue["nextId"], 2);
  EXPECT_EQ(catalogue["regions"][0]["nextId"], kTotal + 1);
  std::set<long long> stored;
  for (const Json& node : catalogue["regions"][0]["sub"]) stored.insert(node["id"].get<long long>());
  EXPECT_EQ(stored, OneTo(kTotal));
}

// A catalogue that get answers, or that is read straight from the disk, is
// a whole one: an object with a "regions" array and a numeric "nextId".
bool WholeCatalogue(const std::string& text) {
  const Json catalogue = Json::parse(text, nullptr, false);
  return catalogue.is_object() && catalogue.contains("regions") && catalogue["regions"].is_array() &&
         catalogue.contains("nextId") && catalogue["nextId"].is_number();
}

// Each thread works on one of three projects: it adds regions at the top
// level and into the project's folder, renames and attaches files to its
// own regions, deletes every second one and reads the catalogue between
// changes.  A reader meanwhile reads the files from the disk without the
// lock.  At the end each catalogue holds exactly what the threads left.
TEST_F(ConcurrencyTest, MixOfAllCommandsLosesNothing) {
  constexpr int kWorkers = 12;
  constexpr int kRounds = 5;
  const std::vector<std::string> projects = {"P1", "P2", "P3"};
  for (const std::string& project : projects) {
    dir_.MakeDir(project);
    WriteCatalogue(std::string(R"({"regions":[{"name":"F","dir":1,"id":1,"nextId":1,"sub":[]}],"nextId":2})"), project);
  }

  std::atomic<bool> done{false};
  std::atomic<int> torn_reads{0};
  std::atomic<int> disk_reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (const std::string& project : projects) {
        if (!WholeCatalogue(CatalogueBytes(project))) ++torn_reads;
        ++disk_reads;
      }
    }
  });

  std::atomic<int> bad_answers{0};
  std::vector<std::vector<long long>> kept(kWorkers);  // top-level ids each worker keeps
  OnThreads(kWorkers, [&](int t) {
    const std::string project = projects[t % projects.size()];
    auto expect = [&](const std::unique_ptr<TestRequest>& request, const std::string& body) {
      if (request->Body() != body) {
        ++bad_answers;
        ADD_FAILURE() << request->Body() << " instead of " << body;
      }
    };
    for (int k = 0; k < kRounds; ++k) {
      const std::string name = std::to_string(t) + "-" + std::to_string(k);
      auto add = Exchange(kAddPath, std::nullopt, AddBody(0, {{"name", name}, {"dir", 0}}, project).dump());
      const long long id = AnsweredId(*add);
      const std::string reference = std::to_string(id);
      expect(Exchange(kModPath, std::nullopt, ModBody(reference, {{"name", name + "m"}}, project).dump()),
             NodeAnswer(id, name + "m"));
      expect(Exchange(kSetFilesPath, std::nullopt, SetFilesBody(reference, {name}, project).dump()),
             NodeAnswer(id, name + "m"));
      auto inner = Exchange(kAddPath, std::nullopt, AddBody(1, {{"name", name + "in"}, {"dir", 0}}, project).dump());
      AnsweredId(*inner);
      auto get = Exchange(kGetPath, "prjCode=" + project + "&depot=" + kDepot, std::nullopt);
      if (!WholeCatalogue(get->Body())) {
        ++bad_answers;
        ADD_FAILURE() << "get answered " << get->Body();
      }
      if (k % 2 == 1) {
        expect(Exchange(kDelPath, DelQuery(reference, project), std::nullopt), NodeAnswer(id, name + "m"));
      } else {
        kept[t].push_back(id);
      }
    }
  });
  done = true;
  reader.join();
  EXPECT_EQ(bad_answers.load(), 0);
  EXPECT_EQ(torn_reads.load(), 0) << "of " << disk_reads.load() << " reads from the disk";

  for (size_t p = 0; p < projects.size(); ++p) {
    SCOPED_TRACE(projects[p]);
    const Json catalogue = Json::parse(CatalogueBytes(projects[p]));
    int workers = 0;
    std::map<long long, std::string> expected;  // id -> name, of the kept top-level regions
    for (int t = 0; t < kWorkers; ++t) {
      if (t % projects.size() != p) continue;
      ++workers;
      for (size_t k = 0; k < kept[t].size(); ++k)
        expected[kept[t][k]] = std::to_string(t) + "-" + std::to_string(2 * k);
    }
    const long long adds = static_cast<long long>(workers) * kRounds;
    EXPECT_EQ(catalogue["nextId"], 2 + adds);
    const Json& folder = catalogue["regions"][0];
    EXPECT_EQ(folder["nextId"], 1 + adds);
    EXPECT_EQ(folder["sub"].size(), static_cast<size_t>(adds));

    std::map<long long, std::string> stored;
    for (size_t i = 1; i < catalogue["regions"].size(); ++i) {
      const Json& node = catalogue["regions"][i];
      const std::string name = node["name"];
      EXPECT_EQ(node["files"], Json::array({name.substr(0, name.size() - 1)})) << name;
      stored[node["id"].get<long long>()] = name.substr(0, name.size() - 1);
    }
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(RunGet(projects[p])->Body(), CatalogueBytes(projects[p]));
  }
}

}  // namespace

}  // namespace rfe
