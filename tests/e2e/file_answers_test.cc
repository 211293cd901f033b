// A large catalogue whose text is its file's bytes goes from the file to
// the socket, with a Content-Length: the same body and plug-in headers as
// the catalogue written from memory, on HTTP/1.1 (the connection goes on),
// on HTTP/1.0, and to HEAD (the head alone).  A file replaced behind the
// server is seen, and the server holds no descriptor per answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/raw_connection.h"
#include "tests/e2e/served_plugin.h"
#include "tests/support/decoders.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A catalogue as the plug-in writes it, of about |bytes| bytes.
std::string Catalogue(size_t bytes, const std::string& mark) {
  nlohmann::ordered_json document = {{"regions", nlohmann::ordered_json::array()}};
  int id = 1;
  for (size_t size = 0; size < bytes; ++id) {
    const nlohmann::ordered_json node = {{"name", mark + " " + std::to_string(id)}, {"dir", 0}, {"id", id},
                                         {"files", {"Data/" + std::to_string(id) + ".osgb"}}};
    size += node.dump().size() + 1;
    document["regions"].push_back(node);
  }
  document["nextId"] = id;
  return document.dump();
}

std::string GetRequest(const std::string& project, const char* method = "GET", const char* version = "HTTP/1.1",
                       const char* extra = "") {
  return std::string(method) + " " + Delivery("/regions/get?prjCode=" + project + "&depot=tiles") + " " + version +
         "\r\nHost: t\r\n" + extra + "\r\n";
}

struct Answer {
  std::string head;  // with the empty line
  std::string body;
};

Answer Split(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {answer, ""};
  return {answer.substr(0, end + 4), answer.substr(end + 4)};
}

// The head's fields that the plug-in gave, without the framing ones and the
// host's Date, which two answers a second apart do not share.
std::set<std::string> PluginFields(const std::string& head) {
  std::set<std::string> fields;
  size_t at = head.find("\r\n") + 2;
  while (at < head.size()) {
    const size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    const std::string name = line.substr(0, line.find(':'));
    if (name != "Content-Length" && name != "Transfer-Encoding" && name != "Connection" && name != "Keep-Alive" &&
        name != "Date") {
      fields.insert(line);
    }
  }
  return fields;
}

class FileAnswersTest : public testing::Test {
 protected:
  void SetUp() override {
    catalogue_ = Catalogue(100 << 10, "file");
    WriteCatalogue("big", catalogue_);
    // The same text behind a byte-order mark is not the file's bytes: it is
    // written from memory.
    WriteCatalogue("bom", "\xEF\xBB\xBF" + catalogue_);
    ASSERT_EQ(served_.Start(), "");
  }
  void TearDown() override { EXPECT_EQ(served_.Stop(), 0) << served_.Log(); }

