// Content codings of answers: which one a request accepts, which answers
// are worth encoding, and the encoders.
//
// ChooseCoding reads Accept-Encoding with its q-values.  A coding with
// q=0 is refused; "*" stands for every coding the field does not name,
// identity included; "x-gzip" is gzip.  Identity is acceptable unless
// "identity;q=0", or "*;q=0" without an entry of its own, refuses it; an
// encoding of the same weight as identity is preferred to it, and gzip to
// br at the same weight, so br goes out only where the client prefers it.
// Without the field, or when nothing it lists is acceptable, the answer
// goes as it is (identity): a client that sends no Accept-Encoding is
// often one that cannot decode, and an answer it cannot decode helps no
// one.  An element whose q-value is malformed counts as refused.
//
// The encoders make deterministic bytes for the same input: gzip carries no
// time (MTIME 0) and no name, so that servers sharing a depot send the same
// encoded bytes for the same answer.  Each coding has two forms: the fast
// one, made while a client waits, and the strong one, made once in the
// background (answer_coding.h) and several times slower: gzip at
// libdeflate's highest level, br at quality 11 up to kBrotliBestTextBytes
// and 10 beyond, with a 256 KiB window, which keeps its working memory
// near 16 MiB whatever the text's size.  Thread-safe.
#ifndef HOST_HTTP_CONTENT_CODING_H_
#define HOST_HTTP_CONTENT_CODING_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

enum class ContentCoding { kIdentity, kGzip, kBrotli };

// Answers smaller than this go as they are: the encoding's header and
// the client's work cost more than the bytes saved.
inline constexpr size_t kMinEncodedBytes = 1024;

// The fast levels at which an answer is encoded while its client waits.
inline constexpr int kGzipLevel = 1;
inline constexpr int kBrotliQuality = 2;

// The strong forms: gzip's level, br's qualities and window (log2 bytes).
inline constexpr int kStrongGzipLevel = 12;
inline constexpr int kStrongBrotliQuality = 11;
inline constexpr int kLargeStrongBrotliQuality = 10;
inline constexpr size_t kBrotliBestTextBytes = 2u << 20;
inline constexpr int kStrongBrotliWindowBits = 18;

// |accept_encoding| is null when the request has no such field.
ContentCoding ChooseCoding(const std::string* accept_encoding);

// True for JSON, HTML, JavaScript, CSS and SVG, by the media type of a
// Content-Type value (parameters and case aside).
bool IsCompressibleType(std::string_view content_type);

// The Content-Encoding name ("gzip", "br"); "" for identity.
std::string_view CodingName(ContentCoding coding);

// What an encoded form appends to the tag of its answer: "-gz", "-br"
// for the fast forms, "-gz9", "-br9" for the strong ones, which are other
// bytes and so have tags of their own.
std::string_view TagSuffix(ContentCoding coding, bool strong = false);

// |data| encoded; for kIdentity a copy.
std::string Encode(ContentCoding coding, std::string_view data);

// |data| in the strong form of |coding| (not kIdentity), or nothing when
// |stop| became true meanwhile: br looks at it between pieces of 64 KiB,
// gzip, made in one call, only before it begins.
std::optional<std::string> EncodeStrong(ContentCoding coding, std::string_view data, const std::atomic<bool>& stop);

// One gzip member made as its text arrives (zlib at kGzipLevel, MTIME 0),
// for an answer that goes to the client while it is written.  Not
// thread-safe: one answer's stream.
class GzipStream {
 public:
  GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream();

  // The encoded bytes that |text| gives now, perhaps none yet.
  std::string Add(std::string_view text);
  // The rest of the member; nothing may be added after it.
  std::string Finish();

 private:
  std::string Run(std::string_view text, int flush);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvel

#endif  // HOST_HTTP_CONTENT_CODING_H_
