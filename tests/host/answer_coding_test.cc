// The compression filter on answers as the router hands them over:
// which answers vary, which are encoded, how tags change, what is kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/http/answer_coding.h"
#include "host/http/content_tag.h"
#include "host/http/request_parser.h"
#include "host/http/host_answer.h"
#include "tests/host/recording_stream.h"
#include "tests/host/scratch_dir.h"
#include "tests/support/decoders.h"
#include "tests/support/wait_until.h"

namespace orvel {
namespace {

using testdecode::Gunzip;
using testdecode::Unbrotli;
using testwait::WaitUntil;

// Runs made-up answers through AnswerCoder and checks the fields it leaves and that the body
// decodes to the text it started from. Text, Request and Answer build the input, and Field reads a
// header back. Apply changes the answer in place and may keep the encoded form in the EncodedCache
// the coder was built on, so within one test an earlier call can decide what a later one gets. The
// last test sends its text through StreamCoder instead, with a RecordingStream beneath to show
// what was passed on and when.
constexpr const char* kJson = "application/json;charset=UTF-8";
constexpr const char* kTag = "\"0123456789abcdef0123456789abcdef\"";

// Each fragment carries the offset it starts at, so the text compresses well without being one
// repeated string. The same size gives the same text, and the cut is made at exactly that size,
// even inside a fragment: Text(10) ends after the R of Region.
std::string Text(size_t size) {
  std::string text;
  while (text.size() < size) text += "{\"name\":\"Region " + std::to_string(text.size()) + "\"},";
  text.resize(size);
  return text;
}

// A text with the variety of a catalogue's, on which the strong forms gain.
std::string CatalogueText(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += "{\"name\":\"Region " + std::to_string(i * 7919 % 100003) + "\",\"files\":[\"Data/T" +
            std::to_string(i % 97) + ".osgb\"]},";
  }
  text.resize(size);
  return text;
}

ParsedRequest Request(const std::string& method, const std::string& accept, const HeaderFields& more = {}) {
  ParsedRequest request;
  request.method = method;
  request.SetTarget("/cmd.ovx/delivery/regions/get?prjCode=P&depot=D");
  if (!accept.empty()) request.headers.emplace_back("Accept-Encoding", accept);
  for (const auto& field : more) request.headers.push_back(field);
  return request;
}

// A null type or tag leaves its field out, as for a 304 without a Content-Type or an untagged
// answer.
HostAnswer Answer(int status, const char* type, std::string body, const char* tag = nullptr) {
  HostAnswer answer;
  answer.status = status;
  if (type != nullptr) answer.headers.emplace_back("Content-Type", type);
  if (tag != nullptr) answer.headers.emplace_back("ETag", tag);
  answer.body = std::move(body);
  return answer;
}

// An absent field reads as "(none)", so the tables can expect absence in the same column as a
// value.
std::string Field(const HostAnswer& answer, const char* name) {
  const std::string* value = FindHeader(answer.headers, name);
  return value ? *value : "(none)";
}

class AnswerCodingTest : public testing::Test {
 protected:
  // Declared before coder_, which is constructed with it: members are initialised in this order.
  // GoogleTest makes a new fixture for each test, so no form is carried from one test to the next.
  EncodedCache cache_{1 << 20};
  AnswerCoder coder_{cache_};
};

TEST_F(AnswerCodingTest, AnswersOfCompressibleTypesVaryWhateverTheirSizeAndStatus) {
  struct Case {
    int status;
    const char* type;
    size_t size;
    const char* vary;
  } cases[] = {
      {200, kJson, 10, "Accept-Encoding"},
      {200, kJson, 5000, "Accept-Encoding"},
      {412, kJson, 100, "Accept-Encoding"},
      {304, kJson, 0, "Accept-Encoding"},
      {304, nullptr, 0, "Accept-Encoding"},
      {404, "text/html", 100, "Accept-Encoding"},
      {200, "text/css", 5000, "Accept-Encoding"},
      {200, "image/png", 5000, "(none)"},
      {200, "text/plain", 5000, "(none)"},
      {204, nullptr, 0, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << (c.type ? c.type : "(no type)") << " " << c.size);
    for (const char* accept : {"", "gzip", "identity"}) {
      HostAnswer answer = Answer(c.status, c.type, Text(c.size));
      coder_.Apply(Request("GET", accept), &answer);
      EXPECT_EQ(Field(answer, "Vary"), c.vary) << accept;
    }
  }
  // One Vary field, with what the answer varied with before.
  HostAnswer answer = Answer(200, kJson, "{}");
  answer.headers.emplace_back("Vary", "Origin");
  coder_.Apply(Request("GET", "gzip"), &answer);
  EXPECT_EQ(Field(answer, "Vary"), "Origin, Accept-Encoding");
  coder_.Apply(Request("GET", "gzip"), &answer);
  EXPECT_EQ(Field(answer, "Vary"), "Origin, Accept-Encoding");
}

TEST_F(AnswerCodingTest, AnswersOfAKiloByteOrMoreGoEncodedWithATagOfTheirOwn) {
  struct Case {
    const char* accept;
    size_t size;
    const char* tag;
    const char* coding;  // "(none)": identity
    const char* out_tag;
  } cases[] = {
      {"gzip", 1024, kTag, "gzip", "\"0123456789abcdef0123456789abcdef-gz\""},
      {"gzip, br", 5000, kTag, "gzip", "\"0123456789abcdef0123456789abcdef-gz\""},
      {"br", 5000, kTag, "br", "\"0123456789abcdef0123456789abcdef-br\""},
      {"gzip", 1023, kTag, "(none)", kTag},
      {"", 5000, kTag, "(none)", kTag},
      {"gzip;q=0", 5000, kTag, "(none)", kTag},
      {"gzip", 5000, "W/\"weak\"", "gzip", "W/\"weak\""},
      {"gzip", 5000, nullptr, "gzip", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.accept << " " << c.size << " " << (c.tag ? c.tag : "(untagged)"));
    const std::string text = Text(c.size);
    HostAnswer answer = Answer(200, kJson, text, c.tag);
    coder_.Apply(Request("GET", c.accept), &answer);
    EXPECT_EQ(Field(answer, "Content-Encoding"), c.coding);
    EXPECT_EQ(Field(answer, "ETag"), c.out_tag);
    const std::string sent = answer.memory_body();
    EXPECT_EQ(answer.body_bytes(), sent.size());
    const std::string coding = c.coding;
    EXPECT_EQ(coding == "gzip" ? Gunzip(sent) : coding == "br" ? Unbrotli(sent) : sent, text);
  }
}

TEST_F(AnswerCodingTest, ATaggedGetIsEncodedOnceAndOtherAnswersEachTime) {
  const std::string text = Text(50000);
  HostAnswer first = Answer(200, kJson, text, kTag);
  coder_.Apply(Request("GET", "gzip"), &first);
  ASSERT_NE(first.shared_body, nullptr);
  EXPECT_TRUE(cache_.Knows(kTag));
  // A HEAD gets the same form, with its length.
  HostAnswer head = Answer(200, kJson, text, kTag);
  coder_.Apply(Request("HEAD", "gzip"), &head);
  EXPECT_EQ(head.shared_body.get(), first.shared_body.get());
  EXPECT_EQ(Field(head, "ETag"), Field(first, "ETag"));

  // Made again and not kept: a change's answer (a POST, tagged with the
  // catalogue it saved), a status other than 200.
  for (const auto& [method, status] : {std::pair<const char*, int>{"POST", 200}, {"GET", 201}}) {
    SCOPED_TRACE(testing::Message() << method << " " << status);
    HostAnswer answer = Answer(status, kJson, text, kTag);
    coder_.Apply(Request(method, "gzip"), &answer);
    ASSERT_NE(answer.shared_body, nullptr);
    EXPECT_NE(answer.shared_body.get(), first.shared_body.get());
    EXPECT_EQ(Gunzip(*answer.shared_body), text);
  }
  const size_t held = cache_.held_bytes();
  EXPECT_EQ(held, EncodedCache::EntryBytes({kTag, ContentCoding::kGzip}, first.shared_body->size()));
  // The same text asked for by other targets (a path before the plug-in's
  // prefix, another parameter) is the same form: no target makes a key.
  for (const char* target : {"/x/cmd.ovx/delivery/regions/get?prjCode=P&depot=D",
                             "/cmd.ovx/delivery/regions/get?prjCode=P&depot=D&n=1"}) {
    SCOPED_TRACE(target);
    ParsedRequest request = Request("GET", "gzip");
    request.SetTarget(target);
    HostAnswer other = Answer(200, kJson, text, kTag);
    coder_.Apply(request, &other);
    EXPECT_EQ(other.shared_body.get(), first.shared_body.get());
  }
  EXPECT_EQ(cache_.held_bytes(), held);

  // Fields at their capacity, so that adding Content-Encoding moves them:
  // the tag still changes.
  HostAnswer tight = Answer(200, kJson, text, kTag);
  tight.headers.emplace_back("Vary", "Origin");
  tight.headers.shrink_to_fit();
  coder_.Apply(Request("GET", "gzip"), &tight);
  EXPECT_EQ(Field(tight, "ETag"), "\"0123456789abcdef0123456789abcdef-gz\"");
  EXPECT_EQ(Field(tight, "Content-Encoding"), "gzip");

  // An answer that the plug-in encoded itself is left alone.
  HostAnswer own = Answer(200, kJson, text, kTag);
  own.headers.emplace_back("Content-Encoding", "gzip");
  coder_.Apply(Request("GET", "gzip"), &own);
  EXPECT_EQ(own.shared_body, nullptr);
  EXPECT_EQ(own.body, text);
  EXPECT_EQ(Field(own, "ETag"), kTag);
}

TEST_F(AnswerCodingTest, AnAnswerFromAFileIsEncodedWithItsFileBytes) {
  ScratchDir scratch;
  const std::string text = Text(100000);
  const std::filesystem::path path = scratch.path() / "Regions.json";
  std::ofstream(path, std::ios::binary) << text;
  for (std::uint64_t length : {std::uint64_t{text.size() - 20}, std::uint64_t{text.size() + 1}}) {
    SCOPED_TRACE(length);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    HostAnswer answer = Answer(200, kJson, "[", kTag);
    answer.file = std::make_shared<const AnswerFile>(descriptor, 10, length);
    answer.tail = "]";
    coder_.Apply(Request("GET", "gzip"), &answer);
    if (length > text.size() - 10) {
      // The file is shorter than the answer says: it goes as it was.
      EXPECT_EQ(answer.shared_body, nullptr);
      EXPECT_NE(answer.file, nullptr);
      EXPECT_EQ(Field(answer, "Content-Encoding"), "(none)");
      continue;
    }
    ASSERT_NE(answer.shared_body, nullptr);
    EXPECT_EQ(answer.file, nullptr);
    EXPECT_EQ(answer.tail, "");
    EXPECT_EQ(Gunzip(*answer.shared_body), "[" + text.substr(10, length) + "]");
  }
}

// A 304 names the form that the request's If-None-Match named, so that a
// cache updates the response it holds, whether or not a form is kept here.
TEST_F(AnswerCodingTest, ANotModifiedNamesTheFormThatTheRequestNamed) {
  const std::string gz_tag = "\"0123456789abcdef0123456789abcdef-gz\"";
  const std::string br_tag = "\"0123456789abcdef0123456789abcdef-br\"";
  const std::string gz9_tag = "\"0123456789abcdef0123456789abcdef-gz9\"";
  const std::string br9_tag = "\"0123456789abcdef0123456789abcdef-br9\"";
  struct Case {
    const char* accept;
    std::string none_match;
    bool kept;
    std::string out_tag;
  } cases[] = {
      {"gzip", gz_tag, false, gz_tag},  // the client holds the encoded form
      {"gzip", gz_tag, true, gz_tag},
      {"br", gz_tag, false, gz_tag},    // it holds the gzip form, whatever it asks for now
      {"gzip", kTag, false, kTag},      // it holds the text as it is
      {"gzip", kTag, true, kTag},
      {"", gz_tag, true, gz_tag},       // identity asked for, the gzip form held
      {"", kTag, true, kTag},
      {"gzip", "W/" + gz_tag, false, gz_tag},
      {"br", std::string(kTag) + ", " + br_tag, false, br_tag},  // of several, the form this request would get
      {"gzip", br_tag + ", " + kTag, false, kTag},
      {"gzip", "\"other\", " + br_tag, true, br_tag},
      {"gzip", "*", false, kTag},       // no form named: the text's own
      {"gzip", "*", true, kTag},
      {"gzip", gz9_tag, false, gz9_tag},  // the strong forms
      {"", br9_tag, true, br9_tag},
      {"br", gz9_tag + ", " + br_tag, false, br_tag},
      {"gzip", br9_tag + ", " + gz_tag, true, gz_tag},
      {"gzip", "\"0123456789abcdef0123456789abcdef-gz-gz9\"", false, kTag},  // never issued: names nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.accept << " " << c.none_match << " " << c.kept);
    EncodedCache cache(1 << 20);
    AnswerCoder coder(cache);
    if (c.kept) {
      HostAnswer full = Answer(200, kJson, Text(5000), kTag);
      coder.Apply(Request("GET", "gzip"), &full);
    }
    HostAnswer answer = Answer(304, nullptr, "", kTag);
    coder.Apply(Request("GET", c.accept, {{"If-None-Match", c.none_match}}), &answer);
    EXPECT_EQ(Field(answer, "ETag"), c.out_tag);
    EXPECT_EQ(Field(answer, "Content-Encoding"), "(none)");
    EXPECT_EQ(Field(answer, "Vary"), "Accept-Encoding");
  }
}

TEST_F(AnswerCodingTest, AStreamedAnswerIsCollectedWhenItsFormWouldBeKeptAndElseGzippedAsItGoes) {
  // Collecting takes a GET or HEAD with a strong tag and an accepted coding. Other compressible
  // answers are gzipped on the way if the client takes gzip; one that takes only br gets the plain
  // text.
  enum Way { kCollected, kGzipped, kAsItIs };
  struct Case {
    const char* method;
    const char* accept;
    const char* tag;
    const char* type;
    Way way;
    const char* out_tag;
  } cases[] = {
      {"GET", "gzip", kTag, kJson, kCollected, kTag},
      {"HEAD", "br", kTag, kJson, kCollected, kTag},
      {"GET", "", kTag, kJson, kAsItIs, kTag},
      {"GET", "gzip", nullptr, kJson, kGzipped, "(none)"},
      {"POST", "gzip", kTag, kJson, kGzipped, "\"0123456789abcdef0123456789abcdef-gz\""},
      {"GET", "gzip", "W/\"w\"", kJson, kGzipped, "W/\"w\""},
      {"GET", "br", nullptr, kJson, kAsItIs, "(none)"},
      {"GET", "gzip", nullptr, "image/png", kAsItIs, "(none)"},
  };
  const std::string text = Text(200000);
  ScratchDir scratch;
  const std::filesystem::path path = scratch.path() / "part";
  // The second half of the text comes from this file and the first from memory, so both ways of
  // sending must end up in one body, in order.
  std::ofstream(path, std::ios::binary) << text.substr(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.accept << " " << (c.tag ? c.tag : "(untagged)") << " "
                                    << c.type);
    const ParsedRequest request = Request(c.method, c.accept);
    RecordingStream out;
    StreamCoder stream(coder_, request, out);
    HeaderFields headers = {{"Content-Type", c.type}};
    if (c.tag) headers.emplace_back("ETag", c.tag);
    ASSERT_TRUE(stream.Begin(200, headers));
    ASSERT_TRUE(stream.Send(std::string_view(text).substr(0, 100000)));
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The descriptor is closed right after this call and before Finish, so the stream cannot put
    // off reading from it.
    ASSERT_TRUE(stream.SendFile(descriptor, 0, 100000));
    ::close(descriptor);
    ASSERT_TRUE(stream.Finish());
    EXPECT_EQ(stream.collected(), c.way == kCollected);
    if (c.way == kCollected) {
      // Nothing may have reached the stream beneath, not even the status and headers: the caller
      // takes them from here, with the headers just as they were given to Begin.
      EXPECT_EQ(out.begins, 0);
      EXPECT_EQ(stream.status(), 200);
      EXPECT_EQ(stream.TakeText(), text);
      EXPECT_EQ(stream.TakeHeaders(), headers);
      continue;
    }
    EXPECT_EQ(out.begins, 1);
    HostAnswer sent;
    // Field reads from a HostAnswer, so the recorded headers are put into one just for the
    // lookups.
    sent.headers = out.headers_;
    // Vary goes by the type alone, so a JSON answer that is passed on unencoded carries it too.
    EXPECT_EQ(Field(sent, "Vary"), std::string(c.type) == kJson ? "Accept-Encoding" : "(none)");
    EXPECT_EQ(Field(sent, "ETag"), c.out_tag);
    EXPECT_EQ(Field(sent, "Content-Encoding"), c.way == kGzipped ? "gzip" : "(none)");
    EXPECT_EQ(c.way == kGzipped ? Gunzip(out.sent) : out.sent, text);
  }
}

