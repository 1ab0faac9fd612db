/*
 * The TLB refill handler and the load/store/modify fast paths, written with
 * the micro-assembler at start-up for the processor found.
 *
 * The refill handler walks the running address space's two-level table
 * (pgd_current, the directory slot of BadVAddr, the even/odd entry pair
 * that Context points at) and writes the pair at a random index. A fast
 * path walks to the faulting page's own entry, tests it against the access
 * (present and readable; present and writable; writable), sets the
 * software and hardware bits the access earns, stores the entry back and
 * rewrites the probed TLB entry; otherwise it jumps to a slow path that
 * calls do_page_fault. The refill handler is rebuilt on every call; the
 * fast paths only once.
 */
#include <asm/cacheflush.h>
#include <asm/cpu-info.h>
#include <asm/inst.h>
#include <asm/mipsregs.h>
#include <asm/pgtable.h>
#include <asm/sim.h>
#include <asm/tlbex.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <asm/uasm.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/string.h>

u32 handle_tlbl[TLB_FASTPATH_WORDS] __aligned(32);
u32 handle_tlbs[TLB_FASTPATH_WORDS] __aligned(32);
u32 handle_tlbm[TLB_FASTPATH_WORDS] __aligned(32);
u32 handler_reg_save[2];
int scratch_reg = -1;
unsigned kscratch_used_mask;

__initdata u32 tlb_handler[TLB_WORK_WORDS];
__initdata u32 final_handler[TLB_REFILL_WORDS];

namespace {

/* Labels inside the generated code. */
enum tlbex_label : int {
	label_leave = 2,
	label_tlbl_goaround1 = 14,
	label_nopage_tlbl = 16,
	label_nopage_tlbs = 17,
	label_nopage_tlbm = 18,
	label_r3000_write_probe_fail = 20,
};

constexpr unsigned MAX_LABELS = 128, MAX_RELOCS = 128;
__initdata uasm_label labels[MAX_LABELS];
__initdata uasm_reloc relocs[MAX_RELOCS];
constinit bool run_once;

/* The page-table entry layout's bits the handlers test and set. */
struct handler_bits {
	u32 load_ok;    /* present and readable */
	u32 make_valid; /* accessed, valid */
	u32 store_ok;   /* present and writable */
	u32 make_write; /* accessed, modified, valid, dirty */
	u32 modify_ok;  /* writable */
	u32 valid;
	bool rixi;
};

__init handler_bits bits_in_use()
{
	const pte_layout &b = pte_bits();
	bool rixi = pte_layout_rixi();
	return {
		.load_ok = rixi ? b.present : b.present | b.read,
		.make_valid = b.accessed | b.valid,
		.store_ok = b.present | b.write,
		.make_write = b.accessed | b.modified | b.valid | b.dirty,
		.modify_ok = b.write,
		.valid = b.valid,
		.rixi = rixi,
	};
}

__init u32 cputype() { return cpu_data[0].cputype; }

/* The MIPS 4Kc (implementation 0x80) probes after the entry test (a probe hazard of that core). */
__init bool m4kc_tlbp_war()
{
	u32 id = cpu_data[0].processor_id;
	return (PRID_COMP(id) << 8 | PRID_IMP(id)) == (PRID_COMP_MIPS << 8 | 0x80);
}

__init bool is_vr41xx(u32 t)
{
	switch (t) {
	case CPU_VR41XX: case CPU_VR4111: case CPU_VR4121: case CPU_VR4122:
	case CPU_VR4131: case CPU_VR4133: case CPU_VR4181: case CPU_VR4181A:
		return true;
	default:
		return false;
	}
}

__init void clear_records()
{
	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));
}

/* Directory slot address of BadVAddr into ptr, using tmp. */
__init void build_get_pgde32(u32 **p, unsigned ptr, unsigned tmp)
{
	long pgdc = (long)pgd_current;
	uasm_i_lui(p, ptr, uasm_rel_hi(pgdc));
	uasm_i_mfc0(p, tmp, CP0_BADVADDR, 0);
	uasm_i_lw(p, ptr, uasm_rel_lo(pgdc), ptr);
	uasm_i_srl(p, tmp, tmp, 22);
	uasm_i_sll(p, tmp, tmp, 2);
	uasm_i_addu(p, ptr, ptr, tmp);
}

