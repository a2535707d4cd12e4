// The software calendar: BCD helpers, conversions to and from Unix time at UTC+8, the two
// clock sources and the once-a-second calendar task.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "board/board_time.h"
#include "board/rtc.h"
#include "host_board.h"
#include "net/net_info.h"

namespace {

// Arguments run year first and are BCD bytes stored unchecked, so a test can pass impossible
// values such as month 0x13 or day 0x1A. The year is the two digits after 2000.
S_RTC rtc(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second, uint8_t week = 0) {
    S_RTC r;
    r.second = second;
    r.minute = minute;
    r.hour = hour;
    r.week = week;
    r.day = day;
    r.month = month;
    r.year = year;
    return r;
}

// Holds for 0 to 99: 59 gives 5 << 4 | 9 = 0x59.
uint8_t bcd(int v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

// Takes plain decimal numbers, unlike rtc(), with the year as two digits (24 for 2024) and week 0
// for Sunday. Each field has its own EXPECT, so one failure still shows the state of the others.
void expect_rtc(const S_RTC &r, int year, int month, int day, int hour, int minute, int second, int week,
                const char *what) {
    EXPECT_EQ(r.year, bcd(year)) << what;
    EXPECT_EQ(r.month, bcd(month)) << what;
    EXPECT_EQ(r.day, bcd(day)) << what;
    EXPECT_EQ(r.hour, bcd(hour)) << what;
    EXPECT_EQ(r.minute, bcd(minute)) << what;
    EXPECT_EQ(r.second, bcd(second)) << what;
    EXPECT_EQ(r.week, bcd(week)) << what;
}

// Moves both uptime counters together, as the calendar uses whole seconds for running time and
// milliseconds for pacing. The seconds round down: 1999 ms is second 1.
void set_ticks(uint32_t ms) {
    SysTick_1ms = ms;
    SysTick_1s = ms / 1000;
}

// A fresh calendar: no clock source set, time at 0. The module clock keeps its built-in
// value (tests that change it put it back).
class Calendar : public ::testing::Test {
protected:
    // These globals outlive a test, so each one starts from zero here. A failed board start is
    // fatal and keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(hb_init(nullptr), 0);
        set_ticks(0);
        Net_RTC_Data = S_RTC{};
        RTC_Raw_Data = S_RTC{};
        g_time_info = TIME_INFO_T{};
        r_minute = 0;
        RTC_Tick = 0;
        Log_Time_ms = 0;
        server_info.sync_tick = 0;
    }
};

} // namespace

TEST(CalendarBcd, ConversionsAndValidity) {
    struct Case { uint8_t value, bcd; };
    const Case cases[] = {{0, 0x00}, {9, 0x09}, {10, 0x10}, {31, 0x31}, {59, 0x59}, {99, 0x99}};
    for (const Case &c : cases) {
        EXPECT_EQ(DEV_Conversion_To_HEX(c.value), c.bcd);
        EXPECT_EQ(HEX_Conversion_To_DEC(c.bcd), c.value);
        EXPECT_EQ(RTC_DATA_Type_Cast_DEC(c.bcd), c.value);
        EXPECT_EQ(RTC_TimeDate_Correct_Figure(c.bcd), 0);
    }
    // Invalid BCD converts digit by digit and is reported by the figure test.
    EXPECT_EQ(HEX_Conversion_To_DEC(0x1A), 20);
    // The high digit counts tens even above 9: 15 * 10 + 15 = 165, just as 0x1A gives 10 + 10 =
    // 20.
    EXPECT_EQ(HEX_Conversion_To_DEC(0xFF), 165);
    // The values break the low digit, the high digit or both, so a test of one digit alone would
    // not pass.
    for (uint8_t bad : {uint8_t(0x0A), uint8_t(0x1F), uint8_t(0x9A), uint8_t(0xA0), uint8_t(0xF9), uint8_t(0xFF)}) {
        EXPECT_EQ(RTC_TimeDate_Correct_Figure(bad), 1) << std::hex << int(bad);
    }
}

