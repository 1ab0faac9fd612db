/*
 * Faults of a page-cache file mapped through the page cache's own
 * operations, in a process of the test's own (user_process.h).
 */
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/rmap.h>
#include <qarno/uaccess.h>
#include <qarno/vmstat.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "tests/mm/page_cache_fixture.h"
#include "user_process.h"

using namespace upt;

namespace {

/* The page-cache file mapped at UBASE from its first page, through the page cache's own operations. */
struct cache_mapping {
	pct::open_test_file f{3 * 4096};
	proc &p;
	cache_mapping(proc &pr, unsigned long extra_flags) : p(pr)
	{
		p.vmas[0].vm_file = &f.filp;
		p.vmas[0].vm_ops = &generic_file_vm_ops;
		p.vmas[0].vm_pgoff = 0;
		p.vmas[0].vm_flags |= extra_flags;
		p.vmas[0].vm_page_prot = vm_get_page_prot(p.vmas[0].vm_flags);
	}
	/* The cache's pages leave the process before they leave the cache. */
	~cache_mapping()
	{
		for (unsigned long addr = UBASE; addr < UBASE + 3 * PAGE_SIZE; addr += PAGE_SIZE) {
			pte_t *ptep = p.pte(addr);
			if (!pte_present(*ptep))
				continue;
			page *pg = pfn_to_page(pte_pfn(*ptep));
			pte_clear(ptep);
			if (is_zero_pfn(page_to_pfn(pg)))
				continue;
			page_remove_rmap(pg);
			put_page(pg);
		}
		local_flush_tlb_all();
		p.vmas[0].vm_file = nullptr;
	}
};

} // namespace

KTEST(mm_file_fault, page_cache_files_fault_through_their_cache)
{
	proc p;
	{
		cache_mapping m(p, 0);
		unsigned long majors = vm_event_states[PGMAJFAULT];
		u32 v = 0;
		KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + 0x1008)), 0);
		KT_EXPECT_EQ(v, 0x01010101u);
		page *cached = find_get_page(m.f.mapping(), 1);
		KT_ASSERT_NOT_NULL(cached);
		KT_EXPECT_EQ(p.mapped(UBASE + 0x1000), cached);
		KT_EXPECT_FALSE(PageLocked(cached));
		KT_EXPECT_EQ(cached->_mapcount, 0);
		KT_EXPECT_EQ(vm_event_states[PGMAJFAULT], majors + 1);
		/* A private write: the copy takes it, the cache page stays clean. */
		KT_EXPECT_EQ(user_write_value(0x77777777u, (u32 *)(UBASE + 0x1008)), 0);
		KT_EXPECT_TRUE(p.mapped(UBASE + 0x1000) != cached);
		KT_EXPECT_EQ(*(const u32 *)((const char *)page_address(cached) + 8), 0x01010101u);
		KT_EXPECT_FALSE(PageDirty(cached));
		KT_EXPECT_EQ(cached->_mapcount, -1);
		put_page(cached);
		/* Past the end of the file: a bus error, which ends a kernel copy. */
		p.vmas[0].vm_end = UBASE + 4 * PAGE_SIZE;
		KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + 0x3000)), -EFAULT);
	}
	{
		/* Shared and writable: the first write goes through page_mkwrite and dirties the cache page. */
		cache_mapping m(p, VM_SHARED | VM_MAYSHARE);
		KT_EXPECT_EQ(user_write_value(0x12121212u, (u32 *)(UBASE + 0x2000)), 0);
		page *cached = find_get_page(m.f.mapping(), 2);
		KT_ASSERT_NOT_NULL(cached);
		KT_EXPECT_EQ(p.mapped(UBASE + 0x2000), cached);
		KT_EXPECT_TRUE(PageDirty(cached));
		KT_EXPECT_FALSE(PageLocked(cached));
		KT_EXPECT_EQ(*(const u32 *)page_address(cached), 0x12121212u);
		KT_EXPECT_EQ(*(const u32 *)((const char *)page_address(cached) + 4), 0x02020202u);
		KT_EXPECT_GT(pct::inode_times.mtime_updates, 0);
		put_page(cached);

		/*
		 * Writes noticed: read-only entries though the mapping is
		 * writable, so the write after a read faults, page_mkwrite
		 * dirties the page and the entry is made writable in place.
		 */
		p.vmas[0].vm_page_prot = vm_get_page_prot(p.vmas[0].vm_flags & ~VM_SHARED);
		u32 v;
		KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + 0x1000)), 0);
		cached = find_get_page(m.f.mapping(), 1);
		KT_ASSERT_NOT_NULL(cached);
		KT_EXPECT_FALSE(pte_write(p.entry(UBASE + 0x1000)));
		KT_EXPECT_FALSE(PageDirty(cached));
		int mtimes = pct::inode_times.mtime_updates;
		KT_EXPECT_EQ(user_write_value(0x34343434u, (u32 *)(UBASE + 0x1000)), 0);
		KT_EXPECT_EQ(p.mapped(UBASE + 0x1000), cached);
		KT_EXPECT_TRUE(pte_write(p.entry(UBASE + 0x1000)));
		KT_EXPECT_TRUE(PageDirty(cached));
		KT_EXPECT_FALSE(PageLocked(cached));
		KT_EXPECT_GT(pct::inode_times.mtime_updates, mtimes);
		KT_EXPECT_EQ(*(const u32 *)page_address(cached), 0x34343434u);
		put_page(cached);
	}
}

KTEST(mm_file_fault, a_fault_that_may_retry_takes_an_unlocked_page_at_once)
{
	proc p;
	cache_mapping m(p, 0);
	/* A fault that may drop the address-space lock only does so for a page someone else holds locked. */
	down_read(&p.mm.mmap_sem);
	int ret = handle_mm_fault(&p.mm, &p.vmas[0], UBASE + 0x1000, FAULT_FLAG_ALLOW_RETRY);
	KT_EXPECT_EQ(ret & VM_FAULT_RETRY, 0);
	if (!(ret & VM_FAULT_RETRY))
		up_read(&p.mm.mmap_sem);
	page *cached = find_get_page(m.f.mapping(), 1);
	KT_ASSERT_NOT_NULL(cached);
	KT_EXPECT_EQ(p.mapped(UBASE + 0x1000), cached);
	KT_EXPECT_FALSE(PageLocked(cached));
	put_page(cached);
}
