// CUtf8ToAnsi: one UTF-8 text converted to the code page on its way in.
//
// The conversion goes through UTF-16 in scratch blocks of the foundation
// library's shared pools (64 to 1024 bytes; larger texts use the heap), so
// that the short texts of ordinary requests cost one heap allocation: the
// small holder of the result.  Text() is valid until the object dies; an
// object made from no text gives no text (null).
#ifndef COMMON_UTF8_TO_ANSI_H_
#define COMMON_UTF8_TO_ANSI_H_

#include <cstddef>

class COVFixedAlloc;  // the foundation library's block pool

namespace rfe {

// A scratch buffer of one size class, taken on first use and given back to
// its pool (or the heap) when the object dies.
class CTempBuffer {
 public:
  explicit CTempBuffer(std::size_t size);
  ~CTempBuffer();
  CTempBuffer(const CTempBuffer&) = delete;
  CTempBuffer& operator=(const CTempBuffer&) = delete;

  void* Buffer();
  std::size_t Size() const { return size_; }
  const COVFixedAlloc* Pool() const { return pool_; }

 private:
  COVFixedAlloc* pool_;
  void* buffer_ = nullptr;
  std::size_t size_;
};

class CUtf8ToAnsi {
 public:
  explicit CUtf8ToAnsi(const char* utf8);
  ~CUtf8ToAnsi();
  CUtf8ToAnsi(const CUtf8ToAnsi&) = delete;
  CUtf8ToAnsi& operator=(const CUtf8ToAnsi&) = delete;

  const char* Text() const { return text_; }

 private:
  CTempBuffer* result_ = nullptr;
  const char* text_ = nullptr;
};

}  // namespace rfe

#endif  // COMMON_UTF8_TO_ANSI_H_
