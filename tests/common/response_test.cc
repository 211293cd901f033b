// The three senders: status, header block, body bytes and count, finish.
#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/response.h"
#include "tests/support/answer_checks.h"
#include "tests/support/code_page.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

// Sends answers into a TestRequest, which records the calls made on its request block as events,
// and then checks that record. Most tests hand the whole record to IsJsonAnswer or IsErrorAnswer;
// one reads the events itself, and one swaps in callbacks that record and then fail. Messages and
// document texts go in as code page text and are expected back as UTF-8, so the expected bodies
// are plain literals. The last test sends nothing and pins the binary layout shared with the host.
TEST(Response, HeaderBlockIsTheFixedText) { EXPECT_STREQ(kJsonResponseHeaders, kExpectedJsonHeaders); }

TEST(Response, ErrorEnvelopeCarriesTheMessageAsUtf8) {
  struct Case {
    std::string utf8_message;
    std::string body;
  };
  // An empty message still yields a DisplayText member. In the last row the two quotes and the
  // backslash of the message each gain a backslash in the body.
  const Case cases[] = {
      {"获取项目路径失败，请检查项目名和仓库名！",
       R"({"Error":{"ErrorCode":1,"DisplayText":"获取项目路径失败，请检查项目名和仓库名！"}})"},
      {"", R"({"Error":{"ErrorCode":1,"DisplayText":""}})"},
      {"plain", R"({"Error":{"ErrorCode":1,"DisplayText":"plain"}})"},
      {"say \"hi\"\\", R"({"Error":{"ErrorCode":1,"DisplayText":"say \"hi\"\\"}})"},
  };
  // Twice through, each message twice in a row: the envelope a thread kept
  // of its last message serves that message alone.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      // The second send repeats the message just sent, where a kept envelope fits; the step to the
      // next row, or back to the first in round two, needs a new one.
      for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(c.utf8_message);
        // A new request for each send keeps its events down to this one answer.
        TestRequest request("/x");
        SendErrorResponse(request.block(), COVString(Cp(c.utf8_message)));
        EXPECT_TRUE(IsJsonAnswer(request, c.body));
      }
    }
  }
}

TEST(Response, ErrorEnvelopeCarriesTextOutsideCodePage936AsUtf8) {
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  TestRequest request("/x");
  // Both 😀 and 𠀀 need a surrogate pair in UTF-16 and four bytes in UTF-8, so converting one UTF-16
  // unit at a time would break them.
  SendErrorResponse(request.block(), COVString(Cp("한국어 😀 𠀀")));
  EXPECT_TRUE(IsJsonAnswer(request, R"({"Error":{"ErrorCode":1,"DisplayText":"한국어 😀 𠀀"}})"));
}

TEST(Response, DocumentIsSentAsBuiltInUtf8) {
  RFE_SKIP_UNLESS_CODE_PAGE_HOLDS_ALL_UNICODE();
  CMyJsonObj document;
  document.AddItem("name", Cp("区域 한국 😀").c_str());
  document.AddItem("id", 7);
  // A null array with a count of zero is sent as [], so the member is present rather than left out
  // or null.
  document.AddItem("files", nullptr, 0);
  TestRequest request("/x");
  SendJsonResponse(request.block(), &document);
  EXPECT_TRUE(IsJsonAnswer(request, R"({"name":"区域 한국 😀","id":7,"files":[]})"));
}

TEST(Response, BodyOfAMegabyteGoesOutInOneWrite) {
  CMyJsonObj document;
  // That is 1,048,576 characters; the ten around them make a body of 1,048,586 bytes.
  const std::string text(1 << 20, 'x');
  document.AddItem("big", text.c_str());
  TestRequest request("/x");
  SendJsonResponse(request.block(), &document);
  EXPECT_TRUE(IsJsonAnswer(request, R"({"big":")" + text + "\"}"));
}

TEST(Response, Utf8TextOfADocument) {
  // No document gives a null pointer, not an empty text, so a caller can tell the two apart.
  EXPECT_EQ(MakeUtf8JsonText(nullptr), nullptr);
  CMyJsonObj document;
  document.AddItem("k", Cp("值").c_str());
  const std::unique_ptr<char[]> text = MakeUtf8JsonText(&document);
  // A null pointer has to end the test here, because the comparison reads through it.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), R"({"k":"值"})");
}

