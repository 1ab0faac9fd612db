/*
 * Checks the conversions between seconds, ktime values and the calendar form, first against a
 * table of times and then with small tables of edge cases. A table entry goes from time to
 * calendar, and that same result is then converted back and validated, so an error in the first
 * step can show in the later ones too. The calendar form counts months from 0 and years from 1900:
 * 2000-02-29 is mday 29, mon 1, year 100.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/rtc.h>

#include "rtc_vectors.h"

using namespace rtc_test;

/* Every time of the host-made table both ways: to the calendar and back. */
KTEST(rtc, time_to_tm_and_back_agree_with_the_host_date)
{
	KT_ASSERT_GT(rtc_vector_count, 200u);
	for (unsigned i = 0; i < rtc_vector_count; i++) {
		const rtc_vector &v = rtc_vectors[i];
		rtc_time tm;
		// The fill makes a field that the conversion leaves unwritten show up as a mismatch.
		__builtin_memset(&tm, 0x55, sizeof(tm));
		rtc_time_to_tm(v.time, &tm);
		int got[] = { tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon,
			      tm.tm_year, tm.tm_wday, tm.tm_yday, tm.tm_isdst };
		int want[] = { v.sec, v.min, v.hour, v.mday, v.mon, v.year, v.wday, v.yday, 0 };
		for (unsigned f = 0; f < 9; f++)
			if (got[f] != want[f]) {
				pr_info("time %u field %u\n", v.time, f);
				KT_EXPECT_EQ(got[f], want[f]);
			}
		// Starts at 1 so that a call which stores nothing cannot pass for time 0.
		unsigned long back = 1;
		KT_EXPECT_EQ(rtc_tm_to_time(&tm, &back), 0);
		KT_EXPECT_EQ(back, (unsigned long)v.time);
		KT_EXPECT_EQ(rtc_valid_tm(&tm), 0);
	}
}

KTEST(rtc, month_and_year_days_follow_the_gregorian_rule)
{
	// Months count from 0 but years are full here: 2100 divides by 100 and not by 400, so its
	// February has 28 days.
	struct {
		unsigned month, year;
		int days;
	} months[] = { { 1, 1900, 28 }, { 1, 2000, 29 }, { 1, 2100, 28 }, { 1, 2104, 29 }, { 3, 2001, 30 }, { 11, 2001, 31 } };
	for (auto &c : months)
		KT_EXPECT_EQ(rtc_month_days(c.month, c.year), c.days);
	// Days of the year count from 0: 1 March 2001 is 31 + 28 = 59.
	struct {
		unsigned day, month, year;
		int yday;
	} ydays[] = { { 1, 2, 2001, 59 }, { 1, 2, 2000, 60 }, { 1, 0, 2000, 0 }, { 31, 11, 2000, 365 }, { 31, 11, 1900, 364 } };
	for (auto &c : ydays)
		KT_EXPECT_EQ(rtc_year_days(c.day, c.month, c.year), c.yday);
}

KTEST(rtc, valid_tm_rejects_each_field_out_of_range)
{
	const rtc_time ok = { 59, 59, 23, 29, 1, 100, 2, 60, 0 }; /* 2000-02-29 23:59:59 */
	KT_EXPECT_EQ(rtc_valid_tm(&ok), 0);
	// The field number counts ints from tm_sec, so 5 is tm_year, and { 5, 69 } means 1969, before
	// the epoch.
	struct {
		int field, value;
	} bad[] = { { 5, 69 }, { 4, 12 }, { 4, -1 }, { 3, 0 }, { 3, 30 }, { 2, 24 }, { 2, -1 }, { 1, 60 }, { 0, 60 }, { 0, -1 } };
	for (auto &c : bad) {
		rtc_time tm = ok;
		(&tm.tm_sec)[c.field] = c.value;
		KT_EXPECT_EQ(rtc_valid_tm(&tm), -EINVAL);
	}
	rtc_time april31 = { 0, 0, 0, 31, 3, 101, 0, 0, 0 };
	KT_EXPECT_EQ(rtc_valid_tm(&april31), -EINVAL);
	rtc_time feb29_2001 = { 0, 0, 0, 29, 1, 101, 0, 0, 0 };
	KT_EXPECT_EQ(rtc_valid_tm(&feb29_2001), -EINVAL);
}

KTEST(rtc, ktime_conversions_round_nanoseconds_up)
{
	rtc_time tm = rtc_ktime_to_tm(ktime_set(10, 1));
	KT_EXPECT_EQ(tm.tm_sec, 11);
	KT_EXPECT_EQ(tm.tm_min, 0);
	tm = rtc_ktime_to_tm(ktime_set(10, 0));
	KT_EXPECT_EQ(tm.tm_sec, 10);
	// 59 s and 999999999 ns round up to 60 s, which must carry into the minute.
	tm = rtc_ktime_to_tm(ktime_set(59, 999999999));
	KT_EXPECT_EQ(tm.tm_sec, 0);
	KT_EXPECT_EQ(tm.tm_min, 1);
	const rtc_time t = { 0, 0, 0, 29, 1, 100, 0, 0, 0 };
	KT_EXPECT_EQ(rtc_tm_to_ktime(t), ktime_set(951782400, 0));
}
