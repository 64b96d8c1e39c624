// The host's day numbers as dates, month differences and lifetime shares.
#include <gtest/gtest.h>

#include <cmath>

#include "boostGregTime.h"

namespace {

constexpr uint32_t kJdn2000 = 2451545;  // 1 January 2000

struct DateCase {
  uint32_t daynumber;
  uint16_t year, month, day;
};

// ConvertVXRDate and ymd_type::setFromVXRData must agree on every case. The cases cross year ends
// and the end of February in a year divisible by 400, a year divisible by 100 and an ordinary leap
// year.
TEST(Dates, DayNumberToDateTable) {
  const DateCase cases[] = {
      {kJdn2000, 2000, 1, 1},
      {kJdn2000 - 1, 1999, 12, 31},
      {kJdn2000 + 58, 2000, 2, 28},
      {kJdn2000 + 59, 2000, 2, 29},  // 2000 is a leap year (divisible by 400)
      {kJdn2000 + 60, 2000, 3, 1},
      {kJdn2000 + 365, 2000, 12, 31},
      {kJdn2000 + 366, 2001, 1, 1},
      {2415079, 1900, 2, 28},  // 1900 is no leap year (divisible by 100)
      {2415080, 1900, 3, 1},
      {2458909, 2020, 2, 29},
      {2459002, 2020, 6, 1},
      {2459001, 2020, 5, 31},
      {2440588, 1970, 1, 1},  // the Unix epoch
  };
  for (const auto& c : cases) {
    ymd_type d = ConvertVXRDate(c.daynumber);
    EXPECT_EQ(d.year, c.year) << c.daynumber;
    EXPECT_EQ(d.month, c.month) << c.daynumber;
    EXPECT_EQ(d.day, c.day) << c.daynumber;
    ymd_type m{};
    m.setFromVXRData(c.daynumber);
    EXPECT_EQ(m.year, d.year);
    EXPECT_EQ(m.month, d.month);
    EXPECT_EQ(m.day, d.day);
  }
}

TEST(Dates, EveryDayOfFourCenturiesFollowsItsPredecessor) {
  // From 1 March 1600 on, each day number gives the day after the one before.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  ymd_type prev = ConvertVXRDate(2305508);
  ASSERT_EQ(prev.year, 1600);
  ASSERT_EQ(prev.month, 3);
  ASSERT_EQ(prev.day, 1);
  // 146097 days make one full 400-year Gregorian cycle. The walk therefore meets every leap rule:
  // years divisible by 4, by 100 and by 400.
  for (uint32_t n = 2305509; n < 2305508 + 146097; n++) {
    ymd_type d = ConvertVXRDate(n);
    // The leap test uses the previous day's year, since that year's February decides whether the
    // month length is 28 or 29.
    const bool leap = (prev.year % 4 == 0 && prev.year % 100 != 0) || prev.year % 400 == 0;
    const int monthlen = prev.month == 2 && leap ? 29 : kDays[prev.month - 1];
    // There are three cases: a day within its month moves to the next day, the last day of a month
    // moves to the 1st of the next month, and 31 December moves to 1 January.
    if (prev.day < monthlen) {
      ASSERT_TRUE(d.year == prev.year && d.month == prev.month && d.day == prev.day + 1) << n;
    } else if (prev.month < 12) {
      ASSERT_TRUE(d.year == prev.year && d.month == prev.month + 1 && d.day == 1) << n;
    } else {
      ASSERT_TRUE(d.year == prev.year + 1 && d.month == 1 && d.day == 1) << n;
    }
    prev = d;
  }
}

// Whole months are counted, and a partial month is not. From 15 March 2020 to 14 March 2021 gives
// 11, and 31 January to 29 February gives 0. For 9999-12-31 back to 1-1-1: 9998 years is -119976
// months, 11 months more is -119987, and day 1 before day 31 gives one more, -119988.
TEST(Dates, MonthDifferenceTable) {
  const struct {
    ymd_type from, to;
    int64_t months;
  } cases[] = {
      {{2020, 3, 15}, {2021, 3, 14}, 11},
      {{2020, 3, 15}, {2021, 3, 15}, 12},
      {{2020, 3, 15}, {2020, 3, 15}, 0},
      {{2020, 1, 31}, {2020, 2, 29}, 0},
      {{2020, 12, 1}, {2021, 1, 1}, 1},
      // Dates before the start count backwards instead of wrapping around.
      {{2020, 3, 15}, {2020, 3, 14}, -1},
      {{2021, 3, 15}, {2020, 3, 15}, -12},
      {{2021, 1, 1}, {2020, 12, 31}, -1},
      {{9999, 12, 31}, {1, 1, 1}, -119988},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetMonthDifference(c.from, c.to), c.months)
        << c.from.year << "-" << c.from.month << "-" << c.from.day << " to " << c.to.year << "-" << c.to.month << "-"
        << c.to.day;
}

// The result is the months over the lifetime in months, as a percent: 18 of 36 is 50. The expected
// values are whole numbers; 5 months of 8 years (96 months) is about 5.2 and expects 5, and -5
// expects -5. A lifetime of zero years gives a value that is not finite.
TEST(Dates, LifetimePercentageTable) {
  const struct {
    int64_t months;
    uint32_t years;
    float percent;
  } cases[] = {
      {18, 3, 50.0f}, {1, 20, 0.0f}, {0, 5, 0.0f},    {36, 3, 100.0f}, {72, 3, 200.0f},
      {1, 4, 2.0f},   {5, 8, 5.0f},  {-18, 3, -50.0f}, {-1, 20, 0.0f},  {-5, 8, -5.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(GetLifetimePercentage(c.months, c.years), c.percent) << c.months << "/" << c.years;
  EXPECT_FALSE(std::isfinite(GetLifetimePercentage(12, 0))) << "no lifetime";
}

}  // namespace
