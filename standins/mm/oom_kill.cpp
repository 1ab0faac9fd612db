/*
 * The out-of-memory killer, until it exists: the zone lock is always
 * granted, and the killer picks the allocating task without killing it.
 * The task may then use the reserves once, and its allocations fail
 * after that instead of retrying for ever.
 */
#include <qarno/oom.h>
#include <qarno/bitops.h>
#include <asm/bitops.h>
#include <asm/thread_info.h>

int try_set_zonelist_oom(zonelist *, gfp_t) { return 1; }
void clear_zonelist_oom(zonelist *, gfp_t) {}

void out_of_memory(zonelist *, gfp_t, int, unsigned long *, bool)
{
	set_bit(TIF_MEMDIE, &current_thread_info()->flags);
}
