/*
 * The generated TLB handlers on the emulated processor: a kernel mapping
 * in the vmalloc area is made through the kernel's page table and touched,
 * so the refill handler at the exception base loads it; then its entry is
 * made invalid (the load fast path repairs it), absent (the load path's
 * slow path reaches do_page_fault, which resumes the user-copy access at
 * its fix-up) and clean (the modify fast path marks it written).
 */
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/uaccess.h>
#include <asm/mipsregs.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlb.h>
#include <asm/tlbex.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>

namespace {

constexpr unsigned long VADDR = 0xc0401000; /* the odd page of its pair */

/* The plain layout's bits; the image runs on the target's core. */
constexpr u32 P = 0x1, RD = 0x2, WR = 0x4, A = 0x8, M = 0x10, G = 0x20, V = 0x40, D = 0x80;

struct mapping {
	pte_t *ptep;
	unsigned long pfn;
	volatile u32 *kaddr; /* the frame through KSEG0 */
	bool ok;

	mapping()
	{
		ok = false;
		pgd_t *slot = pgd_offset_k(VADDR);
		if (pgd_none(*slot) && __pte_alloc_kernel(slot, VADDR))
			return;
		unsigned long page = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
		if (!page)
			return;
		ptep = pte_offset(slot, VADDR);
		pfn = virt_to_pfn((void *)page);
		kaddr = (volatile u32 *)page;
		ptep[-1] = G; /* the empty even page: the pair's entry is global */
		ok = true;
	}
	void set(u32 bits)
	{
		set_pte(ptep, (pfn << 11) | _page_cachable_default | G | bits);
		local_flush_tlb_one(VADDR);
	}
	~mapping()
	{
		if (!ok)
			return;
		pte_clear(ptep);
		ptep[-1] = 0;
		local_flush_tlb_one(VADDR);
	}
};

/* Index of the TLB entry for VADDR's pair, or negative. */
int probe()
{
	guard<irqsave> g;
	u32 old = read_c0_entryhi();
	write_c0_entryhi(VADDR & ~0x1ffful);
	mtc0_tlbw_hazard();
	tlb_probe();
	int idx = (int)read_c0_index();
	write_c0_entryhi(old);
	return idx;
}

bool handlers_installed() { return exception_handlers[EXCCODE_TLBL] == (unsigned long)handle_tlbl; }

} // namespace

KTEST(emul_tlb, refill_loads_a_kernel_mapping)
{
	KT_ASSERT_TRUE(handlers_installed());
	mapping m;
	KT_ASSERT_TRUE(m.ok);
	m.kaddr[3] = 0x5eed1234;
	m.set(P | RD | WR | A | M | V | D);
	KT_EXPECT_LT(probe(), 0);
	KT_EXPECT_EQ(((volatile u32 *)VADDR)[3], 0x5eed1234u);
	KT_EXPECT_GE(probe(), 0);
	((volatile u32 *)VADDR)[4] = 0x77;
	KT_EXPECT_EQ(m.kaddr[4], 0x77u);
}

KTEST(emul_tlb, invalid_entry_made_valid_by_the_load_fast_path)
{
	KT_ASSERT_TRUE(handlers_installed());
	mapping m;
	KT_ASSERT_TRUE(m.ok);
	m.kaddr[0] = 0xa11ce;
	m.set(P | RD | WR);
	KT_EXPECT_EQ(*(volatile u32 *)VADDR, 0xa11ceu);
	KT_EXPECT_EQ(*m.ptep & (A | V | M | D), A | V);
}

KTEST(emul_tlb, clean_entry_marked_written_by_the_modify_fast_path)
{
	KT_ASSERT_TRUE(handlers_installed());
	mapping m;
	KT_ASSERT_TRUE(m.ok);
	m.set(P | RD | WR | A | V);
	*(volatile u32 *)VADDR = 0xd1d1;
	KT_EXPECT_EQ(m.kaddr[0], 0xd1d1u);
	KT_EXPECT_EQ(*m.ptep & (A | V | M | D), A | V | M | D);
}

KTEST(emul_tlb, absent_entry_reaches_do_page_fault_and_the_fixup)
{
	KT_ASSERT_TRUE(handlers_installed());
	mapping m;
	KT_ASSERT_TRUE(m.ok);
	m.set(P | RD | WR | A | M | V | D);
	m.set(0); /* not present: the vmalloc-area repair finds no entry either */
	unsigned long limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	u32 v = 1;
	int err = user_read_value(v, (const u32 *)VADDR);
	set_addr_limit(limit);
	KT_EXPECT_EQ(err, -EFAULT);
	KT_EXPECT_EQ(v, 0u);
	KT_EXPECT_EQ(current_bad_uaddr(), VADDR);
}
