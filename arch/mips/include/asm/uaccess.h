/*
 * The processor side of user-memory access: single loads and stores listed
 * in the exception table, and (for assembly) the macro that lists one.
 * The operations kernel code calls are in <qarno/uaccess.h>.
 *
 * In the image a faulting access resumes at a stub in .fixup, gathered
 * after the kernel text, that sets the error to -EFAULT and the loaded
 * value to 0 and jumps back behind the access. The hosted build calls the
 * simulation layer, whose accesses go through its user-memory model and
 * take the same exception-table path.
 */
#pragma once

#ifdef __ASSEMBLY__

/* One instruction that may fault on a user address; handler is its fix-up. */
#define EXC(insn_reg, addr, handler)        \
9:	insn_reg, addr;                     \
	.section __ex_table, "a";           \
	.word	9b, handler;                \
	.previous

#else

#include <qarno/errno.h>
#include <qarno/types.h>
#include <asm/sim.h>

#ifdef __mips__

#define __UA_LOAD(insn, val, addr, err)                                   \
	asm volatile(".set push\n\t.set noreorder\n"                      \
		     "1:	" insn "	%1, 0(%2)\n"                 \
		     "2:\n\t"                                             \
		     ".section .fixup, \"ax\"\n\t"                        \
		     ".balign 4\n"                                       \
		     "3:	li	%0, %3\n\t"                          \
		     "j	2b\n\t"                                           \
		     " move	%1, $0\n\t"                                 \
		     ".previous\n\t"                                      \
		     ".section __ex_table, \"a\"\n\t"                     \
		     ".word	1b, 3b\n\t"                                 \
		     ".previous\n\t"                                      \
		     ".set pop"                                           \
		     : "+r"(err), "=r"(val)                               \
		     : "r"(addr), "i"(-EFAULT)                            \
		     : "memory")

#define __UA_STORE(insn, val, addr, err)                                  \
	asm volatile(".set push\n\t.set noreorder\n"                      \
		     "1:	" insn "	%z1, 0(%2)\n"                \
		     "2:\n\t"                                             \
		     ".section .fixup, \"ax\"\n\t"                        \
		     ".balign 4\n"                                       \
		     "3:	j	2b\n\t"                              \
		     " li	%0, %3\n\t"                                 \
		     ".previous\n\t"                                      \
		     ".section __ex_table, \"a\"\n\t"                     \
		     ".word	1b, 3b\n\t"                                 \
		     ".previous\n\t"                                      \
		     ".set pop"                                           \
		     : "+r"(err)                                          \
		     : "Jr"(val), "r"(addr), "i"(-EFAULT)                 \
		     : "memory")

/* Loads 1, 2, 4 or 8 bytes (zero-extended) from a user address: 0, or -EFAULT with *raw 0. */
__attribute__((always_inline)) inline int arch_user_load(u8 &raw, const void *uaddr)
{
	int err = 0;
	__UA_LOAD("lbu", raw, uaddr, err);
	return err;
}

__attribute__((always_inline)) inline int arch_user_load(u16 &raw, const void *uaddr)
{
	int err = 0;
	__UA_LOAD("lhu", raw, uaddr, err);
	return err;
}

__attribute__((always_inline)) inline int arch_user_load(u32 &raw, const void *uaddr)
{
	int err = 0;
	__UA_LOAD("lw", raw, uaddr, err);
	return err;
}

/* Two word loads; the value is an early-clobber pair, so its low half cannot take the address register. */
__attribute__((always_inline)) inline int arch_user_load(u64 &raw, const void *uaddr)
{
	int err = 0;
	asm volatile(".set push\n\t.set noreorder\n"
		     "1:	lw	%L1, 0(%2)\n"
		     "2:	lw	%M1, 4(%2)\n"
		     "3:\n\t"
		     ".section .fixup, \"ax\"\n\t"
		     ".balign 4\n"
		     "4:	li	%0, %3\n\t"
		     "move	%L1, $0\n\t"
		     "j	3b\n\t"
		     " move	%M1, $0\n\t"
		     ".previous\n\t"
		     ".section __ex_table, \"a\"\n\t"
		     ".word	1b, 4b\n\t"
		     ".word	2b, 4b\n\t"
		     ".previous\n\t"
		     ".set pop"
		     : "+r"(err), "=&r"(raw)
		     : "r"(uaddr), "i"(-EFAULT)
		     : "memory");
	return err;
}

