/*
 * Memory locking: the locked flag of mappings, the faulting-in of their
 * pages, and the per-page mlocked state that keeps those pages on the
 * unevictable list while a locked mapping maps them.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/rmap.h>
#include <qarno/page-flags.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/security.h>
#include <qarno/swap.h>
#include <qarno/syscalls.h>
#include <qarno/vmstat.h>
#include <asm/page.h>
#include "internal.h"

// Locks, unlocks and faults in user ranges. Locking mapped memory first sets VM_LOCKED through
// mlock_fixup with mmap_sem held for writing, splitting or merging mappings at the range's edges,
// and then brings the pages in through __mm_populate under the read side. Unlocking does its page
// work inside mlock_fixup, by way of munlock_vma_pages_range. On the page side PG_mlocked and the
// NR_MLOCK counter move together, and the atomic test-and-change of the bit lets one caller do the
// accounting.
constexpr int MCL_CURRENT = 1, MCL_FUTURE = 2;

bool can_do_mlock()
{
	// A nonzero limit is enough here; whether the request fits it is checked later, under
	// mmap_sem.
	return capable(CAP_IPC_LOCK) || task_rlimit(get_current(), RLIMIT_MEMLOCK) != 0;
}

static unsigned long mlock_limit_pages() { return task_rlimit(get_current(), RLIMIT_MEMLOCK) >> PAGE_SHIFT; }

void clear_page_mlock(page *pg)
{
	if (!test_and_clear_page_bit(pg, PG_mlocked))
		return;
	dec_zone_page_state(pg, NR_MLOCK);
	count_vm_event(UNEVICTABLE_PGCLEARED);
	// isolate_lru_page returns 0 on success. Putting the page back files it by its new state; a
	// page that could not be isolated but is still marked unevictable is counted as stranded.
	if (!isolate_lru_page(pg))
		putback_lru_page(pg);
	else if (PageUnevictable(pg))
		count_vm_event(UNEVICTABLE_PGSTRANDED);
}

void mlock_vma_page(page *pg)
{
	// munlock_vma_page demands the page lock too, so the two cannot run on one page at the same
	// time.
	BUG_ON(!PageLocked(pg));
	if (test_and_set_page_bit(pg, PG_mlocked))
		return;
	inc_zone_page_state(pg, NR_MLOCK);
	count_vm_event(UNEVICTABLE_PGMLOCKED);
	/* Put back at once: the page goes to the unevictable list. */
	if (!isolate_lru_page(pg))
		putback_lru_page(pg);
}

void munlock_vma_page(page *pg)
{
	BUG_ON(!PageLocked(pg));
	if (!test_and_clear_page_bit(pg, PG_mlocked))
		return;
	dec_zone_page_state(pg, NR_MLOCK);
	// _mapcount is 0 for a page mapped once, so a value above 0 means a further mapping exists and
	// the reverse walk is needed.
	if (!isolate_lru_page(pg)) {
		/* Another locked mapping may hold it too: the walk marks it again then. */
		int ret = pg->_mapcount > 0 ? try_to_munlock(pg) : UNMAP_AGAIN;
		// UNMAP_MLOCK says that another locked mapping still holds the page, so it does not count
		// as unlocked.
		if (ret != UNMAP_MLOCK)
			count_vm_event(UNEVICTABLE_PGMUNLOCKED);
		putback_lru_page(pg);
	} else if (PageUnevictable(pg)) {
		count_vm_event(UNEVICTABLE_PGSTRANDED);
	} else {
		count_vm_event(UNEVICTABLE_PGMUNLOCKED);
	}
}

long __mlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end, int *nonblocking)
{
	mm_struct *mm = vma->vm_mm;
	unsigned gup_flags = FOLL_TOUCH | FOLL_MLOCK;
	/* Private writable pages are copied now, so a later write does not fault. */
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == VM_WRITE)
		gup_flags |= FOLL_WRITE;
	// Lets a mapping with some access right be faulted in even where it lacks the one needed; a
	// mapping with no access at all is not forced.
	if (vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC))
		gup_flags |= FOLL_FORCE;
	return __get_user_pages(get_current(), mm, start, (end - start) >> PAGE_SHIFT, gup_flags, nullptr, nullptr,
				nonblocking);
}

void munlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	// Cleared before the page walk: try_to_munlock could otherwise find this very mapping still
	// locked and mark its pages again.
	vma->vm_flags &= ~VM_LOCKED;
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE) {
		unsigned mask;
		page *pg = follow_page_mask(vma, addr, FOLL_GET | FOLL_DUMP, &mask);
		if (pg && !IS_ERR(pg)) {
			lock_page(pg);
			// A page still waiting in this CPU's pending batch is not on an LRU list yet and could
			// not be isolated.
			lru_add_drain();
			munlock_vma_page(pg);
			unlock_page(pg);
			put_page(pg);
		}
		_cond_resched();
	}
}

static int mlock_fixup(vm_area_struct *vma, vm_area_struct **prev, unsigned long start, unsigned long end,
		       unsigned long newflags)
{
	mm_struct *mm = vma->vm_mm;
	if (newflags == vma->vm_flags || (vma->vm_flags & VM_SPECIAL) || vma == get_gate_vma(mm)) {
		*prev = vma;
		return 0;
	}
	unsigned long pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	vm_area_struct *merged = vma_merge(mm, *prev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff);
	if (merged)
		vma = merged;
	else if (int error = split_vma_range(mm, vma, start, end))
		return error;

	unsigned long nr_pages = (end - start) >> PAGE_SHIFT;
	if (newflags & VM_LOCKED) {
		mm->locked_vm += nr_pages;
		// Needed after a merge too: the surviving mapping may be one that still carries its old
		// flags.
		vma->vm_flags = newflags;
	} else {
		mm->locked_vm -= nr_pages;
		munlock_vma_pages_range(vma, start, end);
	}
	*prev = vma;
	return 0;
}

static int do_mlock(unsigned long start, size_t len, bool on)
{
	unsigned long end = start + len;
	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;
	mm_struct *mm = current_mm();
	vm_area_struct *prev, *vma = find_vma_prev(mm, start, &prev);
	if (!vma || vma->vm_start > start)
		return -ENOMEM;
	// When the range begins inside vma, vma itself is the predecessor, since its part below start
	// keeps its place.
	if (start > vma->vm_start)
		prev = vma;
	for (unsigned long nstart = start;;) {
		unsigned long newflags = (vma->vm_flags & ~VM_LOCKED) | (on ? VM_LOCKED : 0);
		unsigned long tmp = min(vma->vm_end, end);
		if (int error = mlock_fixup(vma, &prev, nstart, tmp, newflags))
			return error;
		// A merge may have carried prev beyond tmp, over a neighbour that already had the new
		// flags; that stretch is skipped.
		nstart = max(tmp, prev->vm_end);
		if (nstart >= end)
			return 0;
		vma = prev->vm_next;
		// A hole in the range ends the call with -ENOMEM, while the mappings already handled keep
		// their new state.
		if (!vma || vma->vm_start != nstart)
			return -ENOMEM;
	}
}

int __mm_populate(unsigned long start, unsigned long len, int ignore_errors)
{
	mm_struct *mm = current_mm();
	unsigned long end = start + len;
	vm_area_struct *vma = nullptr;
	int locked = 0;
	long ret = 0;
	// ret is the page count of the last round: with 4096-byte pages, nstart 0x10000 and ret 3
	// continue at 0x13000. Branches that move nstart themselves set ret to 0, so that the step is
	// not added twice.
	for (unsigned long nstart = start; nstart < end; nstart = ret > 0 ? nstart + (ret << PAGE_SHIFT) : nstart) {
		// __get_user_pages may release mmap_sem and clear locked. The old vma may be gone by then,
		// so it is looked up again.
		if (!locked) {
			locked = 1;
			down_read(&mm->mmap_sem);
			vma = find_vma(mm, nstart);
		} else if (nstart >= vma->vm_end) {
			vma = vma->vm_next;
		}
		if (!vma || vma->vm_start >= end)
			break;
		unsigned long nend = min(end, vma->vm_end);
		if (vma->vm_flags & (VM_IO | VM_PFNMAP)) {
			nstart = nend;
			ret = 0;
			continue;
		}
		nstart = max(nstart, vma->vm_start);
		ret = __mlock_vma_pages_range(vma, nstart, nend, &locked);
		if (ret < 0) {
			if (ignore_errors) {
				ret = 0;
				nstart = nend;
				continue;
			}
			// mlock reports an address that cannot be faulted in as ENOMEM and a shortage of
			// memory as EAGAIN.
			if (ret == -EFAULT)
				ret = -ENOMEM;
			else if (ret == -ENOMEM)
				ret = -EAGAIN;
			break;
		}
	}
	if (locked)
		up_read(&mm->mmap_sem);
	return ret < 0 ? (int)ret : 0;
}

