#include "platform/kept_file.h"

namespace platform {

// A handle kept open without FILE_SHARE_DELETE would make the rename of
// every save fail, and with it a replaced file could not be removed while
// it is kept: catalogues are answered from memory here.
std::shared_ptr<const KeptFile> KeptFile::Open(const char*, const FileVersion&) { return nullptr; }

KeptFile::~KeptFile() = default;

HANDLE KeptFile::handle() const { return INVALID_HANDLE_VALUE; }

}  // namespace platform
