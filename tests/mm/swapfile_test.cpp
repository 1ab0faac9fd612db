/*
 * Swap areas turned on and off with the system calls on files made in
 * the root (swap_fixture.h): the header checks, /proc/swaps and its poll,
 * priorities, the slot counts with their continuation, allocation order,
 * the counts across fork and unmap, pages written out by hand and faulted
 * back, and swapoff bringing every page home.
 */
#include <qarno/binfmts.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmu_gather.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/poll.h>
#include <qarno/swap.h>
#include <qarno/swapops.h>
#include <qarno/sysinfo.h>
#include <qarno/uio.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/thread_info.h>
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/kernel/sleep_fixture.h"
#include <qarno/shmem_fs.h>
#include "address_space_fixture.h"
#include "swap_fixture.h"
#include "zone_fixture.h"
#include "tests/ktest/irqs_on.h"

namespace {

constexpr const char *PATH = "/swapfile";
constexpr unsigned long ANON = 0x00400000;
constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

struct header_case {
	const char *what;
	size_t bytes;
	swapt::header h;
	int flags;
	long result;
	const char *message; /* logged by the call, or null */
};

u32 bad3[] = { 3 };

/* An anonymous page made by a write fault at addr, filled with byte. */
page *fault_in(mm_struct *mm, vm_area_struct *v, unsigned long addr, int byte)
{
	if (handle_mm_fault(mm, v, addr, FAULT_FLAG_WRITE) & VM_FAULT_ERROR)
		return nullptr;
	page *pg = pfn_to_page(pte_pfn(ast::pte_at(mm, addr)));
	memset(page_address(pg), byte, PAGE_SIZE);
	return pg;
}

/* A 16-page area on PATH turned on, and an address space with n anonymous pages at ANON holding first + i. */
struct space_with_pages {
	mm_struct *mm = nullptr;
	vm_area_struct *v = nullptr;
	bool ok = false;
	space_with_pages(int n, int first)
	{
		if (swapt::make_area(PATH, 16) || swapt::swapon(PATH) || !(mm = mm_alloc()))
			return;
		if (!(v = ast::add_vma(mm, ANON, ANON + n * PAGE_SIZE, RW)))
			return;
		for (int i = 0; i < n; i++)
			if (!fault_in(mm, v, ANON + i * PAGE_SIZE, first + i))
				return;
		lru_add_drain();
		ok = true;
	}
};

/* The byte every byte of the page holds, or -1 when they differ. */
int filled_with(page *pg)
{
	const u8 *p = static_cast<const u8 *>(page_address(pg));
	for (unsigned i = 1; i < PAGE_SIZE; i++)
		if (p[i] != p[0])
			return -1;
	return p[0];
}

/* The count page_swapcount reports for a swap-cache page of entry. */
int page_swapcount_of(unsigned long entry)
{
	page pg = {};
	pg.private_ = entry;
	return page_swapcount(&pg);
}

} // namespace

KTEST(swapfile, swapon_checks_the_header)
{
	const header_case cases[] = {
		{ "good", 16 * PAGE_SIZE, { .last_page = 15 }, 0, 0,
		  "Adding 60k swap on /swapfile.  Priority:-1 extents:1 across:60k \n" },
		{ "byte-swapped", 16 * PAGE_SIZE, { .last_page = 15, .swapped = true }, 0, 0, "Adding 60k swap" },
		{ "an area shorter than its file", 16 * PAGE_SIZE, { .last_page = 11 }, 0, 0, "Adding 44k swap" },
		{ "no signature", 16 * PAGE_SIZE, { .last_page = 15, .signature = false }, 0, -EINVAL,
		  "Unable to find swap-space signature\n" },
		{ "version 2", 16 * PAGE_SIZE, { .version = 2, .last_page = 15 }, 0, -EINVAL,
		  "Unable to handle swap header version 2\n" },
		{ "longer than the file", 16 * PAGE_SIZE, { .last_page = 16 }, 0, -EINVAL,
		  "Swap area shorter than signature indicates\n" },
		{ "file not a whole number of pages", 16 * PAGE_SIZE + 2048, { .last_page = 16 }, 0, -EINVAL,
		  "Swap area shorter than signature indicates\n" },
		{ "no slot but the header", PAGE_SIZE, { .last_page = 0 }, 0, -EINVAL, "Empty swap-file\n" },
		{ "a bad page in a regular file", 16 * PAGE_SIZE, { .last_page = 15, .nr_bad = 1, .bad = bad3, .bad_len = 1 },
		  0, -EINVAL, nullptr },
		/* The count is checked before the list is converted: 640 entries would reach the signature. */
		{ "byte-swapped, 640 bad pages", 16 * PAGE_SIZE, { .last_page = 15, .nr_bad = 640, .swapped = true }, 0,
		  -EINVAL, nullptr },
		/* Too many bad pages, but the length is checked first, in either order. */
		{ "byte-swapped, 638 bad pages, longer than the file", 16 * PAGE_SIZE,
		  { .last_page = 16, .nr_bad = 638, .swapped = true }, 0, -EINVAL,
		  "Swap area shorter than signature indicates\n" },
		{ "638 bad pages", 16 * PAGE_SIZE, { .last_page = 15, .nr_bad = 638 }, 0, -EINVAL, nullptr },
		{ "an unknown flag", 16 * PAGE_SIZE, { .last_page = 15 }, 0x20000, -EINVAL, nullptr },
	};
	for (const header_case &c : cases) {
		KT_ASSERT_EQ(swapt::make_file(PATH, c.bytes, c.h), 0);
		static u8 before[4096 - 1036], after[4096 - 1036];
		KT_ASSERT_TRUE(swapt::file_bytes(PATH, 1036, before, sizeof(before)));
		u64 mark = ring_mark();
		long r = swapt::swapon(PATH, c.flags);
		bool logged = !c.message || ring_logged_since(mark, c.message);
		KT_ASSERT_TRUE(swapt::file_bytes(PATH, 1036, after, sizeof(after)));
		/* Nothing past the counts is rewritten, whatever the order. */
		bool kept = !memcmp(before, after, sizeof(before));
		if (r != c.result || !logged || !kept)
			printk(KERN_ERR "header case \"%s\"\n", c.what);
		KT_EXPECT_EQ(r, c.result);
		KT_EXPECT_TRUE(logged);
		KT_EXPECT_TRUE(kept);
		if (r == 0)
			KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	}
	KT_EXPECT_EQ(total_swap_pages, 0l);
	KT_EXPECT_EQ(nr_swap_pages, 0l);
	KT_EXPECT_EQ(sys_unlink(PATH), 0l);
}