/* The range widened to whole pages: its start rounded down, its length up. */
static void page_range(unsigned long *start, size_t *len)
{
	*len = (*len + (*start & ~PAGE_MASK) + PAGE_SIZE - 1) & PAGE_MASK;
	*start &= PAGE_MASK;
}

long sys_mlock(unsigned long start, size_t len)
{
	if (!can_do_mlock())
		return -EPERM;
	lru_add_drain_all();
	mm_struct *mm = current_mm();
	down_write(&mm->mmap_sem);
	page_range(&start, &len);
	int error = -ENOMEM;
	if ((len >> PAGE_SHIFT) + mm->locked_vm <= mlock_limit_pages() || capable(CAP_IPC_LOCK))
		error = do_mlock(start, len, true);
	up_write(&mm->mmap_sem);
	if (error)
		return error;
	return __mm_populate(start, len, 0);
}

long sys_munlock(unsigned long start, size_t len)
{
	mm_struct *mm = current_mm();
	down_write(&mm->mmap_sem);
	page_range(&start, &len);
	int error = do_mlock(start, len, false);
	up_write(&mm->mmap_sem);
	return error;
}

static void do_mlockall(int flags)
{
	mm_struct *mm = current_mm();
	if (flags & MCL_FUTURE)
		mm->def_flags |= VM_LOCKED;
	else
		mm->def_flags &= ~VM_LOCKED;
	// MCL_FUTURE alone changes the default for new mappings and leaves the existing ones as they
	// are. With flags 0, as from sys_munlockall, the default is cleared and the loop unlocks.
	if (flags == MCL_FUTURE)
		return;
	for (vm_area_struct *vma = mm->mmap, *prev = nullptr; vma; vma = prev->vm_next) {
		unsigned long newflags = (vma->vm_flags & ~VM_LOCKED) | ((flags & MCL_CURRENT) ? VM_LOCKED : 0);
		/* A mapping that cannot be split is passed over. */
		if (mlock_fixup(vma, &prev, vma->vm_start, vma->vm_end, newflags))
			prev = vma;
	}
}

long sys_mlockall(int flags)
{
	if (!flags || (flags & ~(MCL_CURRENT | MCL_FUTURE)))
		return -EINVAL;
	if (!can_do_mlock())
		return -EPERM;
	mm_struct *mm = current_mm();
	if (flags & MCL_CURRENT)
		lru_add_drain_all();
	down_write(&mm->mmap_sem);
	int error = 0;
	if ((flags & MCL_CURRENT) && mm->total_vm > mlock_limit_pages() && !capable(CAP_IPC_LOCK))
		error = -ENOMEM;
	else
		do_mlockall(flags);
	up_write(&mm->mmap_sem);
	// Runs after mmap_sem is released, because it takes the lock itself; mappings that cannot be
	// populated are passed over and the call still succeeds.
	if (!error && (flags & MCL_CURRENT))
		__mm_populate(0, TASK_SIZE, 1);
	return error;
}

long sys_munlockall()
{
	mm_struct *mm = current_mm();
	down_write(&mm->mmap_sem);
	do_mlockall(0);
	up_write(&mm->mmap_sem);
	return 0;
}