TEST_F(Calendar, FixedPoints) {
    S_RTC r;
    // Midnight UTC on that day is 946684800; local midnight comes 8 h = 28800 s earlier, at
    // 946656000.
    Unix_Conversion_To_RTC(&r, 946656000);
    expect_rtc(r, 0, 1, 1, 0, 0, 0, 6, "2000-01-01 at UTC+8 is a Saturday");

    S_RTC jan2024 = rtc(0x24, 0x01, 0x01, 0x00, 0x00, 0x00);
    EXPECT_EQ(RTC_Conversion_To_Unix(&jan2024), 1704038400u);
    S_RTC y2k = rtc(0x00, 0x01, 0x01, 0x00, 0x00, 0x00);
    EXPECT_EQ(RTC_Conversion_To_Unix(&y2k), 946656000u);

    // Hours before 08:00 local are the previous day in UTC.
    Unix_Conversion_To_RTC(&r, 1704038400u + 7 * 3600 + 59 * 60 + 59);
    expect_rtc(r, 24, 1, 1, 7, 59, 59, 1, "2024-01-01 07:59:59, Monday");
    // One second before local midnight steps back through day, month and year at once.
    Unix_Conversion_To_RTC(&r, 1704038400u - 1);
    expect_rtc(r, 23, 12, 31, 23, 59, 59, 0, "2023-12-31 23:59:59, Sunday");
}

TEST_F(Calendar, FieldsOutOfRangeNormaliseAsElapsedTime) {
    // The expected values are decimal with a full year; the loop takes 2000 off before it
    // compares.
    struct Case { S_RTC in; int year, month, day, hour, minute, second; const char *what; };
    const Case cases[] = {
        {rtc(0x24, 0x00, 0x01, 0x00, 0x00, 0x00), 2024, 2, 1, 0, 0, 0, "month 0 counts as February"},
        {rtc(0x00, 0x00, 0x00, 0x00, 0x00, 0x00), 2000, 1, 31, 0, 0, 0, "the all-zero calendar"},
        {rtc(0x24, 0x03, 0x00, 0x12, 0x00, 0x00), 2024, 2, 29, 12, 0, 0, "day 0 of March, leap year"},
        {rtc(0x23, 0x03, 0x00, 0x00, 0x00, 0x00), 2023, 2, 28, 0, 0, 0, "day 0 of March, common year"},
        {rtc(0x23, 0x02, 0x29, 0x00, 0x00, 0x00), 2023, 3, 1, 0, 0, 0, "29 February of a common year"},
        {rtc(0x23, 0x04, 0x31, 0x00, 0x00, 0x00), 2023, 5, 1, 0, 0, 0, "31 April"},
        {rtc(0x23, 0x13, 0x01, 0x00, 0x00, 0x00), 2024, 1, 1, 0, 0, 0, "month 13"},
        {rtc(0x23, 0x12, 0x31, 0x24, 0x00, 0x00), 2024, 1, 1, 0, 0, 0, "hour 24"},
        {rtc(0x23, 0x12, 0x31, 0x23, 0x59, 0x60), 2024, 1, 1, 0, 0, 0, "second 60"},
        {rtc(0x23, 0x06, 0x1A, 0x00, 0x00, 0x00), 2023, 6, 20, 0, 0, 0, "day 0x1A read digit by digit"},
    };
    for (const Case &c : cases) {
        S_RTC out;
        // The way to Unix time and back does the normalising: 29 February 2023 becomes the instant
        // of 1 March, which is then written out as a valid date.
        Unix_Conversion_To_RTC(&out, RTC_Conversion_To_Unix(&c.in));
        EXPECT_EQ(out.year, bcd(c.year - 2000)) << c.what;
        EXPECT_EQ(out.month, bcd(c.month)) << c.what;
        EXPECT_EQ(out.day, bcd(c.day)) << c.what;
        EXPECT_EQ(out.hour, bcd(c.hour)) << c.what;
        EXPECT_EQ(out.minute, bcd(c.minute)) << c.what;
        EXPECT_EQ(out.second, bcd(c.second)) << c.what;
    }
    // The week field plays no part in the conversion.
    S_RTC a = rtc(0x24, 0x05, 0x17, 0x10, 0x20, 0x30, 0x00);
    S_RTC b = rtc(0x24, 0x05, 0x17, 0x10, 0x20, 0x30, 0x06);
    EXPECT_EQ(RTC_Conversion_To_Unix(&a), RTC_Conversion_To_Unix(&b));
}