/* Context (bad page number / 2 in bits 22:4) into the byte offset of the pair's even entry. */
__init void build_adjust_context(u32 **p, unsigned ctx)
{
	uasm_i_srl(p, ctx, ctx, is_vr41xx(cputype()) ? 3 : 1);
	uasm_i_andi(p, ctx, ctx, 0xff8);
}

/* Entry or EntryLo form: a shift, or with the inhibit layout a rotation that keeps RI/XI. */
__init void build_convert_pte_to_entrylo(u32 **p, unsigned reg)
{
	if (pte_layout_rixi())
		uasm_i_rotr(p, reg, reg, 6);
	else
		uasm_i_srl(p, reg, reg, 5);
}

__init void build_update_entries(u32 **p, unsigned tmp, unsigned ptep)
{
	uasm_i_lw(p, tmp, 0, ptep);
	uasm_i_lw(p, ptep, 4, ptep);
	build_convert_pte_to_entrylo(p, tmp);
	uasm_i_mtc0(p, tmp, CP0_ENTRYLO0, 0);
	build_convert_pte_to_entrylo(p, ptep);
	uasm_i_mtc0(p, ptep, CP0_ENTRYLO1, 0);
}

enum tlb_write_entry { tlb_random, tlb_indexed };

__init void build_tlb_write_entry(u32 **p, tlb_write_entry wmode)
{
	u32 t = cputype();
	if (t != CPU_74K && t != CPU_M14KC)
		uasm_i_ehb(p);
	if (wmode == tlb_random)
		uasm_i_tlbwr(p);
	else
		uasm_i_tlbwi(p);
}

__init void build_tlb_probe_entry(u32 **p)
{
	switch (cputype()) {
	case CPU_R4600:
	case CPU_R4700:
	case CPU_R5000:
	case CPU_NEVADA:
		uasm_i_nop(p);
		break;
	default:
		break;
	}
	uasm_i_tlbp(p);
}

/* The fast paths' registers: the entry, its address, and a free one to test with. */
struct work_registers {
	unsigned r1; /* entry */
	unsigned r2; /* pointer */
	unsigned r3; /* scratch; r1 itself where none is free */
};

__init work_registers build_get_work_registers(u32 **p)
{
	if (scratch_reg >= 0) {
		uasm_i_mtc0(p, REG_AT, CP0_KSCRATCH, scratch_reg);
		return { REG_K0, REG_K1, REG_AT };
	}
	/* Both halves always: the save area's address is the same every time. */
	uasm_i_lui(p, REG_K0, uasm_rel_hi((long)handler_reg_save));
	uasm_i_addiu(p, REG_K0, REG_K0, uasm_rel_lo((long)handler_reg_save));
	uasm_i_sw(p, REG_AT, 0, REG_K0);
	uasm_i_sw(p, REG_V0, 4, REG_K0);
	return { REG_K1, REG_AT, REG_V0 };
}

__init void build_restore_work_registers(u32 **p)
{
	if (scratch_reg >= 0) {
		uasm_i_mfc0(p, REG_AT, CP0_KSCRATCH, scratch_reg);
		return;
	}
	uasm_i_lw(p, REG_AT, 0, REG_K0);
	uasm_i_lw(p, REG_V0, 4, REG_K0);
}

__init u32 jump_target(void (*fn)()) { return (u32)(uintptr_t)fn & 0x0fffffff; }

/*
 * An entry test: and the entry with mask and branch on the result. Without
 * a free register (t is pte) the entry itself is worked on and is reloaded
 * in the branch's delay slot; otherwise the delay slot is left to the caller.
 */
__init void build_test(u32 **p, uasm_reloc **r, unsigned pte, unsigned ptr, unsigned t, u32 mask, bool exact,
		       int lid)
{
	uasm_i_andi(p, t, pte, mask);
	if (exact) {
		uasm_i_xori(p, t, t, mask);
		uasm_il_bnez(p, r, t, lid);
	} else {
		uasm_il_beqz(p, r, t, lid);
	}
	if (t == pte)
		uasm_i_lw(p, pte, 0, ptr);
}

__init void build_set_bits(u32 **p, unsigned pte, unsigned ptr, u32 bits)
{
	uasm_i_ori(p, pte, pte, bits);
	uasm_i_sw(p, pte, 0, ptr);
}

__init void check_fastpath(const u32 *p, const u32 *start, const char *what)
{
	if (p - start > (long)TLB_FASTPATH_WORDS)
		panic("TLB %s handler fastpath space exceeded", what);
}

