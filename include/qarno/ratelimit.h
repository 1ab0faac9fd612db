/*
 * Rate limiting of messages and other repeated events: at most burst
 * events per interval of jiffies; the refused ones are counted and
 * reported once the interval has run out. A state may be shared by
 * process and interrupt context (the test runs with interrupts masked).
 */
#pragma once

#include <qarno/jiffies.h>

constexpr int DEFAULT_RATELIMIT_INTERVAL = 5 * HZ;
constexpr int DEFAULT_RATELIMIT_BURST = 10;

struct ratelimit_state {
	int interval;        /* jiffies; 0: no limit */
	int burst;           /* events allowed per interval; 0 refuses all (with an interval) */
	int printed;         /* events allowed in the current interval */
	int missed;          /* events refused in the current interval */
	unsigned long begin; /* jiffies at the interval's start; 0: not started */
};

#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	constinit ratelimit_state name = { (interval_init), (burst_init), 0, 0, 0 }

inline void ratelimit_state_init(ratelimit_state *rs, int interval, int burst)
{
	*rs = { interval, burst, 0, 0, 0 };
}

/*
 * 1 when the event may proceed, 0 when it is suppressed. The first call
 * after an interval ran out reports "<func>: <n> callbacks suppressed" at
 * warning level when events were refused, and starts a new interval.
 */
int ___ratelimit(ratelimit_state *rs, const char *func);
#define __ratelimit(state) ___ratelimit(state, __func__)
