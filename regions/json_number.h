// Ids and counters of the catalogue are JSON numbers read as doubles and
// used as 32-bit integers.
#ifndef REGIONS_JSON_NUMBER_H_
#define REGIONS_JSON_NUMBER_H_

#include <cmath>
#include <cstdint>

namespace rfe {

// Truncates toward zero; NaN and values beyond the 32-bit range give
// INT32_MIN.  Never performs an out-of-range conversion.
inline std::int32_t TruncateToInt32(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(std::trunc(value));
}

}  // namespace rfe

#endif  // REGIONS_JSON_NUMBER_H_
