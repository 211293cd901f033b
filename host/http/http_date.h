// HTTP dates (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").
#ifndef HOST_HTTP_HTTP_DATE_H_
#define HOST_HTTP_HTTP_DATE_H_

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// The IMF-fixdate of |seconds| since the epoch, in UTC.
std::string FormatHttpDate(std::time_t seconds);

// The current time as an IMF-fixdate, for the Date header of an answer.
// Each thread formats it again once a second, not at every answer; the
// view stays valid until the thread's next call.
std::string_view HttpDateNow();

// The time that an HTTP date names: IMF-fixdate, or one of the two
// obsolete forms that a recipient must still read (RFC 850's
// "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's
// "Sun Nov  6 08:49:37 1994"); nothing for any other text.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace orvel

#endif  // HOST_HTTP_HTTP_DATE_H_
