// Code page text from a UTF-8 literal: the plug-in's messages and log texts
// are written in the sources as UTF-8 and used inside as code page text.
#ifndef COMMON_CP_TEXT_H_
#define COMMON_CP_TEXT_H_

#include "platform/orvelfc/ovstring.h"
#include "platform/orvelfc/string_utils.h"

namespace rfe {

inline COVString CpText(const char8_t* utf8) {
  return COVString(OVStringUtils::Utf8ToAnsi(reinterpret_cast<const char*>(utf8)));
}

}  // namespace rfe

#endif  // COMMON_CP_TEXT_H_
