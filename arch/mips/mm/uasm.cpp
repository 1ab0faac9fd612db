/*
 * Micro-assembler: one table row per instruction gives its fixed bits and
 * operand fields; build_insn fills the fields from its arguments in field
 * order, and each encoder only puts its operands into that order.
 */
#include <asm/uasm.h>
#include <qarno/bug.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>

namespace {

/* Operand fields, in the order build_insn takes their arguments. */
enum field : u32 {
	RS = 0x001,    /* bits 25:21, below 32 */
	RT = 0x002,    /* bits 20:16, below 32 */
	RD = 0x004,    /* bits 15:11, below 32 */
	RE = 0x008,    /* bits 10:6, below 32 */
	SIMM = 0x010,  /* bits 15:0, -32768..32767 */
	UIMM = 0x020,  /* bits 15:0, below 0x10000 */
	BIMM = 0x040,  /* bits 15:0, byte offset -0x20000..0x1ffff, multiple of 4 */
	JIMM = 0x080,  /* bits 25:0 = address >> 2; bits 1:0 and 31:28 zero */
	FUNC = 0x100,  /* bits 5:0, below 64 */
	SET = 0x200,   /* bits 2:0, below 8 */
	SCIMM = 0x400, /* bits 25:6, below 0x100000 */
};

// The fields mask does two jobs in build_insn: it decides which arguments are read and which
// builders place them. A wrong mask therefore misreads the arguments as well as encoding the wrong
// bits.
struct insn {
	unsigned opcode; /* uasm_opcode; 0 ends the table */
	u32 match;       /* the fixed opcode and function bits */
	u32 fields;      /* field bits */
};

// The masks are unshifted field widths. Each builder masks its operand before shifting it, so an
// operand that is too large loses its upper bits instead of spilling into a neighbouring field.
constexpr u32 REG_MASK = 0x1f;
constexpr u32 IMM_MASK = 0xffff;
constexpr u32 JIMM_MASK = 0x3ffffff;
constexpr u32 FUNC_MASK = 0x3f;
constexpr u32 SET_MASK = 0x7;
constexpr u32 SCIMM_MASK = 0xfffff;

// Rows follow the numbering of the uasm_opcode constants, which the assertions below enforce. Some
// instructions differ only in fixed bits: rotr is srl with bit 21 set (0x00200002 against
// 0x00000002), and bgez is bltz with bit 16 set.
constexpr insn insn_table[] __initconst = {
	{ insn_addiu, 0x24000000, RS | RT | SIMM },
	{ insn_addu, 0x00000021, RS | RT | RD },
	{ insn_and, 0x00000024, RS | RT | RD },
	{ insn_andi, 0x30000000, RS | RT | UIMM },
	{ insn_bbit0, 0xc8000000, RS | RT | BIMM },
	{ insn_bbit1, 0xe8000000, RS | RT | BIMM },
	{ insn_beq, 0x10000000, RS | RT | BIMM },
	{ insn_beql, 0x50000000, RS | RT | BIMM },
	{ insn_bgez, 0x04010000, RS | BIMM },
	{ insn_bgezl, 0x04030000, RS | BIMM },
	{ insn_bltz, 0x04000000, RS | BIMM },
	{ insn_bltzl, 0x04020000, RS | BIMM },
	{ insn_bne, 0x14000000, RS | RT | BIMM },
	{ insn_cache, 0xbc000000, RS | RT | SIMM },
	{ insn_daddiu, 0x64000000, RS | RT | SIMM },
	{ insn_daddu, 0x0000002d, RS | RT | RD },
	{ insn_dins, 0x7c000007, RS | RT | RD | RE },
	{ insn_dinsm, 0x7c000005, RS | RT | RD | RE },
	{ insn_dmfc0, 0x40200000, RT | RD | SET },
	{ insn_dmtc0, 0x40a00000, RT | RD | SET },
	{ insn_drotr, 0x0020003a, RT | RD | RE },
	{ insn_drotr32, 0x0020003e, RT | RD | RE },
	{ insn_dsll, 0x00000038, RT | RD | RE },
	{ insn_dsll32, 0x0000003c, RT | RD | RE },
	{ insn_dsra, 0x0000003b, RT | RD | RE },
	{ insn_dsrl, 0x0000003a, RT | RD | RE },
	{ insn_dsrl32, 0x0000003e, RT | RD | RE },
	{ insn_dsubu, 0x0000002f, RS | RT | RD },
	{ insn_eret, 0x42000018, 0 },
	{ insn_ext, 0x7c000000, RS | RT | RD | RE },
	{ insn_ins, 0x7c000004, RS | RT | RD | RE },
	{ insn_j, 0x08000000, JIMM },
	{ insn_jal, 0x0c000000, JIMM },
	{ insn_jr, 0x00000008, RS },
	{ insn_ld, 0xdc000000, RS | RT | SIMM },
	{ insn_ldx, 0x7c00020a, RS | RT | RD },
	{ insn_ll, 0xc0000000, RS | RT | SIMM },
	{ insn_lld, 0xd0000000, RS | RT | SIMM },
	{ insn_lui, 0x3c000000, RT | SIMM },
	{ insn_lw, 0x8c000000, RS | RT | SIMM },
	{ insn_lwx, 0x7c00000a, RS | RT | RD },
	{ insn_mfc0, 0x40000000, RT | RD | SET },
	{ insn_mtc0, 0x40800000, RT | RD | SET },
	{ insn_or, 0x00000025, RS | RT | RD },
	{ insn_ori, 0x34000000, RS | RT | UIMM },
	{ insn_pref, 0xcc000000, RS | RT | SIMM },
	{ insn_rfe, 0x42000010, 0 },
	{ insn_rotr, 0x00200002, RT | RD | RE },
	{ insn_sc, 0xe0000000, RS | RT | SIMM },
	{ insn_scd, 0xf0000000, RS | RT | SIMM },
	{ insn_sd, 0xfc000000, RS | RT | SIMM },
	{ insn_sll, 0x00000000, RT | RD | RE },
	{ insn_sra, 0x00000003, RT | RD | RE },
	{ insn_srl, 0x00000002, RT | RD | RE },
	{ insn_subu, 0x00000023, RS | RT | RD },
	{ insn_sw, 0xac000000, RS | RT | SIMM },
	{ insn_syscall, 0x0000000c, SCIMM },
	{ insn_tlbp, 0x42000008, 0 },
	{ insn_tlbr, 0x42000001, 0 },
	{ insn_tlbwi, 0x42000002, 0 },
	{ insn_tlbwr, 0x42000006, 0 },
	{ insn_xor, 0x00000026, RS | RT | RD },
	{ insn_xori, 0x38000000, RS | RT | UIMM },
	{ insn_invalid, 0, 0 },
};

constexpr bool table_in_number_order()
{
	// The bound i + 1 stops before the end row, which carries insn_invalid instead of a running
	// number and is tested separately.
	for (unsigned i = 0; i + 1 < ARRAY_SIZE(insn_table); i++)
		if (insn_table[i].opcode != i + 1)
			return false;
	return insn_table[ARRAY_SIZE(insn_table) - 1].opcode == insn_invalid;
}
static_assert(ARRAY_SIZE(insn_table) == insn_count, "one row per instruction and the end row");
static_assert(table_in_number_order(), "row i holds instruction i + 1");

// An overflow only warns and encoding goes on with the truncated value. As the macro expands
// inside each builder, __LINE__ tells which field overflowed.
#define FIELD_OVERFLOW(cond) WARN_AT(cond, "arch/mips/mm/uasm", __LINE__, KERN_WARNING "Micro-assembler field overflow\n")

// Register 27 gives 27 << 21 = 0x03600000.
__init u32 build_rs(u32 arg)
{
	FIELD_OVERFLOW(arg & ~REG_MASK);
	return (arg & REG_MASK) << 21;
}

__init u32 build_rt(u32 arg)
{
	FIELD_OVERFLOW(arg & ~REG_MASK);
	return (arg & REG_MASK) << 16;
}

__init u32 build_rd(u32 arg)
{
	FIELD_OVERFLOW(arg & ~REG_MASK);
	return (arg & REG_MASK) << 11;
}

// Besides shift amounts, this field takes the start bit of the ext and ins family.
__init u32 build_re(u32 arg)
{
	FIELD_OVERFLOW(arg & ~REG_MASK);
	return (arg & REG_MASK) << 6;
}

// The range is compared, not masked, because a valid negative value has its upper bits set: -4
// passes and becomes 0xfffc.
__init u32 build_simm(s32 arg)
{
	FIELD_OVERFLOW(arg > 0x7fff || arg < -0x8000);
	return (u32)arg & IMM_MASK;
}

// The argument is unsigned, so a negative constant arrives as a huge number and is reported;
// logical immediates are zero-extended by the processor.
__init u32 build_uimm(u32 arg)
{
	FIELD_OVERFLOW(arg & ~IMM_MASK);
	return arg & IMM_MASK;
}

// The processor counts branch offsets in words, so the two low bits must be zero and are dropped.
// That is why 16 bits reach about 128 KB either way.
__init u32 build_bimm(s32 arg)
{
	FIELD_OVERFLOW(arg > 0x1ffff || arg < -0x20000);
	WARN_AT(arg & 0x3, "arch/mips/mm/uasm", __LINE__, KERN_WARNING "Invalid micro-assembler branch target\n");
	// The sign goes to bit 15 and the word count's low 15 bits below it. For -8, 0xfffffff8 >> 2
	// masked gives 0x7ffe, and with the sign 0xfffe, which is -2 words.
	return (arg < 0 ? 1u << 15 : 0) | (((u32)arg >> 2) & 0x7fff);
}

// A jump keeps the top four address bits of its delay slot, so the caller strips them first, as
// jump_target in tlbex.cpp does. Address 0x00100400 becomes 0x00040100.
__init u32 build_jimm(u32 arg)
{
	FIELD_OVERFLOW(arg & ~(JIMM_MASK << 2));
	return (arg >> 2) & JIMM_MASK;
}

__init u32 build_func(u32 arg)
{
	FIELD_OVERFLOW(arg & ~FUNC_MASK);
	return arg & FUNC_MASK;
}

// This is the select number that picks one of up to eight coprocessor 0 registers sharing a
// register number.
__init u32 build_set(u32 arg)
{
	FIELD_OVERFLOW(arg & ~SET_MASK);
	return arg & SET_MASK;
}

__init u32 build_scimm(u32 arg)
{
	FIELD_OVERFLOW(arg & ~SCIMM_MASK);
	return (arg & SCIMM_MASK) << 6;
}

} // namespace

