// The host's own parts without a network: how a request becomes the
// plug-in's request block and how the plug-in's answer head is read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "host/http/answer_head.h"
#include "host/ops/depot_registry.h"
#include "host/bridge/host_services.h"
#include "host/bridge/request_exchange.h"
#include "platform/host_api.h"
#include "tests/host/recording_stream.h"
#include "tests/host/scratch_dir.h"

namespace orvel {
namespace {

// The target's bytes must reach the block unchanged: "%2F" stays as it is in the path and "%41" in
// the query. In "/a?b?c" the second question mark belongs to the query.
TEST(RequestExchangeTest, TargetIsSplitAtTheFirstQuestionMarkAndNotDecoded) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;  // null: no query string
  } cases[] = {
      {"/cmd.ovx/delivery/regions/get?prjCode=P&depot=D", "/cmd.ovx/delivery/regions/get", "prjCode=P&depot=D"},
      {"/a%20b/%2F?x=%41", "/a%20b/%2F", "x=%41"},
      {"/a?", "/a", ""},
      {"/a?b?c", "/a", "b?c"},
      {"/a", "/a", nullptr},
  };
  const std::string body;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RequestExchange exchange("GET", c.target, "", body);
    EXPECT_STREQ(exchange.block()->lpszPathInfo, c.path);
    // "/a?" has an empty query and "/a" has none, and the block keeps the two apart as "" and
    // null. The null case needs a check of its own, since the other branch compares text.
    if (c.query == nullptr) {
      EXPECT_EQ(exchange.block()->lpszQueryString, nullptr);
    } else {
      EXPECT_STREQ(exchange.block()->lpszQueryString, c.query);
    }
    EXPECT_STREQ(exchange.block()->lpszMethod, "GET");
    // The block leads back to the very exchange that owns it, which is how a host function that is
    // handed just a block can find its request.
    EXPECT_EQ(RequestExchange::FromBlock(exchange.block()), &exchange);
  }
}

TEST(RequestExchangeTest, PostDataIsACopyOfTheBodyOrNull) {
  // The length is given because the text holds a zero byte: 7 bytes of JSON, the zero and 4 bytes
  // of "tail" make 12. Built without it, the string would end at the zero.
  const std::string body = std::string("{\"a\":1}\0tail", 12);
  RequestExchange with_body("POST", "/x", "application/json", body);
  int size32 = 0;
  long long size64 = 0;
  // The caller owns the returned array and frees it with delete[], hence the unique_ptr to char[].
  std::unique_ptr<char[]> copy(ovGetPostData(with_body.block(), &size32, &size64));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy.get(), body.data(), body.size()), 0);
  // One zero byte follows the copy, outside the reported size, so that a plug-in may read the body
  // as a C string.
  EXPECT_EQ(copy[body.size()], '\0');
  EXPECT_EQ(size64, 12);

  const std::string empty;
  RequestExchange without_body("POST", "/x", "", empty);
  // An empty body gives null, not an empty array, and the size pointers may be null as well.
  EXPECT_EQ(ovGetPostData(without_body.block(), nullptr, nullptr), nullptr);

  // A block with no connection ID belongs to no exchange; asking for its body gives null.
  EXTENSION_CONTROL_BLOCK foreign{};
  foreign.ConnID = nullptr;
  EXPECT_EQ(ovGetPostData(&foreign, nullptr, nullptr), nullptr);
}

