/*
 * The fault path, reached as user programs reach it: user copies through
 * the TLB, its refill and fault handlers and do_page_fault, in a process
 * of the test's own (user_process.h), or handle_mm_fault called directly
 * where its result is the point.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/rmap.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vmstat.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/fault.h>
#include <asm/mmu_context.h>
#include <asm/ptrace.h>
#include <asm/tlbflush.h>
#include "tests/ktest/console_text.h"
#include "tests/mm/address_space_fixture.h"
#include "user_process.h"

using namespace upt;

KTEST(mm_memory, anonymous_read_maps_the_zero_page_and_a_write_a_private_copy)
{
	proc p;
	unsigned long anon = global_page_state(NR_ANON_PAGES);
	u32 v = 1;
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + 0x10)), 0);
	KT_EXPECT_EQ(v, 0u);
	pte_t e = p.entry(UBASE);
	KT_ASSERT_TRUE(pte_present(e));
	KT_EXPECT_TRUE(is_zero_pfn(pte_pfn(e)));
	KT_EXPECT_FALSE(pte_write(e));
	/* A read allocates nothing but the page table. */
	KT_EXPECT_EQ(p.mm.rss_stat[MM_ANONPAGES], 0);
	KT_EXPECT_EQ(p.mm.nr_ptes, 1ul);
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon);

	/* The zero frame is write-protected: the first write goes the copy path. */
	KT_EXPECT_EQ(handle_mm_fault(&p.mm, &p.vmas[0], UBASE + 0x10, FAULT_FLAG_WRITE), VM_FAULT_WRITE);
	e = p.entry(UBASE);
	KT_EXPECT_FALSE(is_zero_pfn(pte_pfn(e)));
	KT_EXPECT_TRUE(pte_write(e));
	KT_EXPECT_TRUE(pte_dirty(e));
	page *pg = p.mapped(UBASE);
	KT_EXPECT_TRUE(page_anon(pg));
	KT_EXPECT_TRUE(PageUptodate(pg));
	KT_EXPECT_EQ(pg->_mapcount, 0);
	KT_EXPECT_EQ(pg->index, UBASE >> PAGE_SHIFT);
	KT_EXPECT_EQ(p.mm.rss_stat[MM_ANONPAGES], 1);
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon + 1);
	KT_EXPECT_EQ(user_write_value(0xcafef00du, (u32 *)(UBASE + 0x10)), 0);
	KT_EXPECT_EQ(word(pg, 4), 0xcafef00du);
	KT_EXPECT_EQ(((const u32 *)empty_zero_page)[4], 0u);

	/* A write to a never-touched page gets its zeroed page at once. */
	KT_EXPECT_EQ(handle_mm_fault(&p.mm, &p.vmas[0], UBASE + 0x1234, FAULT_FLAG_WRITE), 0);
	pg = p.mapped(UBASE + 0x1000);
	KT_EXPECT_TRUE(pte_write(p.entry(UBASE + 0x1000)));
	static const u8 zeros[4096] = {};
	KT_EXPECT_MEMEQ(page_address(pg), zeros, sizeof(zeros));
	KT_EXPECT_EQ(p.mm.rss_stat[MM_ANONPAGES], 2);
	KT_EXPECT_EQ(p.mm.nr_ptes, 1ul);
	/* A read-only mapping maps the zero page too, and refuses the write. */
	p.vmas[0].vm_flags = VM_READ | VM_MAYREAD;
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + 0x2000)), 0);
	KT_EXPECT_TRUE(is_zero_pfn(pte_pfn(p.entry(UBASE + 0x2000))));
	KT_EXPECT_EQ(user_write_value(1u, (u32 *)(UBASE + 0x2000)), -EFAULT);
}

