/* The rate limiter. */
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>

int ___ratelimit(ratelimit_state *rs, const char *func)
{
	// An interval of 0 disables limiting.
	if (!rs->interval)
		return 1;

	guard<irqsave> g;
	if (!rs->begin)
		rs->begin = jiffies;
	if (time_is_before_jiffies(rs->begin + rs->interval)) {
		if (rs->missed)
			printk(KERN_WARNING "%s: %d callbacks suppressed\n", func, rs->missed);
		// A begin of 0 makes the next call open the new window; this call is already counted
		// against the fresh burst.
		rs->begin = 0;
		rs->printed = 0;
		rs->missed = 0;
	}
	int ret;
	if (rs->burst && rs->burst > rs->printed) {
		rs->printed++;
		ret = 1;
	} else {
		rs->missed++;
		ret = 0;
	}
	return ret;
}
