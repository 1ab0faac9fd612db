/*
 * Micro-assembler: writes MIPS32 instruction words into a buffer at
 * start-up, for the generated TLB handlers and page routines.
 *
 * A buffer is a cursor (u32 **) that every encoder advances by one word;
 * the caller owns the buffer and checks its length afterwards. Branches to
 * labels not yet placed are emitted with offset 0 and a relocation record;
 * uasm_resolve_relocs patches them once all labels are known. Label and
 * relocation arrays end with label number 0, so label numbers start at 1.
 *
 * All of it is start-up code: call it only before start-up memory is freed.
 * Start-up runs on one processor: no locking.
 */
#pragma once

#include <qarno/types.h>

/* Relocation types (the ELF numbers). */
constexpr unsigned R_MIPS_26 = 4;    /* 26-bit jump target: never resolved */
constexpr unsigned R_MIPS_PC16 = 10; /* 16-bit PC-relative branch offset */

struct uasm_label {
	u32 *addr; /* the instruction word the label names */
	int lab;   /* label number; 0 ends an array */
};

struct uasm_reloc {
	u32 *addr;     /* the branch instruction to patch */
	unsigned type; /* R_MIPS_PC16 or R_MIPS_26 */
	int lab;       /* label number; 0 ends an array */
};

/* Instruction numbers: the row numbers of the instruction table. */
enum uasm_opcode : unsigned {
	insn_invalid,
	insn_addiu, insn_addu, insn_and, insn_andi, insn_bbit0, insn_bbit1, insn_beq,
	insn_beql, insn_bgez, insn_bgezl, insn_bltz, insn_bltzl, insn_bne, insn_cache,
	insn_daddiu, insn_daddu, insn_dins, insn_dinsm, insn_dmfc0, insn_dmtc0,
	insn_drotr, insn_drotr32, insn_dsll, insn_dsll32, insn_dsra, insn_dsrl,
	insn_dsrl32, insn_dsubu, insn_eret, insn_ext, insn_ins, insn_j, insn_jal,
	insn_jr, insn_ld, insn_ldx, insn_ll, insn_lld, insn_lui, insn_lw, insn_lwx,
	insn_mfc0, insn_mtc0, insn_or, insn_ori, insn_pref, insn_rfe, insn_rotr,
	insn_sc, insn_scd, insn_sd, insn_sll, insn_sra, insn_srl, insn_subu, insn_sw,
	insn_syscall, insn_tlbp, insn_tlbr, insn_tlbwi, insn_tlbwr, insn_xor, insn_xori,
	insn_count,
};
static_assert(insn_xori == 63, "instructions are numbered 1-63");

/*
 * Looks the instruction up, ORs each present field's argument (ints, in
 * field order) into its match word, stores it and advances the buffer. An
 * argument out of its field's range is warned about and masked; an unknown
 * instruction panics.
 */
void build_insn(u32 **buf, unsigned opcode, ...);