KTEST(swapfile, proc_swaps_lists_the_areas_and_automatic_priorities_close_up)
{
	/* 7, 15 and 7 characters: padded to 40 with 33, 25 and 33 spaces. */
	const char *a = "/swap-a", *b = "/swap-file-15ch", *c = "/swap-c";
	proct::mounted proc;
	KT_ASSERT_EQ(swapt::make_area(a, 16), 0);
	KT_ASSERT_EQ(swapt::make_area(b, 8), 0);
	KT_ASSERT_EQ(swapt::make_area(c, 4), 0);
	KT_ASSERT_EQ(swapt::swapon(a), 0l);
	KT_ASSERT_EQ(swapt::swapon(b), 0l);
	KT_ASSERT_EQ(swapt::swapon(c), 0l);
	KT_EXPECT_EQ(swapt::swapon(a), -EBUSY);
	KT_EXPECT_STREQ(swapt::proc_swaps(),
			"Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n"
			"/swap-a                                 file\t\t60\t0\t-1\n"
			"/swap-file-15ch                         file\t\t28\t0\t-2\n"
			"/swap-c                                 file\t\t12\t0\t-3\n");
	sysinfo si;
	si_swapinfo(&si);
	KT_EXPECT_EQ(si.totalswap, 15ul + 7 + 3);
	KT_EXPECT_EQ(si.freeswap, 15ul + 7 + 3);

	file *f = filp_open("/proc/swaps", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x41u);
	KT_ASSERT_EQ(swapt::swapoff(b), 0l);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x4bu);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x41u);
	proct::close(f);
	KT_EXPECT_STREQ(swapt::proc_swaps(),
			"Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n"
			"/swap-a                                 file\t\t60\t0\t-1\n"
			"/swap-c                                 file\t\t12\t0\t-2\n");
	/* The next automatic priority follows on. */
	KT_ASSERT_EQ(swapt::swapon(b), 0l);
	KT_EXPECT_EQ(swap_info[0]->prio + swap_info[1]->prio + swap_info[2]->prio, -6);
	KT_EXPECT_EQ(swapt::swapoff(a), 0l);
	KT_EXPECT_EQ(swapt::swapoff(b), 0l);
	KT_EXPECT_EQ(swapt::swapoff(c), 0l);
	KT_EXPECT_EQ(swapt::swapoff(c), -EINVAL);
	KT_EXPECT_STREQ(swapt::proc_swaps(), "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n");
	sys_unlink(a);
	sys_unlink(b);
	sys_unlink(c);
}

namespace {

/* The name of an area's file, or "" for a record not in use. */
const char *area_file_name(int type)
{
	const file *f = swap_info[type]->swap_file;
	return f ? reinterpret_cast<const char *>(f->f_path.dentry->d_name.name) : "";
}

} // namespace

/* 32 areas at once at most; a record turned off is taken again, at its index. */
KTEST(swapfile, the_thirty_third_area_is_refused_and_a_freed_record_is_reused)
{
	static char paths[33][12];
	const int records_before = nr_swapfiles;
	for (int n = 0; n < 33; n++) {
		snprintf(paths[n], sizeof(paths[n]), "/swap-%02d", n);
		KT_ASSERT_EQ(swapt::make_area(paths[n], 2), 0);
	}
	int on = 0;
	while (on < 32 && swapt::swapon(paths[on]) == 0)
		on++;
	KT_EXPECT_EQ(on, 32);
	KT_EXPECT_EQ(swapt::swapon(paths[32]), -EPERM);
	KT_EXPECT_EQ(nr_swapfiles, 32);
	int type = -1;
	for (int t = 0; t < nr_swapfiles; t++)
		if (!strcmp(area_file_name(t), "swap-05"))
			type = t;
	KT_ASSERT_GE(type, 0);
	KT_ASSERT_EQ(swapt::swapoff(paths[5]), 0l);
	KT_EXPECT_EQ(swapt::swapon(paths[32]), 0l);
	KT_EXPECT_EQ(nr_swapfiles, 32);
	KT_EXPECT_STREQ(area_file_name(type), "swap-32");
	for (int n = 0; n < 33; n++) {
		if (n != 5 && n < on + (n == 32))
			KT_EXPECT_EQ(swapt::swapoff(paths[n]), 0l);
		sys_unlink(paths[n]);
	}
	KT_EXPECT_EQ(total_swap_pages, 0l);
	/* Records are kept for good: the ones made here go, for the tests that name a type past the table. */
	for (int t = records_before; t < nr_swapfiles; t++) {
		kfree(swap_info[t]);
		swap_info[t] = nullptr;
	}
	nr_swapfiles = records_before;
}

