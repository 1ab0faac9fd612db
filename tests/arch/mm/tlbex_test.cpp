/*
 * The generated TLB handlers: their words, checked against the listings
 * for this core and for the variants the generator knows, and their
 * behaviour on the simulated processor, which runs the generated words
 * themselves against the software TLB and real page tables.
 */
#include <qarno/sched.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/bitops.h>
#include <qarno/mm.h>
#include <qarno/string.h>
#include <qarno/vmstat.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/tlb.h>
#include <asm/tlbex.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include "sim/mmu.h"
#include "sim/sim.h"
#include "sim/stop.h"
#include "sim/tlb.h"
#include "tests/ktest/console_text.h"
#include "process_fixture.h"
#include "tests/ktest/notify_resume_hook.h"
#include "tests/ktest/signals.h"

namespace {

/* Encodings, written out here so that the checks do not depend on the micro-assembler. */
constexpr unsigned AT = 1, V0 = 2, K0 = 26, K1 = 27;
constexpr unsigned C0_INDEX = 0, C0_ENTRYLO0 = 2, C0_ENTRYLO1 = 3, C0_CONTEXT = 4, C0_BADVADDR = 8,
		   C0_EPC = 14;
// The mask cuts a branch distance or address half to the 16-bit field, so a negative distance
// cannot spill into the register fields above it.
constexpr u32 I(unsigned op, unsigned rs, unsigned rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xffff); }
// The rs argument also carries the rotate flag: rotr passes 1 there and srl passes 0, with the
// same function code 2.
constexpr u32 R(unsigned rs, unsigned rt, unsigned rd, unsigned sa, unsigned fn)
{
	return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr u32 lui(unsigned rt, u32 imm) { return I(0x0f, 0, rt, imm); }
constexpr u32 addiu(unsigned rt, unsigned rs, u32 imm) { return I(0x09, rs, rt, imm); }
constexpr u32 andi(unsigned rt, unsigned rs, u32 imm) { return I(0x0c, rs, rt, imm); }
constexpr u32 ori(unsigned rt, unsigned rs, u32 imm) { return I(0x0d, rs, rt, imm); }
constexpr u32 xori(unsigned rt, unsigned rs, u32 imm) { return I(0x0e, rs, rt, imm); }
constexpr u32 lw(unsigned rt, u32 off, unsigned base) { return I(0x23, base, rt, off); }
constexpr u32 sw(unsigned rt, u32 off, unsigned base) { return I(0x2b, base, rt, off); }
constexpr u32 beq(unsigned rs, unsigned rt, int words) { return I(0x04, rs, rt, (u32)words); }
constexpr u32 bne(unsigned rs, unsigned rt, int words) { return I(0x05, rs, rt, (u32)words); }
constexpr u32 bltz(unsigned rs, int words) { return I(0x01, rs, 0, (u32)words); }
constexpr u32 srl(unsigned rd, unsigned rt, unsigned sa) { return R(0, rt, rd, sa, 2); }
constexpr u32 rotr(unsigned rd, unsigned rt, unsigned sa) { return R(1, rt, rd, sa, 2); }
constexpr u32 sll(unsigned rd, unsigned rt, unsigned sa) { return R(0, rt, rd, sa, 0); }
constexpr u32 addu(unsigned rd, unsigned rs, unsigned rt) { return R(rs, rt, rd, 0, 0x21); }
constexpr u32 jr(unsigned rs) { return R(rs, 0, 0, 0, 8); }
constexpr u32 mfc0(unsigned rt, unsigned rd, unsigned sel = 0) { return 0x40000000u | rt << 16 | rd << 11 | sel; }
constexpr u32 mtc0(unsigned rt, unsigned rd, unsigned sel = 0) { return 0x40800000u | rt << 16 | rd << 11 | sel; }
constexpr u32 NOP = 0, EHB = 0xc0, TLBP = 0x42000008, TLBR = 0x42000001, TLBWI = 0x42000002,
	      TLBWR = 0x42000006, ERET = 0x42000018, RFE = 0x42000010;
// The jump field holds bits 2 to 27 of the target, and the upper four come from the address of the
// delay slot. A function at 0x80001000 gives 0x08000400.
u32 j(void (*fn)()) { return 0x08000000u | (((u32)(uintptr_t)fn >> 2) & 0x03ffffff); }

// The low half is sign-extended by lw and addiu, so adding 0x8000 rounds the upper half up when
// needed. For 0x80128000 this gives 0x8013, and 0x80130000 - 0x8000 is the address again.
u32 hi(const void *p) { return ((u32)(uintptr_t)p + 0x8000) >> 16; }
u32 lo(const void *p) { return (u32)(uintptr_t)p & 0xffff; }

/* An expected listing, built word by word. */
struct listing {
	u32 w[TLB_FASTPATH_WORDS];
	// Count of words so far and index of the next one. The builders read it to work out branch
	// positions, so a listing has to start zeroed.
	unsigned n;
	// There is no bounds check: a listing must stay within TLB_FASTPATH_WORDS words.
	void operator()(u32 word) { w[n++] = word; }
};

/* Checks the words and that the rest of the area is zero. */
void expect_words(const u32 *code, unsigned area, const listing &want)
{
	// Stops at the first difference, since one inserted or missing word would make those after it
	// differ as well.
	for (unsigned i = 0; i < want.n; i++)
		if (code[i] != want.w[i]) {
			// An index below want.n cannot equal ~0u, so this check fails on purpose to get the
			// index printed.
			KT_EXPECT_EQ(i, ~0u); /* names the first differing word */
			KT_EXPECT_EQ(code[i], want.w[i]);
			return;
		}
	// The area is reused from build to build; a non-zero word here would be left over from a
	// longer handler or written past the expected end.
	for (unsigned i = want.n; i < area; i++)
		KT_ASSERT_EQ(code[i], 0u);
}

/* The processor record as a test wants it; the boot's is back afterwards. */
struct cpu_as {
	cpuinfo_mips saved;
	int saved_scratch;
	// The options are added to those of the boot, and fields not set here keep the boot's values.
	// scratch_reg becomes -1, the form that saves registers in memory, so a test that wants
	// KScratch sets it after construction.
	cpu_as(u32 type, u32 prid, u32 extra_options = 0)
	{
		saved = cpu_data[0];
		saved_scratch = scratch_reg;
		cpu_data[0].cputype = type;
		cpu_data[0].processor_id = prid;
		cpu_data[0].options |= extra_options;
		scratch_reg = -1;
		// The refill builders' output is compared at ebase, so it needs an address even if trap
		// setup has not run. A value set here stays after the test.
		if (!ebase)
			ebase = 0x80000000;
	}
	/* The boot's handlers are rebuilt: later tests run them. */
	~cpu_as()
	{
		// The record and scratch_reg go back before the rebuild because the builders choose their
		// instructions from them.
		cpu_data[0] = saved;
		scratch_reg = saved_scratch;
		build_r4000_tlb_refill_handler();
		build_r4000_tlb_load_handler();
		build_r4000_tlb_store_handler();
		build_r4000_tlb_modify_handler();
	}
};

constexpr u32 PRID_34K = 0x00019500;

/* The refill handler for this core: the walk, the pair, a random write. */
void refill_listing(listing &l)
{
	// BadVAddr >> 22 << 2 is the byte offset in the directory. Context holds the pair number from
	// bit 4 up, so >> 1 and the mask give the offset of an 8-byte pair: for 0x00403abc the pair
	// number 0x201 appears as 0x2010, then 0x1008, then 0x008, which is entries 2 and 3.
	l(lui(K1, hi(pgd_current)));
	l(mfc0(K0, C0_BADVADDR));
	l(lw(K1, lo(pgd_current), K1));
	l(srl(K0, K0, 22));
	l(sll(K0, K0, 2));
	l(addu(K1, K1, K0));
	l(mfc0(K0, C0_CONTEXT));
	l(lw(K1, 0, K1));
	l(srl(K0, K0, 1));
	l(andi(K0, K0, 0xff8));
	l(addu(K1, K1, K0));
	l(lw(K0, 0, K1));
	// The odd entry is loaded last because it overwrites the pointer.
	l(lw(K1, 4, K1));
	// Shifting by 5 drops the software bits and lines up the rest with EntryLo: the frame moves
	// from bit 11 to bit 6, and 0x80, 0x40 and 0x20 become D, V and G.
	l(srl(K0, K0, 5));
	l(mtc0(K0, C0_ENTRYLO0));
	l(srl(K1, K1, 5));
	l(mtc0(K1, C0_ENTRYLO1));
	// Clears the hazard between the EntryLo writes and the TLB write, which could otherwise use
	// old register contents.
	l(EHB);
	l(TLBWR);
	l(ERET);
}

/* The fast paths' registers: entry, pointer, scratch; without KScratch $1/$2 are saved at handler_reg_save. */
struct regs3 {
	unsigned pte, ptr, scr;
	// Select of the KScratch register, in coprocessor 0 register 31, that holds $1; -1 means the
	// save area in memory.
	int kscratch;
};
// $26 is absent here because it holds the address of the save area from fast_head until restore,
// so nothing between them may change it.
constexpr regs3 SAVED = { K1, AT, V0, -1 };

// Saves the work registers, walks to the single entry of the faulting page and leaves its value in
// r.pte and its address in r.ptr. With probe false the caller places TLBP itself.
void fast_head(listing &l, const regs3 &r, bool probe = true)
{
	// With KScratch the entry and pointer live in $26 and $27, so $1 is the one register of the
	// program that needs saving.
	if (r.kscratch >= 0) {
		l(mtc0(AT, 31, r.kscratch));
	} else {
		l(lui(K0, hi(handler_reg_save)));
		l(addiu(K0, K0, lo(handler_reg_save)));
		l(sw(AT, 0, K0));
		l(sw(V0, 4, K0));
	}
	l(lui(r.ptr, hi(pgd_current)));
	l(mfc0(r.pte, C0_BADVADDR));
	l(lw(r.ptr, lo(pgd_current), r.ptr));
	l(srl(r.pte, r.pte, 22));
	l(sll(r.pte, r.pte, 2));
	l(addu(r.ptr, r.ptr, r.pte));
	// The address is read again because the directory index was computed in the same register.
	l(mfc0(r.pte, C0_BADVADDR));
	l(lw(r.ptr, 0, r.ptr));
	// Gives the offset of one 4-byte entry, not of a pair: 0x00401000 >> 10 is 0x1004, and the
	// mask leaves 4, entry 1.
	l(srl(r.pte, r.pte, 10));
	l(andi(r.pte, r.pte, 0xffc));
	l(addu(r.ptr, r.ptr, r.pte));
	l(lw(r.pte, 0, r.ptr));
	if (probe)
		l(TLBP);
}

// In the memory form this depends on $26 still pointing at the save area.
void restore(listing &l, const regs3 &r)
{
	if (r.kscratch >= 0) {
		l(mfc0(AT, 31, r.kscratch));
	} else {
		l(lw(AT, 0, K0));
		l(lw(V0, 4, K0));
	}
}

// Expects the changed entry to be in memory already, since both halves are read back from the
// table. TLBWI then replaces the entry whose index the earlier probe left in Index.
void fast_tail(listing &l, const regs3 &r, bool rixi = false)
{
	// Setting and then flipping bit 2 clears it, which moves the pointer to the even entry of the
	// pair: offset 4 becomes 0, and offset 12 becomes 8. An andi would clear the upper half of the
	// address too.
	l(ori(r.ptr, r.ptr, 4));
	l(xori(r.ptr, r.ptr, 4));
	l(lw(r.pte, 0, r.ptr));
	l(lw(r.ptr, 4, r.ptr));
	// The inhibit layout is rotated by 6 instead, so that the low inhibit bits wrap round to the
	// top of EntryLo: no-read, 0x20, lands in bit 31.
	l(rixi ? rotr(r.pte, r.pte, 6) : srl(r.pte, r.pte, 5));
	l(mtc0(r.pte, C0_ENTRYLO0));
	l(rixi ? rotr(r.ptr, r.ptr, 6) : srl(r.ptr, r.ptr, 5));
	l(mtc0(r.ptr, C0_ENTRYLO1));
	l(EHB);
	l(TLBWI);
	restore(l, r);
	l(ERET);
}

// The registers are restored before the jump so that the slow path saves the interrupted program's
// values.
void nopage(listing &l, const regs3 &r, void (*slow)())
{
	restore(l, r);
	l(j(slow));
	l(NOP);
}

/* Branch offset from the word at from (its delay slot follows) to the word at to. */
int off(unsigned from, unsigned to) { return (int)to - (int)from - 1; }

/* ori, xori, the entry pair, the indexed write, the restore, eret. */
unsigned tail_len(const regs3 &r) { return 11 + (r.kscratch >= 0 ? 1 : 2); }

// With SAVED the head is 17 words, so the branch is word 19 and the exit word 19 + 3 + 13 = 35, a
// distance of 15.
void load_listing(listing &l, const regs3 &r)
{
	fast_head(l, r);
	unsigned b = l.n + 2, exit = b + 3 + tail_len(r);
	// The and-xor pair gives zero when both present and read are set. A present, write-only entry,
	// 5, gives 1 and then 2, and takes the branch.
	l(andi(r.scr, r.pte, 0x3));
	l(xori(r.scr, r.scr, 0x3));
	l(bne(r.scr, 0, off(b, exit)));
	// Sits in the delay slot and runs on both ways. That does no harm on the way out: it changes a
	// register, and the store to memory comes after the branch. 0x48 is accessed and valid.
	l(ori(r.pte, r.pte, 0x48));
	l(sw(r.pte, 0, r.ptr));
	fast_tail(l, r);
	nopage(l, r, tlb_do_page_fault_0);
}

void store_listing(listing &l, const regs3 &r)
{
	fast_head(l, r);
	// One word more than the load path before the tail, because the delay slot holds a nop here.
	unsigned b = l.n + 2, exit = b + 4 + tail_len(r);
	l(andi(r.scr, r.pte, 0x5));
	l(xori(r.scr, r.scr, 0x5));
	l(bne(r.scr, 0, off(b, exit)));
	l(NOP);
	// Accessed, modified, valid and dirty: 0x08 + 0x10 + 0x40 + 0x80.
	l(ori(r.pte, r.pte, 0xd8));
	l(sw(r.pte, 0, r.ptr));
	fast_tail(l, r);
	nopage(l, r, tlb_do_page_fault_1);
}

// Tests the write bit alone: the exception comes from an entry that was valid in the TLB. Refusals
// go to the same slow path as those of stores.
void modify_listing(listing &l, const regs3 &r)
{
	fast_head(l, r);
	unsigned b = l.n + 1, exit = b + 3 + tail_len(r);
	l(andi(r.scr, r.pte, 0x4));
	l(beq(r.scr, 0, off(b, exit)));
	l(ori(r.pte, r.pte, 0xd8));
	l(sw(r.pte, 0, r.ptr));
	fast_tail(l, r);
	nopage(l, r, tlb_do_page_fault_1);
}

} // namespace