// Plays a whole plug-in call: head, two writes, end of session. The answer is collected in the
// exchange and taken out at the end.
TEST(RequestExchangeTest, AnswerIsCollectedUntilTheSessionIsDone) {
  const std::string body;
  RequestExchange exchange("GET", "/x", "", body);
  EXTENSION_CONTROL_BLOCK* block = exchange.block();
  EXPECT_FALSE(exchange.answered());

  // The first field has no blank after its colon and the second has one; both values must come out
  // without it.
  const char* head = "Access-Control-Allow-Origin:*\r\nContent-Type: application/json;charset=UTF-8\r\n\r\n";
  EXPECT_TRUE(block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (LPVOID) "200 OK", nullptr,
                                           (LPDWORD)head));
  char part1[] = "{\"a\":";
  char part2[] = "1}";
  // WriteClient takes the byte count through a pointer. The pieces of 5 and 2 bytes must join into
  // the 7 bytes of the body without a gap.
  DWORD n1 = 5, n2 = 2;
  EXPECT_TRUE(block->WriteClient(block->ConnID, part1, &n1, HSE_IO_SYNC));
  EXPECT_TRUE(block->WriteClient(block->ConnID, part2, &n2, HSE_IO_SYNC));
  DWORD status = HSE_STATUS_SUCCESS;
  EXPECT_TRUE(block->ServerSupportFunction(block->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr));
  // Once the session is done a write is refused, and the body checked below shows that nothing was
  // added to it.
  EXPECT_FALSE(block->WriteClient(block->ConnID, part2, &n2, HSE_IO_SYNC));
  EXPECT_FALSE(block->ServerSupportFunction(block->ConnID, 99, nullptr, nullptr, nullptr));

  EXPECT_TRUE(exchange.answered());
  const PluginAnswer answer = exchange.TakeAnswer();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{\"a\":1}");
  EXPECT_EQ(answer.headers, (HeaderFields{{"Access-Control-Allow-Origin", "*"},
                                          {"Content-Type", "application/json;charset=UTF-8"}}));
}

// A plug-in may fail after it has written part of its answer and then send an error page. While
// nothing has gone out to the client, the new head replaces the status, the fields and the
// collected bytes, so the half-written JSON does not end up before the page.
TEST(RequestExchangeTest, SecondHeaderStartsTheAnswerAnew) {
  const std::string body;
  RequestExchange exchange("GET", "/x", "", body);
  EXTENSION_CONTROL_BLOCK* block = exchange.block();
  block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (LPVOID) "200 OK", nullptr,
                               (LPDWORD) "X-A: 1\r\n\r\n");
  char partial[] = "{\"half";
  DWORD n = 6;
  block->WriteClient(block->ConnID, partial, &n, HSE_IO_SYNC);
  block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (LPVOID) "500 Internal Server Error",
                               nullptr, (LPDWORD) "Content-Type: text/html\r\n\r\n");
  char page[] = "<H1>failed</H1>";
  // The same variable serves as the count for the next write, so it must be set to the page's 15
  // bytes first.
  n = 15;
  block->WriteClient(block->ConnID, page, &n, HSE_IO_SYNC);
  const PluginAnswer answer = exchange.TakeAnswer();
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "<H1>failed</H1>");
  EXPECT_EQ(answer.headers, (HeaderFields{{"Content-Type", "text/html"}}));
}

// Writes the text as the plug-in would and returns the block's own verdict. The cast is needed
// because WriteClient takes a pointer to non-const data; the count is a local, since it is passed
// by address.
BOOL WriteText(EXTENSION_CONTROL_BLOCK* block, const std::string& text) {
  DWORD size = static_cast<DWORD>(text.size());
  return block->WriteClient(block->ConnID, const_cast<char*>(text.data()), &size, HSE_IO_SYNC);
}

// An answer is collected while it is small and streamed once it outgrows the threshold. The switch
// must send what was collected first, then the write that crossed the line, then everything later,
// with a single begin.
TEST(RequestExchangeTest, AnswerPastTheThresholdStreamsEverythingInOrder) {
  const std::string body;
  RecordingStream stream;
  RequestExchange exchange("GET", "/x", "", body, &stream);
  EXTENSION_CONTROL_BLOCK* block = exchange.block();
  block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (LPVOID) "201 Created", nullptr,
                               (LPDWORD) "X-A: 1\r\n\r\n");
  // Ten bytes below the threshold; the 20 bytes that follow take the total to ten bytes above it,
  // which starts the stream.
  const std::string small(kStreamThresholdBytes - 10, 's');
  EXPECT_TRUE(WriteText(block, small));
  EXPECT_EQ(stream.begins, 0);  // still collected: it fits
  const std::string more(20, 'm');
  EXPECT_TRUE(WriteText(block, more));
  // Once the stream has begun, even a write of three bytes goes straight out and does not begin it
  // again.
  EXPECT_TRUE(WriteText(block, "end"));
  EXPECT_EQ(stream.begins, 1);
  EXPECT_EQ(stream.status_, 201);
  EXPECT_EQ(stream.headers_, (HeaderFields{{"X-A", "1"}}));
  EXPECT_EQ(stream.sent, small + more + "end");
  EXPECT_TRUE(exchange.streamed());
  EXPECT_EQ(exchange.streamed_bytes(), small.size() + more.size() + 3);
  EXPECT_FALSE(exchange.stream_broken());
  // The bytes have already been sent, so the answer that is taken must not hold them a second
  // time.
  EXPECT_TRUE(exchange.TakeAnswer().body.empty());
}

