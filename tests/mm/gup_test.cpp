/*
 * Pinning user pages, remote access and the entries drivers install, in a
 * process of the test's own (user_process.h).
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <qarno/vmstat.h>
#include <asm/cacheflush.h>
#include <asm/cpu-info.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "user_process.h"

using namespace upt;

namespace {

void release(page **pages, long n)
{
	for (long i = 0; i < n; i++)
		put_page(pages[i]);
}

} // namespace

KTEST(mm_gup, pinning_stops_at_the_first_unmapped_page)
{
	proc p;
	p.vmas[0].vm_end = UBASE + 5 * PAGE_SIZE;
	page *pages[10];
	vm_area_struct *vmas[10];
	long n = get_user_pages(get_current(), &p.mm, UBASE, 10, 1, 0, pages, vmas);
	KT_EXPECT_EQ(n, 5l);
	for (long i = 0; i < n; i++) {
		KT_EXPECT_EQ(pages[i], pfn_to_page(pte_pfn(p.entry(UBASE + i * PAGE_SIZE))));
		KT_EXPECT_TRUE(pte_write(p.entry(UBASE + i * PAGE_SIZE)));
		KT_EXPECT_EQ(vmas[i], &p.vmas[0]);
	}
	/* Each page was faulted in for the task and holds the caller's reference beside its mapping's. */
	KT_EXPECT_EQ(get_current()->min_flt >= 5, true);
	int count = pages[0]->_count;
	release(pages, n);
	KT_EXPECT_EQ(pages[0]->_count, count - 1);

	/* Nothing mapped at the start: the error itself. */
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE + 5 * PAGE_SIZE, 3, 0, 0, pages, nullptr), -EFAULT);
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE, 0, 0, 0, pages, nullptr), 0l);
	/* A write pin of a read-only mapping: refused; a read pin of it takes the zero page. */
	p.vmas[0].vm_end = UBASE + 0x200000;
	p.vmas[0].vm_flags = VM_READ | VM_MAYREAD;
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE + 0x100000, 1, 1, 0, pages, nullptr), -EFAULT);
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE + 0x100000, 1, 0, 0, pages, nullptr), 1l);
	KT_EXPECT_TRUE(is_zero_pfn(page_to_pfn(pages[0])));
	release(pages, 1);
	/* An I/O mapping has no pages to pin. */
	p.vmas[0].vm_flags = RW | VM_IO;
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE, 1, 0, 0, pages, nullptr), -EFAULT);
}

KTEST(mm_gup, forced_write_copies_a_read_only_page_and_leaves_the_mapping_read_only)
{
	/* As a debugger writes into program text: readable, may be written, not writable. */
	proc p(VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC);
	u32 v;
	KT_ASSERT_EQ(user_read_value(v, (const u32 *)UBASE), 0);
	KT_ASSERT_TRUE(is_zero_pfn(pte_pfn(p.entry(UBASE))));
	/* Without force a write pin is refused. */
	page *pg;
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE, 1, 1, 0, &pg, nullptr), -EFAULT);
	/* Remote writes force: the copy takes the write, the entry stays read-only, the loop does not spin on it. */
	u32 patch = 0x0000000d;
	KT_EXPECT_EQ(access_remote_vm(&p.mm, UBASE + 8, &patch, 4, 1), 4);
	pte_t e = p.entry(UBASE);
	KT_EXPECT_FALSE(is_zero_pfn(pte_pfn(e)));
	KT_EXPECT_FALSE(pte_write(e));
	KT_EXPECT_EQ(p.vmas[0].vm_flags & VM_WRITE, 0ul);
	KT_EXPECT_EQ(static_cast<const u32 *>(page_address(pfn_to_page(pte_pfn(e))))[2], 0x0000000du);
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + 8)), 0);
	KT_EXPECT_EQ(v, 0x0000000du);
	/* A read across a page boundary copies both parts. */
	u8 buf[8];
	KT_EXPECT_EQ(access_remote_vm(&p.mm, UBASE + PAGE_SIZE - 4, buf, 8, 0), 8);
	static const u8 zeros[8] = {};
	KT_EXPECT_MEMEQ(buf, zeros, 8);
	KT_EXPECT_FALSE(rwsem_is_locked(&p.mm.mmap_sem));
}

