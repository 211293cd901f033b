/*
 * Picks the coding of an answer from the client's Accept-Encoding and produces the gzip or brotli
 * bytes. Whole texts go through a quick encoder, or through a strong one that a flag can call off
 * and that then returns nothing; text that comes in parts goes through a zlib stream that keeps
 * its state between calls. That stream needs its parts in order and then one finishing call, and
 * the returned pieces joined in that order form the gzip member. Encoders that fail throw rather
 * than return an empty string.
 */
#include "host/http/content_coding.h"

#include <brotli/encode.h>
#include <libdeflate.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace orvel {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A qvalue in thousandths, or nothing when |text| is not one.
std::optional<int> ParseQValue(std::string_view text) {
  // Whole thousandths let weights be compared as integers: "0.5" gives 0 + 5 * 100 = 500. "1.001"
  // adds up to 1001 and is refused at the end.
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  // Five characters are a digit, the point and three decimals; a fourth decimal would be
  // multiplied by a scale of 0.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = 100;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value > 1000 ? std::nullopt : std::optional<int>(value);
}

// The weights that a field gives the codings this host knows: -1 where
// the field names it neither itself nor through "*".
struct Weights {
  // Starting at -1 keeps "not named" apart from a weight of 0, which is a refusal.
  int gzip = -1;
  int br = -1;
  int identity = -1;
  int star = -1;
};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The next piece of |rest| up to |separator|, which is taken off |rest|.
std::string_view NextPiece(std::string_view* rest, char separator) {
  // Without a separator the piece is all of |rest| and |rest| becomes empty, which is what ends
  // the loops in ReadWeights().
  const size_t end = rest->find(separator);
  const std::string_view piece = rest->substr(0, end);
  *rest = end == std::string_view::npos ? std::string_view() : rest->substr(end + 1);
  return Trimmed(piece);
}

// Elements "coding *( OWS ";" OWS name "=" value )" separated by commas.
Weights ReadWeights(std::string_view field) {
  Weights weights;
  while (!field.empty()) {
    std::string_view element = NextPiece(&field, ',');
    const std::string_view coding = NextPiece(&element, ';');
    if (coding.empty()) continue;
    int weight = 1000;
    while (!element.empty()) {
      std::string_view param = NextPiece(&element, ';');
      const std::string_view name = Trimmed(NextPiece(&param, '='));
      if (!SameName(name, "q")) continue;
      const std::optional<int> q = ParseQValue(Trimmed(param));
      // A weight that cannot be read counts as 0, so the coding is treated as refused rather than
      // as fully welcome.
      weight = q ? *q : 0;
    }
    // Codings this host does not know leave |slot| null and are passed over.
    int* slot = nullptr;
    if (SameName(coding, "gzip") || SameName(coding, "x-gzip")) slot = &weights.gzip;
    if (SameName(coding, "br")) slot = &weights.br;
    if (SameName(coding, "identity")) slot = &weights.identity;
    if (coding == "*") slot = &weights.star;
    // A coding named twice keeps its highest weight.
    if (slot != nullptr && weight > *slot) *slot = weight;
  }
  return weights;
}