  // Writes project |project|'s catalogue, an hour old, as an untouched
  // file is (a file changed within two seconds is read at every get).
  void WriteCatalogue(const std::string& project, const std::string& bytes) {
    served_.AddProject(project);
    const std::filesystem::path path = served_.depot_dir() / project / "Regions.json";
    const std::filesystem::path next = served_.depot_dir() / project / "next.json";
    std::ofstream(next, std::ios::binary) << bytes;
    std::filesystem::last_write_time(next, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    std::filesystem::rename(next, path);
  }

  ServedPlugin served_;
  std::string catalogue_;
};

TEST_F(FileAnswersTest, Http11AnswersAreTheCatalogueWithItsLengthAndTheConnectionGoesOn) {
  RawConnection connection(served_.port());
  // From memory (byte-order mark, close-delimited on HTTP/1.0) for the
  // plug-in's own head; then the file's answer three times, HEAD between.
  const std::optional<std::string> reference = [&] {
    RawConnection plain(served_.port());
    plain.Send(GetRequest("bom", "GET", "HTTP/1.0"));
    return plain.ReadUntilClosed(30s);
  }();
  ASSERT_TRUE(reference);
  const Answer from_memory = Split(*reference);
  ASSERT_TRUE(from_memory.body == catalogue_) << from_memory.body.size();

  ASSERT_TRUE(connection.Send(GetRequest("big") + GetRequest("big") + GetRequest("big")));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Answer answer = Split(connection.ReadAnswer(30s));
    EXPECT_EQ(StatusOf(answer.head), 200) << answer.head;
    EXPECT_NE(answer.head.find("\r\nContent-Length: " + std::to_string(catalogue_.size()) + "\r\n"), std::string::npos)
        << answer.head;
    EXPECT_NE(answer.head.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << answer.head;
    EXPECT_EQ(answer.head.find("Transfer-Encoding"), std::string::npos) << answer.head;
    EXPECT_EQ(PluginFields(answer.head), PluginFields(from_memory.head)) << answer.head;
    EXPECT_TRUE(answer.body == catalogue_) << answer.body.size();
  }

  // HEAD: the same head alone, and the next request is answered after it.
  RawConnection heads(served_.port());
  ASSERT_TRUE(heads.Send(GetRequest("big", "HEAD") + GetRequest("bom", "GET", "HTTP/1.1", "Connection: close\r\n")));
  const std::optional<std::string> data = heads.ReadUntilClosed(30s);
  ASSERT_TRUE(data);
  const Answer head = Split(*data);
  EXPECT_NE(head.head.find("\r\nContent-Length: " + std::to_string(catalogue_.size()) + "\r\n"), std::string::npos)
      << head.head;
  EXPECT_EQ(PluginFields(head.head), PluginFields(from_memory.head)) << head.head;
  EXPECT_EQ(StatusOf(head.body), 200) << head.body.substr(0, 200);
  // The line is written once the answer's last byte has gone out.
  EXPECT_TRUE(testwait::WaitUntil(
      [&] { return served_.Log().find(" 200 " + std::to_string(catalogue_.size()) + " ") != std::string::npos; }));
}

TEST_F(FileAnswersTest, Http10GetsTheWholeCatalogueAndTheClose) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    RawConnection connection(served_.port());
    ASSERT_TRUE(connection.Send(GetRequest("big", "GET", "HTTP/1.0")));
    const std::optional<std::string> data = connection.ReadUntilClosed(30s);
    ASSERT_TRUE(data);
    const Answer answer = Split(*data);
    EXPECT_EQ(StatusOf(answer.head), 200);
    EXPECT_NE(answer.head.find("\r\nConnection: close\r\n"), std::string::npos) << answer.head;
    EXPECT_NE(answer.head.find("\r\nContent-Length: " + std::to_string(catalogue_.size()) + "\r\n"), std::string::npos)
        << answer.head;
    EXPECT_TRUE(answer.body == catalogue_) << answer.body.size();
  }
}

TEST_F(FileAnswersTest, EncodedGetsOfFileAndMemoryAnswersDecodeToTheCatalogue) {
  std::unique_ptr<HttpClient> client = served_.Client();
  // The catalogue written from memory is gzipped as it goes (br would
  // send it as it is), the one from its file is read and encoded.
  for (const auto& [project, accept] : {std::pair<const char*, const char*>{"big", "gzip"}, {"big", "br"},
                                        {"bom", "gzip"}}) {
    {
      SCOPED_TRACE(testing::Message() << project << " " << accept);
      const std::string target = Delivery(std::string("/regions/get?prjCode=") + project + "&depot=tiles");
      Result get = client->Get(target, {{"Accept-Encoding", accept}});
      ASSERT_TRUE(get) << get.error();
      EXPECT_EQ(get->status, 200);
      EXPECT_EQ(get->get_header_value("Content-Encoding"), std::string(accept));
      EXPECT_EQ(get->get_header_value("Vary"), "Accept-Encoding");
      const std::string text =
          std::string(accept) == "gzip" ? testdecode::Gunzip(get->body) : testdecode::Unbrotli(get->body);
      EXPECT_EQ(text, catalogue_);
      EXPECT_LT(get->body.size(), catalogue_.size() / 3);
      // The HEAD names the form that a GET sends, with its length: the
      // fast one, or the strong one if it took the fast one's place in
      // between (then the next GET sends it).
      Result head = client->Send("HEAD", target, {{"Accept-Encoding", accept}}, "");
      ASSERT_TRUE(head) << head.error();
      Result next = client->Get(target, {{"Accept-Encoding", accept}});
      ASSERT_TRUE(next) << next.error();
      EXPECT_EQ(head->get_header_value("Content-Encoding"), std::string(accept));
      const auto form = [](const Response& answer) {
        return answer.get_header_value("ETag") + " " + answer.get_header_value("Content-Length");
      };
      EXPECT_TRUE(form(*head) == form(*get) || form(*head) == form(*next))
          << form(*head) << " against " << form(*get) << " and " << form(*next);
    }
  }
}

