/*
 * Placement of user mappings: bottom-up from TASK_UNMAPPED_BASE (the legacy
 * layout) or top-down below the stack's gap, each shifted by a random page
 * multiple when the task is randomised. File and shared mappings are put on
 * the cache colour of their file offset, so that every mapping of a page
 * shares one colour (no data-cache aliases between them).
 */
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/random.h>
#include <qarno/sched.h>

namespace {

constexpr unsigned long MIN_GAP = 128ul << 20;
constexpr unsigned long MAX_GAP = TASK_SIZE / 6 * 5;

enum mmap_allocation_direction { UP, DOWN };

unsigned long page_align(unsigned long addr) { return (addr + PAGE_SIZE - 1) & PAGE_MASK; }

/* The address rounded up to the colour boundary, plus the offset's colour. */
unsigned long colour_align(unsigned long addr, unsigned long pgoff)
{
	return ((addr + shm_align_mask) & ~shm_align_mask) + ((pgoff << PAGE_SHIFT) & shm_align_mask);
}

bool mmap_is_legacy()
{
	return (current_personality() & ADDR_COMPAT_LAYOUT) || current_stack_limit() == RLIM_INFINITY ||
	       sysctl_legacy_va_layout;
}

/* The stack's gap, clamped: at least 128 MB, at most five sixths of user space. */
unsigned long mmap_base(unsigned long rnd)
{
	unsigned long gap = current_stack_limit();
	if (gap < MIN_GAP)
		gap = MIN_GAP;
	else if (gap > MAX_GAP)
		gap = MAX_GAP;
	return page_align(TASK_SIZE - gap - rnd);
}

unsigned long arch_get_unmapped_area_common(file *filp, unsigned long addr, unsigned long len,
					    unsigned long pgoff, unsigned long flags, mmap_allocation_direction dir)
{
	mm_struct *mm = current_mm();

	if (len > TASK_SIZE)
		return -ENOMEM;

	if (flags & MAP_FIXED) {
		if (TASK_SIZE - len < addr)
			return -EINVAL;
		/* A shared mapping off its offset's colour would alias the other mappings of its pages. */
		if ((flags & MAP_SHARED) && ((addr - (pgoff << PAGE_SHIFT)) & shm_align_mask))
			return -EINVAL;
		return addr;
	}

	bool do_colour_align = filp || (flags & MAP_SHARED);
	if (addr) {
		addr = do_colour_align ? colour_align(addr, pgoff) : page_align(addr);
		vm_area_struct *vma = find_vma(mm, addr);
		if (TASK_SIZE - len >= addr && (!vma || addr + len <= vma->vm_start))
			return addr;
	}

	vm_unmapped_area_info info = {};
	info.length = len;
	info.align_mask = do_colour_align ? (PAGE_MASK & shm_align_mask) : 0;
	info.align_offset = pgoff << PAGE_SHIFT;
	if (dir == DOWN) {
		info.flags = VM_UNMAPPED_AREA_TOPDOWN;
		info.low_limit = PAGE_SIZE;
		info.high_limit = mm->mmap_base;
		addr = unmapped_area_topdown(&info);
		if (!(addr & ~PAGE_MASK))
			return addr;
		/* A failed search very likely fails the program: try bottom-up before giving up. */
	}
	info.flags = 0;
	info.low_limit = mm->mmap_base;
	info.high_limit = TASK_SIZE;
	return unmapped_area(&info);
}

} // namespace

unsigned long arch_get_unmapped_area(file *filp, unsigned long addr, unsigned long len, unsigned long pgoff,
				     unsigned long flags)
{
	return arch_get_unmapped_area_common(filp, addr, len, pgoff, flags, UP);
}

unsigned long arch_get_unmapped_area_topdown(file *filp, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags)
{
	return arch_get_unmapped_area_common(filp, addr, len, pgoff, flags, DOWN);
}

void arch_pick_mmap_layout(mm_struct *mm)
{
	unsigned long random_factor = 0;
	if (current_task_flags() & PF_RANDOMIZE)
		random_factor = ((unsigned long)get_random_int() << PAGE_SHIFT) & 0xffffff;

	if (mmap_is_legacy()) {
		mm->mmap_base = TASK_UNMAPPED_BASE + random_factor;
		mm->get_unmapped_area = arch_get_unmapped_area;
		mm->unmap_area = arch_unmap_area;
	} else {
		mm->mmap_base = mmap_base(random_factor);
		mm->get_unmapped_area = arch_get_unmapped_area_topdown;
		mm->unmap_area = arch_unmap_area_topdown;
	}
}

/* A random page multiple below 8 MB above the break; never below it. */
unsigned long arch_randomize_brk(mm_struct *mm)
{
	unsigned long base = mm->brk;
	unsigned long ret = page_align(base + (((unsigned long)get_random_int() << PAGE_SHIFT) & 0x7fffff));
	if (ret < mm->brk)
		return mm->brk;
	return ret;
}