/* Encoders; operands in the order given after the buffer. */
void uasm_i_addiu(u32 **buf, unsigned rt, unsigned rs, int imm);
void uasm_i_addu(u32 **buf, unsigned rd, unsigned rs, unsigned rt);
void uasm_i_and(u32 **buf, unsigned rd, unsigned rs, unsigned rt);
void uasm_i_andi(u32 **buf, unsigned rt, unsigned rs, unsigned imm);
void uasm_i_bbit0(u32 **buf, unsigned rs, unsigned bit, int off);
void uasm_i_bbit1(u32 **buf, unsigned rs, unsigned bit, int off);
void uasm_i_beq(u32 **buf, unsigned rs, unsigned rt, int off);
void uasm_i_beql(u32 **buf, unsigned rs, unsigned rt, int off);
void uasm_i_bgez(u32 **buf, unsigned rs, int off);
void uasm_i_bgezl(u32 **buf, unsigned rs, int off);
void uasm_i_bltz(u32 **buf, unsigned rs, int off);
void uasm_i_bltzl(u32 **buf, unsigned rs, int off);
void uasm_i_bne(u32 **buf, unsigned rs, unsigned rt, int off);
void uasm_i_cache(u32 **buf, unsigned op, int off, unsigned base);
void uasm_i_daddiu(u32 **buf, unsigned rt, unsigned rs, int imm);
void uasm_i_daddu(u32 **buf, unsigned rd, unsigned rs, unsigned rt);
void uasm_i_dins(u32 **buf, unsigned rt, unsigned rs, unsigned pos, unsigned size);
void uasm_i_dinsm(u32 **buf, unsigned rt, unsigned rs, unsigned pos, unsigned size);
void uasm_i_dmfc0(u32 **buf, unsigned rt, unsigned rd, unsigned sel);
void uasm_i_dmtc0(u32 **buf, unsigned rt, unsigned rd, unsigned sel);
void uasm_i_drotr(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_drotr32(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_dsll(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_dsll32(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_dsra(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_dsrl(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_dsrl32(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_dsubu(u32 **buf, unsigned rd, unsigned rs, unsigned rt);
void uasm_i_eret(u32 **buf);
void uasm_i_ext(u32 **buf, unsigned rt, unsigned rs, unsigned pos, unsigned size);
void uasm_i_ins(u32 **buf, unsigned rt, unsigned rs, unsigned pos, unsigned size);
/* target: an address within the 256 MB segment, bits 31:28 cleared by the caller. */
void uasm_i_j(u32 **buf, unsigned target);
void uasm_i_jal(u32 **buf, unsigned target);
void uasm_i_jr(u32 **buf, unsigned rs);
void uasm_i_ld(u32 **buf, unsigned rt, int off, unsigned base);
void uasm_i_ldx(u32 **buf, unsigned rd, unsigned base, unsigned index);
void uasm_i_ll(u32 **buf, unsigned rt, int off, unsigned base);
void uasm_i_lld(u32 **buf, unsigned rt, int off, unsigned base);
void uasm_i_lui(u32 **buf, unsigned rt, int imm);
void uasm_i_lw(u32 **buf, unsigned rt, int off, unsigned base);
void uasm_i_lwx(u32 **buf, unsigned rd, unsigned base, unsigned index);
void uasm_i_mfc0(u32 **buf, unsigned rt, unsigned rd, unsigned sel);
void uasm_i_mtc0(u32 **buf, unsigned rt, unsigned rd, unsigned sel);
void uasm_i_or(u32 **buf, unsigned rd, unsigned rs, unsigned rt);
void uasm_i_ori(u32 **buf, unsigned rt, unsigned rs, unsigned imm);
void uasm_i_pref(u32 **buf, unsigned hint, int off, unsigned base);
void uasm_i_rfe(u32 **buf);
void uasm_i_rotr(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_sc(u32 **buf, unsigned rt, int off, unsigned base);
void uasm_i_scd(u32 **buf, unsigned rt, int off, unsigned base);
void uasm_i_sd(u32 **buf, unsigned rt, int off, unsigned base);
void uasm_i_sll(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_sra(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_srl(u32 **buf, unsigned rd, unsigned rt, unsigned sa);
void uasm_i_subu(u32 **buf, unsigned rd, unsigned rs, unsigned rt);
void uasm_i_sw(u32 **buf, unsigned rt, int off, unsigned base);
void uasm_i_syscall(u32 **buf, unsigned code);
void uasm_i_tlbp(u32 **buf);
void uasm_i_tlbr(u32 **buf);
void uasm_i_tlbwi(u32 **buf);
void uasm_i_tlbwr(u32 **buf);
void uasm_i_xor(u32 **buf, unsigned rd, unsigned rs, unsigned rt);
void uasm_i_xori(u32 **buf, unsigned rt, unsigned rs, unsigned imm);

/* Derived forms: no table rows of their own. */
inline void uasm_i_b(u32 **buf, int off) { uasm_i_beq(buf, 0, 0, off); }
inline void uasm_i_beqz(u32 **buf, unsigned rs, int off) { uasm_i_beq(buf, rs, 0, off); }
inline void uasm_i_beqzl(u32 **buf, unsigned rs, int off) { uasm_i_beql(buf, rs, 0, off); }
inline void uasm_i_bnez(u32 **buf, unsigned rs, int off) { uasm_i_bne(buf, rs, 0, off); }
inline void uasm_i_nop(u32 **buf) { uasm_i_sll(buf, 0, 0, 0); }
/* Execution hazard barrier. */
inline void uasm_i_ehb(u32 **buf) { uasm_i_sll(buf, 0, 0, 3); }
inline void uasm_i_move(u32 **buf, unsigned rd, unsigned rs) { uasm_i_addu(buf, rd, rs, 0); }

/* Labels and relocations: each stores one record and advances its cursor. */
void uasm_build_label(uasm_label **lab, u32 *addr, int lid);
void uasm_r_mips_pc16(uasm_reloc **rel, u32 *addr, int lid);

/* Branches to a label: a relocation at the current word, then the branch with offset 0. */
void uasm_il_b(u32 **buf, uasm_reloc **rel, int lid);
void uasm_il_beqz(u32 **buf, uasm_reloc **rel, unsigned reg, int lid);
void uasm_il_beqzl(u32 **buf, uasm_reloc **rel, unsigned reg, int lid);
void uasm_il_bne(u32 **buf, uasm_reloc **rel, unsigned reg1, unsigned reg2, int lid);
void uasm_il_bnez(u32 **buf, uasm_reloc **rel, unsigned reg, int lid);
void uasm_il_bgez(u32 **buf, uasm_reloc **rel, unsigned reg, int lid);
void uasm_il_bgezl(u32 **buf, uasm_reloc **rel, unsigned reg, int lid);
void uasm_il_bltz(u32 **buf, uasm_reloc **rel, unsigned reg, int lid);
void uasm_il_bbit0(u32 **buf, uasm_reloc **rel, unsigned reg, unsigned bit, int lid);
void uasm_il_bbit1(u32 **buf, uasm_reloc **rel, unsigned reg, unsigned bit, int lid);

/*
 * Patches every relocated branch with the offset of every label of its
 * number (ORed in: a branch must start with offset 0). A branch whose label
 * is never placed keeps offset 0, a branch to its own delay slot. A
 * relocation of any type but R_MIPS_PC16 that has a label panics.
 */
void uasm_resolve_relocs(uasm_reloc *rel, uasm_label *lab);

/* Adds off words to every relocation or label whose address lies in [first, end). */
void uasm_move_relocs(uasm_reloc *rel, u32 *first, u32 *end, long off);
void uasm_move_labels(uasm_label *lab, u32 *first, u32 *end, long off);

/* Copies the words [first, end) to target and moves their relocations and labels with them. */
void uasm_copy_handler(uasm_reloc *rel, uasm_label *lab, u32 *first, u32 *end, u32 *target);

/* 1 when a branch or jump relocation is recorded at addr (its instruction has a delay slot), else 0. */
int uasm_insn_has_bdelay(uasm_reloc *rel, u32 *addr);

/* Halves for a lui/addiu pair: value == (rel_hi << 16) + rel_lo. */
int uasm_rel_hi(long val);
int uasm_rel_lo(long val);

/* lui reg, uasm_rel_hi(addr); UASM_i_LA adds addiu reg, reg, uasm_rel_lo(addr) unless that is 0. */
void UASM_i_LA_mostly(u32 **buf, unsigned reg, long addr);
void UASM_i_LA(u32 **buf, unsigned reg, long addr);

/* Every 32-bit address can be loaded with lui/addiu. */
int uasm_in_compat_space_p(long addr);
