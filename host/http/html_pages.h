// The HTML pages that the host itself answers with.
#ifndef HOST_HTTP_HTML_PAGES_H_
#define HOST_HTTP_HTML_PAGES_H_

#include <string>
#include <string_view>

#include "host/http/answer_head.h"

namespace orvel {

// A page for |status| with the standard reason phrase as title and
// heading, and |detail| (HTML) below it.
std::string StatusPage(int status, std::string_view detail);

// |text| as HTML text: "&", "<", ">" and '"' as entities.
std::string HtmlText(std::string_view text);

// The 400 page that carries the plug-in's own |html| as its content.
std::string BadRequestPage(std::string_view html);

// The type of these pages, and the header fields of an answer with one:
// the type, and that no cache keeps it (a page tells of one request: a
// refusal, a failure, nothing found at this moment).
inline constexpr std::string_view kStatusPageType = "text/html; charset=utf-8";
HeaderFields StatusPageFields();

// The standard reason phrase of |status| ("Not Found"); "Error" for a code
// without one here.  Used in status lines too.
std::string_view ReasonPhrase(int status);

}  // namespace orvel

#endif  // HOST_HTTP_HTML_PAGES_H_