// Once bytes have gone to the client, the answer can be neither replaced nor followed by something
// else. Each of the three cases breaks the stream, and what was sent before stays as it was.
TEST(RequestExchangeTest, StreamBreaksOnAFailedSendASecondHeaderOrAHostPage) {
  const std::string body;
  // One byte past the threshold, so that a single write is enough to start the stream.
  const std::string big(kStreamThresholdBytes + 1, 'b');
  {
    RecordingStream stream(1);  // the first piece goes, the second fails
    RequestExchange exchange("GET", "/x", "", body, &stream);
    EXPECT_TRUE(WriteText(exchange.block(), big));
    EXPECT_FALSE(WriteText(exchange.block(), "x"));
    // A broken stream stays broken: later writes are refused too.
    EXPECT_FALSE(WriteText(exchange.block(), "y"));
    EXPECT_TRUE(exchange.stream_broken());
    EXPECT_EQ(stream.sent, big);
  }
  {
    RecordingStream stream;
    RequestExchange exchange("GET", "/x", "", body, &stream);
    EXTENSION_CONTROL_BLOCK* block = exchange.block();
    EXPECT_TRUE(WriteText(block, big));
    EXPECT_FALSE(block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER,
                                              (LPVOID) "500 Internal Server Error", nullptr,
                                              (LPDWORD) "Content-Type: text/html\r\n\r\n"));
    EXPECT_FALSE(WriteText(block, "<H1>failed</H1>"));  // the page would follow the cut answer
    EXPECT_TRUE(exchange.stream_broken());
    EXPECT_EQ(stream.sent, big);
  }
  {
    RecordingStream stream;
    RequestExchange exchange("GET", "/x", "", body, &stream);
    EXPECT_TRUE(WriteText(exchange.block(), big));
    // SendPage is the host's own way to answer with an error page. It reports nothing back here,
    // so its effect is read from the broken flag and from the sent bytes, which must not contain
    // the page.
    exchange.SendPage(500, "<H1>failed</H1>");
    EXPECT_TRUE(exchange.stream_broken());
    EXPECT_EQ(stream.sent, big);
  }
}