TEST_F(FileAnswersTest, ReplacedFileIsSeenAndNoDescriptorStaysPerAnswer) {
  RawConnection connection(served_.port());
  ASSERT_TRUE(connection.Send(GetRequest("big")));
  ASSERT_TRUE(Split(connection.ReadAnswer(30s)).body == catalogue_);
  // The answer's own descriptor may still be closing when its last byte
  // has arrived: the count is awaited, not sampled.
  const pid_t pid = served_.pid();
  const int kept = OpenDescriptors(pid);
  ASSERT_GT(kept, 0);
  const auto settles_at = [pid](int expected) {
    return testwait::WaitUntil([&] { return OpenDescriptors(pid) <= expected; }, 10s);
  };
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(connection.Send(GetRequest("big")));
    ASSERT_TRUE(Split(connection.ReadAnswer(30s)).body == catalogue_) << i;
  }
  EXPECT_TRUE(settles_at(kept)) << OpenDescriptors(pid) << " against " << kept;

  const std::string replaced = Catalogue(120 << 10, "replaced");
  WriteCatalogue("big", replaced);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection.Send(GetRequest("big")));
    const Answer answer = Split(connection.ReadAnswer(30s));
    EXPECT_NE(answer.head.find("\r\nContent-Length: " + std::to_string(replaced.size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(answer.body == replaced) << answer.body.size();
  }
  // The old version's file went with its entry.
  EXPECT_TRUE(settles_at(kept)) << OpenDescriptors(pid) << " against " << kept;
}

TEST(FileAnswerReaderTest, AClientThatReadsNothingOfAFileHoldsNoWorkerAndIsClosedAfterTheSendTimeout) {
  ServedPlugin served;
  served.AddProject("huge");
  // Far more than the socket buffers take.
  std::string huge = "{\"regions\":[";
  const std::string node = R"({"name":"n","dir":0,"id":1,"files":[]},)";
  while (huge.size() < (24u << 20)) huge += node;
  huge.back() = ']';
  huge += ",\"nextId\":2}";
  const std::filesystem::path path = served.depot_dir() / "huge" / "Regions.json";
  std::ofstream(path, std::ios::binary) << huge;
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_EQ(served.Start({"--threads", "1", "--max-threads", "1", "--send-timeout", "1"}), "");
  // The first get reads the file into the cache; the second is sent from it.
  {
    RawConnection reader(served.port());
    ASSERT_TRUE(reader.Send(GetRequest("huge", "GET", "HTTP/1.1", "Connection: close\r\n")));
    const std::optional<std::string> whole = reader.ReadUntilClosed(30s);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(Split(*whole).body == huge) << whole->size();
  }
  RawConnection stalled(served.port());
  ASSERT_TRUE(stalled.Send(GetRequest("huge")));
  // An answer is whole before its first byte goes out: once that byte is
  // here, the plug-in has answered, and the one worker is free for another.
  ASSERT_EQ(stalled.ReadBytes(1, 30s).size(), 1u);
  const int open = OpenDescriptors(served.pid());
  const auto asked = std::chrono::steady_clock::now();
  RawConnection other(served.port());
  ASSERT_TRUE(other.Send(GetRequest("missing")));
  EXPECT_EQ(StatusOf(other.ReadAnswer(30s)), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 900ms);
  // The stalled connection is closed (the other one is still open).
  EXPECT_TRUE(testwait::WaitUntil([&] { return OpenDescriptors(served.pid()) < open; }));
  const std::optional<std::string> cut = stalled.ReadUntilClosed(30s);
  ASSERT_TRUE(cut);
  EXPECT_LT(cut->size(), huge.size());
  EXPECT_EQ(served.Stop(), 0);
}

// The send timeout measures what the client takes, not what the server
// could write: clients on a slow link that read steadily, far below the
// rate at which the kernel's send queue would report room within the
// timeout, get the whole catalogue, from its file and from memory alike.
TEST_F(FileAnswersTest, SteadyReadersOfAFileAndOfMemoryAreServedWhole) {
  ASSERT_EQ(served_.Stop(), 0);
  // Past what the kernel's send queue (4 MiB at most here) and the
  // client's buffer take at once.
  const std::string catalogue = Catalogue(6u << 20, "slow");
  WriteCatalogue("slow", catalogue);
  WriteCatalogue("slowbom", "\xEF\xBB\xBF" + catalogue);
  ASSERT_EQ(served_.Start({"--send-timeout", "1"}), "");
  std::string answers[2];
  std::thread readers[2];
  const char* projects[2] = {"slow", "slowbom"};
  for (int i = 0; i < 2; ++i) {
    readers[i] = std::thread([&, i] {
      RawConnection reader(served_.port());
      if (reader.Send(GetRequest(projects[i]))) answers[i] = reader.ReadAnswerSteadily(512u << 10, 18s);
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(projects[i]);
    ASSERT_EQ(StatusOf(answers[i]), 200) << answers[i].size();
    EXPECT_TRUE(Split(answers[i]).body == catalogue) << answers[i].size();
  }
}

// Gets at once of a cold catalogue, with a send budget far below their
// answers: those of a file catalogue all go from its file, as a single
// get's does, and spill nothing; those of a catalogue written from memory
// spill up to --spill-limit, past which a get is answered 503 with
// Retry-After before its answer starts; every 200 is whole.
TEST_F(FileAnswersTest, ColdGetsAtOnceSpillWithinTheSpillLimit) {
  ASSERT_EQ(served_.Stop(), 0);
  const std::string catalogue = Catalogue(4u << 20, "cold");
  WriteCatalogue("cold", catalogue);
  WriteCatalogue("coldbom", "\xEF\xBB\xBF" + catalogue);
  constexpr std::uint64_t kSpillLimit = 8u << 20;
  const std::filesystem::path access = served_.scratch_dir() / "access.log";
  ASSERT_EQ(served_.Start({"--send-budget", "1", "--spill-limit", "8", "--access-log", access.string()}), "");
  struct Case {
    const char* project;
    bool all_whole;
  } cases[] = {{"cold", true}, {"coldbom", false}};
  constexpr int kGets = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    std::vector<std::unique_ptr<RawConnection>> gets;
    for (int i = 0; i < kGets; ++i) {
      gets.push_back(std::make_unique<RawConnection>(served_.port()));
      ASSERT_TRUE(gets.back()->Send(GetRequest(c.project)));
    }
    // Until every get's answer has started, none of them read yet.
    std::uint64_t most_spilled = 0;
    ASSERT_TRUE(testwait::WaitUntil([&] {
      most_spilled = std::max(most_spilled, SpillFileBytes(served_.pid()));
      return std::all_of(gets.begin(), gets.end(), [](const auto& get) { return get->HeadArrived(); });
    }));
    most_spilled = std::max(most_spilled, SpillFileBytes(served_.pid()));
    EXPECT_LE(most_spilled, kSpillLimit);
    if (c.all_whole) {
      EXPECT_EQ(most_spilled, 0u);
    }
    int whole = 0;
    for (auto& get : gets) {
      const std::string answer = get->ReadAnswer(30s);
      const int status = StatusOf(answer);
      if (status == 200) {
        EXPECT_TRUE(Split(answer).body == catalogue) << answer.size();
        ++whole;
        continue;
      }
      EXPECT_FALSE(c.all_whole) << answer.substr(0, 200);
      EXPECT_EQ(status, 503) << answer.substr(0, 200);
      EXPECT_NE(Split(answer).head.find("\r\nRetry-After: 1\r\n"), std::string::npos);
    }
    EXPECT_EQ(whole == kGets, c.all_whole) << whole;
    EXPECT_GT(whole, 0);
    // Each get is logged once it has ended, a refused one with its 503.
    const std::string mark = std::string("prjCode=") + c.project + "&";
    const std::regex refused_line(mark + "\\S* 503 ");
    int logged = 0;
    int logged_refused = 0;
    EXPECT_TRUE(testwait::WaitUntil([&] {
      const std::string lines = ReadFile(access);
      logged = 0;
      for (size_t at = lines.find(mark); at != std::string::npos; at = lines.find(mark, at + 1)) ++logged;
      logged_refused = static_cast<int>(
          std::distance(std::sregex_iterator(lines.begin(), lines.end(), refused_line), std::sregex_iterator()));
      return logged == kGets;
    })) << logged;
    EXPECT_EQ(logged_refused, kGets - whole);
    // The server log says why.
    EXPECT_EQ(served_.Log().find("spill files are at --spill-limit") != std::string::npos, !c.all_whole);
  }
}

}  // namespace
}  // namespace e2e