/* R4000 style: the faulting page's entry into wr.r1, its address into wr.r2. */
__init work_registers build_r4000_tlbchange_handler_head(u32 **p)
{
	work_registers wr = build_get_work_registers(p);
	unsigned pte = wr.r1, ptr = wr.r2;
	build_get_pgde32(p, ptr, pte);
	uasm_i_mfc0(p, pte, CP0_BADVADDR, 0);
	uasm_i_lw(p, ptr, 0, ptr);
	uasm_i_srl(p, pte, pte, 10);
	uasm_i_andi(p, pte, pte, 0xffc);
	uasm_i_addu(p, ptr, ptr, pte);
	uasm_i_lw(p, pte, 0, ptr);
	if (!m4kc_tlbp_war())
		build_tlb_probe_entry(p);
	return wr;
}

__init void build_r4000_tlbchange_handler_tail(u32 **p, uasm_label **l, const work_registers &wr)
{
	unsigned tmp = wr.r1, ptr = wr.r2;
	uasm_i_ori(p, ptr, ptr, 4);
	uasm_i_xori(p, ptr, ptr, 4);
	build_update_entries(p, tmp, ptr);
	build_tlb_write_entry(p, tlb_indexed);
	uasm_build_label(l, *p, label_leave);
	build_restore_work_registers(p);
	uasm_i_eret(p);
}

__init void build_nopage_exit(u32 **p, uasm_label **l, int lid, void (*slow)(), bool restore)
{
	uasm_build_label(l, *p, lid);
	if (restore)
		build_restore_work_registers(p);
	uasm_i_j(p, jump_target(slow));
	uasm_i_nop(p);
}

/* R3000 style: after the write, return through EPC with rfe in the jump's delay slot. */
__init void build_r3000_return(u32 **p, tlb_write_entry wmode)
{
	if (wmode == tlb_indexed)
		uasm_i_tlbwi(p);
	else
		uasm_i_tlbwr(p);
	uasm_i_jr(p, REG_K1);
	uasm_i_rfe(p);
}

/* The entry in k0 as the one EntryLo, written where wmode says. */
__init void build_r3000_write(u32 **p, tlb_write_entry wmode)
{
	uasm_i_mtc0(p, REG_K0, CP0_ENTRYLO0, 0);
	uasm_i_mfc0(p, REG_K1, CP0_EPC, 0);
	build_r3000_return(p, wmode);
}

__init void build_r3000_tlb_reload_write(u32 **p, uasm_label **l, uasm_reloc **r)
{
	uasm_i_mfc0(p, REG_K1, CP0_INDEX, 0);
	uasm_i_mtc0(p, REG_K0, CP0_ENTRYLO0, 0);
	uasm_il_bltz(p, r, REG_K1, label_r3000_write_probe_fail);
	uasm_i_mfc0(p, REG_K1, CP0_EPC, 0);
	build_r3000_return(p, tlb_indexed);
	uasm_build_label(l, *p, label_r3000_write_probe_fail);
	build_r3000_return(p, tlb_random);
}

/* The refill handler's walk, ending with the entry in k0 and its address in k1. */
__init void build_r3000_walk(u32 **p)
{
	long pgdc = (long)pgd_current;
	uasm_i_mfc0(p, REG_K0, CP0_BADVADDR, 0);
	uasm_i_lui(p, REG_K1, uasm_rel_hi(pgdc));
	uasm_i_lw(p, REG_K1, uasm_rel_lo(pgdc), REG_K1);
	uasm_i_srl(p, REG_K0, REG_K0, 22);
	uasm_i_sll(p, REG_K0, REG_K0, 2);
	uasm_i_addu(p, REG_K1, REG_K1, REG_K0);
	uasm_i_mfc0(p, REG_K0, CP0_CONTEXT, 0);
	uasm_i_lw(p, REG_K1, 0, REG_K1);
	uasm_i_andi(p, REG_K0, REG_K0, 0xffc);
	uasm_i_addu(p, REG_K1, REG_K1, REG_K0);
	uasm_i_lw(p, REG_K0, 0, REG_K1);
}

/* R3000 style: the refill walk and the probe; no register is free to test with. */
__init work_registers build_r3000_tlbchange_handler_head(u32 **p)
{
	build_r3000_walk(p);
	uasm_i_tlbp(p);
	return { REG_K0, REG_K1, REG_K0 };
}

/*
 * With the inhibit layout a valid entry that faulted on a load was refused
 * by its no-read or no-execute bit: that is for the page-fault handler. An
 * invalid one goes on to be made valid.
 */