// A scratch file with |bytes|, open for reading while the object lives.
class OpenScratchFile {
 public:
  // Writes the file through a temporary stream, which is flushed and closed by the end of the
  // statement, and then opens it for reading. The descriptor therefore sees the full content.
  explicit OpenScratchFile(const std::string& bytes) {
    const std::filesystem::path path = scratch_.path() / "file";
    std::ofstream(path, std::ios::binary) << bytes;
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  // The body runs before the members are destroyed, so the descriptor is closed before the scratch
  // directory goes.
  ~OpenScratchFile() { ::close(descriptor_); }
  int descriptor() const { return descriptor_; }
  const std::filesystem::path path() const { return scratch_.path() / "file"; }

 private:
  ScratchDir scratch_;
  int descriptor_ = -1;
};

// HSE_REQ_TRANSMIT_FILE with the plug-in's JSON head, of |length| bytes of
// |file| from |offset|, and |tail|.
BOOL Transmit(EXTENSION_CONTROL_BLOCK* block, HANDLE file, DWORD offset, DWORD length, DWORD flags,
              std::string_view head = "X-A: 1\r\n\r\n", std::string_view tail = "") {
  // The braces zero the whole structure, so any field not set below is null or 0.
  HSE_TF_INFO info{};
  info.hFile = file;
  // A fixed status that differs from the "200 OK" used elsewhere, so a test can tell whether this
  // head or another one was taken.
  info.pszStatusCode = "201 Created";
  info.Offset = offset;
  info.BytesToWrite = length;
  info.pHead = const_cast<char*>(head.data());
  // Head and tail go with explicit lengths; their data need not end in a zero byte.
  info.HeadLength = static_cast<DWORD>(head.size());
  info.pTail = const_cast<char*>(tail.data());
  info.TailLength = static_cast<DWORD>(tail.size());
  info.dwFlags = flags;
  return block->ServerSupportFunction(block->ConnID, HSE_REQ_TRANSMIT_FILE, &info, nullptr, nullptr);
}

// Byte i is the letter number i % 26, so a piece read from the wrong offset differs from the
// expected text unless it is off by a multiple of 26.
std::string Letters(size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

// A small piece of a file is treated like written bytes: it is copied into the body, with no
// stream and no file left in the answer.
TEST(RequestExchangeTest, SmallTransmittedFileIsReadIntoTheCollectedAnswer) {
  const std::string body;
  const OpenScratchFile file(Letters(1000));
  RecordingStream stream;
  RequestExchange exchange("GET", "/x", "", body, &stream);
  // A part of the file, after the head, with a tail.
  ASSERT_TRUE(Transmit(exchange.block(), FileHandleOf(file.descriptor()), 10, 26, HSE_IO_SYNC | HSE_IO_SEND_HEADERS,
                       "X-A: 1\r\n\r\n", "!"));
  EXPECT_EQ(stream.begins, 0);
  EXPECT_FALSE(exchange.streamed());
  const PluginAnswer answer = exchange.TakeAnswer();
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.headers, (HeaderFields{{"X-A", "1"}}));
  // Offset 10 and length 26 give bytes 10 to 35, the letters k to z and then a to j.
  // Letters(36).substr(10) is the same range, and the tail follows directly.
  EXPECT_EQ(answer.body, Letters(36).substr(10) + "!");
  EXPECT_EQ(answer.file, nullptr);
  // The descriptor's own offset is left where it was.
  EXPECT_EQ(::lseek(file.descriptor(), 0, SEEK_CUR), 0);
}

// A large file that is the last thing in the answer is not read into memory. The answer carries a
// descriptor, an offset, a length and the tail, and these must stay usable after the plug-in has
// closed its own descriptor.
TEST(RequestExchangeTest, LargeTransmittedFileThatEndsTheAnswerIsHeldOnADescriptorOfItsOwn) {
  const std::string body;
  const std::string text = Letters(kStreamThresholdBytes * 3);
  // Held by pointer so that the test can destroy it, and with it the plug-in's descriptor, in the
  // middle of the exchange.
  auto file = std::make_unique<OpenScratchFile>(text);
  RecordingStream stream;
  RequestExchange exchange("GET", "/x", "", body, &stream);
  EXTENSION_CONTROL_BLOCK* block = exchange.block();
  ASSERT_TRUE(Transmit(block, FileHandleOf(file->descriptor()), 5, 0, HSE_IO_SYNC | HSE_IO_SEND_HEADERS,
                       "X-A: 1\r\n\r\n", "]"));
  DWORD status = HSE_STATUS_SUCCESS;
  EXPECT_TRUE(block->ServerSupportFunction(block->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr));
  // The plug-in lets its own descriptor go, and the file goes too.
  file.reset();
  // Three times the threshold, and still no stream: the file is held until it is clear whether
  // anything follows it.
  EXPECT_EQ(stream.begins, 0);
  EXPECT_FALSE(exchange.streamed());
  const PluginAnswer answer = exchange.TakeAnswer();
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.headers, (HeaderFields{{"X-A", "1"}}));
  // The body holds what comes before the file, here nothing; what comes after it is kept apart in
  // the tail.
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(answer.tail, "]");
  ASSERT_NE(answer.file, nullptr);
  EXPECT_EQ(answer.file->offset, 5u);
  // Length 0 in the request means up to the end of the file. From offset 5 that is the size less
  // 5, and the answer carries the resolved number instead of the 0.
  EXPECT_EQ(answer.file->length, text.size() - 5);
  std::string held(text.size() - 5, '\0');
  // An unlinked file keeps its data while a descriptor is open, so this read works only if the
  // answer has a descriptor of its own. pread takes the offset as an argument and does not depend
  // on the descriptor's position.
  EXPECT_EQ(::pread(answer.file->descriptor, held.data(), held.size(), 5), static_cast<ssize_t>(held.size()));
  // Compared inside EXPECT_TRUE so that a failure does not print both long strings.
  EXPECT_TRUE(held == text.substr(5));
}