struct DeflateCompressorFree {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

using DeflateCompressor = std::unique_ptr<libdeflate_compressor, DeflateCompressorFree>;

DeflateCompressor NewCompressor(int level) {
  DeflateCompressor compressor(libdeflate_alloc_compressor(level));
  // libdeflate also returns null for a level it does not support, so that ends here as well.
  if (!compressor) throw std::bad_alloc();
  return compressor;
}

// One compressor per thread: a compressor serves one call at a time.
libdeflate_compressor* GzipCompressor() {
  // Made when a thread first encodes gzip and freed when the thread ends; no lock is needed, as no
  // other thread sees it.
  thread_local DeflateCompressor compressor = NewCompressor(kGzipLevel);
  return compressor.get();
}

std::string EncodeGzip(libdeflate_compressor* compressor, std::string_view data) {
  // The buffer starts at the worst case for this size, so one call is enough, and is cut to the
  // real size afterwards.
  std::string out(libdeflate_gzip_compress_bound(compressor, data.size()), '\0');
  const size_t size = libdeflate_gzip_compress(compressor, data.data(), data.size(), out.data(), out.size());
  if (size == 0) throw std::runtime_error("gzip: the bound was too small");
  out.resize(size);
  return out;
}

struct BrotliStateFree {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};

// br through the streaming encoder, whose memory is bounded by its window,
// where the one-call encoder's grows with the text at high qualities.
std::optional<std::string> EncodeBrotliStrong(std::string_view data, const std::atomic<bool>& stop) {
  std::unique_ptr<BrotliEncoderState, BrotliStateFree> state(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) throw std::bad_alloc();
  // A text of exactly kBrotliBestTextBytes still gets kStrongBrotliQuality.
  const int quality = data.size() <= kBrotliBestTextBytes ? kStrongBrotliQuality : kLargeStrongBrotliQuality;
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, static_cast<uint32_t>(quality));
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_LGWIN, kStrongBrotliWindowBits);
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
  // The parameter is 32 bits wide, so the size is capped at 1 GiB before the cast; it is a hint
  // and does not limit the input.
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_SIZE_HINT,
                            static_cast<uint32_t>(std::min<size_t>(data.size(), 1u << 30)));
  constexpr size_t kPiece = 64u << 10;
  // BrotliEncoderMaxCompressedSize() returns 0 when the bound does not fit a size_t; the minimum
  // of one piece then gives the loop a buffer to grow from.
  std::string out(std::max<size_t>(BrotliEncoderMaxCompressedSize(data.size()), kPiece), '\0');
  const auto* next_in = reinterpret_cast<const uint8_t*>(data.data());
  size_t left = data.size();
  size_t written = 0;
  while (!BrotliEncoderIsFinished(state.get())) {
    if (stop.load(std::memory_order_relaxed)) return std::nullopt;
    // The bound holds for the encoder's own choice of stored blocks; room
    // is made should a stream ever pass it.
    if (written == out.size()) out.resize(out.size() + kPiece);
    // Input goes in by pieces so that |stop| is read again between them. A text of 150 KiB is
    // offered as 64, 64 and 22 KiB, the last with FINISH. An empty text starts with FINISH, and
    // once |left| is 0 further rounds keep asking for FINISH until the encoder has written
    // everything out.
    size_t piece = std::min(left, kPiece);
    const BrotliEncoderOperation operation = piece == left ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    const size_t offered = piece;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    size_t room = out.size() - written;
    const size_t had_room = room;
    if (!BrotliEncoderCompressStream(state.get(), operation, &piece, &next_in, &room, &next_out, nullptr)) {
      throw std::runtime_error("br: the encoder failed");
    }
    // The encoder lowers |piece| to what it did not take and |room| to what it did not fill, so
    // the differences are the bytes used. It moves |next_in| itself, while |next_out| is set anew
    // each round because |out| may have been reallocated.
    left -= offered - piece;
    written += had_room - room;
  }
  out.resize(written);
  return out;
}

std::string EncodeBrotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  size_t size = out.size();
  // An empty |out| means that the bound did not fit a size_t, and is treated as a failure.
  if (out.empty() || BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                                           reinterpret_cast<const uint8_t*>(data.data()), &size,
                                           reinterpret_cast<uint8_t*>(out.data())) != BROTLI_TRUE) {
    throw std::runtime_error("br: the encoder failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

ContentCoding ChooseCoding(const std::string* accept_encoding) {
  if (accept_encoding == nullptr) return ContentCoding::kIdentity;
  const Weights weights = ReadWeights(*accept_encoding);
  const int gzip = weights.gzip >= 0 ? weights.gzip : weights.star;
  const int br = weights.br >= 0 ? weights.br : weights.star;
  // Identity counts as acceptable at the lowest weight unless refused.
  const int identity = weights.identity >= 0 ? weights.identity : (weights.star == 0 ? 0 : 1);
  // On equal weights gzip wins, and a coding level with identity beats it. "gzip;q=0.5, br;q=0.8"
  // gives 500, 800 and 1 for identity, so br; "identity, gzip;q=0.5" gives identity 1000 against
  // 500, so the text stays plain. Identity is also the result when the field refuses everything.
  const int best = gzip >= br ? gzip : br;
  if (best <= 0 || best < identity) return ContentCoding::kIdentity;
  return gzip >= br ? ContentCoding::kGzip : ContentCoding::kBrotli;
}

bool IsCompressibleType(std::string_view content_type) {
  // Parameters do not count: "text/html; charset=utf-8" is compared as "text/html".
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  static constexpr std::string_view kTypes[] = {
      "application/json", "text/html", "text/javascript", "application/javascript", "text/css", "image/svg+xml",
  };
  for (std::string_view known : kTypes) {
    if (SameName(type, known)) return true;
  }
  return false;
}

std::string_view CodingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kGzip:
      return "gzip";
    case ContentCoding::kBrotli:
      return "br";
    case ContentCoding::kIdentity:
      break;
  }
  return "";
}

