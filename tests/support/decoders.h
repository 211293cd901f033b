// Decoders of gzip (zlib) and br (the brotli decoder), for tests that check
// what the host encodes with other libraries than the ones it encodes with.
// A test target that includes this links ZLIB::ZLIB and libbrotlidec.
#ifndef TESTS_SUPPORT_DECODERS_H_
#define TESTS_SUPPORT_DECODERS_H_

#include <brotli/decode.h>
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace testdecode {

// The text of |data|, which must be one whole gzip member and nothing more.
inline std::string Gunzip(const std::string& data) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  char buffer[16384];
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) throw std::runtime_error("not one whole gzip member");
  return out;
}

// The text of |data|, which must be one whole br stream and nothing more.
inline std::string Unbrotli(const std::string& data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) throw std::runtime_error("BrotliDecoderCreateInstance");
  std::string out;
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(data.data());
  size_t avail_in = data.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[16384];
    uint8_t* next_out = buffer;
    size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) throw std::runtime_error("not one whole br stream");
  return out;
}

// |data| decoded by the Content-Encoding |coding| ("gzip", "br"; any other
// as it is).
inline std::string Decode(const std::string& coding, const std::string& data) {
  if (coding == "gzip") return Gunzip(data);
  if (coding == "br") return Unbrotli(data);
  return data;
}

}  // namespace testdecode

#endif  // TESTS_SUPPORT_DECODERS_H_
