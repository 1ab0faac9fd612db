/*
 * Micro-assembler: encoder words against the cross assembler's, field
 * range reports, labels, relocations and the load-address pair.
 */
#include <asm/uasm.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"

namespace {

// Exercises the MIPS micro-assembler by emitting into small local arrays and comparing the stored
// words with known encodings. Tables of lambdas drive the encoder, field range and branch helper
// tests; the rest build label and relocation lists and check what resolving or copying does to
// them. Emitters take the address of a cursor and step it past the word they write, while label
// and relocation cursors step past the record added. Branches to labels are first written with
// offset 0 and patched by uasm_resolve_relocs, so emission, any copy and then resolution must run
// in that order. Both lists need a zeroed entry behind the last record in use.
struct encoder_case {
	// Printed only when a case misbehaves, because the expectations sit in a loop and compare bare
	// values.
	const char *name;
	// The lambdas capture nothing, so they convert to plain function pointers and the table can be
	// constexpr.
	void (*emit)(u32 **p);
	u32 word;
};

/* Expected words from mipsel-linux-gnu-as (-march=mips64r2, octeon for bbit, dspr2 for ldx/lwx, r3000 for rfe). */
constexpr encoder_case encoder_cases[] = {
	{ "addiu $2,$3,-1", [](u32 **p) { uasm_i_addiu(p, 2, 3, -1); }, 0x2462ffff },
	{ "addiu $2,$3,-32768", [](u32 **p) { uasm_i_addiu(p, 2, 3, -32768); }, 0x24628000 },
	{ "addu $4,$5,$6", [](u32 **p) { uasm_i_addu(p, 4, 5, 6); }, 0x00a62021 },
	{ "and $7,$8,$9", [](u32 **p) { uasm_i_and(p, 7, 8, 9); }, 0x01093824 },
	{ "andi $10,$11,0xffff", [](u32 **p) { uasm_i_andi(p, 10, 11, 0xffff); }, 0x316affff },
	{ "bbit0 $12,5,+8", [](u32 **p) { uasm_i_bbit0(p, 12, 5, 8); }, 0xc9850002 },
	{ "bbit1 $13,31,-4", [](u32 **p) { uasm_i_bbit1(p, 13, 31, -4); }, 0xe9bfffff },
	{ "beq $14,$15,+0x1fffc", [](u32 **p) { uasm_i_beq(p, 14, 15, 0x1fffc); }, 0x11cf7fff },
	{ "beql $1,$2,-0x20000", [](u32 **p) { uasm_i_beql(p, 1, 2, -0x20000); }, 0x50228000 },
	{ "bgez $3,+16", [](u32 **p) { uasm_i_bgez(p, 3, 16); }, 0x04610004 },
	{ "bgezl $4,-8", [](u32 **p) { uasm_i_bgezl(p, 4, -8); }, 0x0483fffe },
	{ "bltz $5,0", [](u32 **p) { uasm_i_bltz(p, 5, 0); }, 0x04a00000 },
	{ "bltzl $6,+4", [](u32 **p) { uasm_i_bltzl(p, 6, 4); }, 0x04c20001 },
	{ "bne $7,$8,-16", [](u32 **p) { uasm_i_bne(p, 7, 8, -16); }, 0x14e8fffc },
	{ "cache 0x15,-32($4)", [](u32 **p) { uasm_i_cache(p, 0x15, -32, 4); }, 0xbc95ffe0 },
	{ "daddiu $2,$3,100", [](u32 **p) { uasm_i_daddiu(p, 2, 3, 100); }, 0x64620064 },
	{ "daddu $4,$5,$6", [](u32 **p) { uasm_i_daddu(p, 4, 5, 6); }, 0x00a6202d },
	{ "dins $2,$3,4,8", [](u32 **p) { uasm_i_dins(p, 2, 3, 4, 8); }, 0x7c625907 },
	{ "dinsm $2,$3,4,40", [](u32 **p) { uasm_i_dinsm(p, 2, 3, 4, 40); }, 0x7c625905 },
	{ "dmfc0 $2,$12", [](u32 **p) { uasm_i_dmfc0(p, 2, 12, 0); }, 0x40226000 },
	{ "dmfc0 $2,$12,7", [](u32 **p) { uasm_i_dmfc0(p, 2, 12, 7); }, 0x40226007 },
	{ "dmtc0 $3,$14,1", [](u32 **p) { uasm_i_dmtc0(p, 3, 14, 1); }, 0x40a37001 },
	{ "drotr $2,$3,5", [](u32 **p) { uasm_i_drotr(p, 2, 3, 5); }, 0x0023117a },
	{ "drotr32 $2,$3,5", [](u32 **p) { uasm_i_drotr32(p, 2, 3, 5); }, 0x0023117e },
	{ "dsll $2,$3,31", [](u32 **p) { uasm_i_dsll(p, 2, 3, 31); }, 0x000317f8 },
	{ "dsll32 $2,$3,1", [](u32 **p) { uasm_i_dsll32(p, 2, 3, 1); }, 0x0003107c },
	{ "dsra $4,$5,6", [](u32 **p) { uasm_i_dsra(p, 4, 5, 6); }, 0x000521bb },
	{ "dsrl $4,$5,7", [](u32 **p) { uasm_i_dsrl(p, 4, 5, 7); }, 0x000521fa },
	{ "dsrl32 $4,$5,8", [](u32 **p) { uasm_i_dsrl32(p, 4, 5, 8); }, 0x0005223e },
	{ "dsubu $1,$2,$3", [](u32 **p) { uasm_i_dsubu(p, 1, 2, 3); }, 0x0043082f },
	{ "eret", [](u32 **p) { uasm_i_eret(p); }, 0x42000018 },
	{ "ext $2,$3,6,3", [](u32 **p) { uasm_i_ext(p, 2, 3, 6, 3); }, 0x7c621180 },
	{ "ins $4,$5,13,1", [](u32 **p) { uasm_i_ins(p, 4, 5, 13, 1); }, 0x7ca46b44 },
	{ "j 0x0ffffffc", [](u32 **p) { uasm_i_j(p, 0x0ffffffc); }, 0x0bffffff },
	{ "jal 0x00400010", [](u32 **p) { uasm_i_jal(p, 0x00400010); }, 0x0c100004 },
	{ "jr $31", [](u32 **p) { uasm_i_jr(p, 31); }, 0x03e00008 },
	{ "ld $2,-8($29)", [](u32 **p) { uasm_i_ld(p, 2, -8, 29); }, 0xdfa2fff8 },
	{ "ldx $2,$4($3)", [](u32 **p) { uasm_i_ldx(p, 2, 3, 4); }, 0x7c64120a },
	{ "ll $2,4($3)", [](u32 **p) { uasm_i_ll(p, 2, 4, 3); }, 0xc0620004 },
	{ "lld $2,8($3)", [](u32 **p) { uasm_i_lld(p, 2, 8, 3); }, 0xd0620008 },
	{ "lui $26,0x8000", [](u32 **p) { uasm_i_lui(p, 26, -32768); }, 0x3c1a8000 },
	{ "lw $8,0x7fff($5)", [](u32 **p) { uasm_i_lw(p, 8, 0x7fff, 5); }, 0x8ca87fff },
	{ "lwx $2,$4($3)", [](u32 **p) { uasm_i_lwx(p, 2, 3, 4); }, 0x7c64100a },
	{ "mfc0 $26,$8", [](u32 **p) { uasm_i_mfc0(p, 26, 8, 0); }, 0x401a4000 },
	{ "mtc0 $26,$2", [](u32 **p) { uasm_i_mtc0(p, 26, 2, 0); }, 0x409a1000 },
	{ "mtc0 $27,$16,7", [](u32 **p) { uasm_i_mtc0(p, 27, 16, 7); }, 0x409b8007 },
	{ "or $1,$2,$3", [](u32 **p) { uasm_i_or(p, 1, 2, 3); }, 0x00430825 },
	{ "ori $6,$4,0xf80", [](u32 **p) { uasm_i_ori(p, 6, 4, 0xf80); }, 0x34860f80 },
	{ "pref 30,128($4)", [](u32 **p) { uasm_i_pref(p, 30, 128, 4); }, 0xcc9e0080 },
	{ "rfe", [](u32 **p) { uasm_i_rfe(p); }, 0x42000010 },
	{ "rotr $2,$3,6", [](u32 **p) { uasm_i_rotr(p, 2, 3, 6); }, 0x00231182 },
	{ "sc $2,0($3)", [](u32 **p) { uasm_i_sc(p, 2, 0, 3); }, 0xe0620000 },
	{ "scd $2,0($3)", [](u32 **p) { uasm_i_scd(p, 2, 0, 3); }, 0xf0620000 },
	{ "sd $0,8($4)", [](u32 **p) { uasm_i_sd(p, 0, 8, 4); }, 0xfc800008 },
	{ "sll $2,$3,31", [](u32 **p) { uasm_i_sll(p, 2, 3, 31); }, 0x000317c0 },
	{ "sra $2,$3,1", [](u32 **p) { uasm_i_sra(p, 2, 3, 1); }, 0x00031043 },
	{ "srl $26,$26,22", [](u32 **p) { uasm_i_srl(p, 26, 26, 22); }, 0x001ad582 },
	{ "subu $1,$2,$3", [](u32 **p) { uasm_i_subu(p, 1, 2, 3); }, 0x00430823 },
	{ "sw $0,-4($4)", [](u32 **p) { uasm_i_sw(p, 0, -4, 4); }, 0xac80fffc },
	{ "syscall 0xfffff", [](u32 **p) { uasm_i_syscall(p, 0xfffff); }, 0x03ffffcc },
	{ "tlbp", [](u32 **p) { uasm_i_tlbp(p); }, 0x42000008 },
	{ "tlbr", [](u32 **p) { uasm_i_tlbr(p); }, 0x42000001 },
	{ "tlbwi", [](u32 **p) { uasm_i_tlbwi(p); }, 0x42000002 },
	{ "tlbwr", [](u32 **p) { uasm_i_tlbwr(p); }, 0x42000006 },
	{ "xor $1,$2,$3", [](u32 **p) { uasm_i_xor(p, 1, 2, 3); }, 0x00430826 },
	{ "xori $6,$6,4", [](u32 **p) { uasm_i_xori(p, 6, 6, 4); }, 0x38c60004 },
	/* Derived forms. */
	{ "b +4", [](u32 **p) { uasm_i_b(p, 4); }, 0x10000001 },
	{ "beqz $9,-0x20000", [](u32 **p) { uasm_i_beqz(p, 9, -0x20000); }, 0x11208000 },
	{ "beqzl $10,0", [](u32 **p) { uasm_i_beqzl(p, 10, 0); }, 0x51400000 },
	{ "bnez $11,+8", [](u32 **p) { uasm_i_bnez(p, 11, 8); }, 0x15600002 },
	{ "nop", [](u32 **p) { uasm_i_nop(p); }, 0x00000000 },
	{ "ehb", [](u32 **p) { uasm_i_ehb(p); }, 0x000000c0 },
	{ "move $4,$5 (addu $4,$5,$0)", [](u32 **p) { uasm_i_move(p, 4, 5); }, 0x00a02021 },
};

} // namespace