KTEST(arch_tlbex, refill_handler_is_the_twenty_words_for_this_core)
{
	cpu_as cpu(CPU_34K, PRID_34K);
	build_r4000_tlb_refill_handler();
	listing want = {};
	refill_listing(want);
	KT_EXPECT_EQ(want.n, 20u);
	expect_words(final_handler, TLB_REFILL_WORDS, want);
	/* All 256 bytes go to the refill vector. */
	KT_EXPECT_MEMEQ((const void *)ebase, final_handler, sizeof(final_handler));
}

KTEST(arch_tlbex, refill_handler_variants)
{
	struct variant {
		const char *what;
		u32 type, prid, options;
		// Index in final_handler of the word to check; the other words are not compared. A dropped
		// ehb shows as TLBWR in word 17 or ERET in word 18.
		unsigned word;
		u32 want;
	};
	static const variant cases[] = {
		{ "inhibit layout: even entry rotated", CPU_34K, PRID_34K, MIPS_CPU_RIXI, 13, rotr(K0, K0, 6) },
		{ "inhibit layout: odd entry rotated", CPU_34K, PRID_34K, MIPS_CPU_RIXI, 15, rotr(K1, K1, 6) },
		{ "VR41xx context shift", CPU_VR4131, 0x0c80, 0, 8, srl(K0, K0, 3) },
		{ "Nevada loads the table first", CPU_NEVADA, 0x2800, 0, 6, lw(K1, 0, K1) },
		{ "Nevada reads Context second", CPU_NEVADA, 0x2800, 0, 7, mfc0(K0, C0_CONTEXT) },
		{ "74K writes without ehb", CPU_74K, 0x00019700, 0, 17, TLBWR },
		{ "M14Kc writes without ehb", CPU_M14KC, 0x00019b00, 0, 18, ERET },
	};
	for (const variant &c : cases) {
		// Built anew in each round, so that options added by one row do not reach the next.
		cpu_as cpu(c.type, c.prid, c.options);
		build_r4000_tlb_refill_handler();
		if (final_handler[c.word] != c.want)
			KT_EXPECT_STREQ(c.what, "");
		KT_EXPECT_EQ(final_handler[c.word], c.want);
	}
}

