// The software calendar. There is no clock chip: the calendar is either the clock of the
// bus I/O module or the last time received from the server plus the seconds since it
// arrived. Calendar fields are BCD and hold local time at UTC+8; the conversions to and
// from Unix time apply that 28800 s offset.
#pragma once

#include <cstdint>

#define RTC_UTC_OFFSET_S 28800u    // the calendar runs at UTC+8
#define RTC_TASK_PERIOD_MS 1000u
#define RTC_TIME_SELECT_MODULE 2u  // time_select: use the bus I/O module's clock

// Calendar, all fields BCD; year is two digits of the 21st century.
struct __attribute__((packed)) S_RTC {
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t week;  // 0 = Sunday .. 6
    uint8_t day;
    uint8_t month; // 1..12
    uint8_t year;
};
static_assert(sizeof(S_RTC) == 7, "S_RTC layout");

struct __attribute__((packed)) TIME_INFO_T {
    uint8_t time_select;       // 2: the bus I/O module's clock; anything else: server time
    uint8_t nxio_rtc_cnt;      // bus I/O module replies without a valid clock
    int16_t timezone;          // hours, from the logic file
    uint32_t Mcu_GetTime_tick; // SysTick_1s when Net_RTC_Data was last written
};
static_assert(sizeof(TIME_INFO_T) == 8, "TIME_INFO_T layout");

extern S_RTC MCU_RTC_Data;    // the bus I/O module's clock
extern S_RTC Net_RTC_Data;    // the last time received from the server
extern S_RTC RTC_Raw_Data;    // the current calendar, refreshed once a second
extern TIME_INFO_T g_time_info;
extern uint8_t r_minute;      // the calendar minute last seen by RTC_TASK
extern uint32_t RTC_Tick;     // RTC_TASK's pacing stamp
extern uint32_t Log_Time_ms;  // SysTick_1ms when the calendar minute last changed

// BCD helpers.
uint8_t DEV_Conversion_To_HEX(uint8_t value);   // 0..99 -> BCD byte
uint8_t HEX_Conversion_To_DEC(uint8_t bcd);     // BCD byte -> value, digit by digit
uint8_t RTC_DATA_Type_Cast_DEC(uint8_t bcd);    // same as HEX_Conversion_To_DEC
uint8_t RTC_TimeDate_Correct_Figure(uint8_t bcd); // 1 when not a valid BCD byte

// time word = second | minute << 8 | hour << 16 | week << 24;
// date word = day | month << 8 | year << 16 (all BCD).
void RTC_WriteDate(uint32_t time, uint32_t date);    // into MCU_RTC_Data
void NetRTC_WriteDate(uint32_t time, uint32_t date); // into Net_RTC_Data, stamps the arrival
void RTC_ReadDate(S_RTC *out);

uint32_t RTC_Conversion_To_Unix(const S_RTC *rtc);
void Unix_Conversion_To_RTC(S_RTC *out, uint32_t unix_time);

void RTC_TASK(void);
