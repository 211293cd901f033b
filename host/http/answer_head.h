// The head of a plug-in's answer, as it hands it to the host: a status text
// such as "200 OK" and a header block of "Name: value" lines, each ended by
// "\r\n", closed by an empty line.
#ifndef HOST_HTTP_ANSWER_HEAD_H_
#define HOST_HTTP_ANSWER_HEAD_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The status code that |status_text| starts with (100 to 599), or 0 when
// it starts with none.
int ParseStatusCode(std::string_view status_text);

// The fields of |block| in their order, up to its first empty line.  The
// blanks around a value are dropped, so "Access-Control-Allow-Origin:*"
// and "Access-Control-Allow-Origin: *" give the same field.  A line with no
// colon or with a name that is not an HTTP token is skipped; a bare "\n"
// ends a line as well as "\r\n".
HeaderFields ParseHeaderBlock(std::string_view block);

}  // namespace orvel

#endif  // HOST_HTTP_ANSWER_HEAD_H_