// A held file cannot simply be followed by collected bytes. The next write or the next file starts
// the stream, sends the held file and then goes out itself; a new head drops the file instead.
TEST(RequestExchangeTest, WritesAfterALargeTransmittedFileStreamTheWholeAnswerInOrder) {
  const std::string body;
  {
    const std::string text = Letters(kStreamThresholdBytes * 3);
    const OpenScratchFile file(text);
    RecordingStream stream;
    RequestExchange exchange("GET", "/x", "", body, &stream);
    EXTENSION_CONTROL_BLOCK* block = exchange.block();
    // Length 0: the whole file.
    ASSERT_TRUE(Transmit(block, FileHandleOf(file.descriptor()), 0, 0, HSE_IO_SYNC | HSE_IO_SEND_HEADERS));
    // Five bytes would fit into a collected answer, but they must come after the file, so this
    // write is what begins the stream.
    EXPECT_TRUE(WriteText(block, "after"));
    EXPECT_EQ(stream.begins, 1);
    // The file went out through the stream's own call for files, not as a series of ordinary
    // writes.
    EXPECT_EQ(stream.file_sends, 1);
    EXPECT_EQ(stream.status_, 201);
    EXPECT_EQ(stream.headers_, (HeaderFields{{"X-A", "1"}}));
    EXPECT_TRUE(stream.sent == text + "after") << stream.sent.size();
    EXPECT_TRUE(exchange.streamed());
    EXPECT_EQ(exchange.streamed_bytes(), text.size() + 5);
    EXPECT_FALSE(exchange.stream_broken());
  }
  {
    // Without HSE_IO_SEND_HEADERS the head is body too, after what was
    // written before; the answer keeps the head it had.  A second file
    // sends the first one on.
    const OpenScratchFile file(Letters(kStreamThresholdBytes));
    RecordingStream stream;
    RequestExchange exchange("GET", "/x", "", body, &stream);
    EXTENSION_CONTROL_BLOCK* block = exchange.block();
    block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (LPVOID) "200 OK", nullptr,
                                 (LPDWORD) "X-B: 2\r\n\r\n");
    // Collected at first, since it is small; it must still be the first byte sent when the stream
    // begins later.
    EXPECT_TRUE(WriteText(block, "<"));
    ASSERT_TRUE(Transmit(block, FileHandleOf(file.descriptor()), 0, 0, HSE_IO_SYNC, "[", "]"));
    // Three bytes from offset 0 are "abc". With its own head and tail this part becomes "(abc)",
    // after the first file and that file's "]".
    ASSERT_TRUE(Transmit(block, FileHandleOf(file.descriptor()), 0, 3, HSE_IO_SYNC, "(", ")"));
    // Transmit names status 201, but without HSE_IO_SEND_HEADERS that is ignored and the earlier
    // 200 stays.
    EXPECT_EQ(stream.status_, 200);
    EXPECT_EQ(stream.headers_, (HeaderFields{{"X-B", "2"}}));
    EXPECT_TRUE(stream.sent == "<[" + Letters(kStreamThresholdBytes) + "](abc)") << stream.sent.size();
  }
  {
    // A new head before anything went out drops the held file, as it
    // drops what was collected.
    const OpenScratchFile file(Letters(kStreamThresholdBytes * 2));
    RecordingStream stream;
    RequestExchange exchange("GET", "/x", "", body, &stream);
    EXTENSION_CONTROL_BLOCK* block = exchange.block();
    ASSERT_TRUE(Transmit(block, FileHandleOf(file.descriptor()), 0, 0, HSE_IO_SYNC | HSE_IO_SEND_HEADERS));
    block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (LPVOID) "500 Internal Server Error",
                                 nullptr, (LPDWORD) "Content-Type: text/html\r\n\r\n");
    EXPECT_TRUE(WriteText(block, "<H1>failed</H1>"));
    // The file was dropped before any stream began, so the error page is an ordinary collected
    // answer.
    EXPECT_EQ(stream.begins, 0);
    const PluginAnswer answer = exchange.TakeAnswer();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "<H1>failed</H1>");
    EXPECT_EQ(answer.file, nullptr);
  }
}