// Encoding holds at most the coder's limit of text at once: a text past
// what is free goes out as it is, at once, collected or not, and every
// hold goes back (a text queued for its strong form holds its bytes until
// the background thread is done with it).
TEST_F(AnswerCodingTest, TextPastTheEncodingLimitGoesAsItIsAndTheLimitComesBack) {
  const std::string text = Text(50000);
  EncodedCache cache(1 << 20);
  AnswerCoder coder(cache, 80000);
  const auto settled = [&coder] { return WaitUntil([&coder] { return coder.strong_forms_idle(); }); };
  struct Case {
    size_t held_by_another;  // collected by a stream meanwhile
    bool encoded;
  } cases[] = {{0, true}, {30000, true}, {30001, false}, {80000, false}};
  int tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_by_another);
    const std::string own_tag = "\"" + std::to_string(++tag) + "\"";  // never kept before
    const ParsedRequest request = Request("GET", "br");
    RecordingStream out;
    StreamCoder other(coder, request, out);
    ASSERT_TRUE(other.Begin(200, {{"Content-Type", kJson}, {"ETag", kTag}}));
    ASSERT_TRUE(other.Send(std::string(c.held_by_another, 'x')));
    EXPECT_TRUE(other.collected());
    EXPECT_EQ(coder.encoding_bytes(), c.held_by_another);

    HostAnswer answer = Answer(200, kJson, text, own_tag.c_str());
    coder.Apply(request, &answer);
    EXPECT_EQ(Field(answer, "Content-Encoding"), c.encoded ? "br" : "(none)");
    EXPECT_EQ(answer.shared_body != nullptr, c.encoded);
    if (!c.encoded) {
      EXPECT_EQ(answer.body, text);
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(coder.encoding_bytes(), c.held_by_another);

    // The collected text's hold goes with it to the filter, which gives it back.
    HostAnswer collected = Answer(other.status(), kJson, other.TakeText(), kTag);
    collected.text_hold = other.TakeTextHold();
    coder.Apply(request, &collected);
    ASSERT_TRUE(settled());
    EXPECT_EQ(coder.encoding_bytes(), 0u);
  }
  // A stream whose text grows past the limit is passed on as it is.
  const ParsedRequest request = Request("GET", "gzip");
  RecordingStream out;
  StreamCoder stream(coder, request, out);
  ASSERT_TRUE(stream.Begin(200, {{"Content-Type", kJson}, {"ETag", kTag}}));
  ASSERT_TRUE(stream.Send(text));
  ASSERT_TRUE(stream.Send(text));
  EXPECT_FALSE(stream.collected());
  EXPECT_EQ(out.sent, text + text);
  EXPECT_EQ(coder.encoding_bytes(), 0u);
}

