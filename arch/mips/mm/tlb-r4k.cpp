/*
 * TLB maintenance: invalidating entries (all, one address space, a user or
 * kernel range, one page pair), preloading an entry after a fault, the
 * start-up set-up with the "ntlb=" restriction, and the diagnostic dump.
 *
 * Every operation masks interrupts around its register sequence, so that a
 * refill in an interrupt handler cannot interleave, and gives EntryHi (the
 * running ASID) back before it returns. An invalidated entry gets
 * EntryLo0 = EntryLo1 = 0 and a KSEG0 EntryHi of its own (never
 * translated, different per index), so no two entries ever match one
 * address.
 */
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <asm/cpu-info.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/mmu_context.h>
#include <asm/pgtable.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>

/* The page tables every walk starts from (asm/pgtable.h). */
alignas(4096) pte_t invalid_pte_table[PTRS_PER_PTE];
alignas(4096) pgd_t swapper_pg_dir[PTRS_PER_PGD];
constinit unsigned long pgd_current[1];

int ntlb;

namespace {

constexpr unsigned long PAIR_MASK = 0x1fff; /* an entry maps 8 KB */

unsigned tlb_entries() { return cpu_data[0].tlbsize; }

/* Invalidate the entry the last probe found, if it found one; EntryHi is clobbered. */
void invalidate_probed()
{
	int idx = (int)read_c0_index();
	write_c0_entrylo0(0);
	write_c0_entrylo1(0);
	if (idx < 0)
		return;
	write_c0_entryhi(UNIQUE_ENTRYHI(idx));
	mtc0_tlbw_hazard();
	tlb_write_indexed();
}

/* Probe the pair at entryhi and invalidate it on a hit. */
void invalidate_pair(u32 entryhi)
{
	write_c0_entryhi(entryhi);
	mtc0_tlbw_hazard();
	tlb_probe();
	invalidate_probed();
}

} // namespace

void local_flush_tlb_all()
{
	unsigned long flags = arch_local_irq_save();
	u32 old_ctx = read_c0_entryhi();
	write_c0_entrylo0(0);
	write_c0_entrylo1(0);
	/* Entries below Wired are permanent. */
	for (unsigned entry = read_c0_wired(); entry < tlb_entries(); entry++) {
		write_c0_entryhi(UNIQUE_ENTRYHI(entry));
		write_c0_index(entry);
		mtc0_tlbw_hazard();
		tlb_write_indexed();
	}
	write_c0_entryhi(old_ctx);
	arch_local_irq_restore(flags);
}

void local_flush_tlb_mm(mm_struct *mm)
{
	if (cpu_context(0, mm) != 0)
		drop_mmu_context(mm, 0);
}

void local_flush_tlb_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	mm_struct *mm = vma->vm_mm;
	if (cpu_context(0, mm) == 0)
		return;
	unsigned long flags = arch_local_irq_save();
	start &= ~PAIR_MASK;
	end = (end + PAIR_MASK) & ~PAIR_MASK;
	unsigned long pairs = (end - start) >> 13;
	/* Past half the TLB one ASID change is cheaper than probing pair by pair. */
	if (pairs <= tlb_entries() / 2) {
		u32 old_ctx = read_c0_entryhi();
		u32 asid = cpu_asid(0, mm);
		for (; start < end; start += PAIR_MASK + 1)
			invalidate_pair(start | asid);
		write_c0_entryhi(old_ctx);
	} else {
		drop_mmu_context(mm, 0);
	}
	arch_local_irq_restore(flags);
}

void local_flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	unsigned long flags = arch_local_irq_save();
	unsigned long pairs = (((end - start + 4095) >> 12) + 1) >> 1;
	if (pairs <= tlb_entries() / 2) {
		u32 old_ctx = read_c0_entryhi();
		start &= ~PAIR_MASK;
		end = (end + PAIR_MASK) & ~PAIR_MASK;
		/* Kernel entries are global: ASID 0 matches them. */
		for (; start < end; start += PAIR_MASK + 1)
			invalidate_pair(start);
		write_c0_entryhi(old_ctx);
	} else {
		local_flush_tlb_all();
	}
	arch_local_irq_restore(flags);
}

void local_flush_tlb_page(vm_area_struct *vma, unsigned long addr)
{
	mm_struct *mm = vma->vm_mm;
	if (cpu_context(0, mm) == 0)
		return;
	unsigned long flags = arch_local_irq_save();
	u32 old_ctx = read_c0_entryhi();
	invalidate_pair((addr & ~PAIR_MASK) | cpu_asid(0, mm));
	write_c0_entryhi(old_ctx);
	arch_local_irq_restore(flags);
}

void local_flush_tlb_one(unsigned long addr)
{
	unsigned long flags = arch_local_irq_save();
	u32 old_ctx = read_c0_entryhi();
	invalidate_pair(addr & ~PAIR_MASK);
	write_c0_entryhi(old_ctx);
	arch_local_irq_restore(flags);
}