TEST(Response, WriteAndFinishPassTheirArguments) {
  TestRequest request("/x");
  WriteResponseText(request.block(), "abc");
  FinishRequest(request.block(), true);
  // Finishing the same request again serves to record the other outcome: true is passed on as 1,
  // false as 4.
  FinishRequest(request.block(), false);
  // Stops the test before the indexing below could run past the recorded events.
  ASSERT_EQ(request.events().size(), 3u);
  EXPECT_EQ(request.events()[0].text, "abc");
  // The count leaves out the terminating zero.
  EXPECT_EQ(request.events()[0].byte_count, 3u);
  EXPECT_EQ(request.events()[0].flags, 1u);  // HSE_IO_SYNC
  EXPECT_EQ(request.events()[1].flags, 1u);  // HSE_STATUS_SUCCESS
  EXPECT_EQ(request.events()[2].flags, 4u);  // HSE_STATUS_ERROR
}

// Callbacks that report failure: nothing is retried or logged, and the
// request is still finished with success.
BOOL WINAPI FailingWriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD flags) {
  // The write is recorded although it fails, so the attempted answer can still be checked. The
  // text is taken by its byte count, not up to a zero.
  TestRequest::From(conn)->Record(
      {HostEvent::kWrite, "", std::string(static_cast<const char*>(buffer), *bytes), *bytes, flags});
  return FALSE;
}
// What the pointers mean depends on the code. For the header, buffer is the status text and
// data_type really points to the header block's characters, hence the cast; for the finish, buffer
// points to the status value. Other codes fail without being recorded.
BOOL WINAPI FailingServerSupportFunction(HCONN conn, DWORD code, LPVOID buffer, LPDWORD, LPDWORD data_type) {
  if (code == HSE_REQ_SEND_RESPONSE_HEADER) {
    TestRequest::From(conn)->Record({HostEvent::kHeader, static_cast<const char*>(buffer),
                                     reinterpret_cast<const char*>(data_type), 0, 0});
  } else if (code == HSE_REQ_DONE_WITH_SESSION) {
    TestRequest::From(conn)->Record({HostEvent::kDone, "", "", 0, *static_cast<DWORD*>(buffer)});
  }
  return FALSE;
}

TEST(Response, FailedCallbacksAreNeitherRetriedNorLogged) {
  // Empties the log first, so that a line found at the end can only stem from this send.
  ResetTestHost();
  TestRequest request("/x");
  request.block()->WriteClient = FailingWriteClient;
  request.block()->ServerSupportFunction = FailingServerSupportFunction;
  // A repeated call would leave another event in the record, since the callbacks record each
  // header, write and finish before they fail.
  SendErrorResponse(request.block(), COVString(Cp("打开数据挂接数据库超时！")));
  EXPECT_TRUE(IsErrorAnswer(request, "打开数据挂接数据库超时！"));
  EXPECT_TRUE(HostLogLines().empty());
}

// The request block as a host built elsewhere lays it out: the documented
// 64-bit field order, and the documented values of the codes.
TEST(HostInterface, RequestBlockLayoutAndCodes) {
  EXPECT_EQ(HSE_IO_SYNC, 1);
  EXPECT_EQ(HSE_REQ_SEND_RESPONSE_HEADER, 3);
  EXPECT_EQ(HSE_REQ_DONE_WITH_SESSION, 4);
  EXPECT_EQ(HSE_STATUS_SUCCESS, 1);
  EXPECT_EQ(HSE_STATUS_ERROR, 4);
  // An eight-byte DWORD, such as unsigned long on 64-bit Linux, would move the fields from
  // dwVersion onwards.
  EXPECT_EQ(sizeof(DWORD), 4u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, cbSize), 0u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, dwVersion), 4u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, ConnID), 8u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, dwHttpStatusCode), 16u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, lpszLogData), 20u);
  // The log text starts at 20 and takes 80 bytes, up to 100; four bytes of padding then align this
  // pointer to 8.
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, lpszMethod), 104u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, lpszQueryString), 112u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, lpszPathInfo), 120u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, lpszPathTranslated), 128u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, cbTotalBytes), 136u);
  // The two four-byte counts fill 136 to 143, so the pointer after them needs no padding.
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, cbAvailable), 140u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, lpbData), 144u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, lpszContentType), 152u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, GetServerVariable), 160u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, WriteClient), 168u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, ReadClient), 176u);
  EXPECT_EQ(offsetof(EXTENSION_CONTROL_BLOCK, ServerSupportFunction), 184u);
  // The last pointer starts at 184 and takes eight bytes, so nothing follows it in the block.
  EXPECT_EQ(sizeof(EXTENSION_CONTROL_BLOCK), 192u);
}

}  // namespace

}  // namespace rfe
