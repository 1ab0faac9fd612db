/*
 * FAT times: a time word (hours, minutes, two-second steps), a date word
 * (years from 1980, month, day) and the hundredths of creation times, in
 * the volume's own zone (time_offset=, else the system's).
 */
#include <qarno/export.h>
#include <qarno/time.h>
#include "fat.h"

namespace {

constexpr long SECS_PER_MIN = 60, SECS_PER_HOUR = 3600, SECS_PER_DAY = 86400;
/* 1970-01-01 to 1980-01-01. */
constexpr long DAYS_DELTA = 365 * 10 + 2;
/* The year field of 2100, which is no leap year. */
constexpr int YEAR_2100 = 120;

constexpr int days_in_year[] = { 0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334 };

inline bool is_leap_year(int y) { return !(y & 3) && y != YEAR_2100; }

/* Minutes east of UTC of the volume's times. */
inline int fat_tz_offset(const fat_sb_info *sbi)
{
	return sbi->options.offset_set ? sbi->options.time_offset : -sys_tz.tz_minuteswest;
}

} // namespace

void fat_time_fat2unix(fat_sb_info *sbi, timespec *ts, fat_le16 time_w, fat_le16 date_w, u8 time_cs)
{
	u16 time = time_w.get(), date = date_w.get();
	int year = date >> 9, month = (date >> 5) & 0xf, day = date & 0x1f;
	if (!month)
		month = 1;
	/* The field has room for 13 to 15, which no month is: taken as December. */
	if (month > 12)
		month = 12;
	if (!day)
		day = 1;
	long leap_day = (year + 3) / 4;
	if (year > YEAR_2100)
		leap_day--;
	if (is_leap_year(year) && month > 2)
		leap_day++;
	long second = 2 * long(time & 0x1f) + SECS_PER_MIN * ((time >> 5) & 0x3f) + SECS_PER_HOUR * (time >> 11);
	second += SECS_PER_DAY * (long(year) * 365 + leap_day + days_in_year[month] + day - 1 + DAYS_DELTA);
	if (sbi->options.offset_set)
		second -= long(sbi->options.time_offset) * SECS_PER_MIN;
	else
		second += long(sys_tz.tz_minuteswest) * SECS_PER_MIN;
	if (time_cs) {
		ts->tv_sec = second + time_cs / 100;
		ts->tv_nsec = (time_cs % 100) * 10000000;
	} else {
		ts->tv_sec = second;
		ts->tv_nsec = 0;
	}
}

void fat_time_unix2fat(fat_sb_info *sbi, timespec *ts, fat_le16 *time, fat_le16 *date, u8 *time_cs)
{
	tm t;
	time_to_tm(ts->tv_sec, fat_tz_offset(sbi) * int(SECS_PER_MIN), &t);
	if (t.tm_year < 1980 - 1900) {
		time->set(0);
		date->set(0x0021);
		if (time_cs)
			*time_cs = 0;
		return;
	}
	if (t.tm_year > 2107 - 1900) {
		time->set(0xbf7d);
		date->set(0xff9f);
		if (time_cs)
			*time_cs = 199;
		return;
	}
	time->set(u16(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec >> 1));
	date->set(u16((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday));
	if (time_cs)
		*time_cs = u8((ts->tv_sec & 1) * 100 + ts->tv_nsec / 10000000);
}
EXPORT_SYMBOL(fat_time_unix2fat);