KTEST(mm_gup, dump_pages_leave_holes_of_anonymous_memory_alone)
{
	proc p;
	unsigned long anon = p.mm.rss_stat[MM_ANONPAGES];
	KT_EXPECT_NULL(get_dump_page(UBASE + 0x3000));
	KT_EXPECT_EQ(p.entry(UBASE + 0x3000), 0u);
	KT_EXPECT_EQ(p.mm.rss_stat[MM_ANONPAGES], (long)anon);
	/* The zero page of a read is a hole too; a written page is dumped. */
	u32 v;
	KT_ASSERT_EQ(user_read_value(v, (const u32 *)(UBASE + 0x3000)), 0);
	KT_EXPECT_NULL(get_dump_page(UBASE + 0x3000));
	KT_ASSERT_EQ(user_write_value(7u, (u32 *)(UBASE + 0x4000)), 0);
	page *pg = get_dump_page(UBASE + 0x4000);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_EQ(*static_cast<const u32 *>(page_address(pg)), 7u);
	put_page(pg);
}

/* Locking a page faulted in just before: it still waits in the LRU add queue, and must not stay there. */
KTEST(mm_gup, locking_moves_a_queued_page_to_the_unevictable_list)
{
	proc p;
	lru_add_drain();
	KT_ASSERT_EQ(user_write_value(5u, (u32 *)UBASE), 0);
	page *pg = p.mapped(UBASE);
	KT_ASSERT_FALSE(PageLRU(pg));
	unsigned long mlocked = global_page_state(NR_MLOCK);
	p.vmas[0].vm_flags |= VM_LOCKED;
	KT_EXPECT_EQ(__get_user_pages(get_current(), &p.mm, UBASE, 1, FOLL_TOUCH | FOLL_MLOCK, nullptr, nullptr,
				      nullptr),
		     1l);
	KT_EXPECT_TRUE(test_page_bit(pg, PG_mlocked));
	KT_EXPECT_EQ(global_page_state(NR_MLOCK), mlocked + 1);
	KT_EXPECT_TRUE(PageLRU(pg));
	KT_EXPECT_TRUE(PageUnevictable(pg));
	KT_EXPECT_FALSE(PageLocked(pg));
}

KTEST(mm_gup, driver_entries_insert_pages_and_frames)
{
	proc p(RW | VM_SHARED | VM_MAYSHARE);
	page *pg = alloc_page(GFP_KERNEL);
	int count = pg->_count;
	KT_EXPECT_EQ(vm_insert_page(&p.vmas[0], UBASE + 0x1000, pg), 0);
	KT_EXPECT_TRUE(p.vmas[0].vm_flags & VM_MIXEDMAP);
	KT_EXPECT_EQ(pte_pfn(p.entry(UBASE + 0x1000)), page_to_pfn(pg));
	KT_EXPECT_EQ(pg->_count, count + 1);
	KT_EXPECT_EQ(pg->_mapcount, 0);
	KT_EXPECT_EQ(p.mm.rss_stat[MM_FILEPAGES], 1);
	/* Twice at one address: busy. Outside the mapping: a fault. */
	KT_EXPECT_EQ(vm_insert_page(&p.vmas[0], UBASE + 0x1000, pg), -EBUSY);
	KT_EXPECT_EQ(vm_insert_page(&p.vmas[0], p.vmas[0].vm_end, pg), -EFAULT);
	KT_EXPECT_EQ(pg->_count, count + 1);
	/* The page is what user copies reach. */
	*static_cast<u32 *>(page_address(pg)) = 0x12345678;
	u32 v;
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + 0x1000)), 0);
	KT_EXPECT_EQ(v, 0x12345678u);

	/* A frame outside memory in a mixed map is raw: no page record behind it. */
	KT_EXPECT_EQ(vm_insert_mixed(&p.vmas[0], UBASE + 0x2000, max_mapnr + 5), 0);
	KT_EXPECT_EQ(pte_pfn(p.entry(UBASE + 0x2000)), max_mapnr + 5);
	KT_EXPECT_NULL(vm_normal_page(&p.vmas[0], UBASE + 0x2000, p.entry(UBASE + 0x2000)));
	KT_EXPECT_EQ(vm_normal_page(&p.vmas[0], UBASE + 0x1000, p.entry(UBASE + 0x1000)), pg);
}