KTEST(arch_tlbex, fast_paths_word_for_word)
{
	cpu_as cpu(CPU_34K, PRID_34K);
	build_r4000_tlb_load_handler();
	build_r4000_tlb_store_handler();
	build_r4000_tlb_modify_handler();
	listing l = {}, s = {}, m = {};
	load_listing(l, SAVED);
	store_listing(s, SAVED);
	modify_listing(m, SAVED);
	// 17 words of head, 5 of test and update, 13 of tail and 4 of exit.
	KT_EXPECT_EQ(l.n, 39u);
	expect_words(handle_tlbl, TLB_FASTPATH_WORDS, l);
	expect_words(handle_tlbs, TLB_FASTPATH_WORDS, s);
	expect_words(handle_tlbm, TLB_FASTPATH_WORDS, m);
}

KTEST(arch_tlbex, fast_paths_with_a_kscratch_register)
{
	cpu_as cpu(CPU_34K, PRID_34K);
	// Has to follow the constructor, which sets -1, and precede the builders, which read it.
	scratch_reg = 2;
	build_r4000_tlb_load_handler();
	build_r4000_tlb_modify_handler();
	const regs3 ks = { K0, K1, AT, 2 };
	listing l = {}, m = {};
	load_listing(l, ks);
	modify_listing(m, ks);
	expect_words(handle_tlbl, TLB_FASTPATH_WORDS, l);
	expect_words(handle_tlbm, TLB_FASTPATH_WORDS, m);
}

