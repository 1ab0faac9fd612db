/* The per-page mlocked state, where mappings of a page come and go. */
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include "internal.h"

void clear_page_mlock(page *pg)
{
	if (!test_and_clear_page_bit(pg, PG_mlocked))
		return;
	dec_zone_page_state(pg, NR_MLOCK);
	count_vm_event(UNEVICTABLE_PGCLEARED);
	if (!isolate_lru_page(pg))
		putback_lru_page(pg);
	else if (PageUnevictable(pg))
		count_vm_event(UNEVICTABLE_PGSTRANDED);
}
