// The compact text of a JSON document, as the catalogue is saved and
// answered.
#ifndef PLATFORM_ORVELFC_JSON_DUMP_H_
#define PLATFORM_ORVELFC_JSON_DUMP_H_

#include <string>

#include "platform/orvelfc/json.h"

namespace ovjson {

// Byte for byte what |node|.dump(-1, ' ', false, error_handler_t::replace)
// gives: no spaces, UTF-8 as it is, ill-formed UTF-8 replaced by U+FFFD.
// Written in one pass: a string that needs nothing escaped or replaced (the
// usual name) is copied whole, an integer is written in place, and any
// other value (a string to escape or mend, a floating-point number) is
// written by the library itself, so the two never differ.
std::string DumpCompact(const OVJson& node);

}  // namespace ovjson

#endif  // PLATFORM_ORVELFC_JSON_DUMP_H_