KTEST(arch_tlbex, kscratch_selection_takes_the_lowest_free_select)
{
	cpuinfo_mips saved = cpu_data[0];
	unsigned saved_used = kscratch_used_mask;
	// Selects 2, 3 and 5 exist and 2 is taken, so the calls return 3, then 5, then -1 for none
	// left.
	cpu_data[0].kscratch_mask = 0x2c;
	kscratch_used_mask = 0x04;
	KT_EXPECT_EQ(allocate_kscratch(), 3);
	KT_EXPECT_EQ(allocate_kscratch(), 5);
	KT_EXPECT_EQ(allocate_kscratch(), -1);
	KT_EXPECT_EQ(kscratch_used_mask, 0x2cu);
	/* The target has none. */
	cpu_data[0] = saved;
	// With nothing marked as used, -1 can come only from the processor record offering no
	// register.
	kscratch_used_mask = 0;
	KT_EXPECT_EQ(allocate_kscratch(), -1);
	kscratch_used_mask = saved_used;
}

KTEST(arch_tlbex, probe_placement_variants)
{
	{
		/* The 4Kc probes in the delay slot of the entry test. */
		cpu_as cpu(CPU_4KC, 0x00018000);
		build_r4000_tlb_load_handler();
		listing l = {};
		fast_head(l, SAVED, false);
		// The head is 16 words without its probe, so the branch is word 18. Branch, probe, ori and
		// sw precede the 13 words of tail, which puts the exit at 35.
		unsigned b = l.n + 2;
		l(andi(V0, K1, 3));
		l(xori(V0, V0, 3));
		l(bne(V0, 0, off(b, b + 4 + 13)));
		l(TLBP);
		l(ori(K1, K1, 0x48));
		l(sw(K1, 0, AT));
		fast_tail(l, SAVED);
		nopage(l, SAVED, tlb_do_page_fault_0);
		expect_words(handle_tlbl, TLB_FASTPATH_WORDS, l);
	}
	{
		/* The R4600 needs a nop before the probe. */
		cpu_as cpu(CPU_R4600, 0x2000);
		build_r4000_tlb_store_handler();
		// Saving and walking take words 0 to 15, so the probe would otherwise be word 16.
		KT_EXPECT_EQ(handle_tlbs[16], NOP);
		KT_EXPECT_EQ(handle_tlbs[17], TLBP);
	}
}

