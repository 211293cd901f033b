#include "regions/catalogue_text.h"

#include "platform/file_io.h"
#include "platform/orvelfc/json.h"
#include "regions/checked_versions.h"

namespace rfe {

bool ReadJsonFileText(const char* path, std::string& utf8, std::int64_t* size, std::uint64_t max_bytes,
                      bool* file_bytes, std::string* fault) {
  // Checking the text costs about as much as parsing it; a version of a file
  // that was checked before is not checked again.  Only a file that needs no
  // conversion is remembered, since the answer is the file's text itself.
  static CheckedVersions checked;
  platform::FileVersion version;
  if (path == nullptr || !platform::ReadWholeFile(path, utf8, &version, max_bytes)) return false;
  const size_t read = utf8.size();
  if (size != nullptr) *size = static_cast<std::int64_t>(read);
  bool converted = false;
  ovjson::TextFault text_fault;
  const bool found = OVJsonUtils::FindFileJsonText(utf8, [&](const std::string& text, bool legacy) {
    converted = legacy;
    if (legacy) return OVJsonUtils::IsJsonObjectText(text, &text_fault);
    if (checked.Contains(version)) return true;
    if (!OVJsonUtils::IsJsonObjectText(text, &text_fault)) return false;
    checked.Add(version);
    return true;
  });
  if (!found && fault != nullptr) {
    *fault = text_fault.at_known ? "byte " + std::to_string(text_fault.at) + ": " + text_fault.reason
                                 : text_fault.reason;
  }
  // A byte-order mark or a NUL only ever shortens the text.
  if (file_bytes != nullptr) *file_bytes = found && !converted && utf8.size() == read;
  return found;
}

}  // namespace rfe
