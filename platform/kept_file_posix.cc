/*
 * Opens a file by path, checks on the open descriptor that it is a regular file at the wanted
 * version, and wraps the descriptor in a shared object that closes it with its last holder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/code_page.h"
#include "platform/file_version_posix.h"
#include "platform/kept_file.h"
#include "platform/path_case.h"

namespace platform {

std::shared_ptr<const KeptFile> KeptFile::Open(const char* path, const FileVersion& version) {
  if (path == nullptr || !version.known) return nullptr;
  const std::string native = MatchPathCase(CodePageToUtf8(path));
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever.
  const int descriptor = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return nullptr;
  struct stat st;
  // Asked of the descriptor, not the path: a rename in between cannot swap the file that was
  // checked. The last test refuses a descriptor that does not survive the trip through a HANDLE.
  if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || !(VersionOfStat(st) == version) ||
      DescriptorOf(FileHandleOf(descriptor)) != descriptor) {
    ::close(descriptor);
    return nullptr;
  }
  return std::shared_ptr<const KeptFile>(new KeptFile(descriptor));
}

KeptFile::~KeptFile() { ::close(descriptor_); }

HANDLE KeptFile::handle() const { return FileHandleOf(descriptor_); }

}  // namespace platform