KTEST(mm_memory, write_to_a_shared_page_copies_it_and_the_last_sharer_reuses_it)
{
	proc p;
	KT_ASSERT_EQ(user_write_value(0x11223344u, (u32 *)UBASE), 0);
	pte_t *ptep = p.pte(UBASE);
	page *pg = p.mapped(UBASE);
	/* As a fork leaves it: the entry write-protected, the page mapped and held by a second address space. */
	*ptep = pte_wrprotect(*ptep);
	local_flush_tlb_all();
	pg->_mapcount++;
	get_page(pg);
	int count = pg->_count;

	KT_EXPECT_EQ(user_write_value(0x55667788u, (u32 *)(UBASE + 4)), 0);
	page *copy = p.mapped(UBASE);
	KT_ASSERT_TRUE(copy != pg);
	KT_EXPECT_EQ(word(copy, 0), 0x11223344u);
	KT_EXPECT_EQ(word(copy, 1), 0x55667788u);
	KT_EXPECT_TRUE(pte_write(*ptep));
	/* The other sharer keeps the page as it was, now its only mapper. */
	KT_EXPECT_EQ(word(pg, 1), 0u);
	KT_EXPECT_EQ(pg->_mapcount, 0);
	KT_EXPECT_EQ(pg->_count, count - 1);
	KT_EXPECT_EQ(p.mm.rss_stat[MM_ANONPAGES], 1);

	/* The last mapper's write reuses its page in place: no copy. */
	*ptep = pte_wrprotect(*ptep);
	local_flush_tlb_all();
	unsigned long pfn = pte_pfn(*ptep);
	KT_EXPECT_EQ(handle_mm_fault(&p.mm, &p.vmas[0], UBASE + 8, FAULT_FLAG_WRITE), VM_FAULT_WRITE);
	KT_EXPECT_EQ(pte_pfn(*ptep), pfn);
	KT_EXPECT_TRUE(pte_write(*ptep));
	KT_EXPECT_TRUE(pte_dirty(*ptep));
	KT_EXPECT_EQ(p.mm.rss_stat[MM_ANONPAGES], 1);
}

KTEST(mm_memory, stack_grows_below_its_lowest_page_whose_neighbour_must_be_a_stack)
{
	proc p;
	/* The fixture's mapping is a stack with room below: touching its lowest page grows it by one. */
	p.vmas[0].vm_flags |= VM_GROWSDOWN;
	KT_EXPECT_EQ(user_write_value(1u, (u32 *)UBASE), 0);
	KT_EXPECT_EQ(p.vmas[0].vm_start, UBASE - PAGE_SIZE);
	/* A page above the lowest leaves it alone. */
	KT_EXPECT_EQ(user_write_value(1u, (u32 *)(UBASE + 0x3000)), 0);
	KT_EXPECT_EQ(p.vmas[0].vm_start, UBASE - PAGE_SIZE);

	/* A plain mapping ending right at the stack: the lowest page is a guard, a bus error. */
	const unsigned long low = UBASE - PAGE_SIZE;
	p.vmas[1] = { &p.mm, low - 0x10000, low, nullptr, RW };
	KT_ASSERT_EQ(insert_vm_struct(&p.mm, &p.vmas[1]), 0);
	KT_EXPECT_EQ(handle_mm_fault(&p.mm, &p.vmas[0], low + 8, FAULT_FLAG_WRITE), VM_FAULT_SIGBUS);
	/* From user mode it is the signal. */
	ptregs f = {};
	f.cp0_status = 0x0000ff13; /* user mode, EXL, IE */
	f.cp0_epc = 0x00400100;
	do_page_fault(&f, 1, low + 8);
	KT_ASSERT_EQ(ktsig::pending_count(), 1);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGBUS);
	KT_EXPECT_EQ(info.si_code, BUS_ADRERR);
	KT_EXPECT_EQ(info.si_addr, (void *)(low + 8));
	KT_EXPECT_EQ(p.entry(low), 0u);
	/* From kernel mode the bus error ends the user copy. */
	KT_EXPECT_EQ(user_write_value(1u, (u32 *)low), -EFAULT);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);

	/* Two stacks may touch. */
	p.vmas[1].vm_flags |= VM_GROWSDOWN;
	KT_EXPECT_EQ(user_write_value(1u, (u32 *)low), 0);
	KT_EXPECT_EQ(p.vmas[0].vm_start, low);
}

namespace {

/* A file owner: one page, handed out for every offset. */
struct file_owner {
	page *pg;
	unsigned calls, flags;
	unsigned long pgoff;
};
constinit file_owner owner;

int owner_fault(vm_area_struct *, vm_fault *vmf)
{
	owner.calls++;
	owner.flags = vmf->flags;
	owner.pgoff = vmf->pgoff;
	get_page(owner.pg);
	vmf->page = owner.pg;
	return 0;
}

constexpr vm_operations_struct owner_ops = { .fault = owner_fault };

/* The mapping made a file mapping at page offset 7 of the owner's. */
void make_file_mapping(proc &p, unsigned long extra_flags)
{
	owner = {};
	owner.pg = alloc_page(GFP_KERNEL);
	for (unsigned i = 0; i < 1024; i++)
		static_cast<u32 *>(page_address(owner.pg))[i] = 0xf11e0000 + i;
	p.vmas[0].vm_ops = &owner_ops;
	p.vmas[0].vm_pgoff = 7;
	p.vmas[0].vm_flags |= extra_flags;
	p.vmas[0].vm_page_prot = vm_get_page_prot(p.vmas[0].vm_flags);
}

} // namespace