// The strong form of a text takes the fast one's place once the background
// has made it: later answers send it under a tag of its own, made once,
// and it decodes to the text.
TEST_F(AnswerCodingTest, TheStrongFormReplacesTheFastOneOnceMade) {
  const std::string text = CatalogueText(200000);
  const std::string tag = ContentTag(text);
  const std::string bare = tag.substr(0, tag.size() - 1);
  size_t kept = 0;
  for (const ContentCoding coding : {ContentCoding::kGzip, ContentCoding::kBrotli}) {
    const std::string name(CodingName(coding));
    SCOPED_TRACE(name);
    const auto decoded = [&](const std::string& form) {
      return coding == ContentCoding::kGzip ? Gunzip(form) : Unbrotli(form);
    };
    HostAnswer fast = Answer(200, kJson, text, tag.c_str());
    coder_.Apply(Request("GET", name), &fast);
    ASSERT_NE(fast.shared_body, nullptr);
    EXPECT_EQ(Field(fast, "ETag"), bare + std::string(TagSuffix(coding)) + "\"");
    ASSERT_TRUE(WaitUntil([&] { return coder_.strong_forms_kept() == kept + 1; }));
    ++kept;

    HostAnswer strong = Answer(200, kJson, text, tag.c_str());
    coder_.Apply(Request("GET", name), &strong);
    ASSERT_NE(strong.shared_body, nullptr);
    EXPECT_EQ(Field(strong, "ETag"), bare + (coding == ContentCoding::kGzip ? "-gz9" : "-br9") + "\"");
    EXPECT_EQ(Field(strong, "Content-Encoding"), name);
    EXPECT_EQ(decoded(*strong.shared_body), text);
    EXPECT_LT(strong.shared_body->size(), fast.shared_body->size());
    EXPECT_EQ(decoded(*fast.shared_body), text);  // the answer that holds the fast form keeps it
    // Made once: the next answer sends the same bytes.
    HostAnswer again = Answer(200, kJson, text, tag.c_str());
    coder_.Apply(Request("HEAD", name), &again);
    EXPECT_EQ(again.shared_body.get(), strong.shared_body.get());
    EXPECT_EQ(Field(again, "ETag"), Field(strong, "ETag"));
  }
  ASSERT_TRUE(WaitUntil([&] { return coder_.strong_forms_idle(); }));
  EXPECT_EQ(coder_.strong_forms_kept(), 2u);
  // In the fast ones' place: the cache counts the strong forms alone.
  HostAnswer gzip = Answer(200, kJson, text, tag.c_str());
  coder_.Apply(Request("GET", "gzip"), &gzip);
  HostAnswer br = Answer(200, kJson, text, tag.c_str());
  coder_.Apply(Request("GET", "br"), &br);
  EXPECT_EQ(cache_.held_bytes(), EncodedCache::EntryBytes({tag, ContentCoding::kGzip}, gzip.shared_body->size()) +
                                     EncodedCache::EntryBytes({tag, ContentCoding::kBrotli}, br.shared_body->size()));
}

