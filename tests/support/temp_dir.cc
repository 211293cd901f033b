#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "rfe-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::MakeDir(const std::string& relative) const {
  const fs::path dir = fs::path(path_) / fs::path(relative);
  fs::create_directories(dir);
  return dir.string();
}

std::string TempDir::WriteFile(const std::string& relative, const std::string& content) const {
  const fs::path file = fs::path(path_) / fs::path(relative);
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  return file.string();
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool PathExists(const std::string& path) { return fs::exists(path); }