__attribute__((always_inline)) inline int arch_user_store(void *uaddr, u8 raw)
{
	int err = 0;
	__UA_STORE("sb", raw, uaddr, err);
	return err;
}

__attribute__((always_inline)) inline int arch_user_store(void *uaddr, u16 raw)
{
	int err = 0;
	__UA_STORE("sh", raw, uaddr, err);
	return err;
}

__attribute__((always_inline)) inline int arch_user_store(void *uaddr, u32 raw)
{
	int err = 0;
	__UA_STORE("sw", raw, uaddr, err);
	return err;
}

__attribute__((always_inline)) inline int arch_user_store(void *uaddr, u64 raw)
{
	int err = 0;
	asm volatile(".set push\n\t.set noreorder\n"
		     "1:	sw	%L1, 0(%2)\n"
		     "2:	sw	%M1, 4(%2)\n"
		     "3:\n\t"
		     ".section .fixup, \"ax\"\n\t"
		     ".balign 4\n"
		     "4:	j	3b\n\t"
		     " li	%0, %3\n\t"
		     ".previous\n\t"
		     ".section __ex_table, \"a\"\n\t"
		     ".word	1b, 4b\n\t"
		     ".word	2b, 4b\n\t"
		     ".previous\n\t"
		     ".set pop"
		     : "+r"(err)
		     : "r"(raw), "r"(uaddr), "i"(-EFAULT)
		     : "memory");
	return err;
}

/*
 * Exchanges the user word at uaddr for n by load-linked/store-conditional:
 * 0 with *old, or -EFAULT. The table names each access by the label after
 * it, as the assembler may put a SYNC in front of LL.
 */
__attribute__((always_inline)) inline int arch_user_xchg_llsc(u32 *uaddr, u32 n, u32 &old)
{
	int err = 0;
	u32 tmp;
	asm volatile(".set push\n\t.set noreorder\n\t.set mips32r2\n"
		     "1:	ll	%1, 0(%3)\n"
		     "5:	move	%2, %4\n\t"
		     "sc	%2, 0(%3)\n"
		     "6:	beqz	%2, 1b\n\t"
		     " nop\n"
		     "3:\n\t"
		     ".section .fixup, \"ax\"\n\t"
		     ".balign 4\n"
		     "4:	j	3b\n\t"
		     " li	%0, %5\n\t"
		     ".previous\n\t"
		     ".section __ex_table, \"a\"\n\t"
		     ".word	5b - 4, 4b\n\t"
		     ".word	6b - 4, 4b\n\t"
		     ".previous\n\t"
		     ".set pop"
		     : "+r"(err), "=&r"(old), "=&r"(tmp)
		     : "r"(uaddr), "r"(n), "i"(-EFAULT)
		     : "memory");
	return err;
}

#undef __UA_LOAD
#undef __UA_STORE

#else /* hosted */

template <typename R> __attribute__((always_inline)) inline int arch_user_load(R &raw, const void *uaddr)
{
	return sim_user_load(&raw, uaddr, sizeof(R));
}

template <typename R> __attribute__((always_inline)) inline int arch_user_store(void *uaddr, R raw)
{
	return sim_user_store(uaddr, &raw, sizeof(R));
}

/* Nothing runs between the two accesses here, so the pair is the exchange. */
__attribute__((always_inline)) inline int arch_user_xchg_llsc(u32 *uaddr, u32 n, u32 &old)
{
	int err = sim_user_load(&old, uaddr, sizeof(old));
	return err ? err : sim_user_store(uaddr, &n, sizeof(n));
}

#endif /* __mips__ */
#endif /* __ASSEMBLY__ */