void __update_tlb(vm_area_struct *vma, unsigned long addr, pte_t)
{
	/* A debugger touching another process's memory: its entries are not loaded here. */
	if (get_current()->active_mm != vma->vm_mm)
		return;
	unsigned long flags = arch_local_irq_save();
	u32 old_ctx = read_c0_entryhi();
	addr &= ~PAIR_MASK;
	write_c0_entryhi(addr | (old_ctx & ASID_MASK));
	mtc0_tlbw_hazard();
	tlb_probe();
	int idx = (int)read_c0_index();
	const pte_t *ptep = pte_offset(pgd_offset(vma->vm_mm, addr), addr);
	write_c0_entrylo0(pte_to_entrylo(ptep[0]));
	write_c0_entrylo1(pte_to_entrylo(ptep[1]));
	mtc0_tlbw_hazard();
	if (idx < 0)
		tlb_write_random();
	else
		tlb_write_indexed();
	write_c0_entryhi(old_ctx);
	arch_local_irq_restore(flags);
}

void add_wired_entry(u32 entrylo0, u32 entrylo1, u32 entryhi, u32 pagemask)
{
	unsigned long flags = arch_local_irq_save();
	u32 old_ctx = read_c0_entryhi();
	u32 old_pagemask = read_c0_pagemask();
	/* A random entry for the same pages would match twice once the wired one exists. */
	write_c0_pagemask(pagemask);
	invalidate_pair(entryhi);
	unsigned wired = read_c0_wired();
	write_c0_wired(wired + 1);
	write_c0_index(wired);
	write_c0_entryhi(entryhi);
	write_c0_entrylo0(entrylo0);
	write_c0_entrylo1(entrylo1);
	mtc0_tlbw_hazard();
	tlb_write_indexed();
	write_c0_entryhi(old_ctx);
	write_c0_pagemask(old_pagemask);
	arch_local_irq_restore(flags);
}

int __init set_ntlb(char *str)
{
	get_option(&str, &ntlb);
	return 1;
}
__setup("ntlb=", set_ntlb, 033);

void __init tlb_init()
{
	write_c0_pagemask(PM_4K);
	write_c0_wired(0);
	u32 type = cpu_data[0].cputype;
	if (type == CPU_R10000 || type == CPU_R12000 || type == CPU_R14000)
		write_c0_framemask(0);
	if (cpu_data[0].options & MIPS_CPU_RIXI)
		write_c0_pagegrain(PG_RIE | PG_XIE);
	local_flush_tlb_all();

	if (ntlb) {
		if (ntlb > 1 && ntlb <= (int)tlb_entries()) {
			int wired = tlb_entries() - ntlb;
			write_c0_wired(wired);
			write_c0_index(wired - 1);
			printk("Restricting TLB to %d entries\n", ntlb);
		} else {
			printk("Ignoring invalid argument ntlb=%d\n", ntlb);
		}
	}

	build_tlb_refill_handler();
}

namespace {

const char *msk2str(u32 mask)
{
	switch (mask) {
	case 0x00000000: return "4kb";
	case 0x00006000: return "16kb";
	case 0x0001e000: return "64kb";
	case 0x0007e000: return "256kb";
	case 0x001fe000: return "1Mb";
	case 0x007fe000: return "4Mb";
	case 0x01ffe000: return "16Mb";
	case 0x07ffe000: return "64Mb";
	case 0x1fffe000: return "256Mb";
	case 0x7fffe000: return "1Gb";
	default: return "";
	}
}

void print_entrylo(const char *fmt, u32 lo)
{
	constexpr int width = 8;
	printk(fmt, width, ((unsigned long long)lo << 6) & ~0xfffull, (int)((lo >> 3) & 7), (lo & 4) ? 1 : 0,
	       (lo & 2) ? 1 : 0, (lo & 1) ? 1 : 0);
}

} // namespace

void dump_tlb_all()
{
	constexpr int width = 8;
	u32 s_entryhi = read_c0_entryhi();
	u32 s_index = read_c0_index();
	u32 s_pagemask = read_c0_pagemask();
	u32 asid = s_entryhi & ASID_MASK;

	for (unsigned i = 0; i < tlb_entries(); i++) {
		write_c0_index(i);
		mtc0_tlbw_hazard();
		tlb_read();
		u32 pagemask = read_c0_pagemask();
		u32 entryhi = read_c0_entryhi();
		u32 lo0 = read_c0_entrylo0();
		u32 lo1 = read_c0_entrylo1();
		/*
		 * Invalidated entries (any KSEG0 address: never translated, so
		 * only invalidation puts one there, at 0x80000000 + index x 8 KB
		 * for all 64 indexes) and those of other address spaces say nothing.
		 */
		if ((entryhi & 0xe0000000u) == KSEG0 || (entryhi & ASID_MASK) != asid)
			continue;
		printk("Index: %2d pgmask=%s ", i, msk2str(pagemask));
		printk("va=%0*lx asid=%02lx\n", width, (unsigned long)(entryhi & ~0x1fffu),
		       (unsigned long)(entryhi & ASID_MASK));
		print_entrylo("\t[pa=%0*llx c=%d d=%d v=%d g=%d] ", lo0);
		print_entrylo("[pa=%0*llx c=%d d=%d v=%d g=%d]\n", lo1);
	}
	printk("\n");

	write_c0_entryhi(s_entryhi);
	write_c0_index(s_index);
	write_c0_pagemask(s_pagemask);
}