// Encodes one instruction at *buf and advances *buf by one word; the caller provides the room.
// Arguments must be 32 bits wide, in field order, and match the row's fields exactly, since the
// compiler cannot check them. Loading register 26 from offset 4 of register 27 passes 27, 26, 4
// and yields 0x8c000000 | 0x03600000 | 0x001a0000 | 4 = 0x8f7a0004.
__init void build_insn(u32 **buf, unsigned opcode, ...)
{
	const insn *ip = insn_table;
	// The end row stops the search, so an unknown number and insn_invalid itself both end there
	// and panic before a word is written.
	while (ip->opcode != insn_invalid && ip->opcode != opcode)
		ip++;
	if (ip->opcode == insn_invalid)
		panic("Unsupported Micro-assembler instruction %d", (int)opcode);

	u32 op = ip->match;
	va_list ap;
	va_start(ap, opcode);
	// The order of these tests is the argument order. Each va_arg takes the next argument, so
	// exchanging two tests would silently exchange operands in every encoder that uses both
	// fields.
	if (ip->fields & RS)
		op |= build_rs(va_arg(ap, u32));
	if (ip->fields & RT)
		op |= build_rt(va_arg(ap, u32));
	if (ip->fields & RD)
		op |= build_rd(va_arg(ap, u32));
	if (ip->fields & RE)
		op |= build_re(va_arg(ap, u32));
	if (ip->fields & SIMM)
		op |= build_simm(va_arg(ap, s32));
	if (ip->fields & UIMM)
		op |= build_uimm(va_arg(ap, u32));
	if (ip->fields & BIMM)
		op |= build_bimm(va_arg(ap, s32));
	if (ip->fields & JIMM)
		op |= build_jimm(va_arg(ap, u32));
	if (ip->fields & FUNC)
		op |= build_func(va_arg(ap, u32));
	if (ip->fields & SET)
		op |= build_set(va_arg(ap, u32));
	if (ip->fields & SCIMM)
		op |= build_scimm(va_arg(ap, u32));
	va_end(ap);

	**buf = op;
	(*buf)++;
}

