/*
 * Swap files for the swap tests: a file in the root holding a header page
 * (version, last page, bad pages and signature at their byte positions,
 * in this machine's order or byte-swapped) and zero pages after it, turned
 * on and off with the real system calls; /proc/swaps read through the VFS;
 * and an anonymous page sent to swap as reclaim sends it (to the swap
 * cache, its entry in place of the page, written, dropped from memory).
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/swapops.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <qarno/writeback.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "tests/fs/exec_files.h"
#include "tests/fs/proc/proc_fixture.h"

namespace swapt {

struct header {
	u32 version = 1, last_page = 0, nr_bad = 0;
	const u32 *bad = nullptr;
	u32 bad_len = 0; /* entries of bad written (nr_bad may claim more) */
	bool swapped = false;
	bool signature = true;
};

inline u32 order(u32 v, bool swapped) { return swapped ? __builtin_bswap32(v) : v; }

inline void put_word(u8 *page, unsigned at, u32 v) { memcpy(page + at, &v, 4); }

inline void fill_header(u8 *page, const header &h)
{
	put_word(page, 1024, order(h.version, h.swapped));
	put_word(page, 1028, order(h.last_page, h.swapped));
	put_word(page, 1032, order(h.nr_bad, h.swapped));
	for (u32 i = 0; i < h.bad_len; i++)
		put_word(page, 1536 + 4 * i, order(h.bad[i], h.swapped));
	if (h.signature)
		memcpy(page + 4086, "SWAPSPACE2", 10);
}

/* A file of bytes bytes at path, its first page the header: 0 or the error. */
inline int make_file(const char *path, size_t bytes, const header &h)
{
	u8 *data = static_cast<u8 *>(vzalloc(bytes < PAGE_SIZE ? PAGE_SIZE : bytes));
	if (!data)
		return -ENOMEM;
	fill_header(data, h);
	int err = execfx::put_file(path, data, bytes, 0600);
	vfree(data);
	return err;
}

/* A good swap file of pages pages (the last page index pages - 1). */
inline int make_area(const char *path, unsigned pages)
{
	header h;
	h.last_page = pages - 1;
	return make_file(path, (size_t)pages * PAGE_SIZE, h);
}

/*
 * The calls with kernel names, as the test task's kernel address limit
 * allows. swapoff, which must come from a process, lends the test task
 * the kernel's own address space when it has none (one that a switch to
 * it while the call sleeps leaves nothing dangling behind), and releases
 * the area's file at once, as a return to user mode would.
 */
inline long swapon(const char *path, int flags = 0) { return sys_swapon(path, flags); }
inline long swapoff(const char *path)
{
	task_struct *me = get_current();
	bool lent = !me->mm;
	if (lent)
		me->mm = &init_mm;
	long r = sys_swapoff(path);
	if (lent)
		me->mm = nullptr;
	task_work_run();
	flush_delayed_fput();
	return r;
}

/* Bytes [at, at + n) of the file at path, as a read through the page cache sees them. */
inline bool file_bytes(const char *path, loff_t at, void *buf, size_t n)
{
	file *f = filp_open(path, O_RDONLY, 0);
	if (IS_ERR(f))
		return false;
	bool ok = kernel_read(f, at, static_cast<char *>(buf), n) == (int)n;
	fput(f);
	return ok;
}

/* /proc/swaps as one read gives it (proc mounted by the caller, proc_fixture.h). */
inline const char *proc_swaps()
{
	static char text[1024];
	long n = proct::read_file("/proc/swaps", text, sizeof(text));
	return n < 0 ? "(no /proc/swaps)" : text;
}

/* The map byte of a slot. */
inline unsigned char map_byte(unsigned long entry) { return swap_info[swp_type(entry)]->swap_map[swp_offset(entry)]; }

/*
 * Reclaim's work on the anonymous page at addr of mm, mapped there
 * alone: into the swap cache with a slot, its entry in place of the page,
 * written to the slot and dropped from memory. The entry, or 0 when no
 * slot was had.
 */
inline unsigned long swap_out(mm_struct *mm, unsigned long addr)
{
	pte_t *ptep = pte_offset(pgd_offset(mm, addr), addr);
	page *pg = pfn_to_page(pte_pfn(*ptep));
	get_page(pg);
	lock_page(pg);
	if (!PageSwapCache(pg) && !add_to_swap(pg)) {
		unlock_page(pg);
		put_page(pg);
		return 0;
	}
	unsigned long entry = pg->private_;
	if (pte_dirty(*ptep))
		set_page_dirty(pg);
	swap_duplicate(entry);
	set_pte(ptep, swp_entry_to_pte(entry));
	page_remove_rmap(pg);
	add_mm_counter(mm, MM_ANONPAGES, -1);
	add_mm_counter(mm, MM_SWAPENTS, 1);
	if (list_empty(&mm->mmlist))
		list_add(&mm->mmlist, &init_mm.mmlist);
	put_page(pg); /* the entry's */
	if (clear_page_dirty_for_io(pg)) {
		writeback_control wbc = { .sync_mode = WB_SYNC_NONE, .for_reclaim = 1 };
		swap_writepage(pg, &wbc);
		lock_page(pg);
		wait_on_page_writeback(pg);
	}
	if (PageSwapCache(pg) && !PageDirty(pg))
		delete_from_swap_cache(pg);
	unlock_page(pg);
	put_page(pg);
	return entry;
}

} // namespace swapt
