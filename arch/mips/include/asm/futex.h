/*
 * Compare-and-exchange on a user word for the futex code: 0 with *old (the
 * word before, whether or not it was replaced), or -EFAULT. Callers test
 * cpu_has_llsc first; with page faults disabled a missing page faults.
 */
#pragma once

#include <qarno/types.h>
#include <asm/uaccess.h>

#ifdef __mips__

__attribute__((always_inline)) inline int arch_user_cmpxchg_llsc(u32 *uaddr, u32 expected, u32 n, u32 &old)
{
	int err = 0;
	u32 tmp;
	asm volatile(".set push\n\t.set noreorder\n\t.set mips32r2\n"
		     "1:	ll	%1, 0(%3)\n"
		     "5:	bne	%1, %4, 3f\n\t"
		     " move	%2, %5\n\t"
		     "sc	%2, 0(%3)\n"
		     "6:	beqz	%2, 1b\n\t"
		     " nop\n"
		     "3:\n\t"
		     ".section .fixup, \"ax\"\n\t"
		     ".balign 4\n"
		     "4:	j	3b\n\t"
		     " li	%0, %6\n\t"
		     ".previous\n\t"
		     ".section __ex_table, \"a\"\n\t"
		     ".word	5b - 4, 4b\n\t"
		     ".word	6b - 4, 4b\n\t"
		     ".previous\n\t"
		     ".set pop"
		     : "+r"(err), "=&r"(old), "=&r"(tmp)
		     : "r"(uaddr), "r"(expected), "r"(n), "i"(-EFAULT)
		     : "memory");
	return err;
}

#else /* hosted */

/* Nothing runs between the accesses here, so the sequence is atomic. */
__attribute__((always_inline)) inline int arch_user_cmpxchg_llsc(u32 *uaddr, u32 expected, u32 n, u32 &old)
{
	int err = sim_user_load(&old, uaddr, sizeof(old));
	if (err || old != expected)
		return err;
	return sim_user_store(uaddr, &n, sizeof(n));
}

#endif