KTEST(swapfile, slot_counts_continue_past_62_references_and_come_back)
{
	KT_ASSERT_EQ(swapt::make_area(PATH, 16), 0);
	KT_ASSERT_EQ(swapt::swapon(PATH), 0l);
	unsigned long e = get_swap_page();
	KT_ASSERT_EQ(e, swp_entry(0, 1));
	KT_EXPECT_EQ(nr_swap_pages, 14l);
	KT_EXPECT_EQ(swapt::map_byte(e), SWAP_MAP_HAS_CACHE);
	/* The cache bit is taken once; a slot in use takes it, a free one does not. */
	KT_EXPECT_EQ(swapcache_prepare(e), -EEXIST);
	KT_EXPECT_EQ(swapcache_prepare(swp_entry(0, 2)), -ENOENT);
	KT_EXPECT_EQ(swap_shmem_alloc(swp_entry(0, 0)), -EINVAL);

	for (int i = 0; i < 62; i++)
		KT_ASSERT_EQ(swap_duplicate(e), 0);
	KT_EXPECT_EQ(swapt::map_byte(e), SWAP_MAP_HAS_CACHE | 0x3e);
	KT_EXPECT_FALSE(swap_info[0]->flags & SWAP_AREA_CONTINUED);
	KT_ASSERT_EQ(swap_duplicate(e), 0);
	KT_EXPECT_EQ(swapt::map_byte(e), SWAP_MAP_HAS_CACHE | SWAP_MAP_CONTINUED);
	KT_EXPECT_TRUE(swap_info[0]->flags & SWAP_AREA_CONTINUED);
	page *head = vmalloc_to_page(swap_info[0]->swap_map);
	page *cont = list_entry(head->lru.next, page, lru);
	KT_EXPECT_EQ(static_cast<u8 *>(page_address(cont))[1], 1);
	/* At 62 + 63 * 127 references the first digit is full; the next one needs a second page. */
	for (int i = 0; i < 126 * 63 + 62; i++)
		KT_ASSERT_EQ(swap_duplicate(e), 0);
	KT_EXPECT_EQ(swapt::map_byte(e), SWAP_MAP_HAS_CACHE | SWAP_MAP_CONTINUED | 0x3e);
	KT_EXPECT_EQ(static_cast<u8 *>(page_address(cont))[1], 0x7f);
	KT_EXPECT_EQ(cont->lru.next, &head->lru);
	KT_ASSERT_EQ(swap_duplicate(e), 0);
	KT_ASSERT_NE(cont->lru.next, &head->lru);
	page *cont2 = list_entry(cont->lru.next, page, lru);
	KT_EXPECT_EQ(swapt::map_byte(e), SWAP_MAP_HAS_CACHE | SWAP_MAP_CONTINUED);
	KT_EXPECT_EQ(static_cast<u8 *>(page_address(cont))[1], SWAP_MAP_CONTINUED);
	KT_EXPECT_EQ(static_cast<u8 *>(page_address(cont2))[1], 1);
	KT_EXPECT_EQ(page_swapcount_of(e), SWAP_MAP_CONTINUED);

	/* Back down: 63 * 128 references less 62 leaves 62, in the map byte alone. */
	for (int i = 0; i < 63 * 128 - 62; i++)
		swap_free(e);
	KT_EXPECT_EQ(swapt::map_byte(e), SWAP_MAP_HAS_CACHE | 0x3e);
	for (int i = 0; i < 62; i++)
		swap_free(e);
	KT_EXPECT_EQ(swapt::map_byte(e), SWAP_MAP_HAS_CACHE);
	swapcache_free(e);
	KT_EXPECT_EQ(swapt::map_byte(e), 0);
	KT_EXPECT_EQ(nr_swap_pages, 15l);

	/* A slot freed twice is reported and left alone. */
	u64 mark = ring_mark();
	swap_free(e);
	KT_EXPECT_TRUE(ring_logged_since(mark, "swap_free: Unused swap offset entry 00000001\n"));
	swap_free(swp_entry(5, 1));
	KT_EXPECT_TRUE(ring_logged_since(mark, "swap_free: Bad swap file entry 0a000001\n"));
	swap_free(swp_entry(0, 16));
	KT_EXPECT_TRUE(ring_logged_since(mark, "swap_free: Bad swap offset entry 00000010\n"));
	KT_EXPECT_EQ(swapt::map_byte(e), 0);
	KT_EXPECT_EQ(nr_swap_pages, 15l);
	KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	sys_unlink(PATH);
}

KTEST(swapfile, equal_priorities_take_turns_and_a_lower_one_waits_until_they_are_full)
{
	const char *paths[] = { "/swap-5a", "/swap-5b", "/swap-3" };
	const int prio[] = { 5, 5, 3 };
	for (int i = 0; i < 3; i++) {
		KT_ASSERT_EQ(swapt::make_area(paths[i], 8), 0);
		KT_ASSERT_EQ(swapt::swapon(paths[i], SWAP_FLAG_PREFER | prio[i]), 0l);
	}
	unsigned long got[22];
	for (unsigned long &e : got)
		e = get_swap_page();
	/* The newer of the two goes first; within an area, slots in order. */
	for (int i = 0; i < 14; i++)
		KT_EXPECT_EQ(got[i], swp_entry(i % 2 ? 0 : 1, 1 + i / 2));
	for (int i = 14; i < 21; i++)
		KT_EXPECT_EQ(got[i], swp_entry(2, 1 + i - 14));
	KT_EXPECT_EQ(got[21], 0ul);
	KT_EXPECT_EQ(nr_swap_pages, 0l);
	/* A freed slot of a higher area is taken before the lower one's. */
	swapcache_free(got[3]);
	swapcache_free(got[15]);
	KT_EXPECT_EQ(get_swap_page(), got[3]);
	for (int i = 0; i < 21; i++)
		if (i != 15)
			swapcache_free(got[i]);
	for (const char *p : paths) {
		KT_EXPECT_EQ(swapt::swapoff(p), 0l);
		sys_unlink(p);
	}
}

KTEST(swapfile, fork_and_unmap_count_the_references_to_a_slot)
{
	kt_irqs_on irqs;
	space_with_pages s(1, 0x5a);
	KT_ASSERT_TRUE(s.ok);
	mm_struct *parent = s.mm;
	unsigned long e = swapt::swap_out(parent, ANON);
	KT_ASSERT_NE(e, 0ul);
	/* Written and clean: only the entry holds the slot. */
	KT_EXPECT_EQ(swapt::map_byte(e), 1);
	KT_EXPECT_EQ(ast::pte_at(parent, ANON), swp_entry_to_pte(e));
	KT_EXPECT_EQ(get_mm_counter(parent, MM_SWAPENTS), 1ul);

	mm_struct *child = ast::fork_of(parent);
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(swapt::map_byte(e), 2);
	KT_EXPECT_EQ(ast::pte_at(child, ANON), swp_entry_to_pte(e));
	KT_EXPECT_EQ(get_mm_counter(child, MM_SWAPENTS), 1ul);
	mmput(child);
	KT_EXPECT_EQ(swapt::map_byte(e), 1);

	mmu_gather tlb;
	tlb_gather_mmu(&tlb, parent, false);
	unmap_vmas(&tlb, s.v, ANON, ANON + PAGE_SIZE);
	tlb_finish_mmu(&tlb, ANON, ANON + PAGE_SIZE);
	KT_EXPECT_EQ(swapt::map_byte(e), 0);
	KT_EXPECT_EQ(get_mm_counter(parent, MM_SWAPENTS), 0ul);
	KT_EXPECT_EQ(nr_swap_pages, 15l);
	mmput(parent);
	KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	sys_unlink(PATH);
}