TEST_F(Calendar, EveryDayOf2000To2099MatchesTheHostCalendar) {
    // One instant per local day, at a time of day that walks through the whole day.
    const time_t first = 946684800; // 2000-01-01 00:00:00 UTC
    // 100 years of 365 days plus 25 leap days make 36525. The step of 7919 s shares no factor with
    // 86400, so the time of day keeps shifting: 00:00:00 on day 0, 02:11:59 on day 1.
    for (int64_t day = 0; day < 36525; day++) {
        const int64_t local = int64_t(first) + day * 86400 + (day * 7919) % 86400;
        // local holds the UTC+8 wall clock as if it were UTC, so gmtime_r splits it without a time
        // zone of the host. Taking off 28800 s gives the true instant for the firmware.
        const uint32_t unix_time = uint32_t(local - 28800);
        time_t lt = time_t(local);
        struct tm tm {};
        ASSERT_NE(gmtime_r(&lt, &tm), nullptr);

        S_RTC out;
        Unix_Conversion_To_RTC(&out, unix_time);
        // tm_year counts from 1900 and tm_mon from 0, hence - 100 and + 1. tm_wday already has
        // Sunday as 0, like the week field.
        const S_RTC want = rtc(bcd(tm.tm_year - 100), bcd(tm.tm_mon + 1), bcd(tm.tm_mday), bcd(tm.tm_hour),
                               bcd(tm.tm_min), bcd(tm.tm_sec), bcd(tm.tm_wday));
        ASSERT_EQ(0, std::memcmp(&out, &want, sizeof out)) << "local day " << day << " (" << tm.tm_year + 1900 << "-"
                                                            << tm.tm_mon + 1 << "-" << tm.tm_mday << ")";

        // timegm may rewrite the structure it gets, so it works on a copy and tm stays intact.
        struct tm back = tm;
        back.tm_isdst = -1;
        ASSERT_EQ(RTC_Conversion_To_Unix(&want), uint32_t(timegm(&back) - 28800)) << "local day " << day;
    }
}

// With no server time written, the all-zero calendar is the base. It normalises to 31 January
// 2000, and the uptime is added to that.
TEST_F(Calendar, NoClockSetReadsEndOfJanuary2000PlusUptime) {
    struct Case { uint32_t seconds; int month, day, hour, minute, second, week; };
    const Case cases[] = {
        {0, 1, 31, 0, 0, 0, 1}, // a Monday
        {3725, 1, 31, 1, 2, 5, 1},
        {86400, 2, 1, 0, 0, 0, 2},
        {30 * 86400, 3, 1, 0, 0, 0, 3}, // through 29 February 2000
    };
    for (const Case &c : cases) {
        // The longest case, 30 days, is 2592000000 ms and still fits the 32-bit counter.
        set_ticks(c.seconds * 1000);
        S_RTC r;
        RTC_ReadDate(&r);
        expect_rtc(r, 0, c.month, c.day, c.hour, c.minute, c.second, c.week, "uptime");
    }
}

TEST_F(Calendar, ReadsTheModuleClockOrTheServerTimeRunningOn) {
    // SetUp leaves the module clock alone, so this test restores it at the end. Its checks are all
    // EXPECT, so a failed one does not skip the restore.
    const S_RTC saved = MCU_RTC_Data;
    expect_rtc(MCU_RTC_Data, 24, 1, 1, 0, 0, 0, 0, "built-in module clock");

    // Server time arrives at second 100 of uptime: 2024-02-28 23:59:30, week as sent.
    set_ticks(100 * 1000 + 400);
    // The first word packs week, hour, minute and second from the top byte down, the second year,
    // month and day below an unused top byte.
    NetRTC_WriteDate(0x03235930u, 0x00240228u);
    EXPECT_EQ(g_time_info.Mcu_GetTime_tick, 100u);
    // 161 - 100 = 61 s after 23:59:30 is 00:00:31 the next day, 29 February as 2024 is a leap
    // year.
    set_ticks(161 * 1000);
    S_RTC r;
    RTC_ReadDate(&r);
    expect_rtc(r, 24, 2, 29, 0, 0, 31, 4, "61 s after the server time");

    // The module clock is copied as it stands, unused fields and all.
    RTC_WriteDate(0x06123456u, 0x00991231u);
    // Selector 2 picks the module clock; the reads before this used the server time with the
    // selector at 0.
    g_time_info.time_select = 2;
    RTC_ReadDate(&r);
    EXPECT_EQ(r.second, 0x56);
    EXPECT_EQ(r.minute, 0x34);
    EXPECT_EQ(r.hour, 0x12);
    EXPECT_EQ(r.week, 0x06);
    EXPECT_EQ(r.day, 0x31);
    EXPECT_EQ(r.month, 0x12);
    EXPECT_EQ(r.year, 0x99);
    set_ticks(500 * 1000);
    RTC_ReadDate(&r);
    EXPECT_EQ(r.second, 0x56) << "the module clock does not run on by itself";

    // Any other selector goes back to the server time.
    g_time_info.time_select = 1;
    RTC_ReadDate(&r);
    expect_rtc(r, 24, 2, 29, 0, 6, 10, 4, "400 s after the server time");
    MCU_RTC_Data = saved;
}

