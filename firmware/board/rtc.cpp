#include "board/rtc.h"

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "chip.h"
#include "net/net_info.h"

S_RTC MCU_RTC_Data = {0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x24}; // 2024-01-01 00:00:00, Sunday
S_RTC Net_RTC_Data;
S_RTC RTC_Raw_Data;
TIME_INFO_T g_time_info;
uint8_t r_minute;
uint32_t RTC_Tick;
uint32_t Log_Time_ms;

namespace {

constexpr uint32_t SECONDS_PER_DAY = 86400;

// Division rounding towards minus infinity (b > 0).
int32_t floor_div(int32_t a, int32_t b) {
    return (a >= 0) ? a / b : -((-a + b - 1) / b);
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar; month 1..12,
// day 1..31 (any day is accepted: days past the month's end run on into the next).
int32_t days_from_civil(int32_t y, int32_t m, int32_t d) {
    y -= (m <= 2) ? 1 : 0;
    int32_t era = floor_div(y, 400);
    int32_t yoe = y - era * 400;                                  // 0..399
    int32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1; // 0..365
    int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;         // 0..146096
    return era * 146097 + doe - 719468;
}

// The date of a day count (at least 0) from 1970-01-01.
void civil_from_days(uint32_t days, uint32_t *y, uint32_t *m, uint32_t *d) {
    uint32_t z = days + 719468;
    uint32_t era = z / 146097;
    uint32_t doe = z - era * 146097;                                      // 0..146096
    uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // 0..399
    uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // 0..365
    uint32_t mp = (5 * doy + 2) / 153;                                    // 0..11, from March
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

void unpack(S_RTC *rtc, uint32_t time, uint32_t date) {
    rtc->second = uint8_t(time);
    rtc->minute = uint8_t(time >> 8);
    rtc->hour = uint8_t(time >> 16);
    rtc->week = uint8_t(time >> 24);
    rtc->day = uint8_t(date);
    rtc->month = uint8_t(date >> 8);
    rtc->year = uint8_t(date >> 16);
}

} // namespace

uint8_t DEV_Conversion_To_HEX(uint8_t value) {
    return uint8_t(((value / 10) << 4) | (value % 10));
}

uint8_t HEX_Conversion_To_DEC(uint8_t bcd) {
    return uint8_t((bcd & 0x0F) + 10 * (bcd >> 4));
}

uint8_t RTC_DATA_Type_Cast_DEC(uint8_t bcd) {
    return HEX_Conversion_To_DEC(bcd);
}

uint8_t RTC_TimeDate_Correct_Figure(uint8_t bcd) {
    return ((bcd & 0x0F) > 9 || bcd >= 0xA0) ? 1 : 0;
}

void RTC_WriteDate(uint32_t time, uint32_t date) {
    unpack(&MCU_RTC_Data, time, date);
}

void NetRTC_WriteDate(uint32_t time, uint32_t date) {
    unpack(&Net_RTC_Data, time, date);
    g_time_info.Mcu_GetTime_tick = SysTick_1s;
}

void RTC_ReadDate(S_RTC *out) {
    if (g_time_info.time_select == RTC_TIME_SELECT_MODULE) {
        out->second = MCU_RTC_Data.second;
        out->minute = MCU_RTC_Data.minute;
        out->hour = MCU_RTC_Data.hour;
        out->week = MCU_RTC_Data.week;
        out->day = MCU_RTC_Data.day;
        out->month = MCU_RTC_Data.month;
        out->year = MCU_RTC_Data.year;
        return;
    }
    // The server time runs on from the moment it arrived.
    CPU_CHARGE(CPU_COST_CALENDAR);
    uint32_t elapsed = SysTick_1s - g_time_info.Mcu_GetTime_tick;
    Unix_Conversion_To_RTC(out, RTC_Conversion_To_Unix(&Net_RTC_Data) + elapsed);
}

uint32_t RTC_Conversion_To_Unix(const S_RTC *rtc) {
    // Month index 0..11 with a month field of 0 taken as February (index 1): a calendar
    // that was never set (all zero) then reads day 0 of February, i.e. 31 January 2000.
    int32_t mon = (rtc->month == 0) ? 1 : int32_t(HEX_Conversion_To_DEC(rtc->month)) - 1;
    int32_t year = 2000 + int32_t(HEX_Conversion_To_DEC(rtc->year));
    // Months past December run on into the following years; days, hours, minutes and
    // seconds past their range run on as elapsed time.
    year += mon / 12;
    mon %= 12;
    int32_t days = days_from_civil(year, mon + 1, 1) + int32_t(HEX_Conversion_To_DEC(rtc->day)) - 1;
    int64_t t = int64_t(days) * SECONDS_PER_DAY + int32_t(HEX_Conversion_To_DEC(rtc->hour)) * 3600 +
                int32_t(HEX_Conversion_To_DEC(rtc->minute)) * 60 + int32_t(HEX_Conversion_To_DEC(rtc->second));
    return uint32_t(t - int64_t(RTC_UTC_OFFSET_S));
}

void Unix_Conversion_To_RTC(S_RTC *out, uint32_t unix_time) {
    // Local time is unix_time + 28800 s, split without leaving 32 bits.
    uint32_t days = unix_time / SECONDS_PER_DAY;
    uint32_t secs = unix_time % SECONDS_PER_DAY + RTC_UTC_OFFSET_S;
    if (secs >= SECONDS_PER_DAY) {
        secs -= SECONDS_PER_DAY;
        days++;
    }
    uint32_t year, month, day;
    civil_from_days(days, &year, &month, &day);
    uint32_t week = (days + 4) % 7; // 1970-01-01 was a Thursday
    out->second = DEV_Conversion_To_HEX(uint8_t(secs % 60));
    out->minute = DEV_Conversion_To_HEX(uint8_t((secs / 60) % 60));
    out->hour = DEV_Conversion_To_HEX(uint8_t(secs / 3600));
    out->week = DEV_Conversion_To_HEX(uint8_t(week));
    out->day = DEV_Conversion_To_HEX(uint8_t(day));
    out->month = DEV_Conversion_To_HEX(uint8_t(month));
    out->year = DEV_Conversion_To_HEX(uint8_t(year - 2000));
}

void RTC_TASK(void) {
    CPU_CHARGE(CPU_COST_TASK);
    uint32_t now = SysTick_1ms;
    if (!Time_Reached(now, RTC_Tick, RTC_TASK_PERIOD_MS)) return;
    RTC_Tick = now;
    RTC_ReadDate(&RTC_Raw_Data);
    // The event log counts milliseconds within the calendar minute from this stamp.
    if (RTC_Raw_Data.minute != r_minute) {
        r_minute = RTC_Raw_Data.minute;
        Log_Time_ms = now;
    }
    // The network layer's time-sync step waits for the calendar to have taken the time.
    if (server_info.sync_tick == 1) server_info.sync_tick = 2;
}
