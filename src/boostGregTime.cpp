// Gregorian dates from the host's day numbers (the published Julian Day
// Number algorithm, in unsigned 32-bit arithmetic as the host computes it).
#include "boostGregTime.h"

#include <cmath>

void ymd_type::setFromVXRData(uint32_t n) {
  const uint32_t a = n + 32044;
  const uint32_t b = (4 * a + 3) / 146097;
  const uint32_t c = a - (146097 * b) / 4;
  const uint32_t d = (4 * c + 3) / 1461;
  const uint32_t e = c - (1461 * d) / 4;
  const uint32_t m = (5 * e + 2) / 153;
  day = static_cast<uint16_t>(e - (153 * m + 2) / 5 + 1);
  month = static_cast<uint16_t>(m + 3 - 12 * (m / 10));
  year = static_cast<uint16_t>(100 * b + d - 4800 + m / 10);
}

ymd_type ConvertVXRDate(uint32_t daynumber) {
  ymd_type ymd;
  ymd.setFromVXRData(daynumber);
  return ymd;
}

int64_t GetMonthDifference(ymd_type p, ymd_type curdate) {
  int32_t months = (curdate.year - p.year) * 12 + (curdate.month - p.month);
  int64_t result = months;
  if (curdate.day < p.day) result -= 1;
  return result;
}

float GetLifetimePercentage(int64_t months, uint32_t lifetimeyears) {
  const uint32_t lifetimemonths = lifetimeyears * 12u;
  return std::floor(static_cast<float>(months) / static_cast<float>(lifetimemonths) * 100.0f + 0.5f);
}
