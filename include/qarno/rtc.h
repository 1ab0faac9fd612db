/*
 * Calendar arithmetic for real-time-clock drivers: seconds since
 * 1970-01-01 00:00:00 UTC to a broken-down time and back. Pure functions,
 * for drivers loaded as modules.
 */
#pragma once

#include <qarno/ktime.h>
#include <qarno/types.h>

struct rtc_time {
	int tm_sec;   /* 0-59 */
	int tm_min;   /* 0-59 */
	int tm_hour;  /* 0-23 */
	int tm_mday;  /* 1-31 */
	int tm_mon;   /* 0-11 */
	int tm_year;  /* year - 1900 */
	int tm_wday;  /* 0 = Sunday */
	int tm_yday;  /* 1-366 after rtc_time_to_tm */
	int tm_isdst; /* always 0 */
};
static_assert(sizeof(rtc_time) == 36 && __builtin_offsetof(rtc_time, tm_year) == 20 &&
	      __builtin_offsetof(rtc_time, tm_isdst) == 32);

/* Days of month (0-11) in the full year. */
int rtc_month_days(unsigned int month, unsigned int year);
/* Days since January 1 of that day (0-based). */
int rtc_year_days(unsigned int day, unsigned int month, unsigned int year);
void rtc_time_to_tm(unsigned long time, rtc_time *tm);
/* Always 0. */
int rtc_tm_to_time(const rtc_time *tm, unsigned long *time);
ktime_t rtc_tm_to_ktime(rtc_time tm);
/* A time with nanoseconds is rounded up to the next second. */
rtc_time rtc_ktime_to_tm(ktime_t kt);
/* 0, or -EINVAL for a field outside its range (years before 1970 included). */
int rtc_valid_tm(const rtc_time *tm);
