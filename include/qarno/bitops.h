/*
 * Bit operations on words and word arrays. A bit map is an array of 32-bit
 * words; bit n is bit n % 32 of word n / 32. The atomic single-bit forms
 * come from asm/bitops.h; the __ forms here are plain and need the caller's
 * serialisation. Bit searches never read beyond the word holding bit
 * size - 1, and return size when nothing is found.
 */
#pragma once

#include <qarno/compiler.h>
#include <asm/bitops.h>

#define BITS_PER_LONG 32
#define BITS_PER_BYTE 8
#define BIT(nr) (1ul << (nr))
#define BIT_MASK(nr) (1ul << ((nr) % BITS_PER_LONG))
#define BIT_WORD(nr) ((nr) / BITS_PER_LONG)
#define BITS_TO_LONGS(nr) (((nr) + BITS_PER_LONG - 1) / BITS_PER_LONG)
#define DECLARE_BITMAP(name, bits) unsigned long name[BITS_TO_LONGS(bits)]

static_assert(sizeof(unsigned long) * BITS_PER_BYTE == BITS_PER_LONG, "bit maps are of 32-bit words");

/* Plain single-bit operations. */
__always_inline void __set_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] = addr[BIT_WORD(nr)] | BIT_MASK(nr);
}

__always_inline void __clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] = addr[BIT_WORD(nr)] & ~BIT_MASK(nr);
}

__always_inline void __change_bit(unsigned long nr, volatile unsigned long *addr)
{
	addr[BIT_WORD(nr)] = addr[BIT_WORD(nr)] ^ BIT_MASK(nr);
}

__always_inline int __test_and_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old | BIT_MASK(nr);
	return (old & BIT_MASK(nr)) != 0;
}

__always_inline int __test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old & ~BIT_MASK(nr);
	return (old & BIT_MASK(nr)) != 0;
}

__always_inline int __test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	unsigned long old = addr[BIT_WORD(nr)];
	addr[BIT_WORD(nr)] = old ^ BIT_MASK(nr);
	return (old & BIT_MASK(nr)) != 0;
}

/* For a lock the caller holds alone: no other writer can race the clear. */
__always_inline void __clear_bit_unlock(unsigned long nr, volatile unsigned long *addr)
{
	asm volatile("" : : : "memory");
	__clear_bit(nr, addr);
}

__always_inline int test_bit(unsigned long nr, const volatile unsigned long *addr)
{
	return (addr[BIT_WORD(nr)] >> (nr % BITS_PER_LONG)) & 1;
}

/*
 * Bit positions inside one word, by count-leading-zeros. __ffs, __fls and
 * ffz are undefined for a word without the bit they look for; ffs and fls
 * count from 1 and give 0 for 0.
 */
__always_inline unsigned long __fls(unsigned long word) { return 31 - __builtin_clz(word); }
__always_inline unsigned long __ffs(unsigned long word) { return __fls(word & -word); }
__always_inline unsigned long ffz(unsigned long word) { return __ffs(~word); }
__always_inline int fls(unsigned int x) { return x ? 32 - __builtin_clz(x) : 0; }
__always_inline int ffs(int x) { return x ? (int)__ffs((unsigned int)x) + 1 : 0; }
__always_inline int fls64(u64 x)
{
	u32 hi = (u32)(x >> 32);
	return hi ? fls(hi) + 32 : fls((u32)x);
}

/* Population counts by the parallel bit-count rule. */
unsigned int __sw_hweight32(unsigned int w);
unsigned int __sw_hweight16(unsigned int w);
unsigned int __sw_hweight8(unsigned int w);
unsigned long __sw_hweight64(u64 w);
__always_inline unsigned int hweight32(unsigned int w) { return __sw_hweight32(w); }
__always_inline unsigned int hweight16(unsigned int w) { return __sw_hweight16(w); }
__always_inline unsigned int hweight8(unsigned int w) { return __sw_hweight8(w); }
__always_inline unsigned long hweight64(u64 w) { return __sw_hweight64(w); }
__always_inline unsigned long hweight_long(unsigned long w) { return __sw_hweight32(w); }

/* Set bits of a byte buffer; no alignment needed. */
size_t memweight(const void *ptr, size_t bytes);

/* Bit reversal; entry i of the table is byte i with its bits reversed. */
extern const u8 byte_rev_table[256];
__always_inline u8 bitrev8(u8 byte) { return byte_rev_table[byte]; }
u16 bitrev16(u16 x);
u32 bitrev32(u32 x);

/* Bit searches over the bits below size; size when there is none. */
unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long find_last_bit(const unsigned long *addr, unsigned long size);

inline unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_next_bit(addr, size, 0);
}

inline unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_next_zero_bit(addr, size, 0);
}

#define for_each_set_bit(bit, addr, size)                                  \
	for ((bit) = find_first_bit((addr), (size)); (bit) < (size);       \
	     (bit) = find_next_bit((addr), (size), (bit) + 1))

#define for_each_clear_bit(bit, addr, size)                                \
	for ((bit) = find_first_zero_bit((addr), (size)); (bit) < (size);  \
	     (bit) = find_next_zero_bit((addr), (size), (bit) + 1))