/*
 * Unmapping a swap-cache page whose slot already counts 62 references,
 * with no page free for the count's continuation: the walk cannot take
 * the entry's reference, so the page stays mapped as it was.
 */
KTEST(swapfile, an_entry_whose_slot_reference_cannot_be_taken_stays_mapped)
{
	space_with_pages s(1, 0x5a);
	KT_ASSERT_TRUE(s.ok);
	page *pg = pfn_to_page(pte_pfn(ast::pte_at(s.mm, ANON)));
	lock_page(pg);
	KT_ASSERT_TRUE(add_to_swap(pg));
	unsigned long e = pg->private_;
	for (int i = 0; i < 0x3e; i++)
		KT_ASSERT_EQ(swap_duplicate(e), 0);
	pte_t before = ast::pte_at(s.mm, ANON);
	int ret;
	{
		isolated_zone iz;
		ret = try_to_unmap(pg, TTU_IGNORE_ACCESS);
	}
	KT_EXPECT_EQ(ret, UNMAP_FAIL);
	KT_EXPECT_EQ(ast::pte_at(s.mm, ANON), before);
	KT_EXPECT_EQ(pg->_mapcount, 0);
	KT_EXPECT_EQ(get_mm_counter(s.mm, MM_ANONPAGES), 1ul);
	KT_EXPECT_EQ(get_mm_counter(s.mm, MM_SWAPENTS), 0ul);
	KT_EXPECT_TRUE(list_empty(&s.mm->mmlist));
	KT_EXPECT_EQ(swapt::map_byte(e), SWAP_MAP_HAS_CACHE | 0x3e);
	unlock_page(pg);
	for (int i = 0; i < 0x3e; i++)
		swap_free(e);
	mmput(s.mm);
	KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	sys_unlink(PATH);
}

KTEST(swapfile, a_page_written_to_swap_faults_back_with_its_bytes)
{
	kt_irqs_on irqs;
	space_with_pages s(3, 0x31);
	KT_ASSERT_TRUE(s.ok);
	mm_struct *mm = s.mm;
	vm_area_struct *v = s.v;
	unsigned long anon = global_page_state(NR_ANON_PAGES), out = vm_event_states[PSWPOUT],
		      in = vm_event_states[PSWPIN], major = vm_event_states[PGMAJFAULT];
	unsigned long e[3];
	for (int i = 0; i < 3; i++)
		KT_ASSERT_NE(e[i] = swapt::swap_out(mm, ANON + i * PAGE_SIZE), 0ul);
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon - 3);
	KT_EXPECT_EQ(vm_event_states[PSWPOUT], out + 3);
	KT_EXPECT_EQ(total_swapcache_pages(), 0ul);

	/* The read brings the window's other slots into the cache too. */
	KT_EXPECT_EQ(handle_mm_fault(mm, v, ANON + 0x10, 0), VM_FAULT_MAJOR);
	KT_EXPECT_EQ(vm_event_states[PSWPIN], in + 3);
	KT_EXPECT_EQ(vm_event_states[PGMAJFAULT], major + 1);
	KT_EXPECT_EQ(total_swapcache_pages(), 3ul);
	page *pg = pfn_to_page(pte_pfn(ast::pte_at(mm, ANON)));
	KT_EXPECT_EQ(filled_with(pg), 0x31);
	KT_EXPECT_FALSE(pte_write(ast::pte_at(mm, ANON)));
	/* The entry's reference went; the cached copy keeps the slot. */
	KT_EXPECT_EQ(swapt::map_byte(e[0]), SWAP_MAP_HAS_CACHE);

	/* Found in the cache: a minor fault. A write by the only user takes the page as it is. */
	page *cached = find_get_page(swap_address_space(e[1]), e[1]);
	KT_ASSERT_NOT_NULL(cached);
	put_page(cached);
	KT_EXPECT_EQ(handle_mm_fault(mm, v, ANON + PAGE_SIZE, FAULT_FLAG_WRITE), VM_FAULT_WRITE);
	KT_EXPECT_EQ(pfn_to_page(pte_pfn(ast::pte_at(mm, ANON + PAGE_SIZE))), cached);
	KT_EXPECT_TRUE(pte_write(ast::pte_at(mm, ANON + PAGE_SIZE)));
	KT_EXPECT_EQ(filled_with(cached), 0x32);
	/* Written in place: the slot's copy is stale and goes. */
	KT_EXPECT_FALSE(PageSwapCache(cached));
	KT_EXPECT_EQ(swapt::map_byte(e[1]), 0);
	KT_EXPECT_EQ(vm_event_states[PSWPIN], in + 3);

	KT_EXPECT_EQ(handle_mm_fault(mm, v, ANON + 2 * PAGE_SIZE, 0), 0);
	KT_EXPECT_EQ(filled_with(pfn_to_page(pte_pfn(ast::pte_at(mm, ANON + 2 * PAGE_SIZE)))), 0x33);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_SWAPENTS), 0ul);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 3ul);
	mmput(mm);
	lru_add_drain();
	/* The pages left with the mappings took their cached copies along. */
	KT_EXPECT_EQ(total_swapcache_pages(), 0ul);
	KT_EXPECT_EQ(nr_swap_pages, 15l);
	KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	sys_unlink(PATH);
}