KTEST(arch_uasm, every_encoder_writes_the_assembler_word)
{
	size_t mark = log_mark();
	for (const encoder_case &c : encoder_cases) {
		// The second word is a guard against an encoder that writes too much. The filler is not
		// zero, so the nop case, whose word is 0, still proves that something was stored.
		u32 buf[2] = { 0xdeadbeef, 0xdeadbeef };
		u32 *p = buf;
		c.emit(&p);
		if (buf[0] != c.word || p != buf + 1 || buf[1] != 0xdeadbeef)
			printk("case: %s\n", c.name);
		KT_EXPECT_EQ(buf[0], c.word);
		KT_EXPECT_EQ(p, buf + 1);
		KT_EXPECT_EQ(buf[1], 0xdeadbeefu);
	}
	/* Every case is in range, the limits included: nothing is reported. */
	KT_EXPECT_FALSE(logged_since(mark, "icro-assembler"));
}

namespace {

// This text has a capital M and the next one a small m, which is why the checks for silence search
// for "icro-assembler": that fragment matches both.
constexpr const char OVERFLOW_TEXT[] = "Micro-assembler field overflow\n";
constexpr const char TARGET_TEXT[] = "Invalid micro-assembler branch target\n";

// One operand outside its field, with the word that masking leaves. The word alone may look valid:
// 0x8000 as a signed immediate gives 0x24628000, the same as the legal -32768 in encoder_cases, so
// the message is checked too.
struct range_case {
	const char *name;
	void (*emit)(u32 **p);
	u32 word;            /* the masked word, still written */
	const char *warning; /* the message reported */
};

// Most fields simply lose their high bits: syscall 0x100001 keeps code 1, which lands at bit 6 and
// gives 0x4c. Branch offsets keep their sign apart from the 15 bits below it. 0x20000 is 0x8000
// words and leaves 0, while -0x20004 is -0x8001 words and leaves 0x7fff plus the sign bit, 0xffff.
// An offset of 6 is cut to one word.
constexpr range_case range_cases[] = {
	{ "SIMM 0x8000", [](u32 **p) { uasm_i_addiu(p, 2, 3, 0x8000); }, 0x24628000, OVERFLOW_TEXT },
	{ "SIMM -0x8001", [](u32 **p) { uasm_i_addiu(p, 2, 3, -0x8001); }, 0x24627fff, OVERFLOW_TEXT },
	{ "UIMM 0x10000", [](u32 **p) { uasm_i_andi(p, 2, 3, 0x10000); }, 0x30620000, OVERFLOW_TEXT },
	{ "UIMM -1", [](u32 **p) { uasm_i_ori(p, 2, 3, (unsigned)-1); }, 0x3462ffff, OVERFLOW_TEXT },
	{ "RD 32", [](u32 **p) { uasm_i_addu(p, 32, 1, 2); }, 0x00220021, OVERFLOW_TEXT },
	{ "RS 33", [](u32 **p) { uasm_i_jr(p, 33); }, 0x00200008, OVERFLOW_TEXT },
	{ "RE 32", [](u32 **p) { uasm_i_sll(p, 2, 3, 32); }, 0x00031000, OVERFLOW_TEXT },
	{ "SET 8", [](u32 **p) { uasm_i_mfc0(p, 2, 8, 8); }, 0x40024000, OVERFLOW_TEXT },
	{ "JIMM bits 31:28", [](u32 **p) { uasm_i_j(p, 0x80001000); }, 0x08000400, OVERFLOW_TEXT },
	{ "JIMM bits 1:0", [](u32 **p) { uasm_i_jal(p, 0x00400012); }, 0x0c100004, OVERFLOW_TEXT },
	{ "SCIMM 0x100000", [](u32 **p) { uasm_i_syscall(p, 0x100001); }, 0x0000004c, OVERFLOW_TEXT },
	{ "BIMM 0x20000", [](u32 **p) { uasm_i_beq(p, 0, 0, 0x20000); }, 0x10000000, OVERFLOW_TEXT },
	{ "BIMM -0x20004", [](u32 **p) { uasm_i_bne(p, 1, 2, -0x20004); }, 0x1422ffff, OVERFLOW_TEXT },
	{ "BIMM not a multiple of 4", [](u32 **p) { uasm_i_beq(p, 0, 0, 6); }, 0x10000001, TARGET_TEXT },
};

} // namespace