KTEST(arch_tlbex, load_path_with_the_inhibit_layout)
{
	cpu_as cpu(CPU_34K, PRID_34K, MIPS_CPU_RIXI);
	build_r4000_tlb_load_handler();
	build_r4000_tlb_store_handler();
	listing l = {};
	fast_head(l, SAVED);
	// 15 words of tests and update, then the tail of 13.
	unsigned exit = l.n + 15 + 13;
	l(andi(V0, K1, 0x1));
	l(beq(V0, 0, off(l.n, exit)));
	// In the delay slot of the present test. An entry not yet valid in the table skips the TLB
	// check below, because its fault is explained without an inhibit bit.
	l(andi(V0, K1, 0x80));
	unsigned around = l.n + 10;
	l(beq(V0, 0, off(l.n, around)));
	l(NOP);
	// Reads back the entry the probe found, to tell an invalid entry from a valid one that refused
	// the read.
	l(TLBR);
	l(andi(V0, AT, 4));
	// An even page skips to the V test with EntryLo0, read in the delay slot. An odd page falls
	// through and replaces it with EntryLo1.
	l(beq(V0, 0, 2));
	l(mfc0(V0, C0_ENTRYLO0));
	l(mfc0(V0, C0_ENTRYLO1));
	l(andi(V0, V0, 2));
	// The half was already valid in the TLB, so setting valid again would only repeat the
	// exception; the slow path decides.
	l(bne(V0, 0, off(l.n, exit)));
	l(NOP);
	KT_EXPECT_EQ(l.n, around);
	l(ori(K1, K1, 0x84));
	l(sw(K1, 0, AT));
	fast_tail(l, SAVED, true);
	nopage(l, SAVED, tlb_do_page_fault_0);
	expect_words(handle_tlbl, TLB_FASTPATH_WORDS, l);
	/* Store: present and write are bits 0 and 1; the made-writable bits are 0x18c. */
	KT_EXPECT_EQ(handle_tlbs[17], andi(V0, K1, 0x3));
	KT_EXPECT_EQ(handle_tlbs[18], xori(V0, V0, 0x3));
	KT_EXPECT_EQ(handle_tlbs[21], ori(K1, K1, 0x18c));
}

KTEST(arch_tlbex, r3000_style_handlers)
{
	cpu_as cpu(CPU_R3000, 0x0200);
	build_r3000_tlb_refill_handler();
	listing walk = {};
	// The walk is shared: copying the listing copies its count too, so each handler below
	// continues at word 11.
	walk(mfc0(K0, C0_BADVADDR));
	walk(lui(K1, hi(pgd_current)));
	walk(lw(K1, lo(pgd_current), K1));
	walk(srl(K0, K0, 22));
	walk(sll(K0, K0, 2));
	walk(addu(K1, K1, K0));
	walk(mfc0(K0, C0_CONTEXT));
	walk(lw(K1, 0, K1));
	// No shift is needed: Context on this core holds the page number from bit 2 up, which is the
	// offset of a 4-byte entry. Its TLB entries map one page, not a pair.
	walk(andi(K0, K0, 0xffc));
	walk(addu(K1, K1, K0));
	walk(lw(K0, 0, K1));

	listing refill = walk;
	// Fills the load delay slot; the loaded value is not available to the next instruction on this
	// core.
	refill(NOP);
	refill(mtc0(K0, C0_ENTRYLO0));
	// There is no eret: the handler returns with jr, and the rfe in its delay slot restores the
	// previous mode.
	refill(mfc0(K1, C0_EPC));
	refill(TLBWR);
	refill(jr(K1));
	refill(RFE);
	KT_EXPECT_EQ(refill.n, 17u);
	expect_words(tlb_handler, TLB_WORK_WORDS, refill);
	// Compares 0x80 bytes because the general exception vector starts there.
	KT_EXPECT_MEMEQ((const void *)ebase, tlb_handler, 0x80);

	build_r3000_tlb_load_handler();
	listing l = walk;
	l(TLBP);
	unsigned b = l.n + 2, exit = b + 15;
	l(andi(K0, K0, 0x3));
	l(xori(K0, K0, 0x3));
	l(bne(K0, 0, off(b, exit)));
	// The test destroyed the entry in $26 and there is no third work register, so it is loaded
	// again, in the delay slot.
	l(lw(K0, 0, K1));
	l(NOP);
	l(ori(K0, K0, 0x48));
	l(sw(K0, 0, K1));
	l(mfc0(K1, C0_INDEX));
	// Written without a shift: the entry already has the layout of this core's EntryLo.
	l(mtc0(K0, C0_ENTRYLO0));
	// A failed probe sets bit 31 of Index, making it negative. The branch then goes to TLBWR, five
	// words on, and the delay slot loads EPC for both returns.
	l(bltz(K1, 4));
	l(mfc0(K1, C0_EPC));
	l(TLBWI);
	l(jr(K1));
	l(RFE);
	l(TLBWR);
	l(jr(K1));
	l(RFE);
	KT_EXPECT_EQ(l.n, exit);
	l(j(tlb_do_page_fault_0));
	l(NOP);
	expect_words(handle_tlbl, TLB_FASTPATH_WORDS, l);

	build_r3000_tlb_modify_handler();
	listing m = walk;
	m(TLBP);
	m(andi(K0, K0, 0x4));
	// Lands on the jump to the slow path, ten words on. There is no Index test because the
	// exception came from a matching entry.
	m(beq(K0, 0, 9));
	m(lw(K0, 0, K1));
	m(NOP);
	m(ori(K0, K0, 0xd8));
	m(sw(K0, 0, K1));
	m(mtc0(K0, C0_ENTRYLO0));
	m(mfc0(K1, C0_EPC));
	m(TLBWI);
	m(jr(K1));
	m(RFE);
	m(j(tlb_do_page_fault_1));
	m(NOP);
	expect_words(handle_tlbm, TLB_FASTPATH_WORDS, m);
}

