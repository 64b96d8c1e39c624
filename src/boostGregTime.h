// The host's dates: it counts days as the Julian Day Number does. Conversion
// to year, month and day, whole months between two dates, and the share of a
// lifetime that a number of months makes.
#pragma once

#include <cstdint>

struct ymd_type {
  uint16_t year;
  uint16_t month;
  uint16_t day;

  void setFromVXRData(uint32_t daynumber);
};

ymd_type ConvertVXRDate(uint32_t daynumber);
// Whole months from p to curdate; negative when curdate lies before p.
int64_t GetMonthDifference(ymd_type p, ymd_type curdate);
// months / (lifetimeyears * 12) in percent, rounded half up; negative months
// give a negative share, a zero lifetime an infinite or not-a-number result.
float GetLifetimePercentage(int64_t months, uint32_t lifetimeyears);
