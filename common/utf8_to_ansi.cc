#include "common/utf8_to_ansi.h"

#include <cstring>
#include <new>

#include "platform/orvelfc/fixed_alloc.h"
#include "platform/orvelfc/string_utils.h"

namespace rfe {

namespace {

COVFixedAlloc* PoolFor(std::size_t size) {
  if (size < 64) return _TempData64B();
  if (size < 128) return _TempData128B();
  if (size < 256) return _TempData256B();
  if (size < 512) return _TempData512B();
  if (size < 1024) return _TempData1024B();
  return nullptr;
}

}  // namespace

CTempBuffer::CTempBuffer(std::size_t size) : pool_(PoolFor(size)), size_(size) {}

CTempBuffer::~CTempBuffer() {
  if (buffer_ == nullptr) return;
  if (pool_ != nullptr) {
    pool_->Free(buffer_);
  } else {
    ::operator delete(buffer_);
  }
}

void* CTempBuffer::Buffer() {
  if (buffer_ == nullptr) buffer_ = pool_ != nullptr ? pool_->Alloc() : ::operator new(size_ == 0 ? 1 : size_);
  return buffer_;
}

CUtf8ToAnsi::CUtf8ToAnsi(const char* utf8) {
  if (utf8 == nullptr) return;
  // ASCII reads the same in UTF-8 and in the code page: a text of ASCII alone
  // (most paths, queries and bodies) is copied as it stands, without the two
  // conversions, which cost many times a copy on a large body.
  std::size_t length = 0;
  while (utf8[length] != '\0' && static_cast<unsigned char>(utf8[length]) < 0x80) ++length;
  if (utf8[length] == '\0') {
    result_ = new CTempBuffer(length + 1);
    auto* copy = static_cast<char*>(result_->Buffer());
    std::memcpy(copy, utf8, length + 1);
    text_ = copy;
    return;
  }
  const int wide_count = OVStringUtils::UTF82Unicode(utf8, nullptr, 0);
  CTempBuffer wide(static_cast<std::size_t>(wide_count) * sizeof(char16_t));
  auto* wide_text = static_cast<char16_t*>(wide.Buffer());
  OVStringUtils::UTF82Unicode(utf8, wide_text, wide_count);

  const int ansi_count = OVStringUtils::Unicode2Ansi(wide_text, nullptr, 0);
  result_ = new CTempBuffer(static_cast<std::size_t>(ansi_count));
  auto* ansi_text = static_cast<char*>(result_->Buffer());
  OVStringUtils::Unicode2Ansi(wide_text, ansi_text, ansi_count);
  text_ = ansi_text;
}

CUtf8ToAnsi::~CUtf8ToAnsi() { delete result_; }

}  // namespace rfe
