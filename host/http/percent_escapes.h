// Percent escapes (%XX) in a request target.
//
// The plug-in takes its path and query string as UTF-8 text and decodes
// only "%20" in the path itself.  Browsers and curl send every non-ASCII
// byte as an escape (browsers in the query too), so before the plug-in sees
// a target the host decodes the escapes of bytes 0x80 to 0xFF, and "%20" in
// the query.  Every other ASCII escape stays as it came: "%26", "%3D",
// "%2B" and "%2F" keep standing for data, never for the "&", "=", "+" or
// "/" that would change a query's or a path's structure.
#ifndef HOST_HTTP_PERCENT_ESCAPES_H_
#define HOST_HTTP_PERCENT_ESCAPES_H_

#include <string>
#include <string_view>

namespace orvel {

// |path| with its escapes of bytes 0x80-0xFF decoded.
std::string DecodePathForPlugin(std::string_view path);

// |query| with its escapes of bytes 0x80-0xFF and "%20" decoded.
std::string DecodeQueryForPlugin(std::string_view query);

// The target (path, then "?" and the query when there is one) with both
// decodings applied; the first "?" separates the two.
std::string DecodeTargetForPlugin(std::string_view target);

// Every escape of |text| decoded; a "%" that starts no valid escape is kept
// as it is.
std::string DecodeAllEscapes(std::string_view text);

}  // namespace orvel

#endif  // HOST_HTTP_PERCENT_ESCAPES_H_
