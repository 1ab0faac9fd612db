/*
 * Committed memory: every private writable mapping charges its pages
 * when made, and the overcommit policy decides whether the total may
 * grow. Free swap counts as room, as pages can move there.
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <asm/page.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>

constinit int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
constinit int sysctl_overcommit_ratio = 50;
constinit long long vm_committed_as;

int __vm_enough_memory(mm_struct *mm, long pages, int admin)
{
	vm_committed_as += pages;
	if (sysctl_overcommit_memory == OVERCOMMIT_ALWAYS)
		return 0;
	if (sysctl_overcommit_memory == OVERCOMMIT_GUESS) {
		/* What could be freed: free pages, clean page cache (not tmpfs's), reclaimable slab. */
		unsigned long free = global_page_state(NR_FREE_PAGES) + global_page_state(NR_FILE_PAGES) -
				     global_page_state(NR_SHMEM) + (unsigned long)nr_swap_pages +
				     global_page_state(NR_SLAB_RECLAIMABLE);
		if (free > totalreserve_pages) {
			free -= totalreserve_pages;
			if (!admin)
				free -= free / 32;
			if (free > (unsigned long)pages)
				return 0;
		}
	} else {
		/* Signed: a large address space's share may exceed the rest, leaving no room rather than all of it. */
		long long allowed = (long long)totalram_pages * sysctl_overcommit_ratio / 100;
		/* The last 3 percent are the administrator's. */
		if (!admin)
			allowed -= allowed / 32;
		allowed += total_swap_pages;
		/* One process may not take the last 1/32 of what is left for the others. */
		if (mm)
			allowed -= mm->total_vm / 32;
		if (vm_committed_as < allowed)
			return 0;
	}
	vm_committed_as -= pages;
	return -ENOMEM;
}