namespace {

struct stop_case {
	u32 type;
};

void build_for(void *arg)
{
	cpu_data[0].cputype = static_cast<const stop_case *>(arg)->type;
	build_tlb_refill_handler();
}

} // namespace

KTEST(arch_tlbex, cores_without_a_refill_handler_panic)
{
	static const struct {
		u32 type;
		const char *msg;
	} cases[] = {
		{ CPU_R6000, "No R6000 TLB refill handler yet" },
		{ CPU_R6000A, "No R6000 TLB refill handler yet" },
		{ CPU_R8000, "No R8000 TLB refill handler yet" },
	};
	for (const auto &c : cases) {
		// Lives outside the call that stops, so its destructor restores the record and handlers
		// even though the build ends in a panic.
		cpu_as cpu(c.type, 0);
		stop_case sc = { c.type };
		size_t mark = log_mark();
		KT_EXPECT_EQ(sim::run_until_stop(build_for, &sc), sim::STOP_RESET);
		KT_EXPECT_TRUE(logged_since(mark, c.msg));
	}
}

/*
 * The handlers at work, in a process of the test's own
 * (process_fixture.h): accesses go through the simulated MMU, which runs
 * the generated words.
 */
namespace {

constexpr u32 ASID = 0x25;

struct process : test_process {
	// Reset after the base constructor, so the counters cover just the test's own accesses.
	process() : test_process(ASID, VM_READ | VM_WRITE) { sim::mmu_reset_stats(); }
};

// One aligned 4-byte access, taken through as many exceptions as it needs. The record is copied to
// out whatever the outcome, with the host address and its own count of slow paths.
sim::mmu_outcome access(unsigned long addr, bool write, sim::mmu_mode mode = sim::MMU_KERNEL, sim::mmu_access *out = nullptr)
{
	sim::mmu_access a = {};
	a.addr = addr;
	a.len = 4;
	a.write = write;
	a.mode = mode;
	// The program counter matches the mode: inside the test's area for user, in the unmapped
	// kernel segment otherwise.
	a.epc = mode == sim::MMU_USER ? 0x00400100 : 0x80001000;
	sim::mmu_outcome r = sim::mmu_translate(&a);
	if (out)
		*out = a;
	return r;
}

constexpr unsigned long UADDR = 0x00401000; /* an odd page: its pair starts at 0x00400000 */
const u32 CACHE = 0x300;                    /* cache attribute 3 */
constexpr u32 P = 0x1, RD = 0x2, WR = 0x4, A = 0x8, M = 0x10, G = 0x20, V = 0x40, D = 0x80;

} // namespace

KTEST(arch_tlbex, refill_loads_the_pair_of_the_running_directory)
{
	process p;
	unsigned long even = process::frame(), odd = process::frame();
	pte_t *ptep = p.pte(UADDR);
	// UADDR has index 1 in its table, so ptep[-1] is the even half of the same pair.
	ptep[-1] = (even << 11) | CACHE | P | RD | A | V;
	ptep[0] = (odd << 11) | CACHE | P | RD | WR | A | M | V | D;
	sim::mmu_access a;
	KT_ASSERT_EQ(access(UADDR + 8, false, sim::MMU_KERNEL, &a), sim::MMU_DONE);
	KT_EXPECT_EQ(sim::mmu_stats.refills, 1u);
	KT_EXPECT_EQ(sim::mmu_stats.tlbl + sim::mmu_stats.tlbs + sim::mmu_stats.tlbm, 0u);
	KT_EXPECT_EQ(a.host, (void *)(0x80000000ul + (odd << 12) + 8));
	write_c0_entryhi((UADDR & ~0x1ffful) | ASID);
	tlb_probe();
	int idx = (int)read_c0_index();
	// A failed probe leaves bit 31 set, which reads as a negative index.
	KT_ASSERT_GE(idx, 0);
	const sim::tlb_entry &e = sim::tlb_get(idx);
	KT_EXPECT_EQ(e.entryhi, 0x00400000u | ASID);
	KT_EXPECT_EQ(e.lo0, ptep[-1] >> 5);
	KT_EXPECT_EQ(e.lo1, ptep[0] >> 5);
	write_c0_entryhi(ASID);
}

