/*
 * The clock discipline, until it exists: nothing is set up or cleared,
 * every tick is the nominal 1,000,000 ns, no leap second comes, and
 * adjtimex reports an unsynchronised clock with the time: a read-only
 * query (modes 0) gets state 5, an adjustment -EINVAL.
 */
#include <qarno/errno.h>
#include <qarno/time.h>

void ntp_init() {}
void ntp_clear() {}
u64 ntp_tick_length() { return 1000000ull << 32; }
int second_overflow(unsigned long) { return 0; }

int do_adjtimex(timex *txc)
{
	constexpr int STA_UNSYNC = 0x0040, TIME_ERROR = 5;
	txc->status = STA_UNSYNC;
	do_gettimeofday(&txc->time);
	return txc->modes ? -EINVAL : TIME_ERROR;
}
