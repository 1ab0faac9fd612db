/* The lock-debugging switch. */
#include <qarno/debug_locks.h>
#include <qarno/printk.h>
#include <asm/atomic.h>

// Lock debugging starts enabled; the atomic exchange that disables it hands the old 1 to just one
// of several racing callers.
constinit int debug_locks = 1;
constinit int debug_locks_silent;

int __debug_locks_off() { return xchg(&debug_locks, 0); }

int debug_locks_off()
{
	if (!__debug_locks_off() || debug_locks_silent)
		return 0;
	if (console_loglevel)
		console_loglevel = 15;
	return 1;
}