// The background never holds an answer back nor passes its bounds: while
// a strong form is made the fast one goes out, the text waiting for it
// holds its bytes in the encoding budget, and a text that the cache
// cannot keep, or that passes half the encoding budget, or whose bytes are
// not those its tag names, gets no strong form.
TEST_F(AnswerCodingTest, StrongFormsStayWithinTheCacheAndTheEncodingBudgetAndHoldNoAnswer) {
  const std::string large = CatalogueText(1u << 20);
  const std::string large_tag = ContentTag(large);
  EncodedCache cache(4 << 20);
  AnswerCoder coder(cache, 4 << 20);
  HostAnswer first = Answer(200, kJson, large, large_tag.c_str());
  coder.Apply(Request("GET", "br"), &first);
  ASSERT_EQ(Field(first, "Content-Encoding"), "br");
  // The strong br form of a MiB takes the background a good part of a
  // second; answers meanwhile get the fast form at once.
  for (int i = 0; i < 3; ++i) {
    HostAnswer meanwhile = Answer(200, kJson, large, large_tag.c_str());
    coder.Apply(Request("GET", "br"), &meanwhile);
    EXPECT_EQ(meanwhile.shared_body.get(), first.shared_body.get());
  }
  EXPECT_FALSE(coder.strong_forms_idle());
  EXPECT_EQ(coder.encoding_bytes(), large.size());
  ASSERT_TRUE(WaitUntil([&] { return coder.strong_forms_idle(); }));
  EXPECT_EQ(coder.strong_forms_kept(), 1u);
  EXPECT_EQ(coder.encoding_bytes(), 0u);

  const std::string text = CatalogueText(50000);
  const std::string tag = ContentTag(text);
  struct Case {
    const char* what;
    size_t cache_bytes;
    size_t encode_limit;
    std::string answer_tag;
  } cases[] = {
      {"a cache too small for a form of the text", 1000, 1 << 20, tag},
      {"a text past half the encoding budget", 1 << 20, 99999, tag},
      {"a tag that does not name the text", 1 << 20, 1 << 20, ContentTag(text + " ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncodedCache small(c.cache_bytes);
    AnswerCoder bounded(small, c.encode_limit);
    for (int i = 0; i < 3; ++i) {
      HostAnswer answer = Answer(200, kJson, text, c.answer_tag.c_str());
      bounded.Apply(Request("GET", "gzip"), &answer);
      EXPECT_EQ(Field(answer, "ETag"), c.answer_tag.substr(0, c.answer_tag.size() - 1) + "-gz\"");
      EXPECT_EQ(Gunzip(answer.memory_body()), text);
      ASSERT_TRUE(WaitUntil([&] { return bounded.strong_forms_idle(); }));
    }
    EXPECT_EQ(bounded.strong_forms_kept(), 0u);
    EXPECT_EQ(bounded.encoding_bytes(), 0u);
    EXPECT_LE(small.held_bytes(), c.cache_bytes);
  }
}

}  // namespace
}  // namespace orvel
