// A temporary directory for one test, removed with everything in it.
#ifndef TESTS_SUPPORT_TEMP_DIR_H_
#define TESTS_SUPPORT_TEMP_DIR_H_

#include <filesystem>
#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }  // UTF-8, no trailing "/"
  // Creates |relative| (and its parents) below the directory; returns its path.
  std::string MakeDir(const std::string& relative) const;
  // Writes |content| to |relative|; returns its path.
  std::string WriteFile(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);  // empty when missing
bool PathExists(const std::string& path);

// A path given as UTF-8 text, and back.  The narrow std::filesystem
// conversions would use another encoding than UTF-8 on Windows.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

#endif  // TESTS_SUPPORT_TEMP_DIR_H_
