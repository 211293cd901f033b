#include "common/query_string.h"

#include <cstring>

namespace rfe {

namespace {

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
  while (i < capacity) {
    char* cut = std::strchr(table[i - 1].name_start, separator);
    if (cut == nullptr) break;
    *cut = '\0';
    table[i].name_start = cut + 1;
    table[i].value_start = nullptr;
    SplitPair(table[i - 1]);
    ++i;
  }
  SplitPair(table[i - 1]);

  for (int k = 0; k < i; ++k) {
    if (table[k].name_start == nullptr || table[k].value_start == nullptr) return -1;
    table[k].name = table[k].name_start;
    table[k].value = table[k].value_start;
  }
  return i;
}

COVString GetQueryValue(const QueryPair* table, int capacity, const char* name) {
  for (int k = 0; k < capacity; ++k) {
    if (table[k].name == name) return table[k].value;
  }
  return COVString();
}

}  // namespace rfe