KTEST(mm_memory, file_faults_map_the_owners_page_and_private_writes_copy_it)
{
	proc p;
	make_file_mapping(p, 0);
	unsigned long mapped = global_page_state(NR_FILE_MAPPED);

	/* A read maps the owner's page itself, read-only, at the offset of the address. */
	u32 v = 0;
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + 0x3008)), 0);
	KT_EXPECT_EQ(v, 0xf11e0002u);
	KT_EXPECT_EQ(owner.calls, 1u);
	KT_EXPECT_EQ(owner.pgoff, 10ul);
	KT_EXPECT_EQ(owner.flags & FAULT_FLAG_WRITE, 0u);
	KT_EXPECT_EQ(p.mapped(UBASE + 0x3000), owner.pg);
	KT_EXPECT_FALSE(pte_write(p.entry(UBASE + 0x3000)));
	KT_EXPECT_EQ(owner.pg->_mapcount, 0);
	KT_EXPECT_FALSE(PageLocked(owner.pg));
	KT_EXPECT_EQ(p.mm.rss_stat[MM_FILEPAGES], 1);
	KT_EXPECT_EQ(global_page_state(NR_FILE_MAPPED), mapped + 1);

	/* Writing it breaks the sharing: a private copy, the file page unmapped and clean. */
	KT_EXPECT_EQ(user_write_value(0x0badu, (u32 *)(UBASE + 0x3008)), 0);
	page *copy = p.mapped(UBASE + 0x3000);
	KT_ASSERT_TRUE(copy != owner.pg);
	KT_EXPECT_TRUE(page_anon(copy));
	KT_EXPECT_EQ(word(copy, 2), 0x0badu);
	KT_EXPECT_EQ(word(copy, 3), 0xf11e0003u);
	KT_EXPECT_EQ(word(owner.pg, 2), 0xf11e0002u);
	KT_EXPECT_EQ(owner.pg->_mapcount, -1);
	KT_EXPECT_FALSE(PageDirty(owner.pg));
	KT_EXPECT_EQ(p.mm.rss_stat[MM_FILEPAGES], 0);
	KT_EXPECT_EQ(p.mm.rss_stat[MM_ANONPAGES], 1);
	KT_EXPECT_EQ(global_page_state(NR_FILE_MAPPED), mapped);

	/* A first write to another page asks for it with the write flag and maps the copy straight away. */
	KT_EXPECT_EQ(user_write_value(0x5eedu, (u32 *)(UBASE + 0x5000)), 0);
	KT_EXPECT_EQ(owner.calls, 2u);
	KT_EXPECT_EQ(owner.flags & FAULT_FLAG_WRITE, FAULT_FLAG_WRITE);
	copy = p.mapped(UBASE + 0x5000);
	KT_EXPECT_TRUE(copy != owner.pg);
	KT_EXPECT_EQ(word(copy, 0), 0x5eedu);
	KT_EXPECT_EQ(word(copy, 1), 0xf11e0001u);
	KT_EXPECT_EQ(owner.pg->_mapcount, -1);
	KT_EXPECT_FALSE(PageDirty(owner.pg));
	KT_EXPECT_FALSE(PageLocked(owner.pg));
	KT_EXPECT_EQ(p.mm.rss_stat[MM_ANONPAGES], 2);
}