TEST_F(Calendar, TaskRefreshesOncePerSecondAcrossTickWrap) {
    set_ticks(999);
    RTC_TASK();
    EXPECT_EQ(RTC_Raw_Data.day, 0x00) << "ran before a second had passed";
    set_ticks(1000);
    RTC_TASK();
    expect_rtc(RTC_Raw_Data, 0, 1, 31, 0, 0, 1, 1, "first run");
    EXPECT_EQ(RTC_Tick, 1000u);

    // Only 999 ms have passed since the stamp of 1000, so both the stamp and the calendar must
    // stay.
    set_ticks(1999);
    RTC_TASK();
    EXPECT_EQ(RTC_Tick, 1000u);
    EXPECT_EQ(RTC_Raw_Data.second, 0x01);

    // The pacing stamp near the top of the counter: the unsigned difference still counts.
    RTC_Tick = 0xFFFFFF00u;
    // The sum already wraps, to 743, yet the difference from the stamp is 999 and the task is not
    // due. One more millisecond makes it due.
    SysTick_1ms = 0xFFFFFF00u + 999;
    RTC_TASK();
    EXPECT_EQ(RTC_Tick, 0xFFFFFF00u);
    SysTick_1ms = 0xFFFFFF00u + 1000; // wrapped past 0
    RTC_TASK();
    EXPECT_EQ(RTC_Tick, 0xFFFFFF00u + 1000);
}

TEST_F(Calendar, MinuteChangeStampsTheLogClock) {
    // Server time 12:00:58 at uptime 0; the task runs every second.
    NetRTC_WriteDate(0x00120058u, 0x00240601u);
    // Matches the starting minute, so the first run at 12:00:59 sees no change. The minute turns
    // at seconds 2 and 62.
    r_minute = 0x00;
    Log_Time_ms = 12345;
    for (uint32_t s = 1; s <= 63; s++) {
        // The extra 7 ms show that the stamp is the exact millisecond count, 2007, and not a
        // rounded second.
        set_ticks(s * 1000 + 7);
        RTC_TASK();
        if (s < 2) {
            EXPECT_EQ(Log_Time_ms, 12345u) << "second " << s;
        } else if (s < 62) {
            EXPECT_EQ(r_minute, 0x01) << "second " << s;
            EXPECT_EQ(Log_Time_ms, 2007u) << "second " << s;
        } else {
            EXPECT_EQ(r_minute, 0x02) << "second " << s;
            EXPECT_EQ(Log_Time_ms, 62007u) << "second " << s;
        }
    }
}

TEST_F(Calendar, TaskMovesTheTimeSyncStepOn) {
    struct Case { uint8_t before, after; };
    // Only step 1 moves, to 2; the other values must survive a run that is due.
    const Case cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 3}};
    uint32_t ms = 0;
    for (const Case &c : cases) {
        server_info.sync_tick = c.before;
        // Time adds up across the cases because the task keeps its last stamp: each case has one
        // call at 500 ms, too early, and one at 1000 ms, due.
        ms += 500;
        set_ticks(ms);
        RTC_TASK(); // not due: nothing moves
        EXPECT_EQ(server_info.sync_tick, c.before);
        ms += 500;
        set_ticks(ms);
        RTC_TASK();
        EXPECT_EQ(server_info.sync_tick, c.after) << "from " << int(c.before);
    }
}