KTEST(arch_uasm, out_of_range_field_is_reported_masked_and_written)
{
	// The cases provoke kernel warnings on purpose, so both functions they come from are announced
	// before the first one runs.
	kt_expect_warning("build_insn");
	kt_expect_warning("build_bimm");
	for (const range_case &c : range_cases) {
		// Taken anew for each case. Thirteen of the fourteen share one message, so a mark set
		// before the loop would let an earlier report pass for a later one.
		size_t mark = log_mark();
		u32 buf[1] = { 0xdeadbeef };
		u32 *p = buf;
		c.emit(&p);
		bool reported = logged_since(mark, c.warning);
		if (buf[0] != c.word || !reported)
			printk("case: %s\n", c.name);
		KT_EXPECT_EQ(buf[0], c.word);
		KT_EXPECT_EQ(p, buf + 1);
		KT_EXPECT_TRUE(reported);
		/* A kernel warning naming the micro-assembler's source file. */
		KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/arch/mips/mm/uasm:"));
	}
}

KTEST(arch_uasm, forward_backward_and_unplaced_labels)
{
	u32 buf[8] = {};
	// Two labels and four relocations get used, which leaves zeroed entries behind them to end
	// both lists.
	uasm_label labels[4] = {};
	uasm_reloc relocs[5] = {};
	u32 *p = buf;
	uasm_label *l = labels;
	uasm_reloc *r = relocs;

	// Binds number 1 to the address p holds now. No word is emitted and p stays put, so a label
	// has to be built just before the instruction it names.
	uasm_build_label(&l, p, 1);
	uasm_il_b(&p, &r, 1); /* [0] to itself */
	uasm_i_nop(&p);
	uasm_il_bnez(&p, &r, 4, 2); /* [2] to the word after its delay slot */
	uasm_i_nop(&p);
	uasm_build_label(&l, p, 2);
	uasm_i_nop(&p);
	uasm_il_bne(&p, &r, 5, 6, 1); /* [5] back to [0] */
	uasm_i_nop(&p);
	uasm_il_beqz(&p, &r, 7, 3); /* [7] label 3 is never placed */
	// Eight words, two labels and four relocations: labels take no room in the code, and each
	// branch to a label adds exactly one record.
	KT_ASSERT_EQ(p, buf + 8);
	KT_ASSERT_EQ(l, labels + 2);
	KT_ASSERT_EQ(r, relocs + 4);

	size_t mark = log_mark();
	uasm_resolve_relocs(relocs, labels);
	// Offsets count words from the delay slot, not from the branch: 0 - 1 = -1, stored as 0xffff.
	KT_EXPECT_EQ(buf[0], 0x1000ffffu);
	// Label 2 is at word 4 and the delay slot at word 3, so the offset is 1.
	KT_EXPECT_EQ(buf[2], 0x14800001u);
	// 0 - 6 = -6 words, 0xfffa in the low half.
	KT_EXPECT_EQ(buf[5], 0x14a6fffau);
	/* Offset 0: a branch to its own delay slot. */
	KT_EXPECT_EQ(buf[7], 0x10e00000u);
	// A label that was never placed passes silently, so a caller gets no hint from the log that a
	// branch went unpatched.
	KT_EXPECT_FALSE(logged_since(mark, "icro-assembler"));
}