// A refused transmit must leave the exchange untouched: no head taken, no stream begun. The
// plug-in can then fall back to writing the answer itself, which each case goes on to do.
TEST(RequestExchangeTest, TransmitThatCannotBeDoneIsRefusedBeforeAnythingChanges) {
  const std::string body;
  const std::string text = Letters(kStreamThresholdBytes * 2);
  const OpenScratchFile file(text);
  ScratchDir scratch;
  // Opening a directory for reading succeeds, so the refusal has to come from a look at what the
  // descriptor refers to.
  const int directory = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  const HANDLE handle = FileHandleOf(file.descriptor());
  const DWORD size = static_cast<DWORD>(text.size());
  // The two last cases each ask for one byte too many: from offset 1 the file has size - 1 bytes
  // left, and from size - 10 it has 10. The second of them is small, so the check must also cover
  // files that would be read into the body.
  struct Case {
    const char* what;
    HANDLE file;
    DWORD offset, length, flags;
  } cases[] = {
      {"asynchronous", handle, 0, 0, HSE_IO_ASYNC | HSE_IO_SEND_HEADERS},
      {"no file", FileHandleOf(-1), 0, 0, HSE_IO_SYNC | HSE_IO_SEND_HEADERS},
      {"a closed descriptor", FileHandleOf(1 << 20), 0, 0, HSE_IO_SYNC | HSE_IO_SEND_HEADERS},
      {"a directory", FileHandleOf(directory), 0, 0, HSE_IO_SYNC | HSE_IO_SEND_HEADERS},
      {"an offset past the end", handle, size + 1, 0, HSE_IO_SYNC | HSE_IO_SEND_HEADERS},
      {"more bytes than the file holds", handle, 1, size, HSE_IO_SYNC | HSE_IO_SEND_HEADERS},
      {"more bytes than the file holds, small", handle, size - 10, 11, HSE_IO_SYNC | HSE_IO_SEND_HEADERS},
  };
  // Each case gets a new stream and exchange, so nothing carries over from one refusal to the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingStream stream;
    RequestExchange exchange("GET", "/x", "", body, &stream);
    EXTENSION_CONTROL_BLOCK* block = exchange.block();
    EXPECT_FALSE(Transmit(block, c.file, c.offset, c.length, c.flags));
    EXPECT_FALSE(exchange.answered());
    EXPECT_EQ(stream.begins, 0);
    // The plug-in then writes the answer itself, as it would have.
    block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (LPVOID) "200 OK", nullptr,
                                 (LPDWORD) "X-A: 1\r\n\r\n");
    EXPECT_TRUE(WriteText(block, "plain"));
    const PluginAnswer answer = exchange.TakeAnswer();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "plain");
  }
  ::close(directory);
}

// Sending a held file can fail long after the transmit call reported success. The failure then
// shows at the next write, and the answer is broken for good.
TEST(RequestExchangeTest, FileThatFailsOnItsWayBreaksTheAnswer) {
  const std::string body;
  const OpenScratchFile file(Letters(kStreamThresholdBytes * 2));
  RecordingStream stream(0);  // the file does not go out (a client gone, a file cut short)
  RequestExchange exchange("GET", "/x", "", body, &stream);
  EXTENSION_CONTROL_BLOCK* block = exchange.block();
  // Succeeds because the file is just held at this point; nothing has been sent yet.
  EXPECT_TRUE(Transmit(block, FileHandleOf(file.descriptor()), 0, 0, HSE_IO_SYNC | HSE_IO_SEND_HEADERS));
  EXPECT_FALSE(WriteText(block, "more"));  // streams the held file, which fails
  // The answer counts as streamed from the moment the stream was begun, even though no byte of it
  // arrived.
  EXPECT_TRUE(exchange.streamed());
  EXPECT_TRUE(exchange.stream_broken());
  // What the plug-in writes instead cannot follow the cut answer.
  EXPECT_FALSE(block->ServerSupportFunction(block->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (LPVOID) "200 OK", nullptr,
                                            (LPDWORD) "X-A: 1\r\n\r\n"));
  EXPECT_FALSE(WriteText(block, "plain"));
  EXPECT_TRUE(stream.sent.empty());
}

// Blanks before the number are skipped, and it must have exactly three digits: "2000" is refused,
// not cut to 200. "099" and "600" lie outside the accepted range. Anything refused gives 0.
TEST(AnswerHeadTest, StatusCodeIsTheLeadingThreeDigitNumber) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {{"200 OK", 200}, {"500 Internal Server Error", 500}, {"404", 404}, {" 201 Created", 201},
               {"OK", 0},       {"2000 OK", 0},                     {"099 Low", 0}, {"600 High", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseStatusCode(c.text), c.code) << '"' << c.text << '"';
}

