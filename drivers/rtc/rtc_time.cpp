/*
 * Seconds since the epoch to a calendar time and back, for RTC drivers.
 */
#include <qarno/errno.h>
#include <qarno/rtc.h>
#include <qarno/time.h>

namespace {

// Converts a count of seconds to a calendar date by arithmetic on whole days, with small tables
// for month lengths. In rtc_time months count from 0 and years from 1900, while the helpers take
// the full year. The way back to seconds does not check its input, so fields that may be out of
// range go through rtc_valid_tm() first.
constexpr unsigned char rtc_days_in_month[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

constexpr unsigned short rtc_ydays[2][13] = {
	{ 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 },
	{ 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 },
};

constexpr bool is_leap_year(unsigned int year)
{
	return (!(year % 4) && (year % 100)) || !(year % 400);
}

constexpr int leaps_thru_end_of(int y)
{
	return y / 4 - y / 100 + y / 400;
}

} // namespace

int rtc_month_days(unsigned int month, unsigned int year)
{
	return rtc_days_in_month[month] + (is_leap_year(year) && month == 1);
}

int rtc_year_days(unsigned int day, unsigned int month, unsigned int year)
{
	return rtc_ydays[is_leap_year(year)][month] + day - 1;
}

void rtc_time_to_tm(unsigned long time, rtc_time *tm)
{
	unsigned int month, year;
	int days = time / 86400;
	time -= (unsigned int)days * 86400;

	tm->tm_wday = (days + 4) % 7;

	// Dividing by 365 ignores leap days, so the guess can be a year too late, which a negative
	// remainder shows. Day 1460 gives 1974 and 1460 - (4 * 365 + 1) = -1; the year drops to 1973
	// and the day becomes 364.
	year = 1970 + days / 365;
	days -= (year - 1970) * 365 + leaps_thru_end_of(year - 1) - leaps_thru_end_of(1970 - 1);
	if (days < 0) {
		year -= 1;
		days += 365 + is_leap_year(year);
	}
	tm->tm_year = year - 1900;
	tm->tm_yday = days + 1;

	for (month = 0; month < 11; month++) {
		int newdays = days - rtc_month_days(month, year);
		if (newdays < 0)
			break;
		days = newdays;
	}
	tm->tm_mon = month;
	tm->tm_mday = days + 1;

	tm->tm_hour = time / 3600;
	time -= tm->tm_hour * 3600;
	tm->tm_min = time / 60;
	tm->tm_sec = time - tm->tm_min * 60;
	tm->tm_isdst = 0;
}

int rtc_valid_tm(const rtc_time *tm)
{
	// The unsigned casts make negative values huge, so one comparison checks both ends. The month
	// is tested before rtc_month_days() uses it as an index.
	if (tm->tm_year < 70 || (unsigned)tm->tm_mon >= 12 || tm->tm_mday < 1 ||
	    tm->tm_mday > rtc_month_days(tm->tm_mon, tm->tm_year + 1900) || (unsigned)tm->tm_hour >= 24 ||
	    (unsigned)tm->tm_min >= 60 || (unsigned)tm->tm_sec >= 60)
		return -EINVAL;
	return 0;
}

int rtc_tm_to_time(const rtc_time *tm, unsigned long *time)
{
	*time = mktime(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
	return 0;
}

ktime_t rtc_tm_to_ktime(rtc_time tm)
{
	unsigned long time;
	rtc_tm_to_time(&tm, &time);
	return ktime_set(time, 0);
}

rtc_time rtc_ktime_to_tm(ktime_t kt)
{
	unsigned long time = (unsigned long)ktime_sec(kt);
	// A fraction of a second rounds up to the next whole one.
	if (ktime_nsec(kt))
		time++;
	rtc_time ret;
	rtc_time_to_tm(time, &ret);
	return ret;
}