// Resolution does not stop at the first match, so a label number must be unique within a list.
// Here the two targets combine into offset 3, which leads to word 4, a place neither label names.
KTEST(arch_uasm, resolve_applies_every_label_of_the_number)
{
	u32 buf[4] = {};
	uasm_label labels[3] = { { buf + 2, 1 }, { buf + 3, 1 }, {} };
	uasm_reloc relocs[2] = {};
	u32 *p = buf;
	uasm_reloc *r = relocs;
	uasm_il_b(&p, &r, 1);
	uasm_resolve_relocs(relocs, labels);
	/* Offsets 1 and 2 are both ORed in. */
	KT_EXPECT_EQ(buf[0], 0x10000003u);
}

KTEST(arch_uasm, branch_range_limits_at_resolution)
{
	kt_expect_warning("build_bimm");
	/* Labels are only compared, never read: far addresses need no buffer. */
	u32 buf[2] = {};
	// Measured from the delay slot of the branch at buf[0]: 0x1fffc bytes are 0x7fff words, the
	// largest forward offset. The sum is done on integers because the address lies far outside the
	// array.
	u32 *far_fwd = (u32 *)((uintptr_t)(buf + 1) + 0x1fffc);
	// One word beyond the limit, measured from the delay slot of the branch at buf[1].
	u32 *too_far = (u32 *)((uintptr_t)(buf + 2) + 0x20000);
	uasm_label labels[3] = { { far_fwd, 1 }, { too_far, 2 }, {} };
	uasm_reloc relocs[3] = {};
	u32 *p = buf;
	uasm_reloc *r = relocs;
	uasm_il_b(&p, &r, 1);
	uasm_il_b(&p, &r, 2);

	size_t mark = log_mark();
	uasm_resolve_relocs(relocs, labels);
	KT_EXPECT_EQ(buf[0], 0x10007fffu);
	// 0x8000 words does not fit and is masked to 0, which leaves the same word as an unresolved
	// branch; only the warning tells the two apart.
	KT_EXPECT_EQ(buf[1], 0x10000000u);
	KT_EXPECT_TRUE(logged_since(mark, OVERFLOW_TEXT));
}

