/*
 * Turns what the test host recorded of a request into pass-or-fail results, and builds the
 * expected texts that those results are measured against. The answer checks read the request's
 * event list in call order and stop at the first mismatch; failures about the calls themselves
 * append a dump of the whole list. The error check builds its envelope and hands it to the JSON
 * check, so both hold an answer to the same sequence of header, write and finish. Tags are
 * computed straight from the body bytes, apart from the headers they are compared with. The rest
 * points the plug-in at a test directory and lists what a directory holds.
 */
#include "tests/support/answer_checks.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/isapi.h"
#include "platform/orvelfc/string_utils.h"
#include "platform/path_sep.h"
#include "platform/win_api.h"

namespace rfe {

std::string ExpectedTag(std::string_view body) {
  const XXH128_hash_t hash = XXH3_128bits(body.data(), body.size());
  // 32 digits and the terminating zero. Each 64-bit half is padded to 16 digits, so a half of 0x1f
  // still fills its place and the tag keeps its length.
  char hex[33];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return "\"" + std::string(hex) + "\"";
}

std::string TaggedJsonHeaders(const std::string& tag) {
  std::string headers = kExpectedJsonHeaders;
  // The block ends in "Expires: 0\r\n\r\n"; cutting two characters drops only the empty line, so
  // the tag starts on a line of its own and the empty line is put back after it.
  return headers.substr(0, headers.size() - 2) + "ETag: " + tag + "\r\n\r\n";
}

std::string AnsweredTag(const TestRequest& request) {
  const std::string headers = request.Headers();
  // The leading line break ties the match to the start of a line, so the name inside another
  // header's value is not taken.
  const std::size_t at = headers.find("\r\nETag: ");
  if (at == std::string::npos) return std::string();
  // 8 is the length of "\r\nETag: ". Without a later line break, end is npos and the substr below
  // runs to the end of the text.
  const std::size_t begin = at + 8, end = headers.find("\r\n", begin);
  return headers.substr(begin, end - begin);
}


namespace {

// Makes line breaks and zero bytes visible, so each event stays on one line of the failure
// message.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

const char* KindName(HostEvent::Kind kind) {
  switch (kind) {
    case HostEvent::kHeader: return "header";
    case HostEvent::kWrite: return "write";
    case HostEvent::kDone: return "done";
    case HostEvent::kBadRequest: return "400";
    case HostEvent::kTransmit: return "transmit";
    case HostEvent::kOutcome: return "outcome";
  }
  return "?";
}

std::string DescribeEvents(const TestRequest& request) {
  std::string out = "\n  events:";
  for (const HostEvent& e : request.events()) {
    out += std::string("\n    ") + KindName(e.kind) + " status=[" + e.status + "] text=[" + Printable(e.text) +
           "] count=" + std::to_string(e.byte_count) + " flags=" + std::to_string(e.flags);
  }
  return out;
}

}  // namespace

std::string Cp(std::string_view utf8) { return OVStringUtils::Utf8ToAnsi(utf8); }

std::string ErrorEnvelope(std::string_view utf8_message) {
  // dump() adds the quotes and escapes the message, so a"b becomes "a\"b"; it throws on text that
  // is not valid UTF-8.
  return R"({"Error":{"ErrorCode":1,"DisplayText":)" + nlohmann::json(std::string(utf8_message)).dump() + "}}";
}

::testing::AssertionResult IsJsonAnswer(const TestRequest& request, std::string_view body) {
  const std::vector<HostEvent>& events = request.events();
  // Must come first: the indexing below relies on exactly three events.
  if (events.size() != 3) {
    return ::testing::AssertionFailure() << "expected 3 callbacks, got " << events.size() << DescribeEvents(request);
  }
  const HostEvent& header = events[0];
  const HostEvent& write = events[1];
  const HostEvent& done = events[2];
  if (header.kind != HostEvent::kHeader || header.status != "200 OK" || header.text != kExpectedJsonHeaders) {
    return ::testing::AssertionFailure() << "bad header call" << DescribeEvents(request);
  }
  // The count is held against the recorded text, so a length that takes in a terminating zero
  // fails here, before the bodies are compared.
  if (write.kind != HostEvent::kWrite || write.flags != HSE_IO_SYNC || write.byte_count != write.text.size() ||
      write.text.find('\0') != std::string::npos) {
    return ::testing::AssertionFailure() << "bad write call" << DescribeEvents(request);
  }
  if (write.text != body) {
    return ::testing::AssertionFailure() << "body\n    [" << write.text << "]\n  expected\n    [" << body << "]";
  }
  if (done.kind != HostEvent::kDone || done.flags != HSE_STATUS_SUCCESS) {
    return ::testing::AssertionFailure() << "bad finishing call" << DescribeEvents(request);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsErrorAnswer(const TestRequest& request, std::string_view utf8_message) {
  // The comparison is byte for byte, so key order and spacing count as well as the message.
  return IsJsonAnswer(request, ErrorEnvelope(utf8_message));
}

::testing::AssertionResult IsBadRequestAnswer(const TestRequest& request) {
  const std::vector<HostEvent>& events = request.events();
  // The size test short-circuits, so events[0] is not touched when nothing was recorded.
  if (events.size() != 1 || events[0].kind != HostEvent::kBadRequest || events[0].text != kBadRequestHtml) {
    return ::testing::AssertionFailure() << "expected the 400 page alone" << DescribeEvents(request);
  }
  return ::testing::AssertionSuccess();
}

PluginDirectoryOverride::PluginDirectoryOverride(const std::string& directory) {
  // The plug-in takes everything up to its last separator for its directory.
  SetModuleFileNameForTesting(Cp(directory + OV_PATH_SEP_STR + kPluginFileName).c_str());
}

// Clears the override instead of restoring an earlier one, so nested overrides do not stack.
PluginDirectoryOverride::~PluginDirectoryOverride() { SetModuleFileNameForTesting(nullptr); }

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code, a directory that cannot be opened yields an end iterator instead of an
  // exception, and the list stays empty.
  for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(directory), error)) {
    names.push_back(Utf8FromPath(entry.path().filename()));
  }
  // The iteration order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace rfe