KTEST(mm_memory, shared_file_writes_dirty_the_owners_page_in_place)
{
	proc p;
	make_file_mapping(p, VM_SHARED | VM_MAYSHARE);
	KT_EXPECT_EQ(user_write_value(0x600du, (u32 *)(UBASE + 0x1000)), 0);
	KT_EXPECT_EQ(p.mapped(UBASE + 0x1000), owner.pg);
	KT_EXPECT_TRUE(pte_write(p.entry(UBASE + 0x1000)));
	KT_EXPECT_TRUE(PageDirty(owner.pg));
	KT_EXPECT_EQ(word(owner.pg, 0), 0x600du);
	KT_EXPECT_EQ(p.mm.rss_stat[MM_FILEPAGES], 1);
	KT_EXPECT_EQ(p.mm.rss_stat[MM_ANONPAGES], 0);

	/* A read maps it writable already: the store after it needs no fault, its dirtiness stays in the entry. */
	clear_bit(PG_dirty, &owner.pg->flags);
	u32 v;
	KT_EXPECT_EQ(user_read_value(v, (const u32 *)(UBASE + 0x2000)), 0);
	KT_EXPECT_TRUE(pte_write(p.entry(UBASE + 0x2000)));
	KT_EXPECT_FALSE(pte_dirty(p.entry(UBASE + 0x2000)));
	unsigned long faults = vm_event_states[PGFAULT];
	KT_EXPECT_EQ(user_write_value(1u, (u32 *)(UBASE + 0x2000)), 0);
	KT_EXPECT_EQ(vm_event_states[PGFAULT], faults);
	KT_EXPECT_TRUE(pte_dirty(p.entry(UBASE + 0x2000)));
	KT_EXPECT_EQ(p.mapped(UBASE + 0x2000), owner.pg);
	KT_EXPECT_FALSE(PageDirty(owner.pg));
}

KTEST(mm_memory, corrupt_entries_are_reported)
{
	kt_expect_taint(TAINT_BAD_PAGE);
	proc p;
	/* A file entry in a linear mapping. */
	const pte_t b = pgoff_to_pte(5);
	*p.pte(UBASE) = b;
	size_t mark = log_mark();
	KT_EXPECT_EQ(handle_mm_fault(&p.mm, &p.vmas[0], UBASE, 0), VM_FAULT_SIGBUS);
	char want[96];
	snprintf(want, sizeof(want), "BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n", get_current()->comm,
		 (unsigned long long)b, (unsigned long long)p.pgd[pgd_index(UBASE)]);
	KT_EXPECT_TRUE(logged_since(mark, want));
	snprintf(want, sizeof(want), "addr:%p vm_flags:%08lx anon_vma:%p mapping:%p index:%lx\n", (void *)UBASE, RW,
		 (void *)nullptr, (void *)nullptr, UBASE >> PAGE_SHIFT);
	KT_EXPECT_TRUE(logged_since(mark, want));
	KT_EXPECT_TRUE(test_taint(TAINT_BAD_PAGE));
	/* A swap entry of an area that does not exist: no page can be read for it, as when memory is short. */
	*p.pte(UBASE) = (3u << 8) | (9u << 13);
	mark = log_mark();
	KT_EXPECT_EQ(handle_mm_fault(&p.mm, &p.vmas[0], UBASE, 0), VM_FAULT_OOM);
	KT_EXPECT_TRUE(logged_since(mark, "swap_dup: Bad swap file entry 06000009\n"));
	*p.pte(UBASE) = 0;
	/* A corrupt directory slot is reported and emptied. */
	pgd_t *slot = p.pgd + pgd_index(UEND);
	*slot = (pgd_t)invalid_pte_table | 0x10;
	mark = log_mark();
	pmd_clear_bad(slot);
	snprintf(want, sizeof(want), "/usr/src/kernel/mm/memory:411: bad pgd %08lx.\n", (unsigned long)invalid_pte_table | 0x10);
	KT_EXPECT_TRUE(logged_since(mark, want));
	KT_EXPECT_TRUE(pgd_none(*slot));
}

namespace {

/* An owner that sleeps in its fault while another fault of the address space maps the page first. */
int racing_fault(vm_area_struct *vma, vm_fault *vmf)
{
	unsigned long addr = (unsigned long)vmf->virtual_address;
	pte_t *ptep = pte_offset(pgd_offset(vma->vm_mm, addr), addr);
	set_pte(ptep, pfn_pte(zero_pfn, vm_get_page_prot(VM_READ)));
	return owner_fault(vma, vmf);
}

constexpr vm_operations_struct racing_ops = { .fault = racing_fault };

} // namespace