namespace {

struct branch_helper_case {
	const char *name;
	// Takes the relocation cursor as well, since the helper must record where the branch is and
	// which label it wants. Every case uses label 9.
	void (*emit)(u32 **p, uasm_reloc **r);
	u32 word; /* with offset 0 */
};

// Register 5 goes in the RS field. For bgez, bgezl and bltz the RT field holds no register but
// selects the condition: 1, 3 and 0.
constexpr branch_helper_case branch_helper_cases[] = {
	{ "b", [](u32 **p, uasm_reloc **r) { uasm_il_b(p, r, 9); }, 0x10000000 },
	{ "beqz", [](u32 **p, uasm_reloc **r) { uasm_il_beqz(p, r, 5, 9); }, 0x10a00000 },
	{ "beqzl", [](u32 **p, uasm_reloc **r) { uasm_il_beqzl(p, r, 5, 9); }, 0x50a00000 },
	{ "bne", [](u32 **p, uasm_reloc **r) { uasm_il_bne(p, r, 5, 6, 9); }, 0x14a60000 },
	{ "bnez", [](u32 **p, uasm_reloc **r) { uasm_il_bnez(p, r, 5, 9); }, 0x14a00000 },
	{ "bgez", [](u32 **p, uasm_reloc **r) { uasm_il_bgez(p, r, 5, 9); }, 0x04a10000 },
	{ "bgezl", [](u32 **p, uasm_reloc **r) { uasm_il_bgezl(p, r, 5, 9); }, 0x04a30000 },
	{ "bltz", [](u32 **p, uasm_reloc **r) { uasm_il_bltz(p, r, 5, 9); }, 0x04a00000 },
	/* The bit number goes in the RT field. */
	{ "bbit0", [](u32 **p, uasm_reloc **r) { uasm_il_bbit0(p, r, 5, 3, 9); }, 0xc8a30000 },
	{ "bbit1", [](u32 **p, uasm_reloc **r) { uasm_il_bbit1(p, r, 5, 3, 9); }, 0xe8a30000 },
};

} // namespace