KTEST(mm_gup, remap_pfn_range_of_a_private_writable_mapping_goes_whole)
{
	proc p;
	p.vmas[0].vm_end = UBASE + 4 * PAGE_SIZE;
	constexpr unsigned long PFN = 0x10000; /* device memory: past the end of RAM */
	KT_EXPECT_EQ(remap_pfn_range(&p.vmas[0], UBASE + PAGE_SIZE, PFN, PAGE_SIZE, vm_get_page_prot(RW)), -EINVAL);
	KT_EXPECT_EQ(p.entry(UBASE + PAGE_SIZE), 0u);
	/* A size past the mapping, or one that wraps, is refused before any entry is written. */
	p.vmas[0].vm_flags |= VM_SHARED;
	KT_EXPECT_EQ(remap_pfn_range(&p.vmas[0], UBASE, PFN, 5 * PAGE_SIZE, vm_get_page_prot(RW)), -EINVAL);
	KT_EXPECT_EQ(remap_pfn_range(&p.vmas[0], UBASE + PAGE_SIZE, PFN, 0u - UBASE, vm_get_page_prot(RW)), -EINVAL);
	KT_EXPECT_EQ(remap_pfn_range(&p.vmas[0], UBASE, PFN, 0xfffff001u, vm_get_page_prot(RW)), -EINVAL);
	/* An empty range maps nothing, and is no error. */
	KT_EXPECT_EQ(remap_pfn_range(&p.vmas[0], UBASE + PAGE_SIZE, PFN, 0, vm_get_page_prot(RW)), 0);
	KT_EXPECT_EQ(p.entry(UBASE), 0u);
	KT_EXPECT_EQ(p.entry(UBASE + PAGE_SIZE), 0u);
	p.vmas[0].vm_flags &= ~VM_SHARED;
	KT_EXPECT_EQ(remap_pfn_range(&p.vmas[0], UBASE, PFN, 4 * PAGE_SIZE - 100, vm_get_page_prot(RW)), 0);
	KT_EXPECT_EQ(p.vmas[0].vm_pgoff, PFN);
	KT_EXPECT_EQ(p.vmas[0].vm_flags & (VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP),
		     VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP);
	for (unsigned long i = 0; i < 4; i++) {
		pte_t e = p.entry(UBASE + i * PAGE_SIZE);
		KT_EXPECT_EQ(pte_pfn(e), PFN + i);
		/* The linear frames have no page record. */
		KT_EXPECT_NULL(vm_normal_page(&p.vmas[0], UBASE + i * PAGE_SIZE, e));
		unsigned long pfn = 0;
		KT_EXPECT_EQ(follow_pfn(&p.vmas[0], UBASE + i * PAGE_SIZE, &pfn), 0);
		KT_EXPECT_EQ(pfn, PFN + i);
	}
	/* A frame off the line (a private copy) is a page of its own. */
	page *own = alloc_page(GFP_KERNEL);
	KT_EXPECT_EQ(vm_normal_page(&p.vmas[0], UBASE, pfn_pte(page_to_pfn(own), 0)), own);
	__free_pages(own, 0);
	unsigned long pfn;
	KT_EXPECT_EQ(follow_pfn(&p.vmas[0], UBASE + 4 * PAGE_SIZE, &pfn), -EINVAL);
	p.vmas[0].vm_flags &= ~(VM_IO | VM_PFNMAP);
	KT_EXPECT_EQ(follow_pfn(&p.vmas[0], UBASE, &pfn), -EINVAL);
	/* Pinning gives up on such mappings. */
	p.vmas[0].vm_flags |= VM_PFNMAP;
	page *pg;
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE, 1, 0, 0, &pg, nullptr), -EFAULT);
}