KTEST(arch_tlbex, load_fast_path_makes_the_entry_valid)
{
	process p;
	unsigned long pfn = process::frame();
	pte_t *ptep = p.pte(UADDR);
	*ptep = (pfn << 11) | CACHE | P | RD | WR;
	// The refill copies the entry although its valid bit is clear, so the retried load raises a
	// second exception, which the fast path resolves.
	KT_ASSERT_EQ(access(UADDR, false), sim::MMU_DONE);
	KT_EXPECT_EQ(sim::mmu_stats.refills, 1u);
	KT_EXPECT_EQ(sim::mmu_stats.tlbl, 1u);
	KT_EXPECT_EQ(sim::mmu_stats.slow_paths, 0u);
	/* Accessed and valid set in memory; not modified, not dirty. */
	KT_EXPECT_EQ(*ptep, (pfn << 11) | CACHE | P | RD | WR | A | V);
	/* A second load hits. */
	KT_ASSERT_EQ(access(UADDR, false), sim::MMU_DONE);
	KT_EXPECT_EQ(sim::mmu_stats.refills + sim::mmu_stats.tlbl, 2u);
}

KTEST(arch_tlbex, store_to_a_clean_writable_entry_resolved_by_the_modify_path)
{
	process p;
	unsigned long pfn = process::frame();
	pte_t *ptep = p.pte(UADDR);
	*ptep = (pfn << 11) | CACHE | P | RD | WR | A | V;
	// The refill loads a valid entry without D, so the retried store raises a modify exception
	// rather than an invalid one.
	KT_ASSERT_EQ(access(UADDR, true), sim::MMU_DONE);
	KT_EXPECT_EQ(sim::mmu_stats.tlbm, 1u);
	KT_EXPECT_EQ(sim::mmu_stats.slow_paths, 0u);
	KT_EXPECT_EQ(*ptep, (pfn << 11) | CACHE | P | RD | WR | A | M | V | D);
}

KTEST(arch_tlbex, store_fast_path_sets_all_four_bits)
{
	process p;
	unsigned long pfn = process::frame();
	pte_t *ptep = p.pte(UADDR);
	*ptep = (pfn << 11) | CACHE | P | RD | WR;
	// Valid is clear here, so the retry takes the store path. That sets D along with V, and no
	// modify exception follows.
	KT_ASSERT_EQ(access(UADDR, true), sim::MMU_DONE);
	KT_EXPECT_EQ(sim::mmu_stats.tlbs, 1u);
	KT_EXPECT_EQ(sim::mmu_stats.slow_paths, 0u);
	KT_EXPECT_EQ(*ptep, (pfn << 11) | CACHE | P | RD | WR | A | M | V | D);
}

KTEST(arch_tlbex, store_to_a_read_only_page_reaches_do_page_fault_as_a_write)
{
	process p;
	/* A shared writable mapping: the write fault makes the page writable in place. */
	p.vmas[0].vm_flags |= VM_SHARED | VM_MAYWRITE;
	unsigned long pfn = process::frame();
	pte_t *ptep = p.pte(UADDR);
	// Not yet valid goes through the store path, valid but clean through the modify path; both end
	// in the same slow path.
	static const u32 read_only[] = { P | RD, P | RD | A | V };
	for (u32 ro : read_only) {
		*ptep = (pfn << 11) | CACHE | ro;
		clear_bit(PG_dirty, &pfn_to_page(pfn)->flags);
		// Without this the second round would hit the writable entry left by the first.
		local_flush_tlb_all();
		unsigned slow = sim::mmu_stats.slow_paths;
		unsigned long faults = vm_event_states[PGFAULT];
		KT_ASSERT_EQ(access(UADDR + 4, true), sim::MMU_DONE);
		KT_EXPECT_EQ(sim::mmu_stats.slow_paths, slow + 1);
		KT_EXPECT_EQ(vm_event_states[PGFAULT], faults + 1);
		/* Handled as a write: the page was dirtied and the entry made writable. */
		KT_EXPECT_TRUE(test_bit(PG_dirty, &pfn_to_page(pfn)->flags));
		KT_EXPECT_EQ(*ptep & (P | WR | A | M | V | D), P | WR | A | M | V | D);
		KT_EXPECT_EQ(sim::mmu_last_frame().cp0_badvaddr, UADDR + 4);
	}
	/* The second case is a clean valid entry: the modify path found no write bit. */
	KT_EXPECT_GE(sim::mmu_stats.tlbm, 1u);
}

KTEST(arch_tlbex, invalid_pte_table_slot_reaches_do_page_fault)
{
	process p;
	KT_ASSERT_TRUE(pgd_none(p.pgd[pgd_index(UADDR)]));
	/* The fault gives the slot a table and the page the zero page. */
	sim::mmu_access a;
	KT_ASSERT_EQ(access(UADDR, false, sim::MMU_KERNEL, &a), sim::MMU_DONE);
	/* The invalid pair stays in the TLB: the retry goes to the load fast path, not to the refill. */
	KT_EXPECT_EQ(sim::mmu_stats.refills, 1u);
	// The first comes from the empty table's invalid entry and leads to the slow path. The second
	// follows the fault, finds that entry still in the TLB and rewrites it in place.
	KT_EXPECT_EQ(sim::mmu_stats.tlbl, 2u);
	KT_EXPECT_EQ(sim::mmu_stats.slow_paths, 1u);
	KT_EXPECT_EQ(a.slow_paths, 1u);
	KT_EXPECT_EQ(sim::mmu_last_frame().cp0_badvaddr, UADDR);
	KT_EXPECT_FALSE(pgd_none(p.pgd[pgd_index(UADDR)]));
}

