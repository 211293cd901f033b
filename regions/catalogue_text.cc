#include "regions/catalogue_text.h"

#include "platform/file_io.h"
#include "platform/orvelfc/json.h"
#include "regions/checked_versions.h"

namespace rfe {

bool ReadJsonFileText(const char* path, std::string& utf8, std::int64_t* size, std::uint64_t max_bytes) {
  // Checking the text costs about as much as parsing it; a version of a file
  // that was checked before is not checked again.  Only a file that needs no
  // conversion is remembered, since the answer is the file's text itself.
  static CheckedVersions checked;
  platform::FileVersion version;
  if (path == nullptr || !platform::ReadWholeFile(path, utf8, &version, max_bytes)) return false;
  if (size != nullptr) *size = static_cast<std::int64_t>(utf8.size());
  return OVJsonUtils::FindFileJsonText(utf8, [&version](const std::string& text, bool legacy) {
    if (legacy) return OVJsonUtils::IsJsonObjectText(text);
    if (checked.Contains(version)) return true;
    if (!OVJsonUtils::IsJsonObjectText(text)) return false;
    checked.Add(version);
    return true;
  });
}

}  // namespace rfe