KTEST(mm_memory, a_fault_that_lost_the_race_gives_back_what_it_took)
{
	proc p;
	make_file_mapping(p, 0);
	p.vmas[0].vm_ops = &racing_ops;
	int count = owner.pg->_count;
	static const unsigned fault_flags[] = { 0, FAULT_FLAG_WRITE };
	for (unsigned flags : fault_flags) {
		unsigned long addr = UBASE + (flags ? 0x2000 : 0x1000);
		KT_EXPECT_EQ(handle_mm_fault(&p.mm, &p.vmas[0], addr, flags), 0);
		/* The other fault's entry stands; the owner's page and the private copy went back. */
		KT_EXPECT_TRUE(is_zero_pfn(pte_pfn(p.entry(addr))));
		KT_EXPECT_EQ(owner.pg->_count, count);
		KT_EXPECT_EQ(owner.pg->_mapcount, -1);
		KT_EXPECT_FALSE(PageLocked(owner.pg));
	}
	KT_EXPECT_EQ(p.mm.rss_stat[MM_FILEPAGES] + p.mm.rss_stat[MM_ANONPAGES], 0);
}

namespace {

/* The processor on mm's tables, as a context switch to one of its tasks leaves it. */
struct running_on {
	task_struct *tsk = get_current();
	mm_struct *mm = tsk->mm, *active = tsk->active_mm;
	explicit running_on(mm_struct *next)
	{
		tsk->mm = tsk->active_mm = next;
		switch_mm(active, next, tsk);
	}
	~running_on()
	{
		switch_mm(tsk->active_mm, active, tsk);
		tsk->mm = mm;
		tsk->active_mm = active;
	}
};

} // namespace

KTEST(mm_memory, fork_makes_both_sides_copy_and_the_last_sharer_reuses)
{
	ensure_traps();
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	mm_struct *parent = mm_alloc();
	KT_ASSERT_NOT_NULL(parent);
	vm_area_struct *vma = ast::add_vma(parent, UBASE, UBASE + 0x4000, RW);
	KT_ASSERT_NOT_NULL(vma);
	{
		running_on r(parent);
		KT_ASSERT_EQ(user_write_value(0xabcd0001u, (u32 *)UBASE), 0);
	}
	page *pg = pfn_to_page(pte_pfn(ast::pte_at(parent, UBASE)));
	mm_struct *child = ast::fork_of(parent);
	KT_ASSERT_NOT_NULL(child);
	/* Both sides map the page read-only: two mappings. */
	KT_EXPECT_EQ(pte_pfn(ast::pte_at(child, UBASE)), page_to_pfn(pg));
	KT_EXPECT_FALSE(pte_write(ast::pte_at(parent, UBASE)));
	KT_EXPECT_FALSE(pte_write(ast::pte_at(child, UBASE)));
	KT_EXPECT_EQ(pg->_mapcount, 1);
	{
		/* The child's write copies. */
		running_on r(child);
		u32 v;
		KT_EXPECT_EQ(user_read_value(v, (const u32 *)UBASE), 0);
		KT_EXPECT_EQ(v, 0xabcd0001u);
		KT_EXPECT_EQ(user_write_value(0xc41d0002u, (u32 *)(UBASE + 4)), 0);
	}
	page *copy = pfn_to_page(pte_pfn(ast::pte_at(child, UBASE)));
	KT_EXPECT_TRUE(copy != pg);
	KT_EXPECT_TRUE(pte_write(ast::pte_at(child, UBASE)));
	KT_EXPECT_EQ(*(const u32 *)page_address(copy), 0xabcd0001u);
	KT_EXPECT_EQ(((const u32 *)page_address(pg))[1], 0u);
	KT_EXPECT_EQ(pg->_mapcount, 0);
	{
		/* The parent is the last to map the page: its write reuses it. */
		running_on r(parent);
		KT_EXPECT_EQ(user_write_value(0x9a7e0003u, (u32 *)(UBASE + 8)), 0);
	}
	KT_EXPECT_EQ(pte_pfn(ast::pte_at(parent, UBASE)), page_to_pfn(pg));
	KT_EXPECT_TRUE(pte_write(ast::pte_at(parent, UBASE)));
	KT_EXPECT_EQ(((const u32 *)page_address(pg))[2], 0x9a7e0003u);
	KT_EXPECT_EQ(((const u32 *)page_address(copy))[2], 0u);
	/* The teardown finds the counts the faults kept. */
	size_t mark = log_mark();
	mmput(child);
	mmput(parent);
	KT_EXPECT_FALSE(logged_since(mark, "BUG:"));
	set_addr_limit(old_limit);
}
