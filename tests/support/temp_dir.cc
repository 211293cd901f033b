#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#if defined(_WIN32)
#include <windows.h>

#include <random>
#include <string_view>
#endif

#include <gtest/gtest.h>

#include "tests/support/test_host.h"

namespace fs = std::filesystem;

#if defined(_WIN32)
namespace {

// MinGW has no mkdtemp: the trailing "XXXXXX" gets random letters until the
// name is a directory that did not exist before.
char* mkdtemp(char* pattern) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  // The bounds are inclusive: the array holds 36 letters and a NUL, so the last index is 37 - 2 =
  // 35.
  std::uniform_int_distribution<int> pick(0, sizeof(kLetters) - 2);
  const std::string_view text(pattern);
  if (text.size() < 6 || text.substr(text.size() - 6) != "XXXXXX") return nullptr;
  char* letters = pattern + text.size() - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (int i = 0; i < 6; ++i) letters[i] = kLetters[pick(random)];
    std::error_code error;
    // False without an error means the directory already exists, which calls for another name; a
    // real error would only repeat, so it ends the loop.
    if (fs::create_directory(PathFromUtf8(pattern), error)) return pattern;
    if (error) return nullptr;
  }
  return nullptr;
}

// Removes |path|, an extended-length path ("\\?\C:\..."), and everything
// below it.  The system takes a plain path only up to MAX_PATH, and
// std::filesystem's removal gives up at the first deeper file (with either
// form), leaving the whole tree behind.
void RemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file goes too
    DeleteFileW(path.c_str());
    return;
  }
  // A link to a directory goes alone, without what it points at.
  WIN32_FIND_DATAW entry;
  const HANDLE find = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                          ? INVALID_HANDLE_VALUE
                          : FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

void RemoveDirectoryTree(const std::string& utf8) {
  RemoveTree(L"\\\\?\\" + fs::absolute(PathFromUtf8(utf8)).make_preferred().native());
}

}  // namespace
#else
namespace {

void RemoveDirectoryTree(const std::string& utf8) {
  std::error_code ignored;
  fs::remove_all(PathFromUtf8(utf8), ignored);
}

}  // namespace
#endif

TempDir::TempDir() {
  std::string pattern = Utf8FromPath(fs::temp_directory_path() / "rfe-test-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
  // The name is random, so it is masked to keep records of separate runs comparable.
  MaskInAnswerRecord(path_);
}

TempDir::~TempDir() {
  UnmaskInAnswerRecord(path_);
  RemoveDirectoryTree(path_);
}

std::string TempDir::MakeDir(const std::string& relative) const {
  // |relative| must not be absolute: joining an absolute path discards the left side.
  const fs::path dir = PathFromUtf8(path_) / PathFromUtf8(relative);
  fs::create_directories(dir);
  return Utf8FromPath(dir);
}

std::string TempDir::WriteFile(const std::string& relative, const std::string& content) const {
  const fs::path file = PathFromUtf8(path_) / PathFromUtf8(relative);
  fs::create_directories(file.parent_path());
  // Binary mode keeps "\n" as it is on Windows. The temporary stream closes at the end of the
  // statement, before the path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return Utf8FromPath(file);
}

std::string ReadFileBytes(const std::string& path) {
#if defined(_WIN32)
  // Opened as the plug-in opens the files it reads, with delete sharing: a
  // reader without it cannot open the file while the plug-in is renaming a
  // new version over it.
  const HANDLE file = CreateFileW(PathFromUtf8(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
#else
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
#endif
}

bool PathExists(const std::string& path) { return fs::exists(PathFromUtf8(path)); }

// From char8_t text the path constructor reads UTF-8 on every system.
fs::path PathFromUtf8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8FromPath(const fs::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}