namespace {

/* Writes text to a /proc/sys file: whether all of it was taken. */
bool sysctl_write(const char *path, const char *text)
{
	file *f = filp_open(path, O_WRONLY, 0);
	if (IS_ERR(f))
		return false;
	bool ok = kernel_write(f, text, strlen(text), 0) == (ssize_t)strlen(text);
	proct::close(f);
	return ok;
}

} // namespace

KTEST(swapfile, swap_in_reads_the_aligned_window_that_page_cluster_sets)
{
	kt_irqs_on irqs;
	proct::mounted proc;
	space_with_pages s(8, 0x61);
	KT_ASSERT_TRUE(s.ok);
	for (int i = 0; i < 8; i++)
		KT_ASSERT_EQ(swapt::swap_out(s.mm, ANON + i * PAGE_SIZE), swp_entry(0, 1 + i));
	unsigned long in = vm_event_states[PSWPIN];
	/* Slot 3 with a window of 4: slots 1-3 (slot 0 is the header). */
	KT_ASSERT_TRUE(sysctl_write("/proc/sys/vm/page-cluster", "2\n"));
	KT_EXPECT_EQ(page_cluster, 2);
	KT_EXPECT_EQ(handle_mm_fault(s.mm, s.v, ANON + 2 * PAGE_SIZE, 0), VM_FAULT_MAJOR);
	KT_EXPECT_EQ(vm_event_states[PSWPIN], in + 3);
	/* With 8 of 15 slots used swap is more than half full: the mapped page leaves the cache, and its slot goes. */
	KT_EXPECT_EQ(total_swapcache_pages(), 2ul);
	KT_EXPECT_EQ(swapt::map_byte(swp_entry(0, 3)), 0);
	/* Slot 6 with a window of 8: 1-2 are in the cache already, 3 is free, 4-7 are read; 8 is outside. */
	KT_ASSERT_TRUE(sysctl_write("/proc/sys/vm/page-cluster", "3\n"));
	KT_EXPECT_EQ(handle_mm_fault(s.mm, s.v, ANON + 5 * PAGE_SIZE, 0), VM_FAULT_MAJOR);
	KT_EXPECT_EQ(vm_event_states[PSWPIN], in + 7);
	KT_EXPECT_EQ(total_swapcache_pages(), 6ul);
	KT_EXPECT_EQ(filled_with(pfn_to_page(pte_pfn(ast::pte_at(s.mm, ANON + 5 * PAGE_SIZE)))), 0x66);
	KT_EXPECT_FALSE(sysctl_write("/proc/sys/vm/page-cluster", "-1\n"));
	KT_EXPECT_EQ(page_cluster, 3);
	mmput(s.mm);
	lru_add_drain();
	KT_EXPECT_EQ(total_swapcache_pages(), 0ul);
	KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	sys_unlink(PATH);
}

KTEST(swapfile, swapoff_brings_every_page_back_to_parent_and_child)
{
	kt_irqs_on irqs;
	proct::mounted proc;
	space_with_pages s(4, 0x41);
	KT_ASSERT_TRUE(s.ok);
	mm_struct *parent = s.mm;
	for (int i = 0; i < 4; i++)
		KT_ASSERT_NE(swapt::swap_out(parent, ANON + i * PAGE_SIZE), 0ul);
	mm_struct *child = ast::fork_of(parent);
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(swap_info[0]->inuse_pages, 4u);
	KT_EXPECT_STREQ(swapt::proc_swaps(), "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n"
					     "/swapfile                               file\t\t60\t16\t-1\n");

	KT_ASSERT_EQ(swapt::swapoff(PATH), 0l);
	mm_struct *both[] = { parent, child };
	for (mm_struct *mm : both) {
		for (int i = 0; i < 4; i++) {
			pte_t pte = ast::pte_at(mm, ANON + i * PAGE_SIZE);
			KT_ASSERT_TRUE(pte_present(pte));
			KT_EXPECT_EQ(filled_with(pfn_to_page(pte_pfn(pte))), 0x41 + i);
		}
		KT_EXPECT_EQ(get_mm_counter(mm, MM_SWAPENTS), 0ul);
		KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 4ul);
	}
	/* One page for both, shared copy-on-write. */
	KT_EXPECT_EQ(pte_pfn(ast::pte_at(parent, ANON)), pte_pfn(ast::pte_at(child, ANON)));
	KT_EXPECT_EQ(pfn_to_page(pte_pfn(ast::pte_at(parent, ANON)))->_mapcount, 1);
	KT_EXPECT_EQ(total_swapcache_pages(), 0ul);
	KT_EXPECT_TRUE(list_empty(&init_mm.mmlist));
	KT_EXPECT_EQ(total_swap_pages, 0l);
	KT_EXPECT_STREQ(swapt::proc_swaps(), "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n");
	mmput(child);
	mmput(parent);
	sys_unlink(PATH);
}

KTEST(swapfile, a_signal_stops_swapoff_and_leaves_the_area_on_as_it_was)
{
	kt_irqs_on irqs;
	proct::mounted proc;
	space_with_pages s(2, 0x71);
	KT_ASSERT_TRUE(s.ok);
	for (int i = 0; i < 2; i++)
		KT_ASSERT_NE(swapt::swap_out(s.mm, ANON + i * PAGE_SIZE), 0ul);
	set_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	long r = swapt::swapoff(PATH);
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	KT_EXPECT_EQ(r, -EINTR);
	KT_EXPECT_STREQ(swapt::proc_swaps(), "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n"
					     "/swapfile                               file\t\t60\t8\t-1\n");
	KT_EXPECT_EQ(total_swap_pages, 15l);
	KT_EXPECT_EQ(nr_swap_pages, 13l);
	KT_EXPECT_EQ(get_mm_counter(s.mm, MM_SWAPENTS), 2ul);
	/* Still in service: a slot can be had, and the next swapoff brings the pages home. */
	unsigned long e = get_swap_page();
	KT_EXPECT_EQ(swp_type(e), 0u);
	swapcache_free(e);
	KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	KT_EXPECT_EQ(filled_with(pfn_to_page(pte_pfn(ast::pte_at(s.mm, ANON + PAGE_SIZE)))), 0x72);
	mmput(s.mm);
	sys_unlink(PATH);
}