KTEST(mm_gup, vmalloc_area_maps_into_user_space_page_by_page)
{
	proc p(RW | VM_SHARED | VM_MAYSHARE);
	p.vmas[0].vm_end = UBASE + 2 * PAGE_SIZE;
	u32 *area = static_cast<u32 *>(vmalloc_user(3 * PAGE_SIZE));
	KT_ASSERT_NOT_NULL(area);
	area[1024] = 0xaaaa0001;
	area[2048] = 0xaaaa0002;
	/* From page 1: two pages fit. */
	KT_EXPECT_EQ(remap_vmalloc_range(&p.vmas[0], area, 1), 0);
	KT_EXPECT_EQ(p.vmas[0].vm_flags & (VM_DONTEXPAND | VM_DONTDUMP), VM_DONTEXPAND | VM_DONTDUMP);
	u32 v;
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)UBASE), 0);
	KT_EXPECT_EQ(v, 0xaaaa0001u);
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + PAGE_SIZE)), 0);
	KT_EXPECT_EQ(v, 0xaaaa0002u);
	/* From page 2 they do not; an offset that would wrap the size in 32 bits does not either. */
	proc q(RW | VM_SHARED | VM_MAYSHARE);
	q.vmas[0].vm_end = UBASE + 2 * PAGE_SIZE;
	KT_EXPECT_EQ(remap_vmalloc_range(&q.vmas[0], area, 2), -EINVAL);
	KT_EXPECT_EQ(remap_vmalloc_range(&q.vmas[0], area, 0xfffffu), -EINVAL);
	KT_EXPECT_EQ(q.entry(UBASE), 0u);
}

KTEST(mm_gup, fast_pinning_leaves_device_frames_alone)
{
	proc p;
	u8 saved_flags = cpu_data[0].dcache.flags;
	cpu_data[0].dcache.flags &= ~MIPS_CACHE_ALIASES;
	p.vmas[0].vm_end = UBASE + PAGE_SIZE;
	/* A device frame past the end of memory, as a driver's mmap maps it. */
	KT_ASSERT_EQ(remap_pfn_range(&p.vmas[0], UBASE, max_mapnr + 0x10, PAGE_SIZE, vm_get_page_prot(RW)), 0);
	page *pg = nullptr;
	KT_EXPECT_EQ(__get_user_pages_fast(UBASE, 1, 0, &pg), 0);
	KT_EXPECT_EQ(get_user_pages_fast(UBASE, 1, 0, &pg), -EFAULT);
	KT_EXPECT_NULL(pg);
	cpu_data[0].dcache.flags = saved_flags;
}

namespace {

constinit unsigned long applied[4];
constinit unsigned applied_n;

int record_entry(pte_t *ptep, page *table, unsigned long addr, void *data)
{
	if (virt_to_page((void *)((unsigned long)ptep & PAGE_MASK)) != table)
		return -1;
	if (applied_n < 4)
		applied[applied_n] = addr;
	applied_n++;
	return applied_n == *static_cast<unsigned *>(data) ? 9 : 0;
}

} // namespace

KTEST(mm_gup, physical_ranges_and_the_entry_callback_walk)
{
	proc p(VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE);
	p.vmas[0].vm_end = UBASE + 2 * PAGE_SIZE;
	p.vmas[0].vm_pgoff = 1;
	/* Three pages of device memory from 0x1f000800, mapped from its second page. */
	KT_EXPECT_EQ(vm_iomap_memory(&p.vmas[0], 0xfffff000, 0x2000), -EINVAL); /* wraps */
	KT_EXPECT_EQ(vm_iomap_memory(&p.vmas[0], 0x1f000800, 0x1000), -EINVAL); /* two pages: one past pgoff */
	p.vmas[0].vm_pgoff = 2;
	KT_EXPECT_EQ(vm_iomap_memory(&p.vmas[0], 0x1f000800, 0x800), -EINVAL);  /* one page: pgoff past it */
	p.vmas[0].vm_pgoff = 1;
	KT_EXPECT_EQ(p.entry(UBASE), 0u);
	KT_EXPECT_EQ(vm_iomap_memory(&p.vmas[0], 0x1f000800, 0x2000), 0);
	KT_EXPECT_EQ(pte_pfn(p.entry(UBASE)), 0x1f001ul);
	KT_EXPECT_EQ(pte_pfn(p.entry(UBASE + PAGE_SIZE)), 0x1f002ul);

	/* Every entry of the range, across a slot boundary, tables made; the first non-zero answer ends it. */
	unsigned stop = 0;
	applied_n = 0;
	KT_EXPECT_EQ(apply_to_page_range(&p.mm, 0x00bff000, 3 * PAGE_SIZE, record_entry, &stop), 0);
	KT_EXPECT_EQ(applied_n, 3u);
	static const unsigned long want[3] = { 0x00bff000, 0x00c00000, 0x00c01000 };
	KT_EXPECT_MEMEQ(applied, want, sizeof(want));
	KT_EXPECT_FALSE(pgd_none(p.pgd[pgd_index(0x00c00000)]));
	stop = 2;
	applied_n = 0;
	KT_EXPECT_EQ(apply_to_page_range(&p.mm, 0x00bff000, 3 * PAGE_SIZE, record_entry, &stop), 9);
	KT_EXPECT_EQ(applied_n, 2u);
}

