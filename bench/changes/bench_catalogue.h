// A catalogue of a chosen size on disk for the benchmarks of the changing
// commands, and the same changes done directly on the file (read, parse,
// change, dump, atomic write) as the bare cost to compare the commands with.
//
// The catalogue holds folders 1..F of ten regions each ("region" k of
// folder f has id k and three file entries); the root counter is F + 1.
// BenchCatalogue makes a temporary depot "D1" with project "P1" holding it
// and points the test host at it.
#ifndef BENCH_CHANGES_BENCH_CATALOGUE_H_
#define BENCH_CHANGES_BENCH_CATALOGUE_H_

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_dir.h"

namespace rfe {

using BenchJson = nlohmann::ordered_json;

// The catalogue text of about |bytes| bytes (never fewer than one folder).
std::string MakeCatalogueText(std::size_t bytes);

class BenchCatalogue {
 public:
  explicit BenchCatalogue(std::size_t bytes);

  const std::string& path() const { return path_; }
  const std::string& original() const { return original_; }
  int folders() const { return folders_; }
  // Puts the original bytes back, as durably as a save.
  void Restore() const;

 private:
  TempDir dir_;
  std::string path_;
  std::string original_;
  int folders_ = 0;
};

// One request through ovProcessRequest; false unless it answered a node.
bool ServeAdd(const std::string& name);
bool ServeDel(const std::string& reference);
bool ServeMod(const std::string& reference, const std::string& name);

// The bare work: the same change done directly on the file at |path|.
bool BareAdd(const std::string& path, const std::string& name);
bool BareDel(const std::string& path, int folder, int region);
bool BareMod(const std::string& path, int folder, int region, const std::string& name);

}  // namespace rfe

#endif  // BENCH_CHANGES_BENCH_CATALOGUE_H_