namespace {

unsigned long racing_entry;

long read_racing_entry(void *) { return (long)read_swap_cache_async(racing_entry, GFP_KERNEL, nullptr, 0); }

} // namespace

KTEST(swapfile, a_reader_meeting_an_insertion_in_progress_sleeps_until_its_page_is_there)
{
	KT_ASSERT_EQ(swapt::make_area(PATH, 16), 0);
	KT_ASSERT_EQ(swapt::swapon(PATH), 0l);
	/* A slot in use whose page another task is adding: the cache bit set, no page yet. */
	racing_entry = get_swap_page();
	KT_ASSERT_NE(racing_entry, 0ul);
	KT_ASSERT_EQ(swap_duplicate(racing_entry), 0);
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(pg);
	sleept::thread *t = sleept::spawn(read_racing_entry);
	KT_ASSERT_NOT_NULL(t);
	/* The reader has let the adder run. */
	KT_EXPECT_FALSE(t->done);
	__set_page_bit(pg, PG_locked);
	__set_page_bit(pg, PG_swapbacked);
	__set_page_bit(pg, PG_uptodate);
	KT_ASSERT_EQ(add_to_swap_cache(pg, racing_entry, GFP_KERNEL), 0);
	unlock_page(pg);
	while (!t->done)
		sleept::next_jiffy();
	KT_EXPECT_EQ(t->result, (long)pg);
	put_page(pg); /* the reader's */
	lock_page(pg);
	delete_from_swap_cache(pg);
	unlock_page(pg);
	put_page(pg);
	swap_free(racing_entry);
	KT_EXPECT_EQ(nr_swap_pages, 15l);
	KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	sys_unlink(PATH);
}

namespace {

/* A file of 1 KB blocks: its block map, 0 for a hole. */
sector_t file_blocks[20];
sector_t table_bmap(address_space *, sector_t block) { return block < 20 ? file_blocks[block] : 0; }

} // namespace

KTEST(swapfile, a_swap_file_block_map_becomes_extents_of_whole_aligned_pages)
{
	ast::test_file tf;
	tf.ops.bmap = table_bmap;
	tf.ino.i_mapping = &tf.mapping;
	tf.ino.i_blkbits = 10;
	tf.ino.i_size = 20 * 1024;
	/* Pages 0 and 1 aligned on disk; blocks 8-11 start off a page boundary; 12-19 two neighbouring pages. */
	const sector_t runs[][2] = { { 0, 100 }, { 4, 200 }, { 8, 301 }, { 12, 400 } };
	for (const auto &r : runs)
		for (sector_t b = 0; b < (r[0] == 12 ? 8 : 4); b++)
			file_blocks[r[0] + b] = r[1] + b;
	swap_area sis = {};
	INIT_LIST_HEAD(&sis.first_swap_extent.list);
	sis.max = 16;
	u64 span = 0;
	/* From block 8 the map is tried a block at a time; 11 (disk 304) is aligned but 12 does not follow it. */
	KT_EXPECT_EQ(generic_swapfile_activate(&sis, &tf.filp, &span), 3);
	KT_EXPECT_EQ(sis.max, 4u);
	KT_EXPECT_EQ(sis.pages, 3u);
	KT_EXPECT_EQ(sis.highest_bit, 3u);
	/* Disk pages 50, 100 and 101 (the header's page 25 left out). */
	KT_EXPECT_EQ(span, 52ull);
	block_device *bdev;
	page pg = {};
	__set_page_bit(&pg, PG_swapcache);
	const unsigned long want[] = { 25, 50, 100, 101 };
	swap_area *kept = swap_info[0];
	swap_info[0] = &sis;
	for (unsigned long slot = 0; slot < 4; slot++) {
		pg.private_ = swp_entry(0, slot);
		KT_EXPECT_EQ(map_swap_page(&pg, &bdev), (u64)want[slot]);
	}
	swap_info[0] = kept;
	destroy_swap_extents(&sis);

	file_blocks[5] = 0;
	u64 mark = ring_mark();
	INIT_LIST_HEAD(&sis.first_swap_extent.list);
	sis.max = 16;
	KT_EXPECT_EQ(generic_swapfile_activate(&sis, &tf.filp, &span), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "swapon: swapfile has holes\n"));
	destroy_swap_extents(&sis);
}

namespace {

/* madvise's will-need advice as a task of mm would give it. */
long will_need_in(mm_struct *mm, unsigned long start, size_t len)
{
	task_struct *me = get_current();
	mm_struct *own = me->mm;
	me->mm = mm;
	long ret = sys_madvise(start, len, 3);
	me->mm = own;
	return ret;
}

} // namespace

KTEST(swapfile, will_need_advice_reads_swapped_pages_into_the_swap_cache_and_maps_nothing)
{
	kt_irqs_on irqs;
	space_with_pages s(3, 0x41);
	KT_ASSERT_TRUE(s.ok);
	mm_struct *mm = s.mm;
	unsigned long e0 = swapt::swap_out(mm, ANON), e2 = swapt::swap_out(mm, ANON + 2 * PAGE_SIZE);
	KT_ASSERT_NE(e0, 0ul);
	KT_ASSERT_NE(e2, 0ul);
	unsigned long in = vm_event_states[PSWPIN];
	KT_EXPECT_EQ(will_need_in(mm, ANON, 3 * PAGE_SIZE), 0l);
	/* One read a slot, no window around it; the entries stay in the table. */
	KT_EXPECT_EQ(vm_event_states[PSWPIN], in + 2);
	KT_EXPECT_EQ(total_swapcache_pages(), 2ul);
	const struct { unsigned long entry; int byte; } cases[] = { { e0, 0x41 }, { e2, 0x43 } };
	for (const auto &c : cases) {
		page *pg = find_get_page(swap_address_space(c.entry), c.entry);
		KT_ASSERT_NOT_NULL(pg);
		KT_EXPECT_EQ(filled_with(pg), c.byte);
		put_page(pg);
	}
	KT_EXPECT_FALSE(pte_present(ast::pte_at(mm, ANON)));
	KT_EXPECT_EQ(get_mm_counter(mm, MM_SWAPENTS), 2ul);
	/* The fault that follows finds the page in memory. */
	KT_EXPECT_EQ(handle_mm_fault(mm, s.v, ANON, 0), 0);
	KT_EXPECT_EQ(vm_event_states[PSWPIN], in + 2);
	mmput(mm);
	lru_add_drain();
	KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	sys_unlink(PATH);
}