KTEST(mm_gup, one_fault_resolved_for_a_futex_caller)
{
	proc p;
	p.vmas[0].vm_end = UBASE + 2 * PAGE_SIZE;
	p.vmas[0].vm_flags |= VM_GROWSDOWN;
	p.vmas[1] = { &p.mm, UBASE - 0x10000, UBASE, nullptr, RW };
	KT_ASSERT_EQ(insert_vm_struct(&p.mm, &p.vmas[1]), 0);
	/* The lowest page of a stack that a plain mapping touches: its bus error is a fault. */
	KT_EXPECT_EQ(fixup_user_fault(nullptr, &p.mm, UBASE + 8, FAULT_FLAG_WRITE), -EFAULT);
	KT_EXPECT_EQ(p.entry(UBASE), 0u);
	/* The page above it resolves, counted for the task. */
	unsigned long min_flt = get_current()->min_flt;
	KT_EXPECT_EQ(fixup_user_fault(get_current(), &p.mm, UBASE + PAGE_SIZE + 8, FAULT_FLAG_WRITE), 0);
	KT_EXPECT_TRUE(pte_write(p.entry(UBASE + PAGE_SIZE)));
	KT_EXPECT_EQ(get_current()->min_flt, min_flt + 1);
	/* No mapping. */
	KT_EXPECT_EQ(fixup_user_fault(nullptr, &p.mm, UBASE + 2 * PAGE_SIZE, 0), -EFAULT);
	/* A write to a read-only mapping: refused, so that the futex caller does not retry it for ever; a read resolves. */
	p.vmas[1].vm_flags = VM_READ | VM_MAYREAD;
	KT_EXPECT_EQ(fixup_user_fault(nullptr, &p.mm, UBASE - PAGE_SIZE, FAULT_FLAG_WRITE), -EFAULT);
	KT_EXPECT_EQ(p.entry(UBASE - PAGE_SIZE), 0u);
	KT_EXPECT_EQ(fixup_user_fault(nullptr, &p.mm, UBASE - PAGE_SIZE, 0), 0);
	KT_EXPECT_FALSE(pte_write(p.entry(UBASE - PAGE_SIZE)));
}

KTEST(mm_gup, a_kernel_thread_borrows_an_address_space)
{
	proc p;
	p.mm.mm_count = 2; /* the fixture's own, and the active one's */
	mm_struct other = {};
	init_rwsem(&other.mmap_sem);
	other.pgd = p.pgd;
	other.mm_count = 1;
	task_struct *tsk = get_current();
	tsk->mm = nullptr;
	use_mm(&other);
	KT_EXPECT_EQ(tsk->mm, &other);
	KT_EXPECT_EQ(tsk->active_mm, &other);
	KT_EXPECT_EQ(other.mm_count, 2);
	KT_EXPECT_EQ(p.mm.mm_count, 1);
	KT_EXPECT_EQ(pgd_current[0], (unsigned long)p.pgd);
	KT_EXPECT_EQ(other.cpu_vm_mask & 1, 1ul);
	KT_EXPECT_EQ(p.mm.cpu_vm_mask & 1, 0ul);
	KT_EXPECT_NE(other.context.asid[0], 0ul);
	/* Again: already the active one, nothing more is counted. */
	use_mm(&other);
	KT_EXPECT_EQ(other.mm_count, 2);
	unuse_mm(&other);
	KT_EXPECT_NULL(tsk->mm);
	KT_EXPECT_EQ(tsk->active_mm, &other);
	tsk->active_mm = &p.mm;
}
