/* Reclaim, until it exists: nothing is reclaimed and there is no reclaim thread to wake. */
#include <qarno/vmscan.h>

unsigned long try_to_free_pages(zonelist *, unsigned, gfp_t, unsigned long *) { return 0; }
void wakeup_kswapd(zone *, unsigned, int) {}