KTEST(arch_tlbex, fast_paths_give_back_the_work_registers)
{
	process p;
	unsigned long pfn = process::frame();
	pte_t *ptep = p.pte(UADDR);
	struct run {
		const u32 *code;
		pte_t pte;
		int exit; /* 0 ERET, 1 and 2 the slow paths */
	} runs[] = {
		{ handle_tlbl, (pfn << 11) | CACHE | P | RD, 0 },
		{ handle_tlbl, 0, 1 },
		{ handle_tlbl, (pfn << 11) | CACHE | P | WR, 1 },
		{ handle_tlbs, (pfn << 11) | CACHE | P | RD | WR, 0 },
		{ handle_tlbs, (pfn << 11) | CACHE | P | RD, 2 },
		{ handle_tlbm, (pfn << 11) | CACHE | P | RD | WR | V, 0 },
		{ handle_tlbm, (pfn << 11) | CACHE | P | RD | V, 2 },
	};
	for (const run &r : runs) {
		*ptep = r.pte;
		// Leaves the entry set by hand as the only match for the probe.
		local_flush_tlb_all();
		/* The invalid entry the exception came from, for the probe to find. */
		sim::tlb_set(10, { .entryhi = (u32)(UADDR & ~0x1ffful) | ASID, .pagemask = 0, .lo0 = 0, .lo1 = 0, .global = false });
		// EntryHi and BadVAddr are what the processor would have set on the exception; the handler
		// is run directly, so they are set here.
		write_c0_entryhi((UADDR & ~0x1ffful) | ASID);
		sim::cp0_poke(CP0_BADVADDR, 0, UADDR);
		u32 gpr[32] = {};
		gpr[AT] = 0x11111111;
		gpr[V0] = 0x22222222;
		KT_EXPECT_EQ(sim::mmu_run_handler(r.code, gpr), r.exit);
		KT_EXPECT_EQ(gpr[AT], 0x11111111u);
		KT_EXPECT_EQ(gpr[V0], 0x22222222u);
		/* A resolved fault rewrote the probed entry from the pair; a refused one left it. */
		const sim::tlb_entry &e = sim::tlb_get(10);
		// UADDR is the odd page, so its entry lands in lo1.
		KT_EXPECT_EQ(e.lo1, r.exit ? 0u : *ptep >> 5);
		write_c0_entryhi(ASID);
	}
}

namespace {

/* The inhibit layout's bits. */
constexpr u32 XP = 0x1, XWR = 0x2, XA = 0x4, XNR = 0x20, XV = 0x80;

} // namespace

KTEST(arch_tlbex, inhibit_layout_load_from_a_valid_no_read_page_reaches_do_page_fault)
{
	process p;
	cpuinfo_mips saved = cpu_data[0];
	u32 config3 = read_c0_config3();
	sim::cp0_poke(CP0_CONFIG, 3, config3 | (1u << 12));
	write_c0_pagegrain(PG_RIE | PG_XIE);
	cpu_data[0].options |= MIPS_CPU_RIXI;
	// Only the refill and load handlers are rebuilt. The store and modify ones keep the other
	// layout, so this test must not store through the MMU.
	build_r4000_tlb_refill_handler();
	build_r4000_tlb_load_handler();

	unsigned long pfn = process::frame();
	pte_t *ptep = p.pte(UADDR);
	*ptep = (pfn << 12) | 0x600 | XP | XWR | XA | XNR | XV;
	/* A write-only mapping: do_page_fault refuses the read with a signal. */
	p.vmas[0].vm_flags = VM_WRITE;
	ktsig::reset();
	// Keeps the signal from being delivered on the way back to user mode, so that it can be
	// counted.
	notify_resume_hook = keep_signals_queued;
	sim::mmu_access a;
	// The refill loads an entry that is valid but inhibits reads. The load path finds it valid in
	// the TLB and leaves it to the slow path instead of retrying.
	KT_EXPECT_EQ(access(UADDR, false, sim::MMU_USER, &a), sim::MMU_SIGNALLED);
	notify_resume_hook = nullptr;
	KT_EXPECT_EQ(a.slow_paths, 1u);
	KT_EXPECT_EQ(ktsig::pending_count(), 1);
	KT_EXPECT_EQ(sim::mmu_last_frame().cp0_badvaddr, UADDR);
	ktsig::reset();
	p.vmas[0].vm_flags = VM_READ | VM_WRITE;
	/* The valid entry without the inhibit bit is only made accessed by the fast path. */
	*ptep = (pfn << 12) | 0x600 | XP | XWR;
	// Removes the no-read entry, which would otherwise still match.
	local_flush_tlb_all();
	KT_EXPECT_EQ(access(UADDR, false, sim::MMU_USER, &a), sim::MMU_DONE);
	KT_EXPECT_EQ(a.slow_paths, 0u);
	KT_EXPECT_EQ(*ptep, (pfn << 12) | 0x600 | XP | XWR | XA | XV);

	// Comes before the rebuild, which would otherwise produce the inhibit layout again.
	cpu_data[0] = saved;
	write_c0_pagegrain(0);
	sim::cp0_poke(CP0_CONFIG, 3, config3);
	build_r4000_tlb_refill_handler();
	build_r4000_tlb_load_handler();
}