__init void build_rixi_load_check(u32 **p, uasm_label **l, uasm_reloc **r, const work_registers &wr,
				  const handler_bits &hb)
{
	uasm_i_andi(p, wr.r3, wr.r1, hb.valid);
	uasm_il_beqz(p, r, wr.r3, label_tlbl_goaround1);
	uasm_i_nop(p);
	uasm_i_tlbr(p);
	uasm_i_andi(p, wr.r3, wr.r2, 4);
	uasm_i_beq(p, wr.r3, REG_ZERO, 8);
	uasm_i_mfc0(p, wr.r3, CP0_ENTRYLO0, 0);
	uasm_i_mfc0(p, wr.r3, CP0_ENTRYLO1, 0);
	uasm_i_andi(p, wr.r3, wr.r3, 2);
	uasm_il_bnez(p, r, wr.r3, label_nopage_tlbl);
	uasm_i_nop(p);
	uasm_build_label(l, *p, label_tlbl_goaround1);
}

enum fault_kind { fault_load, fault_store, fault_modify };

/* What the three faults' fast paths differ in. */
struct fast_path {
	u32 *code; /* TLB_FASTPATH_WORDS */
	const char *what;
	int nopage; /* label of the exit to the slow path */
	void (*slow)();
	u32 handler_bits::*need; /* the bits the access needs, */
	bool need_all;           /* all of them, or any */
	u32 handler_bits::*earn; /* the bits it sets */
};

/* By fault_kind. */
__initconst const fast_path fast_paths[] = {
	{ handle_tlbl, "load", label_nopage_tlbl, tlb_do_page_fault_0, &handler_bits::load_ok, true,
	  &handler_bits::make_valid },
	{ handle_tlbs, "store", label_nopage_tlbs, tlb_do_page_fault_1, &handler_bits::store_ok, true,
	  &handler_bits::make_write },
	{ handle_tlbm, "modify", label_nopage_tlbm, tlb_do_page_fault_1, &handler_bits::modify_ok, false,
	  &handler_bits::make_write },
};

enum tlb_style { r4000_style, r3000_style };

/*
 * One fast path. R4000 style: $1/$2 saved, the walk to the faulting
 * page's entry, the probed entry rewritten with its pair. R3000 style: k0
 * and k1 only, the refill walk, one EntryLo, and rfe.
 */
__init void build_fast_path(fault_kind kind, tlb_style style)
{
	const fast_path &fp = fast_paths[kind];
	const bool r3000 = style == r3000_style;
	u32 *p = fp.code;
	uasm_label *l = labels;
	uasm_reloc *r = relocs;
	const handler_bits hb = bits_in_use();
	/* An R4000-style load with the inhibit layout tests the present bit alone. */
	const bool rixi_load = !r3000 && kind == fault_load && hb.rixi;

	memset(fp.code, 0, TLB_FASTPATH_WORDS * sizeof(u32));
	clear_records();

	work_registers wr = r3000 ? build_r3000_tlbchange_handler_head(&p) : build_r4000_tlbchange_handler_head(&p);
	build_test(&p, &r, wr.r1, wr.r2, wr.r3, hb.*fp.need, fp.need_all && !rixi_load, fp.nopage);
	/* The R4000-style load and modify paths let their next word fill the delay slot. */
	if (r3000 || kind == fault_store)
		uasm_i_nop(&p);
	if (!r3000 && m4kc_tlbp_war())
		build_tlb_probe_entry(&p);
	if (rixi_load)
		build_rixi_load_check(&p, &l, &r, wr, hb);
	build_set_bits(&p, wr.r1, wr.r2, hb.*fp.earn);
	if (!r3000)
		build_r4000_tlbchange_handler_tail(&p, &l, wr);
	else if (kind == fault_modify)
		build_r3000_write(&p, tlb_indexed); /* a modify fault's entry is in the TLB */
	else
		build_r3000_tlb_reload_write(&p, &l, &r);
	build_nopage_exit(&p, &l, fp.nopage, fp.slow, !r3000);

	check_fastpath(p, fp.code, fp.what);
	uasm_resolve_relocs(relocs, labels);
}

__init void *exception_base() { return (void *)ebase; }

} // namespace

__init int allocate_kscratch()
{
	unsigned avail = cpu_data[0].kscratch_mask & ~kscratch_used_mask;
	if (!avail)
		return -1;
	int r = __builtin_ctz(avail);
	kscratch_used_mask |= 1u << r;
	return r;
}

