// A file kept open at one version, so that the host can send its bytes
// itself (HSE_REQ_TRANSMIT_FILE) instead of taking a copy from memory.
//
// A kept file is opened read-only and closed when its last holder lets it
// go.  It stays the version it was opened at for as long as nobody rewrites
// it in place: a file that this system changes is replaced by a rename,
// which makes a new file and leaves the kept one as it was.
#ifndef PLATFORM_KEPT_FILE_H_
#define PLATFORM_KEPT_FILE_H_

#include <memory>

#include "platform/file_io.h"
#include "platform/isapi.h"

namespace platform {

class KeptFile {
 public:
  // The regular file at |path| (code page text), opened when it is at
  // |version|; null when it cannot be opened, is at another version, or
  // where files are not kept: on Windows, where an open file would refuse
  // the rename that replaces it.  Never blocks on what the path names.
  static std::shared_ptr<const KeptFile> Open(const char* path, const FileVersion& version);

  ~KeptFile();
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  // The file as HSE_TF_INFO's hFile.
  HANDLE handle() const;

 private:
  explicit KeptFile(int descriptor) : descriptor_(descriptor) {}

  const int descriptor_;
};

}  // namespace platform

#endif  // PLATFORM_KEPT_FILE_H_
