/*
 * Cuts query text into pairs by writing NULs into the caller's buffer, then copies names and
 * values into strings that lookups compare. The start pointers still point into that buffer and
 * last no longer than it does. The UTF-8 filter runs the same split on a copy of its own and joins
 * the pairs again.
 */
#include "common/query_string.h"

#include <cstring>
#include <vector>

#include "platform/code_page.h"

namespace rfe {

namespace {

// The pair's end must already be cut, or the search could find a later pair's "=". "a=b=c" gives
// name "a" and value "b=c".
void SplitPair(QueryPair& pair) {
  char* equals = std::strchr(pair.name_start, '=');
  if (equals == nullptr) return;
  *equals = '\0';
  pair.value_start = equals + 1;
}

}  // namespace

int ParseQueryString(char* query, char separator, QueryPair* table, int capacity) {
  if (table == nullptr || capacity < 1) return -1;
  table[0].name_start = nullptr;
  table[0].value_start = nullptr;
  if (query == nullptr || *query == '\0') return -1;

  table[0].name_start = query;
  int i = 1;
  // With capacity 2, "a=1&b=2&c=3" gives a = "1" and b = "2&c=3".
  while (i < capacity) {
    char* cut = std::strchr(table[i - 1].name_start, separator);
    if (cut == nullptr) break;
    *cut = '\0';
    table[i].name_start = cut + 1;
    table[i].value_start = nullptr;
    SplitPair(table[i - 1]);
    ++i;
  }
  // The loop splits only the pair before each cut, so the last one is left for here.
  SplitPair(table[i - 1]);

  for (int k = 0; k < i; ++k) {
    // "a=1&" fails on its empty second pair, when entry 0 has already been filled.
    if (table[k].name_start == nullptr || table[k].value_start == nullptr) return -1;
    table[k].name = table[k].name_start;
    table[k].value = table[k].value_start;
  }
  return i;
}

COVString GetQueryValue(const QueryPair* table, int capacity, const char* name) {
  // Entries past the parsed count are compared too, so a reused table can still answer with older
  // names.
  for (int k = 0; k < capacity; ++k) {
    if (table[k].name == name) return table[k].value;
  }
  return COVString();
}

std::string EmptyIllFormedValues(const char* query, int capacity) {
  if (query == nullptr) return std::string();
  if (capacity < 1 || platform::IsValidUtf8(query)) return query;
  std::string split(query);
  std::vector<QueryPair> pairs(static_cast<size_t>(capacity));
  const int count = ParseQueryString(split.data(), '&', pairs.data(), capacity);
  // The parse has already put NULs into split, hence the return of query.
  if (count == -1) return query;
  // The separators are ASCII, which no byte of a multi-byte character is in
  // UTF-8 or in the code page, so the handler cuts the converted text into
  // these very pairs again.
  std::string kept;
  for (int k = 0; k < count; ++k) {
    if (k > 0) kept += '&';
    kept += pairs[k].name_start;
    kept += '=';
    // An ill-formed value leaves "name=" behind, so the number and order of pairs stay the same.
    if (platform::IsValidUtf8(pairs[k].value_start)) kept += pairs[k].value_start;
  }
  return kept;
}

}  // namespace rfe
