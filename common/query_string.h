// Query strings: name/value pairs split in place, looked up by exact name.
#ifndef COMMON_QUERY_STRING_H_
#define COMMON_QUERY_STRING_H_

#include <string>

#include "platform/orvelfc/ovstring.h"

namespace rfe {

struct QueryPair {
  char* name_start = nullptr;
  char* value_start = nullptr;  // null: the pair has no "="
  COVString name;
  COVString value;
};

// Splits |query| at |separator| into at most |capacity| pairs (further
// separators stay inside the last value) and each pair at its first "=".
// The separators and "=" signs used are overwritten with NUL.  Returns the
// number of pairs, or -1 when the query is null or empty, or any pair (an
// empty one included) lacks "=".
int ParseQueryString(char* query, char separator, QueryPair* table, int capacity);

// The value of the first of the |capacity| entries whose name equals |name|
// exactly, or the empty text.
COVString GetQueryValue(const QueryPair* table, int capacity, const char* name);

// The UTF-8 |query| with the value of each pair that is not well-formed
// UTF-8 left empty, the pairs cut as ParseQueryString with |capacity| cuts
// them.  Such bytes are no text and so name nothing: converted to the code
// page they would all become U+FFFD, and every one of them one name with
// U+FFFD itself.  A query that does not split is returned as it is, to fail
// the handler's own parse.
std::string EmptyIllFormedValues(const char* query, int capacity);

}  // namespace rfe

#endif  // COMMON_QUERY_STRING_H_
