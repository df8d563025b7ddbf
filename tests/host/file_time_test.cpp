/*
 * Checks that FileTimeToDateTime turns a count of file-time ticks into local calendar fields under
 * the zone a TimeZone object sets, dropping any ticks below a whole second. It also checks that
 * the largest count still gives a month from 1 to 12, and that a null output pointer is accepted.
 */
#include "host/file_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

#include "tests/host/time_zone.h"

TEST(FileTimeToDateTime, GivesLocalTime) {
  struct Case {
    const char* zone;
    uint64_t fileTime;
    DateTime expected;
  } cases[] = {
      {"UTC0", 0, {1601, 1, 1, 0, 0, 0}},
      {"UTC0", 116444736000000000ULL, {1970, 1, 1, 0, 0, 0}},
      {"UTC0", 132274943990000000ULL + 9999999, {2020, 2, 29, 23, 59, 59}},  // fractions dropped
      {"JST-9", 116444736000000000ULL, {1970, 1, 1, 9, 0, 0}},
      {"JST-9", 132274943990000000ULL, {2020, 3, 1, 8, 59, 59}},
      {"EST5", 116444736000000000ULL, {1969, 12, 31, 19, 0, 0}},
  };
  for (const Case& c : cases) {
    // The zone strings are POSIX TZ values, where the sign is the reverse of the offset: JST-9
    // puts local time nine hours ahead of UTC and EST5 five hours behind, which the expected hours
    // 9 and 19 show.
    TimeZone zone(c.zone);
    DateTime got;
    FileTimeToDateTime(c.fileTime, &got);
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.fileTime);
    EXPECT_EQ(got.year, c.expected.year);
    EXPECT_EQ(got.month, c.expected.month);
    EXPECT_EQ(got.day, c.expected.day);
    EXPECT_EQ(got.hour, c.expected.hour);
    EXPECT_EQ(got.minute, c.expected.minute);
    EXPECT_EQ(got.second, c.expected.second);
  }
}

TEST(FileTimeToDateTime, LargestValueStaysInRange) {
  TimeZone zone("UTC0");
  DateTime got;
  FileTimeToDateTime(UINT64_MAX, &got);
  EXPECT_GT(got.year, 30000);
  EXPECT_GE(got.month, 1);
  EXPECT_LE(got.month, 12);
  FileTimeToDateTime(0, nullptr);  // nothing to fill
}