KTEST(arch_uasm, branch_helpers_record_a_relocation_and_emit_offset_0)
{
	for (const branch_helper_case &c : branch_helper_cases) {
		u32 buf[3] = { 0xdeadbeef, 0, 0 };
		uasm_reloc relocs[2] = {};
		// The target is one word past the delay slot, 2 - 1 = 1, so resolving any of the helpers
		// must set just the lowest bit.
		uasm_label labels[2] = { { buf + 2, 9 }, {} };
		u32 *p = buf;
		uasm_reloc *r = relocs;
		c.emit(&p, &r);
		if (buf[0] != c.word)
			printk("case: %s\n", c.name);
		KT_EXPECT_EQ(buf[0], c.word);
		KT_EXPECT_EQ(p, buf + 1);
		KT_EXPECT_EQ(r, relocs + 1);
		// The record points at the branch itself, not at the advanced cursor; resolution adds the
		// one word for the delay slot.
		KT_EXPECT_EQ(relocs[0].addr, buf);
		KT_EXPECT_EQ(relocs[0].type, R_MIPS_PC16);
		KT_EXPECT_EQ(relocs[0].lab, 9);
		// Patches buf[0] in place, so the check of the unresolved word has to come first.
		uasm_resolve_relocs(relocs, labels);
		KT_EXPECT_EQ(buf[0], c.word | 1);
	}
}

KTEST(arch_uasm, delay_slot_test_knows_branches_and_jumps_only)
{
	// The words stay zero, which reads as nop, so the answers below can only come from the
	// relocation records.
	u32 buf[4] = {};
	uasm_reloc relocs[4] = {
		{ buf + 0, R_MIPS_PC16, 1 },
		{ buf + 1, R_MIPS_26, 2 },
		{ buf + 2, 5 /* R_MIPS_HI16 */, 3 },
		{},
	};
	KT_EXPECT_EQ(uasm_insn_has_bdelay(relocs, buf + 0), 1);
	KT_EXPECT_EQ(uasm_insn_has_bdelay(relocs, buf + 1), 1);
	KT_EXPECT_EQ(uasm_insn_has_bdelay(relocs, buf + 2), 0);
	KT_EXPECT_EQ(uasm_insn_has_bdelay(relocs, buf + 3), 0);
	/* Label number 0 ends the array: what follows is not looked at. */
	uasm_reloc ended[3] = { {}, { buf + 0, R_MIPS_PC16, 1 }, {} };
	KT_EXPECT_EQ(uasm_insn_has_bdelay(ended, buf + 0), 0);
}

