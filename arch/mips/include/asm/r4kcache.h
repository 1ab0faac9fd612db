/*
 * Cache instructions and the whole-cache and per-page loops built on them.
 * In the image they are cache instructions; in the hosted build every
 * operation is counted by operation and address (sim/cache.cpp), not
 * performed, since the host has no caches to keep coherent.
 *
 * Loops run 32 lines per step. Whole-cache loops use index operations over
 * every way (ways outer, index addresses from KSEG0 inner); per-page loops
 * use hit operations over the 4096 bytes from the given address.
 * Callable in any context.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/types.h>
#include <asm/cacheops.h>
#include <asm/cpu-info.h>
#include <asm/sim.h>

__always_inline void cache_op(unsigned op, unsigned long addr)
{
#ifdef __mips__
	asm volatile(".set push\n\t.set noreorder\n\t.set mips32r2\n\t"
		     "cache %0, 0(%1)\n\t.set pop"
		     : : "i"(op), "r"(addr) : "memory");
#else
	sim_cache_op(op, addr);
#endif
}

/*
 * A hit operation on an address that may not be mapped (a user address):
 * listed in the exception table with the next instruction as its fix-up,
 * so a fault skips this one operation and reports nothing.
 */
__always_inline void protected_cache_op(unsigned op, unsigned long addr)
{
#ifdef __mips__
	asm volatile(".set push\n\t.set noreorder\n\t.set mips32r2\n"
		     "1:	cache %0, 0(%1)\n"
		     "2:\n\t"
		     ".section __ex_table, \"a\"\n\t"
		     ".word	1b, 2b\n\t"
		     ".previous\n\t"
		     ".set pop"
		     : : "i"(op), "r"(addr) : "memory");
#else
	sim_cache_op(op, addr);
#endif
}

/* Orders memory accesses: everything before it is done (written back) first. */
__always_inline void __sync()
{
#ifdef __mips__
	asm volatile("sync" : : : "memory");
#else
	sim_sync();
#endif
}

/*
 * n syncs back to back, a wait the length of n bus round trips. The
 * simulated processor counts them at once rather than spending host time.
 */
__always_inline void __sync_loop(unsigned long n)
{
#ifdef __mips__
	for (unsigned long i = 0; i < n; i++)
		asm volatile("sync" : : : "memory");
#else
	sim_sync_loop(n);
#endif
}

/* Instruction hazard barrier: code written before it is what is fetched after it. */
__always_inline void instruction_hazard()
{
#ifdef __mips__
	unsigned long tmp;
	asm volatile(".set push\n\t.set noreorder\n\t.set mips32r2\n\t"
		     "bal	1f\n\t"
		     " nop\n"
		     "1:	addiu	%0, $31, 12\n\t"
		     "jr.hb	%0\n\t"
		     " nop\n\t"
		     ".set pop"
		     : "=r"(tmp) : : "$31", "memory");
#else
	sim_instruction_hazard();
#endif
}

/* 32 operations on consecutive lines of lsize bytes from base. */
template <unsigned op, unsigned lsize> __always_inline void cache_unroll32(unsigned long base)
{
#pragma GCC unroll 32
	for (unsigned i = 0; i < 32; i++)
		cache_op(op, base + i * lsize);
}

constexpr unsigned long CACHE_INDEX_BASE = 0x80000000ul; /* KSEG0: index operations never translate */

/* Every line of every way of a cache; nothing when ways << waybit is 0. */
template <unsigned op, unsigned lsize> inline void blast_cache(const cache_desc &c)
{
	unsigned long start = CACHE_INDEX_BASE, end = start + c.waysize;
	unsigned long ws_inc = 1ul << c.waybit, ws_end = (unsigned long)c.ways << c.waybit;
	for (unsigned long ws = 0; ws < ws_end; ws += ws_inc)
		for (unsigned long addr = start; addr < end; addr += lsize * 32)
			cache_unroll32<op, lsize>(addr + ws);
}

/* The lines of the 4096 bytes from page. */
template <unsigned op, unsigned lsize> inline void blast_page(unsigned long page)
{
	unsigned long end = page + 4096;
	for (unsigned long addr = page; addr < end; addr += lsize * 32)
		cache_unroll32<op, lsize>(addr);
}

/* The routine family, for 32-byte primary lines and each secondary line size. */
inline void blast_icache32() { blast_cache<Index_Invalidate_I, 32>(cpu_data[0].icache); }
inline void blast_icache32_page(unsigned long page) { blast_page<Hit_Invalidate_I, 32>(page); }
inline void blast_dcache32() { blast_cache<Index_Writeback_Inv_D, 32>(cpu_data[0].dcache); }
inline void blast_dcache32_page(unsigned long page) { blast_page<Hit_Writeback_Inv_D, 32>(page); }
inline void blast_scache16() { blast_cache<Index_Writeback_Inv_SD, 16>(cpu_data[0].scache); }
inline void blast_scache32() { blast_cache<Index_Writeback_Inv_SD, 32>(cpu_data[0].scache); }
inline void blast_scache64() { blast_cache<Index_Writeback_Inv_SD, 64>(cpu_data[0].scache); }
inline void blast_scache128() { blast_cache<Index_Writeback_Inv_SD, 128>(cpu_data[0].scache); }
inline void blast_scache16_page(unsigned long page) { blast_page<Hit_Writeback_Inv_SD, 16>(page); }
inline void blast_scache32_page(unsigned long page) { blast_page<Hit_Writeback_Inv_SD, 32>(page); }
inline void blast_scache64_page(unsigned long page) { blast_page<Hit_Writeback_Inv_SD, 64>(page); }
inline void blast_scache128_page(unsigned long page) { blast_page<Hit_Writeback_Inv_SD, 128>(page); }

/*
 * Call func through its uncached (KSEG1) alias, on the uncached alias of
 * the current stack, and return its result: for probes that must not
 * disturb the caches they measure. Stack and function must lie in KSEG0
 * or KSEG1; start-up only. The hosted build has no uncached fetch and
 * simply calls func.
 */
inline unsigned long run_uncached(unsigned long (*func)())
{
#ifdef __mips__
	unsigned long sp;
	asm volatile("move %0, $sp" : "=r"(sp));
	unsigned long lfunc = (unsigned long)func;
	if (sp < 0x80000000ul || sp >= 0xc0000000ul || lfunc < 0x80000000ul || lfunc >= 0xc0000000ul)
		__builtin_trap();
	unsigned long usp = (sp & 0x1ffffffful) | 0xa0000000ul;
	unsigned long ufunc = (lfunc & 0x1ffffffful) | 0xa0000000ul;
	register unsigned long ret asm("$2");
	asm volatile("move	$16, $sp\n\t"
		     "move	$sp, %1\n\t"
		     "jalr	%2\n\t"
		     "move	$sp, $16"
		     : "=&r"(ret)
		     : "r"(usp), "r"(ufunc)
		     : "$3", "$4", "$5", "$6", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15",
		       "$16", "$24", "$25", "$31", "hi", "lo", "memory");
	return ret;
#else
	return func();
#endif
}
