/*
 * Vectors made when the tests are built (tests/vectors/rtc-vectors): times and
 * the calendar form the host's date command gave for them.
 */
#pragma once

#include <qarno/types.h>

namespace rtc_test {

struct rtc_vector {
	u32 time;
	int sec, min, hour, mday, mon, year, wday, yday;
};

extern const rtc_vector rtc_vectors[];
extern const unsigned rtc_vector_count;

} // namespace rtc_test