KTEST(arch_uasm, copy_handler_moves_the_span_with_its_records)
{
	u32 area[24];
	for (u32 &w : area)
		w = 0xdeadbeef;
	// The span is half open: words 0 to 3 belong to it and span_end is the first word after it.
	// The target starts at word 16, clear of the span.
	u32 *span = area, *span_end = area + 4, *target = area + 16;
	uasm_label labels[4] = {};
	uasm_reloc relocs[4] = {};
	u32 *p = span;
	uasm_label *l = labels;
	uasm_reloc *r = relocs;

	uasm_build_label(&l, p, 1);
	uasm_i_ori(&p, 6, 4, 0xf80);
	uasm_il_bne(&p, &r, 4, 6, 1); /* [1] back into the span */
	uasm_il_b(&p, &r, 2);         /* [2] to label 2, which stays where it is */
	uasm_i_nop(&p);
	uasm_build_label(&l, span_end, 2); /* at the span's end: not part of it */
	uasm_il_b(&p, &r, 1);              /* [4] outside the span: stays */

	// Copying has to precede resolution. Offsets are still 0 here, and the records that fall
	// inside the span move by 16 words with their code. Had the branch to label 2 been resolved
	// first, its offset of 1 would have been copied along and would lead to word 20 instead of
	// word 4.
	uasm_copy_handler(relocs, labels, span, span_end, target);
	KT_EXPECT_EQ(labels[0].addr, target);
	KT_EXPECT_EQ(labels[1].addr, span_end);
	KT_EXPECT_EQ(relocs[0].addr, target + 1);
	KT_EXPECT_EQ(relocs[1].addr, target + 2);
	KT_EXPECT_EQ(relocs[2].addr, area + 4);
	KT_EXPECT_EQ(target[0], 0x34860f80u);
	KT_EXPECT_EQ(target[3], 0u);

	uasm_resolve_relocs(relocs, labels);
	KT_EXPECT_EQ(target[1], 0x1486fffeu); /* -2 words, as before the move */
	KT_EXPECT_EQ(target[2], 0x1000fff1u); /* 4 - 19 = -15 words */
	KT_EXPECT_EQ(area[4], 0x1000000bu);   /* to the moved label: 16 - 5 = 11 words */
}

KTEST(arch_uasm, load_address_halves)
{
	// The low half is sign-extended when it is added, so the high half is rounded up whenever bit
	// 15 is set. For 0x1234f000 the low half is -0x1000 and the high half 0x1235, and 0x12350000 -
	// 0x1000 gives the value back. For 0xffffffff the rounding carries out of the top and leaves 0
	// and -1.
	static constexpr struct {
		u32 value;
		int hi, lo;
	} cases[] = {
		{ 0x1234f000, 0x1235, -0x1000 },
		{ 0x80000000, -0x8000, 0 },
		{ 0x00007fff, 0, 0x7fff },
		{ 0x00008000, 1, -0x8000 },
		{ 0xffffffff, 0, -1 },
		{ 0x7fff8000, -0x8000, -0x8000 },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(uasm_rel_hi((long)c.value), c.hi);
		KT_EXPECT_EQ(uasm_rel_lo((long)c.value), c.lo);
		// Unsigned arithmetic lets the sum wrap at 32 bits, as the last two cases need with their
		// negative halves.
		KT_EXPECT_EQ(((u32)c.hi << 16) + (u32)c.lo, c.value);
	}

	u32 buf[3] = {};
	u32 *p = buf;
	UASM_i_LA(&p, 2, 0x1234f000);
	KT_EXPECT_EQ(p, buf + 2);
	KT_EXPECT_EQ(buf[0], 0x3c021235u); /* lui $2,0x1235 */
	KT_EXPECT_EQ(buf[1], 0x2442f000u); /* addiu $2,$2,-4096 */

	p = buf;
	// With a low half of 0 the addiu is left out, so the length of the sequence depends on the
	// address and callers must go by the cursor rather than count on two words.
	UASM_i_LA(&p, 26, (long)0x80000000u);
	// buf[1] still holds the addiu from the previous run, so the cursor is what shows that no
	// second word was emitted.
	KT_EXPECT_EQ(p, buf + 1);
	KT_EXPECT_EQ(buf[0], 0x3c1a8000u); /* lui $26,0x8000 only */

	p = buf;
	// Loads the rounded high half only, even though the low half is not 0. The remaining -0x1000,
	// the value of uasm_rel_lo, is left for the caller to add, for instance as the offset of a
	// following load.
	UASM_i_LA_mostly(&p, 26, 0x1234f000);
	KT_EXPECT_EQ(p, buf + 1);
	KT_EXPECT_EQ(buf[0], 0x3c1a1235u);
}