/*
 * Encoder shapes: the name says the encoder's operand order, the body
 * passes them in field order (RS, RT, RD, RE, immediate).
 */
#define I_0(name)                                                                  \
	__init void uasm_i_##name(u32 **buf) { build_insn(buf, insn_##name); }
// Assembler order puts the destination first, while in the word RD comes last. For subu, rs is the
// value subtracted from, so the order matters there.
#define I_RD_RS_RT(name)                                                           \
	__init void uasm_i_##name(u32 **buf, unsigned rd, unsigned rs, unsigned rt)        \
	{ build_insn(buf, insn_##name, rs, rt, rd); }
#define I_RT_RS_SIMM(name)                                                         \
	__init void uasm_i_##name(u32 **buf, unsigned rt, unsigned rs, int imm)            \
	{ build_insn(buf, insn_##name, rs, rt, imm); }
#define I_RT_RS_UIMM(name)                                                         \
	__init void uasm_i_##name(u32 **buf, unsigned rt, unsigned rs, unsigned imm)       \
	{ build_insn(buf, insn_##name, rs, rt, imm); }
// The offset is in bytes from the delay slot, not from the branch itself.
#define I_RS_RT_BIMM(name)                                                         \
	__init void uasm_i_##name(u32 **buf, unsigned rs, unsigned rt, int off)            \
	{ build_insn(buf, insn_##name, rs, rt, off); }
#define I_RS_BIMM(name)                                                            \
	__init void uasm_i_##name(u32 **buf, unsigned rs, int off)                         \
	{ build_insn(buf, insn_##name, rs, off); }
/* Loads, stores, cache and pref: rt (or operation, hint), offset, base. */
#define I_RT_OFF_BASE(name)                                                        \
	__init void uasm_i_##name(u32 **buf, unsigned rt, int off, unsigned base)          \
	{ build_insn(buf, insn_##name, base, rt, off); }
// The index register travels in the RT field, and the destination in RD, unlike the plain loads,
// whose destination is RT.
#define I_RD_BASE_INDEX(name)                                                      \
	__init void uasm_i_##name(u32 **buf, unsigned rd, unsigned base, unsigned index)   \
	{ build_insn(buf, insn_##name, base, index, rd); }
// In both directions rt is the general register and rd the coprocessor 0 register, so mtc0 also
// names its source first.
#define I_RT_RD_SET(name)                                                          \
	__init void uasm_i_##name(u32 **buf, unsigned rt, unsigned rd, unsigned sel)       \
	{ build_insn(buf, insn_##name, rt, rd, sel); }
// The amount must be below 32. The forms ending in 32 have the processor add 32, so dsll32 with sa
// 4 shifts by 36.
#define I_RD_RT_SA(name)                                                           \
	__init void uasm_i_##name(u32 **buf, unsigned rd, unsigned rt, unsigned sa)        \
	{ build_insn(buf, insn_##name, rt, rd, sa); }
#define I_JIMM(name)                                                               \
	__init void uasm_i_##name(u32 **buf, unsigned target) { build_insn(buf, insn_##name, target); }

// Each line below defines one encoder. The name is pasted into both the function and the insn_
// constant, so the chosen shape must pass exactly the operands that the instruction's table row
// lists.
I_RT_RS_SIMM(addiu)
I_RD_RS_RT(addu)
I_RD_RS_RT(and)
I_RT_RS_UIMM(andi)
I_RS_RT_BIMM(beq)
I_RS_RT_BIMM(beql)
I_RS_BIMM(bgez)
I_RS_BIMM(bgezl)
I_RS_BIMM(bltz)
I_RS_BIMM(bltzl)
I_RS_RT_BIMM(bne)
I_RT_OFF_BASE(cache)
I_RT_RS_SIMM(daddiu)
I_RD_RS_RT(daddu)
I_RT_RD_SET(dmfc0)
I_RT_RD_SET(dmtc0)
I_RD_RT_SA(drotr)
I_RD_RT_SA(drotr32)
I_RD_RT_SA(dsll)
I_RD_RT_SA(dsll32)
I_RD_RT_SA(dsra)
I_RD_RT_SA(dsrl)
I_RD_RT_SA(dsrl32)
I_RD_RS_RT(dsubu)
I_0(eret)
I_JIMM(j)
I_JIMM(jal)
I_RT_OFF_BASE(ld)
I_RD_BASE_INDEX(ldx)
I_RT_OFF_BASE(ll)
I_RT_OFF_BASE(lld)
I_RT_OFF_BASE(lw)
I_RD_BASE_INDEX(lwx)
I_RT_RD_SET(mfc0)
I_RT_RD_SET(mtc0)
I_RD_RS_RT(or)
I_RT_RS_UIMM(ori)
I_RT_OFF_BASE(pref)
I_0(rfe)
I_RD_RT_SA(rotr)
I_RT_OFF_BASE(sc)
I_RT_OFF_BASE(scd)
I_RT_OFF_BASE(sd)
I_RD_RT_SA(sll)
I_RD_RT_SA(sra)
I_RD_RT_SA(srl)
I_RD_RS_RT(subu)
I_RT_OFF_BASE(sw)
I_0(tlbp)
I_0(tlbr)
I_0(tlbwi)
I_0(tlbwr)
I_RD_RS_RT(xor)
I_RT_RS_UIMM(xori)

/* The bit number goes in the RT field. */
__init void uasm_i_bbit0(u32 **buf, unsigned rs, unsigned bit, int off)
{
	// Only bits 0 to 31 can be tested, as the RT field has five bits.
	build_insn(buf, insn_bbit0, rs, bit, off);
}

__init void uasm_i_bbit1(u32 **buf, unsigned rs, unsigned bit, int off)
{
	build_insn(buf, insn_bbit1, rs, bit, off);
}

__init void uasm_i_dins(u32 **buf, unsigned rt, unsigned rs, unsigned pos, unsigned size)
{
	// The RD field holds the last bit of the target field: pos 4 and size 8 give 11.
	build_insn(buf, insn_dins, rs, rt, pos + size - 1, pos);
}

__init void uasm_i_dinsm(u32 **buf, unsigned rt, unsigned rs, unsigned pos, unsigned size)
{
	// For a field that ends above bit 31, the last bit is stored less 32: pos 8 and size 32 end at
	// bit 39, stored as 7.
	build_insn(buf, insn_dinsm, rs, rt, pos + size - 33, pos);
}

__init void uasm_i_ext(u32 **buf, unsigned rt, unsigned rs, unsigned pos, unsigned size)
{
	// Extraction stores the size less one, not the last bit: pos 4 and size 8 give 7 here but 11
	// for ins.
	build_insn(buf, insn_ext, rs, rt, size - 1, pos);
}

__init void uasm_i_ins(u32 **buf, unsigned rt, unsigned rs, unsigned pos, unsigned size)
{
	build_insn(buf, insn_ins, rs, rt, pos + size - 1, pos);
}

__init void uasm_i_jr(u32 **buf, unsigned rs) { build_insn(buf, insn_jr, rs); }

// The immediate is checked as signed, so an upper half such as 0x8013 must come as -32749, the
// form uasm_rel_hi returns.
__init void uasm_i_lui(u32 **buf, unsigned rt, int imm) { build_insn(buf, insn_lui, rt, imm); }

__init void uasm_i_syscall(u32 **buf, unsigned code) { build_insn(buf, insn_syscall, code); }

// Binds lid to addr, normally the place of the next instruction. A lid of 0 marks the end of the
// list, so labels must be nonzero and the array needs a zeroed entry after the last one.
__init void uasm_build_label(uasm_label **lab, u32 *addr, int lid)
{
	(*lab)->addr = addr;
	(*lab)->lab = lid;
	(*lab)++;
}

// Notes that the branch at addr still lacks its offset. This list also ends at a lab of 0.
__init void uasm_r_mips_pc16(uasm_reloc **rel, u32 *addr, int lid)
{
	(*rel)->addr = addr;
	(*rel)->type = R_MIPS_PC16;
	(*rel)->lab = lid;
	(*rel)++;
}

__init void uasm_il_b(u32 **buf, uasm_reloc **rel, int lid)
{
	// The record must come first: emitting the branch moves *buf past the word that needs
	// patching. The branch is emitted with offset 0 so that the real one can be ORed in later. The
	// other uasm_il_ functions work alike.
	uasm_r_mips_pc16(rel, *buf, lid);
	uasm_i_b(buf, 0);
}

__init void uasm_il_beqz(u32 **buf, uasm_reloc **rel, unsigned reg, int lid)
{
	uasm_r_mips_pc16(rel, *buf, lid);
	uasm_i_beqz(buf, reg, 0);
}

// A branch-likely form: its delay slot runs only when the branch is taken.
__init void uasm_il_beqzl(u32 **buf, uasm_reloc **rel, unsigned reg, int lid)
{
	uasm_r_mips_pc16(rel, *buf, lid);
	uasm_i_beqzl(buf, reg, 0);
}

__init void uasm_il_bne(u32 **buf, uasm_reloc **rel, unsigned reg1, unsigned reg2, int lid)
{
	uasm_r_mips_pc16(rel, *buf, lid);
	uasm_i_bne(buf, reg1, reg2, 0);
}

__init void uasm_il_bnez(u32 **buf, uasm_reloc **rel, unsigned reg, int lid)
{
	uasm_r_mips_pc16(rel, *buf, lid);
	uasm_i_bnez(buf, reg, 0);
}

__init void uasm_il_bgez(u32 **buf, uasm_reloc **rel, unsigned reg, int lid)
{
	uasm_r_mips_pc16(rel, *buf, lid);
	uasm_i_bgez(buf, reg, 0);
}

__init void uasm_il_bgezl(u32 **buf, uasm_reloc **rel, unsigned reg, int lid)
{
	uasm_r_mips_pc16(rel, *buf, lid);
	uasm_i_bgezl(buf, reg, 0);
}

__init void uasm_il_bltz(u32 **buf, uasm_reloc **rel, unsigned reg, int lid)
{
	uasm_r_mips_pc16(rel, *buf, lid);
	uasm_i_bltz(buf, reg, 0);
}

__init void uasm_il_bbit0(u32 **buf, uasm_reloc **rel, unsigned reg, unsigned bit, int lid)
{
	uasm_r_mips_pc16(rel, *buf, lid);
	uasm_i_bbit0(buf, reg, bit, 0);
}

__init void uasm_il_bbit1(u32 **buf, uasm_reloc **rel, unsigned reg, unsigned bit, int lid)
{
	uasm_r_mips_pc16(rel, *buf, lid);
	uasm_i_bbit1(buf, reg, bit, 0);
}

// Fills in the recorded branches once all labels are placed, which lets code branch forward. A
// branch at 0x100 to a label at 0x120 gets 0x120 - 0x104 = 0x1c bytes, stored as 7 words.
__init void uasm_resolve_relocs(uasm_reloc *rel, uasm_label *lab)
{
	for (; rel->lab != 0; rel++) {
		// The scan does not stop at a match, and offsets are ORed in, so a label number must be
		// bound only once per list.
		for (uasm_label *l = lab; l->lab != 0; l++) {
			if (l->lab != rel->lab)
				continue;
			if (rel->type != R_MIPS_PC16)
				panic("Unsupported Micro-assembler relocation %d", (int)rel->type);
			/* Offsets count from the delay slot. */
			s32 off = (s32)((char *)l->addr - (char *)(rel->addr + 1));
			*rel->addr |= build_bimm(off);
		}
	}
}

// Shifts records whose address lies in [first, end). The offset counts words, not bytes, because
// addr is a u32 pointer.
__init void uasm_move_relocs(uasm_reloc *rel, u32 *first, u32 *end, long off)
{
	for (; rel->lab != 0; rel++)
		if (rel->addr >= first && rel->addr < end)
			rel->addr += off;
}

__init void uasm_move_labels(uasm_label *lab, u32 *first, u32 *end, long off)
{
	for (; lab->lab != 0; lab++)
		if (lab->addr >= first && lab->addr < end)
			lab->addr += off;
}

// Copies the code and redirects its records to the copy, so a later uasm_resolve_relocs patches
// the target and leaves the source alone. The two areas must not overlap, because memcpy does the
// copying.
__init void uasm_copy_handler(uasm_reloc *rel, uasm_label *lab, u32 *first, u32 *end, u32 *target)
{
	long off = target - first;
	memcpy(target, first, (end - first) * sizeof(u32));
	uasm_move_relocs(rel, first, end, off);
	uasm_move_labels(lab, first, end, off);
}

// Recognises a branch by its relocation record, not by decoding the word, so a jump emitted
// directly with uasm_i_j is not seen.
__init int uasm_insn_has_bdelay(uasm_reloc *rel, u32 *addr)
{
	for (; rel->lab != 0; rel++)
		if (rel->addr == addr && (rel->type == R_MIPS_PC16 || rel->type == R_MIPS_26))
			return 1;
	return 0;
}

/* The conversions to s16 sign-extend (modular since C++20). */
__init int uasm_rel_hi(long val)
{
	// The low half is sign-extended when added, so adding 0x8000 first makes up for the borrow.
	// For 0x8012a004 the low half counts as -0x5ffc, and the high half becomes 0x8013: 0x80130000
	// - 0x5ffc = 0x8012a004.
	return (s16)(u16)(((u32)val + 0x8000) >> 16);
}

__init int uasm_rel_lo(long val)
{
	return (s16)(u16)val;
}

// Loads the upper half only; the caller supplies uasm_rel_lo(addr) as the offset of the load or
// store that follows.
__init void UASM_i_LA_mostly(u32 **buf, unsigned reg, long addr)
{
	uasm_i_lui(buf, reg, uasm_rel_hi(addr));
}

__init void UASM_i_LA(u32 **buf, unsigned reg, long addr)
{
	UASM_i_LA_mostly(buf, reg, addr);
	// With a zero low half the addiu is left out, so the sequence is one or two words long
	// depending on the address. Code that needs a fixed length must emit both halves itself.
	if (uasm_rel_lo(addr))
		uasm_i_addiu(buf, reg, reg, uasm_rel_lo(addr));
}

__init int uasm_in_compat_space_p(long) { return 1; }