TEST(AnswerHeadTest, HeaderBlockGivesFieldsUpToTheEmptyLine) {
  // Blanks around a value are dropped, and the name keeps its spelling. "After" stands behind the
  // empty line and is no longer part of the head.
  EXPECT_EQ(ParseHeaderBlock("Access-Control-Allow-Origin:*\r\npragma: no-cache\r\nExpires:  0 \r\n\r\nAfter: x\r\n"),
            (HeaderFields{{"Access-Control-Allow-Origin", "*"}, {"pragma", "no-cache"}, {"Expires", "0"}}));
  // Bare line feeds are accepted as line ends, and the closing empty line may be absent.
  EXPECT_EQ(ParseHeaderBlock("A: 1\nB: 2\n"), (HeaderFields{{"A", "1"}, {"B", "2"}}));
  // A line without a colon, with an empty name or with a blank in the name is skipped by itself;
  // the good line after them is still read.
  EXPECT_EQ(ParseHeaderBlock("no colon\r\n: empty name\r\nBad Name: x\r\nGood: y\r\n"),
            (HeaderFields{{"Good", "y"}}));
  EXPECT_EQ(ParseHeaderBlock(""), HeaderFields());
}

// Names come from requests, so a project name must be a single path component. Anything that could
// lead to another directory gives no path at all.
TEST(DepotRegistryTest, OnlyPlainProjectNamesOfKnownDepotsResolve) {
  ScratchDir scratch;
  DepotRegistry depots;
  std::string error;
  // Added with a trailing slash; the paths below must still have a single slash before the
  // project.
  ASSERT_TRUE(depots.Add("tiles", scratch.path().string() + "/", &error)) << error;
  EXPECT_FALSE(depots.Add("other", (scratch.path() / "missing").string(), &error));
  EXPECT_NE(error.find("not a directory"), std::string::npos);

  // No P1 directory was made: resolving builds the path and does not ask whether the project
  // exists.
  EXPECT_EQ(depots.ProjectDirectory("tiles", "P1"), scratch.path().string() + "/P1");
  EXPECT_EQ(depots.ProjectDirectory("tiles", "演示项目"), scratch.path().string() + "/演示项目");
  // The empty name and "." would mean the depot itself, ".." its parent. The backslash is refused
  // along with the slash, although it is an ordinary character in a POSIX file name.
  for (const char* code : {"", ".", "..", "a/b", "a\\b", "../P1"}) {
    EXPECT_EQ(depots.ProjectDirectory("tiles", code), std::nullopt) << code;
  }
  // Depot names are compared with regard to case.
  EXPECT_EQ(depots.ProjectDirectory("Tiles", "P1"), std::nullopt);
  EXPECT_EQ(depots.ProjectDirectory("unknown", "P1"), std::nullopt);
}

TEST(DepotRegistryTest, HostFunctionAnswersInThePluginCodePage) {
  ScratchDir scratch;
  DepotRegistry depots;
  std::string error;
  ASSERT_TRUE(depots.Add("tiles", scratch.path().string(), &error)) << error;
  const HostServices services{nullptr, &depots};
  // The host functions are plain functions without a context argument, so they reach the registry
  // through this installed pointer. It refers to a local object and must be taken back before the
  // test ends.
  InstallHostServices(&services);
  // "演示项目" in GB18030.
  const std::string code = "\xD1\xDD\xCA\xBE\xCF\xEE\xC4\xBF";
  // The project name goes in as GB18030 and the path comes back in GB18030, while the registry
  // works with UTF-8. The caller owns the returned array.
  std::unique_ptr<char[]> path(ovGetDepotPrjPath("tiles", code.c_str()));
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path.get()), scratch.path().string() + "/" + code);
  EXPECT_EQ(std::unique_ptr<char[]>(ovGetDepotPrjPath("tiles", "..")), nullptr);
  InstallHostServices(nullptr);
  // With no services installed the function gives null, even for a name that would otherwise
  // resolve.
  EXPECT_EQ(std::unique_ptr<char[]>(ovGetDepotPrjPath("tiles", "P1")), nullptr);
}

}  // namespace
}  // namespace orvel