KTEST(swapfile, will_need_advice_on_a_tmpfs_mapping_reads_its_swapped_pages_into_the_swap_cache)
{
	kt_irqs_on irqs;
	KT_ASSERT_EQ(swapt::make_area(PATH, 16), 0);
	KT_ASSERT_EQ(swapt::swapon(PATH), 0l);
	file *f = shmem_file_setup("willneed", 3 * PAGE_SIZE, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	static char bytes[PAGE_SIZE];
	for (int n = 0; n < 3; n++) {
		memset(bytes, 0x51 + n, sizeof(bytes));
		KT_EXPECT_EQ(kernel_write(f, bytes, PAGE_SIZE, (loff_t)n * PAGE_SIZE), (ssize_t)PAGE_SIZE);
	}
	/* Reclaim's part: page 1 written to swap and dropped from memory. */
	page *pg = find_lock_page(i->i_mapping, 1);
	KT_ASSERT_NOT_NULL(pg);
	clear_page_dirty_for_io(pg);
	writeback_control wbc = {};
	wbc.for_reclaim = 1;
	KT_ASSERT_EQ(shmem_writepage(pg, &wbc), 0);
	wait_on_page_writeback(pg);
	unsigned long entry = pg->private_;
	lock_page(pg);
	delete_from_swap_cache(pg);
	unlock_page(pg);
	put_page(pg);
	KT_EXPECT_EQ(total_swapcache_pages(), 0ul);
	KT_EXPECT_EQ(find_get_page(i->i_mapping, 1), swp_to_radix_entry(entry));

	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	const unsigned long shared = VM_READ | VM_MAYREAD | VM_SHARED | VM_MAYSHARE;
	KT_ASSERT_NOT_NULL(ast::add_vma(mm, ANON, ANON + 3 * PAGE_SIZE, shared, f, 0));
	unsigned long in = vm_event_states[PSWPIN];
	KT_EXPECT_EQ(will_need_in(mm, ANON, 3 * PAGE_SIZE), 0l);
	KT_EXPECT_EQ(vm_event_states[PSWPIN], in + 1);
	pg = find_get_page(swap_address_space(entry), entry);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_EQ(filled_with(pg), 0x52);
	put_page(pg);
	/* The file keeps its entry until a lookup takes the page. */
	KT_EXPECT_EQ(find_get_page(i->i_mapping, 1), swp_to_radix_entry(entry));
	mmput(mm);
	fput(f);
	task_work_run();
	flush_delayed_fput();
	lru_add_drain();
	KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	sys_unlink(PATH);
}

namespace {

/* What the filesystem's own swap I/O was handed, and what it answers. */
struct fs_swap_io {
	page *pg;
	ssize_t answer;
	int writes, reads, rw;
	loff_t pos, offset;
	size_t nbytes, left, len;
	const void *base;
	unsigned long nr_segs;
	bool sync, unlocked_under_writeback;
} fsio;

ssize_t fs_swap_direct_IO(int rw, kiocb *k, const iovec *iov, loff_t offset, unsigned long nr_segs)
{
	fsio.writes++;
	fsio.rw = rw;
	fsio.pos = k->ki_pos;
	fsio.offset = offset;
	fsio.nbytes = k->ki_nbytes;
	fsio.left = k->ki_left;
	fsio.base = iov->iov_base;
	fsio.len = iov->iov_len;
	fsio.nr_segs = nr_segs;
	fsio.sync = is_sync_kiocb(k);
	fsio.unlocked_under_writeback = PageWriteback(fsio.pg) && !PageLocked(fsio.pg);
	return fsio.answer;
}

int fs_swap_readpage(file *, page *)
{
	fsio.reads++;
	return int(fsio.answer);
}

/*
 * An area of four slots whose filesystem does its own swap I/O, slot 3
 * held once, and a locked page in the swap cache for it.
 */
struct fs_swap_area {
	ast::test_file f;
	swap_area si;
	unsigned char map[4] = { SWAP_MAP_BAD_SLOT, 0, 0, 1 | SWAP_MAP_HAS_CACHE };
	int type = nr_swapfiles;
	unsigned long entry = 0;
	page *pg = nullptr;
	bool ok = false;
	fs_swap_area()
	{
		memset(static_cast<void *>(&si), 0, sizeof(si));
		if (type >= MAX_SWAPFILES || swap_info[type])
			return;
		f.ops.direct_IO = fs_swap_direct_IO;
		f.ops.readpage = fs_swap_readpage;
		si.flags = SWAP_AREA_USED | SWAP_AREA_WRITEOK | SWAP_AREA_FILE;
		si.type = (signed char)type;
		si.next = -1;
		si.max = 4;
		si.swap_map = map;
		si.swap_file = &f.filp;
		INIT_LIST_HEAD(&si.first_swap_extent.list);
		swap_info[type] = &si;
		nr_swapfiles++;
		entry = swp_entry(type, 3);
		if (!(pg = alloc_page(GFP_KERNEL)))
			return;
		__set_page_bit(pg, PG_locked);
		__set_page_bit(pg, PG_swapbacked);
		ok = !add_to_swap_cache(pg, entry, GFP_KERNEL);
		fsio = {};
		fsio.pg = pg;
	}
	~fs_swap_area()
	{
		if (pg) {
			if (PageSwapCache(pg)) {
				if (!PageLocked(pg))
					__set_page_bit(pg, PG_locked);
				{
					guard<irqsave> g;
					__delete_from_swap_cache(pg);
				}
				page_cache_release(pg);
			}
			pg->flags &= ~(1ul << PG_dirty | 1ul << PG_error | 1ul << PG_reclaim | 1ul << PG_swapbacked |
				       1ul << PG_uptodate | 1ul << PG_locked);
			__free_page(pg);
		}
		if (type < MAX_SWAPFILES && swap_info[type] == &si) {
			swap_info[type] = nullptr;
			nr_swapfiles--;
		}
	}
};

} // namespace

KTEST(swapfile, a_filesystem_doing_its_own_swap_io_writes_and_reads_each_slot_itself)
{
	const struct {
		const char *what;
		ssize_t answer;
		int result;
		bool redirtied;
	} writes[] = {
		{ "whole page", PAGE_SIZE, 0, false },
		{ "error", -EIO, -EIO, true },
		{ "short", 2048, 2048, true },
	};
	for (const auto &c : writes) {
		fs_swap_area a;
		KT_ASSERT_TRUE(a.ok);
		fsio.answer = c.answer;
		set_page_bit(a.pg, PG_reclaim);
		unsigned long out = vm_event_states[PSWPOUT];
		writeback_control wbc = {};
		u64 mark = ring_mark();
		int r = swap_writepage(a.pg, &wbc);
		size_t len;
		const char *logged = ring_text_since(mark, &len);
		if (r != c.result)
			printk(KERN_ERR "write case \"%s\"\n", c.what);
		KT_EXPECT_EQ(r, c.result);
		/* One kernel write of the slot's bytes, straight from the page, the page unlocked meanwhile. */
		KT_EXPECT_EQ(fsio.writes, 1);
		KT_EXPECT_EQ(fsio.rw, 0x40000001);
		KT_EXPECT_EQ(fsio.pos, loff_t(3 * PAGE_SIZE));
		KT_EXPECT_EQ(fsio.offset, loff_t(3 * PAGE_SIZE));
		KT_EXPECT_EQ(fsio.nbytes, size_t(PAGE_SIZE));
		KT_EXPECT_EQ(fsio.left, size_t(PAGE_SIZE));
		KT_EXPECT_EQ(fsio.base, static_cast<const void *>(page_address(a.pg)));
		KT_EXPECT_EQ(fsio.len, size_t(PAGE_SIZE));
		KT_EXPECT_EQ(fsio.nr_segs, 1ul);
		KT_EXPECT_TRUE(fsio.sync);
		KT_EXPECT_TRUE(fsio.unlocked_under_writeback);
		KT_EXPECT_FALSE(PageWriteback(a.pg));
		KT_EXPECT_FALSE(PageLocked(a.pg));
		KT_EXPECT_EQ(vm_event_states[PSWPOUT] - out, c.result ? 0ul : 1ul);
		KT_EXPECT_EQ(PageDirty(a.pg), c.redirtied);
		/* A failed write is not rotated for reclaim: the page must be written again first. */
		if (c.redirtied) {
			KT_EXPECT_FALSE(test_page_bit(a.pg, PG_reclaim));
			KT_EXPECT_STREQ(logged, "Write error on dio swapfile (12288)\n");
			KT_EXPECT_EQ(newest_level(), 3u);
		} else {
			KT_EXPECT_STREQ(logged, "");
		}
	}

	const struct {
		int answer;
		unsigned long counted;
	} reads[] = { { 0, 1 }, { -EIO, 0 } };
	for (const auto &c : reads) {
		fs_swap_area a;
		KT_ASSERT_TRUE(a.ok);
		fsio.answer = c.answer;
		unsigned long in = vm_event_states[PSWPIN];
		KT_EXPECT_EQ(swap_readpage(a.pg), c.answer);
		KT_EXPECT_EQ(fsio.reads, 1);
		KT_EXPECT_EQ(fsio.writes, 0);
		KT_EXPECT_EQ(vm_event_states[PSWPIN] - in, c.counted);
	}
}

/* A page whose slot nothing refers to any more is dropped from the cache, not written. */
KTEST(swapfile, writing_a_page_whose_slot_has_no_references_left_writes_nothing)
{
	KT_ASSERT_EQ(swapt::make_area(PATH, 16), 0);
	KT_ASSERT_EQ(swapt::swapon(PATH), 0l);
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(pg);
	__set_page_bit(pg, PG_locked);
	__set_page_bit(pg, PG_swapbacked);
	__set_page_bit(pg, PG_uptodate);
	KT_ASSERT_EQ(add_to_swap(pg), 1);
	unsigned long entry = pg->private_;
	KT_EXPECT_EQ(swapt::map_byte(entry), SWAP_MAP_HAS_CACHE);
	KT_EXPECT_TRUE(PageDirty(pg));
	clear_page_bit(pg, PG_dirty);
	unsigned long out = vm_event_states[PSWPOUT];
	writeback_control wbc = {};
	KT_EXPECT_EQ(swap_writepage(pg, &wbc), 0);
	KT_EXPECT_EQ(vm_event_states[PSWPOUT], out);
	KT_EXPECT_FALSE(PageSwapCache(pg));
	KT_EXPECT_FALSE(PageWriteback(pg));
	KT_EXPECT_FALSE(PageLocked(pg));
	/* The data now lives only in the page. */
	KT_EXPECT_TRUE(PageDirty(pg));
	KT_EXPECT_EQ(swapt::map_byte(entry), 0);
	KT_EXPECT_EQ(nr_swap_pages, 15l);
	KT_EXPECT_EQ(pg->_count, 1);
	pg->flags &= ~(1ul << PG_dirty | 1ul << PG_swapbacked | 1ul << PG_uptodate);
	__free_page(pg);
	KT_EXPECT_EQ(swapt::swapoff(PATH), 0l);
	KT_EXPECT_EQ(sys_unlink(PATH), 0l);
}

/* A network filesystem in a module serving a swap file looks pages up by file and slot. */
KTEST(swapfile, the_file_and_slot_of_a_swap_cache_page_are_exported)
{
	static const offered_symbol calls[] = { OFFERED(__page_file_mapping), OFFERED(__page_file_index) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
