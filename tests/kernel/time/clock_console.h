/*
 * A console for the tick's tests that reads the clock through jiffies_lock
 * as it writes.
 */
#pragma once

#include <qarno/jiffies.h>
#include "tests/kernel/console_fixture.h"

namespace tickt {

/*
 * The only console for its scope, reading the 64-bit jiffies as it writes
 * (as a driver stamping its output would), so output given to it inside
 * the tick's write section of jiffies_lock never ends; keeps its text.
 */
struct clock_reading_console {
	using text_recorder = recorder_of<512>;
	console_fixture f;
	text_recorder r;
	static void write(console *con, const char *s, unsigned n)
	{
		(void)get_jiffies_64();
		text_recorder::write(con, s, n);
	}
	clock_reading_console()
	{
		r.init("clockrd", 0, -1, false, false);
		r.con.write = write;
		register_console(&r.con);
		r.clear();
	}
	~clock_reading_console() { unregister_console(&r.con); }
};

} // namespace tickt
