/*
 * Atomic read-modify-write of one 32-bit word: counters on a plain int
 * (add/sub returning the new value) and exchange and compare-and-exchange
 * of any 32-bit word (int, u32, unsigned long, a pointer) returning the old
 * value. Each is one indivisible step against interrupts: a
 * load-linked/store-conditional loop when the processor has LL/SC, else
 * the out-of-line __mips_* form, which masks interrupts around a plain
 * update (always so in the hosted build). Callable in any context; the
 * memory clobber (or the call) orders the compiler around each, which is
 * all the ordering this uniprocessor needs.
 */
#pragma once

#include <qarno/compiler.h>
#include <asm/cpu-features.h>

int __mips_atomic_add_return(int i, volatile int *v);
int __mips_atomic_sub_return(int i, volatile int *v);
int __mips_xchg(volatile int *p, int n);
int __mips_cmpxchg(volatile int *p, int old, int n);

#ifdef __mips__
/* Noreorder with explicit delay slots, as in the bit operations. */
__always_inline int __llsc_add_return(int i, volatile int *v)
{
	int old, tmp;
	asm volatile(".set push\n\t.set noreorder\n\t.set mips32r2\n"
		     "1:\tll\t%0, 0(%2)\n\t"
		     "addu\t%1, %0, %3\n\t"
		     "sc\t%1, 0(%2)\n\t"
		     "beqz\t%1, 1b\n\t"
		     " nop\n\t"
		     ".set pop"
		     : "=&r"(old), "=&r"(tmp)
		     : "r"(v), "r"(i)
		     : "memory");
	return (int)((unsigned int)old + (unsigned int)i);
}

__always_inline int __llsc_xchg(volatile int *p, int n)
{
	int old, tmp;
	asm volatile(".set push\n\t.set noreorder\n\t.set mips32r2\n"
		     "1:\tll\t%0, 0(%2)\n\t"
		     "move\t%1, %3\n\t"
		     "sc\t%1, 0(%2)\n\t"
		     "beqz\t%1, 1b\n\t"
		     " nop\n\t"
		     ".set pop"
		     : "=&r"(old), "=&r"(tmp)
		     : "r"(p), "r"(n)
		     : "memory");
	return old;
}

/* The move in the bne delay slot is harmless when the compare fails. */
__always_inline int __llsc_cmpxchg(volatile int *p, int expected, int n)
{
	int old, tmp;
	asm volatile(".set push\n\t.set noreorder\n\t.set mips32r2\n"
		     "1:\tll\t%0, 0(%2)\n\t"
		     "bne\t%0, %3, 2f\n\t"
		     " move\t%1, %4\n\t"
		     "sc\t%1, 0(%2)\n\t"
		     "beqz\t%1, 1b\n\t"
		     " nop\n"
		     "2:\n\t"
		     ".set pop"
		     : "=&r"(old), "=&r"(tmp)
		     : "r"(p), "r"(expected), "r"(n)
		     : "memory");
	return old;
}
#endif

/* The new value. */
__always_inline int atomic_add_return(int i, int *v)
{
#ifdef __mips__
	if (cpu_has_llsc())
		return __llsc_add_return(i, v);
#endif
	return __mips_atomic_add_return(i, v);
}

/* The new value. */
__always_inline int atomic_sub_return(int i, int *v)
{
#ifdef __mips__
	if (cpu_has_llsc())
		return __llsc_add_return((int)(0u - (unsigned int)i), v);
#endif
	return __mips_atomic_sub_return(i, v);
}

/* Stores n; the old value. T is any 32-bit integer or pointer type. */
template <typename T> __always_inline T xchg(T *p, T n)
{
	static_assert(sizeof(T) == 4, "xchg works on one 32-bit word");
	volatile int *w = reinterpret_cast<volatile int *>(p);
	int nw = __builtin_bit_cast(int, n);
#ifdef __mips__
	if (cpu_has_llsc())
		return __builtin_bit_cast(T, __llsc_xchg(w, nw));
#endif
	return __builtin_bit_cast(T, __mips_xchg(w, nw));
}

/* Stores n only if the word equals old; the word's value before, so success is "== old". */
template <typename T> __always_inline T cmpxchg(T *p, T old, T n)
{
	static_assert(sizeof(T) == 4, "cmpxchg works on one 32-bit word");
	volatile int *w = reinterpret_cast<volatile int *>(p);
	int ow = __builtin_bit_cast(int, old), nw = __builtin_bit_cast(int, n);
#ifdef __mips__
	if (cpu_has_llsc())
		return __builtin_bit_cast(T, __llsc_cmpxchg(w, ow, nw));
#endif
	return __builtin_bit_cast(T, __mips_cmpxchg(w, ow, nw));
}

/* Adds a unless the counter holds u: 1 when it added, 0 when it held u. */
__always_inline int atomic_add_unless(int *v, int a, int u)
{
	int c = __atomic_load_n(v, __ATOMIC_RELAXED);
	while (c != u) {
		int old = cmpxchg(v, c, c + a);
		if (old == c)
			return 1;
		c = old;
	}
	return 0;
}
