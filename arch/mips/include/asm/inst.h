/*
 * Instruction encodings the trap code, the thread code and the hosted
 * build's simulation decode or write: the fixed words (macros, for the
 * assembly too), the opcode and function numbers and the field readers.
 */
#pragma once

#define INSN_NOP 0x00000000
#define INSN_J 0x08000000           /* the target's word index in bits 25-0 */
#define INSN_ERET 0x42000018
#define INSN_RDHWR_V1_29 0x7c03e83b /* rdhwr v1, $29: the user's read of its TLS pointer */
/* A far jump through k0: lui k0, hi; ori k0, k0, lo; jr k0. */
#define INSN_LUI_K0 0x3c1a0000
#define INSN_ORI_K0_K0 0x375a0000
#define INSN_JR_K0 0x03400008

#ifndef __ASSEMBLY__

#include <qarno/compiler.h>
#include <qarno/types.h>

/* General registers, by their o32 names. */
enum : unsigned {
	REG_ZERO = 0, REG_AT = 1, REG_V0 = 2, REG_V1 = 3, REG_A0 = 4, REG_A1 = 5, REG_A2 = 6, REG_A3 = 7,
	REG_T0 = 8, REG_T1 = 9, REG_T2 = 10, REG_T3 = 11, REG_T9 = 25, REG_K0 = 26, REG_K1 = 27,
	REG_GP = 28, REG_SP = 29, REG_FP = 30, REG_RA = 31,
};

/* Major opcodes (bits 31-26). */
enum : unsigned {
	OP_SPECIAL = 0x00, OP_REGIMM = 0x01, OP_J = 0x02, OP_JAL = 0x03, OP_BEQ = 0x04, OP_BNE = 0x05,
	OP_BLEZ = 0x06, OP_BGTZ = 0x07, OP_ADDIU = 0x09, OP_ANDI = 0x0c, OP_ORI = 0x0d, OP_XORI = 0x0e,
	OP_LUI = 0x0f, OP_COP0 = 0x10, OP_COP1 = 0x11, OP_BEQL = 0x14, OP_BNEL = 0x15, OP_BLEZL = 0x16,
	OP_BGTZL = 0x17, OP_DADDIU = 0x19, OP_SPECIAL3 = 0x1f, OP_LW = 0x23, OP_SW = 0x2b, OP_CACHE = 0x2f,
	OP_LL = 0x30, OP_SC = 0x38, OP_SD = 0x3f,
};

/* Function codes (bits 5-0) of SPECIAL, and RDHWR's of SPECIAL3. */
enum : unsigned {
	FUNC_SLL = 0x00, FUNC_SRL = 0x02, FUNC_JR = 0x08, FUNC_JALR = 0x09, FUNC_SYNC = 0x0f,
	FUNC_ADDU = 0x21, FUNC_AND = 0x24,
};
constexpr unsigned FUNC_RDHWR = 0x3b;
constexpr u32 FUNC_FIELD = 0x3f;

/* REGIMM: the rt field picks the branch. */
enum : unsigned {
	RT_BLTZ = 0x00, RT_BGEZ = 0x01, RT_BLTZL = 0x02, RT_BGEZL = 0x03, RT_BLTZAL = 0x10,
	RT_BGEZAL = 0x11, RT_BLTZALL = 0x12, RT_BGEZALL = 0x13, RT_BPOSGE32 = 0x1c,
};

/* COP0 and COP1: the rs field. */
enum : unsigned { COP_MF = 0x00, COP_MT = 0x04, COP1_BC = 0x08, COP0_CO = 0x10 };
/* COP0 with CO set: the function picks the operation. */
enum : unsigned { FUNC_TLBR = 0x01, FUNC_TLBWI = 0x02, FUNC_TLBWR = 0x06, FUNC_TLBP = 0x08, FUNC_RFE = 0x10, FUNC_ERET = 0x18 };

constexpr unsigned insn_op(u32 insn) { return insn >> 26; }
constexpr unsigned insn_rs(u32 insn) { return (insn >> 21) & 31; }
constexpr unsigned insn_rt(u32 insn) { return (insn >> 16) & 31; }
constexpr unsigned insn_rd(u32 insn) { return (insn >> 11) & 31; }
constexpr unsigned insn_sa(u32 insn) { return (insn >> 6) & 31; }
constexpr unsigned insn_func(u32 insn) { return insn & FUNC_FIELD; }
constexpr s32 insn_simm(u32 insn) { return (s16)(insn & 0xffff); }
constexpr u32 insn_uimm(u32 insn) { return insn & 0xffff; }
/* A J or JAL's destination: its word index within the 256 MB region of the delay slot. */
constexpr u32 insn_jump_target(u32 pc, u32 insn) { return ((pc + 4) & 0xf0000000u) | ((insn & 0x03ffffffu) << 2); }

#endif /* __ASSEMBLY__ */
