// The rate of a bare durable save: the plug-in's own save of a catalogue's
// text (a temporary file written and flushed, renamed over the catalogue,
// the directory flushed), one after another, with nothing else around it.
// What a change through the server can come close to, but never pass.
//
//   durable_save_rate FILE SECONDS
//
// saves a copy of FILE's bytes beside it (FILE.bare) for SECONDS and prints
// "saves/s N".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file_io.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: durable_save_rate FILE SECONDS\n");
    return 2;
  }
  std::string text;
  if (!platform::ReadWholeFile(argv[1], text)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string target = std::string(argv[1]) + ".bare";
  const auto length = std::chrono::duration<double>(std::atof(argv[2]));
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  long saves = 0;
  while (Clock::now() - start < length) {
    if (!platform::WriteFileAtomically(target.c_str(), text)) {
      std::fprintf(stderr, "the save failed\n");
      return 1;
    }
    ++saves;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("saves/s %.0f\n", saves / seconds);
  return 0;
}
