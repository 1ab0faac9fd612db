/*
 * Atomic single-bit operations on arrays of 32-bit words: bit nr is bit
 * nr % 32 of word nr / 32. Each is one indivisible read-modify-write against
 * interrupts: a load-linked/store-conditional loop when the processor has
 * LL/SC, else the out-of-line __mips_* form, which masks interrupts around
 * a plain update (always so in the hosted build). The test forms return 1
 * if the bit was set before, else 0. Callable in any context.
 */
#pragma once

#include <qarno/compiler.h>
#include <asm/cpu-features.h>

void __mips_set_bit(unsigned long nr, volatile unsigned long *addr);
void __mips_clear_bit(unsigned long nr, volatile unsigned long *addr);
void __mips_change_bit(unsigned long nr, volatile unsigned long *addr);
int __mips_test_and_set_bit(unsigned long nr, volatile unsigned long *addr);
int __mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr);
int __mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr);
int __mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr);

#ifdef __mips__
/*
 * The loops run in noreorder mode with an explicit delay-slot nop, so the
 * branch back is right whatever mode the compiler has the function in.
 */
#define __BITOP_LLSC(insn, word, mask)                                        \
	do {                                                                  \
		unsigned long __tmp;                                          \
		asm volatile(".set push\n\t.set noreorder\n\t.set mips32r2\n" \
			     "1:\tll\t%0, 0(%1)\n\t"                          \
			     insn "\t%0, %0, %2\n\t"                          \
			     "sc\t%0, 0(%1)\n\t"                              \
			     "beqz\t%0, 1b\n\t"                               \
			     " nop\n\t"                                       \
			     ".set pop"                                       \
			     : "=&r"(__tmp)                                   \
			     : "r"(word), "r"(mask)                           \
			     : "memory");                                     \
	} while (0)

/* Leaves the word's old value in old. */
#define __TESTOP_LLSC(insn, word, mask, old)                                  \
	do {                                                                  \
		unsigned long __tmp;                                          \
		asm volatile(".set push\n\t.set noreorder\n\t.set mips32r2\n" \
			     "1:\tll\t%0, 0(%2)\n\t"                          \
			     insn "\t%1, %0, %3\n\t"                          \
			     "sc\t%1, 0(%2)\n\t"                              \
			     "beqz\t%1, 1b\n\t"                               \
			     " nop\n\t"                                       \
			     ".set pop"                                       \
			     : "=&r"(old), "=&r"(__tmp)                       \
			     : "r"(word), "r"(mask)                           \
			     : "memory");                                     \
	} while (0)
#endif

__always_inline void set_bit(unsigned long nr, volatile unsigned long *addr)
{
#ifdef __mips__
	if (cpu_has_llsc()) {
		__BITOP_LLSC("or", addr + (nr >> 5), 1ul << (nr & 31));
		return;
	}
#endif
	__mips_set_bit(nr, addr);
}

__always_inline void clear_bit(unsigned long nr, volatile unsigned long *addr)
{
#ifdef __mips__
	if (cpu_has_llsc()) {
		__BITOP_LLSC("and", addr + (nr >> 5), ~(1ul << (nr & 31)));
		return;
	}
#endif
	__mips_clear_bit(nr, addr);
}

__always_inline void change_bit(unsigned long nr, volatile unsigned long *addr)
{
#ifdef __mips__
	if (cpu_has_llsc()) {
		__BITOP_LLSC("xor", addr + (nr >> 5), 1ul << (nr & 31));
		return;
	}
#endif
	__mips_change_bit(nr, addr);
}

__always_inline int test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
#ifdef __mips__
	if (cpu_has_llsc()) {
		unsigned long old, mask = 1ul << (nr & 31);
		__TESTOP_LLSC("or", addr + (nr >> 5), mask, old);
		return (old & mask) != 0;
	}
#endif
	return __mips_test_and_set_bit(nr, addr);
}

__always_inline int test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
#ifdef __mips__
	if (cpu_has_llsc()) {
		unsigned long old, mask = 1ul << (nr & 31);
		__TESTOP_LLSC("and", addr + (nr >> 5), ~mask, old);
		return (old & mask) != 0;
	}
#endif
	return __mips_test_and_clear_bit(nr, addr);
}

__always_inline int test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
#ifdef __mips__
	if (cpu_has_llsc()) {
		unsigned long old, mask = 1ul << (nr & 31);
		__TESTOP_LLSC("xor", addr + (nr >> 5), mask, old);
		return (old & mask) != 0;
	}
#endif
	return __mips_test_and_change_bit(nr, addr);
}

/*
 * Bit locks: acquire semantics on success. On this uniprocessor build the
 * ordering needed is the compiler's, which the asm's memory clobber (or the
 * out-of-line call) gives.
 */
__always_inline int test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
#ifdef __mips__
	if (cpu_has_llsc()) {
		unsigned long old, mask = 1ul << (nr & 31);
		__TESTOP_LLSC("or", addr + (nr >> 5), mask, old);
		return (old & mask) != 0;
	}
#endif
	return __mips_test_and_set_bit_lock(nr, addr);
}

/* Release: everything before it is done before the bit clears. */
__always_inline void clear_bit_unlock(unsigned long nr, volatile unsigned long *addr)
{
	asm volatile("" : : : "memory");
	clear_bit(nr, addr);
}

#ifdef __mips__
#undef __BITOP_LLSC
#undef __TESTOP_LLSC
#endif
