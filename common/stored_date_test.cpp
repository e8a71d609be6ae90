#include "common/stored_date.h"

#include <gtest/gtest.h>

#include <array>

#include "common/day_serial.h"

namespace dravo {
namespace {

using Bytes = std::array<unsigned char, kStoredDateSize>;

TEST(StoredDate, ReadsCalendarDays) {
  struct Case { Bytes bytes; int64_t serial; };
  for (const Case& c : {Case{{1, 1, 1, 0}, 1},
                        {{1, 1, 0xB2, 0x07}, 719163},       // 1970
                        {{29, 2, 0xD0, 0x07}, 730179},      // 2000, leap
                        {{31, 12, 0xFF, 0xFF}, serial_from_civil(65535, 12, 31)}}) {
    EXPECT_EQ(serial_from_stored(c.bytes.data()), c.serial);
  }
}

TEST(StoredDate, BytesNamingNoDayAreEmpty) {
  for (const Bytes& bytes : {Bytes{0, 0, 0, 0},
                             Bytes{1, 1, 0, 0},         // year 0
                             Bytes{0, 1, 0xE5, 0x07},   // day 0
                             Bytes{1, 0, 0xE5, 0x07},   // month 0
                             Bytes{1, 13, 0xE5, 0x07},  // month 13
                             Bytes{29, 2, 0xE5, 0x07},  // 29 February 2021
                             Bytes{30, 2, 0xD0, 0x07},  // 30 February 2000
                             Bytes{29, 2, 0x6C, 0x07},  // 29 February 1900
                             Bytes{31, 4, 0xE5, 0x07},
                             Bytes{32, 1, 0xE5, 0x07}}) {
    EXPECT_EQ(serial_from_stored(bytes.data()), 0)
        << int{bytes[0]} << "." << int{bytes[1]} << "." << (bytes[2] | bytes[3] << 8);
  }
}

// Every year a stored date can hold, at both ends of every month and on 29
// February: the day's serial, or 0 where there is no such day.
TEST(StoredDate, ReadsAsTheCalendarCountsInEveryYear) {
  for (int year = 1; year <= 0xFFFF; ++year) {
    for (int month = 1; month <= 12; ++month) {
      const int last = days_in_month(year, month);
      for (const int day : {1, last, last + 1}) {
        const Bytes bytes{static_cast<unsigned char>(day), static_cast<unsigned char>(month),
                          static_cast<unsigned char>(year & 0xFF),
                          static_cast<unsigned char>(year >> 8)};
        const int64_t expected = day <= last ? serial_from_civil(year, month, day) : 0;
        ASSERT_EQ(serial_from_stored(bytes.data()), expected) << year << "-" << month << "-" << day;
        // The parts given with the serial are the calendar's parts of it, those of
        // serial 0 for an empty date.
        const CalendarDay read = calendar_day_from_stored(bytes.data());
        const CivilDate parts = civil_from_serial(expected);
        ASSERT_EQ(read.serial, expected);
        ASSERT_TRUE(read.date.year == parts.year && read.date.month == parts.month &&
                    read.date.day == parts.day)
            << year << "-" << month << "-" << day;
        // Counted from a day of the same month, of the month before, and from
        // no date: the same serial and parts.
        for (const CalendarDay& known :
             {calendar_day(serial_from_civil(year, month, last)),
              calendar_day(serial_from_civil(year, month, 1) - 1), kNoCalendarDay}) {
          const CalendarDay near = calendar_day_from_stored(bytes.data(), known);
          ASSERT_TRUE(near.serial == read.serial && near.date.year == read.date.year &&
                      near.date.month == read.date.month && near.date.day == read.date.day)
              << year << "-" << month << "-" << day << " from " << known.serial;
        }
      }
    }
  }
}

TEST(StoredDate, Writes) {
  struct Case { int64_t serial; Bytes bytes; };
  for (const Case& c : {Case{1, {1, 1, 1, 0}},
                        {730179, {29, 2, 0xD0, 0x07}},
                        {serial_from_civil(65535, 12, 31), {31, 12, 0xFF, 0xFF}},
                        {serial_from_civil(65536, 1, 1), {0, 0, 0, 0}},
                        {0, {0, 0, 0, 0}},
                        {-1, {0, 0, 0, 0}},
                        {std::numeric_limits<int64_t>::min(), {0, 0, 0, 0}},
                        {std::numeric_limits<int64_t>::max(), {0, 0, 0, 0}}}) {
    Bytes written{0xAA, 0xAA, 0xAA, 0xAA};
    stored_from_serial(c.serial, written.data());
    EXPECT_EQ(written, c.bytes) << c.serial;
    Bytes from_parts{0xAA, 0xAA, 0xAA, 0xAA};  // the same day, written from its parts
    stored_from_calendar_day(calendar_day(c.serial), from_parts.data());
    EXPECT_EQ(from_parts, c.bytes) << c.serial;
  }
  Bytes none{0xAA, 0xAA, 0xAA, 0xAA};
  stored_from_calendar_day(kNoCalendarDay, none.data());
  EXPECT_EQ(none, (Bytes{0, 0, 0, 0}));
}

}  // namespace
}  // namespace dravo