__init void build_r4000_tlb_refill_handler()
{
	u32 *p = tlb_handler;

	memset(tlb_handler, 0, sizeof(tlb_handler));
	clear_records();
	memset(final_handler, 0, sizeof(final_handler));

	build_get_pgde32(&p, REG_K1, REG_K0);
	if (cputype() == CPU_NEVADA) {
		uasm_i_lw(&p, REG_K1, 0, REG_K1);
		uasm_i_mfc0(&p, REG_K0, CP0_CONTEXT, 0);
	} else {
		uasm_i_mfc0(&p, REG_K0, CP0_CONTEXT, 0);
		uasm_i_lw(&p, REG_K1, 0, REG_K1);
	}
	build_adjust_context(&p, REG_K0);
	uasm_i_addu(&p, REG_K1, REG_K1, REG_K0);
	build_update_entries(&p, REG_K0, REG_K1);
	build_tlb_write_entry(&p, tlb_random);
	uasm_i_eret(&p);

	if (p - tlb_handler > (long)TLB_REFILL_WORDS)
		panic("TLB refill handler space exceeded");
	uasm_copy_handler(relocs, labels, tlb_handler, p, final_handler);
	uasm_resolve_relocs(relocs, labels);
	memcpy(exception_base(), final_handler, TLB_REFILL_WORDS * 4);
}

__init void build_r4000_tlb_load_handler() { build_fast_path(fault_load, r4000_style); }
__init void build_r4000_tlb_store_handler() { build_fast_path(fault_store, r4000_style); }
__init void build_r4000_tlb_modify_handler() { build_fast_path(fault_modify, r4000_style); }

__init void build_r3000_tlb_refill_handler()
{
	u32 *p = tlb_handler;

	memset(tlb_handler, 0, sizeof(tlb_handler));
	build_r3000_walk(&p);
	uasm_i_nop(&p);
	build_r3000_write(&p, tlb_random);

	if (p - tlb_handler > 32)
		panic("TLB refill handler space exceeded");
	memcpy(exception_base(), tlb_handler, 0x80);
}

__init void build_r3000_tlb_load_handler() { build_fast_path(fault_load, r3000_style); }
__init void build_r3000_tlb_store_handler() { build_fast_path(fault_store, r3000_style); }
__init void build_r3000_tlb_modify_handler() { build_fast_path(fault_modify, r3000_style); }

__init void build_tlb_refill_handler()
{
	switch (cputype()) {
	case CPU_R2000:
	case CPU_R3000:
	case CPU_R3000A:
	case CPU_R3081E:
	case CPU_TX3912:
	case CPU_TX3922:
	case CPU_TX3927:
		build_r3000_tlb_refill_handler();
		if (!run_once) {
			build_r3000_tlb_load_handler();
			build_r3000_tlb_store_handler();
			build_r3000_tlb_modify_handler();
			run_once = true;
		}
		break;
	/* No refill sequence is given for these two; they end start-up. */
	case CPU_R6000:
	case CPU_R6000A:
		panic("No R6000 TLB refill handler yet");
	case CPU_R8000:
		panic("No R8000 TLB refill handler yet");
	default:
		/*
		 * The Octeon family's own refill sequence (KScratch and branch on
		 * bit) is not given: the walk below serves every R4000-style core,
		 * this system's processor among them.
		 */
		if (!run_once) {
			scratch_reg = allocate_kscratch();
			build_r4000_tlb_load_handler();
			build_r4000_tlb_store_handler();
			build_r4000_tlb_modify_handler();
			run_once = true;
		}
		build_r4000_tlb_refill_handler();
		break;
	}
}

#ifndef __mips__
/*
 * The hosted build's slow paths: the simulated processor continues here
 * when the interpreted fast path jumps to them (sim/mmu.cpp); they must lie
 * in the kernel's text segment, like the image's, for the jump to reach.
 */
extern "C" void tlb_do_page_fault_0() { sim_tlb_do_page_fault(0); }
extern "C" void tlb_do_page_fault_1() { sim_tlb_do_page_fault(1); }
#endif

void flush_tlb_handlers()
{
	local_flush_icache_range((unsigned long)handle_tlbl, (unsigned long)handle_tlbl + sizeof(handle_tlbl));
	local_flush_icache_range((unsigned long)handle_tlbs, (unsigned long)handle_tlbs + sizeof(handle_tlbs));
	local_flush_icache_range((unsigned long)handle_tlbm, (unsigned long)handle_tlbm + sizeof(handle_tlbm));
}