// The quick and the strong form of one text differ in their bytes, so each gets a suffix of its
// own.
std::string_view TagSuffix(ContentCoding coding, bool strong) {
  switch (coding) {
    case ContentCoding::kGzip:
      return strong ? "-gz9" : "-gz";
    case ContentCoding::kBrotli:
      return strong ? "-br9" : "-br";
    case ContentCoding::kIdentity:
      break;
  }
  return "";
}

std::string Encode(ContentCoding coding, std::string_view data) {
  switch (coding) {
    case ContentCoding::kGzip:
      return EncodeGzip(GzipCompressor(), data);
    case ContentCoding::kBrotli:
      return EncodeBrotli(data);
    case ContentCoding::kIdentity:
      break;
  }
  return std::string(data);
}

std::optional<std::string> EncodeStrong(ContentCoding coding, std::string_view data, const std::atomic<bool>& stop) {
  // For gzip this is the one look at |stop|, since its compression is a single call that runs to
  // the end; brotli looks again before each round.
  if (stop.load(std::memory_order_relaxed)) return std::nullopt;
  switch (coding) {
    case ContentCoding::kGzip: {
      // The strong compressor holds a few MiB: one is made for each form
      // rather than kept by the thread.
      const DeflateCompressor compressor = NewCompressor(kStrongGzipLevel);
      return EncodeGzip(compressor.get(), data);
    }
    case ContentCoding::kBrotli:
      return EncodeBrotliStrong(data, stop);
    case ContentCoding::kIdentity:
      break;
  }
  throw std::invalid_argument("identity has no strong form");
}

struct GzipStream::State {
  // Zeroed, because zlib reads the allocator fields during set-up and takes null as its default.
  // zlib's own state points back to this struct, so it must stay at one address.
  z_stream stream{};
};

GzipStream::GzipStream() : state_(std::make_unique<State>()) {
  // 16 + 15: a gzip member with the largest window; zlib writes MTIME 0
  // unless told a header.
  if (deflateInit2(&state_->stream, kGzipLevel, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    // The destructor does not run after a throw here, so deflateEnd() is not called on a stream
    // that was never set up.
    throw std::bad_alloc();
  }
}

GzipStream::~GzipStream() { deflateEnd(&state_->stream); }

// Feeds |text| to the stream and returns what zlib gives out, which may be nothing while it
// gathers input. |text| must fit a uInt, which Add() sees to.
std::string GzipStream::Run(std::string_view text, int flush) {
  z_stream& stream = state_->stream;
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  char buffer[32768];
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int result = deflate(&stream, flush);
    // Z_BUF_ERROR is no failure: it comes when the previous round filled the buffer exactly and
    // nothing is left to do, and the test below then ends the loop.
    if (result == Z_STREAM_ERROR) throw std::runtime_error("gzip: the stream failed");
    out.append(buffer, sizeof buffer - stream.avail_out);
    // Done when the input is taken and the output had room to spare.
    if (flush == Z_FINISH ? result == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) break;
  }
  return out;
}

std::string GzipStream::Add(std::string_view text) {
  std::string out;
  // uInt counts at most 4 GiB at once.
  constexpr size_t kStep = 1u << 30;
  for (size_t at = 0; at < text.size(); at += kStep) out += Run(text.substr(at, kStep), Z_NO_FLUSH);
  return out;
}

// Writes out what zlib still holds, and the gzip trailer. Adding more text afterwards throws, as
// deflate() reports Z_STREAM_ERROR on a finished stream.
std::string GzipStream::Finish() { return Run({}, Z_FINISH); }

}  // namespace orvel
