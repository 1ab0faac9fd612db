/*
 * Whole bit maps of nbits bits (see bitops.h for the layout). Bits at nbits
 * and above in the last word are unused: the reading operations ignore
 * them; the "whole word" operations (and, or, xor, andnot, copy) compute
 * them too. None of these locks; callers serialise. The parsers set bits
 * with the atomic set_bit.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/string.h>

#define BITMAP_LAST_WORD_MASK(nbits) \
	(((nbits) % BITS_PER_LONG) ? (1ul << ((nbits) % BITS_PER_LONG)) - 1 : ~0ul)
#define BITMAP_FIRST_WORD_MASK(start) (~0ul << ((start) % BITS_PER_LONG))

int __bitmap_empty(const unsigned long *bitmap, int nbits);
int __bitmap_full(const unsigned long *bitmap, int nbits);
int __bitmap_equal(const unsigned long *a, const unsigned long *b, int nbits);
void __bitmap_complement(unsigned long *dst, const unsigned long *src, int nbits);
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, int shift, int nbits);
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, int shift, int nbits);
/* The and forms return 1 if any bit of dst's whole words is set, else 0. */
int __bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits);
void __bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits);
void __bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits);
int __bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits);
int __bitmap_intersects(const unsigned long *a, const unsigned long *b, int nbits);
int __bitmap_subset(const unsigned long *a, const unsigned long *b, int nbits);
int __bitmap_weight(const unsigned long *bitmap, int nbits);

void bitmap_set(unsigned long *map, int start, int len);
void bitmap_clear(unsigned long *map, int start, int len);
/* Copies the nbits / 32 whole words only; a partial last word is not copied. */
void bitmap_copy_le(void *dst, const unsigned long *src, int nbits);

/*
 * The first position at or after start, rounded up to align_mask + 1 (a
 * power of two), where nr clear bits end at or before size; a value above
 * size when there is none.
 */
unsigned long bitmap_find_next_zero_area(unsigned long *map, unsigned long size, unsigned long start,
					 unsigned int nr, unsigned long align_mask);

/* Regions of 2^order bits, meant to sit at multiples of 2^order. */
int bitmap_find_free_region(unsigned long *bitmap, int nbits, int order); /* pos or -ENOMEM */
int bitmap_allocate_region(unsigned long *bitmap, int pos, int order); /* 0 or -EBUSY */
void bitmap_release_region(unsigned long *bitmap, int pos, int order);

/* Remappings; each does nothing when dst is the source map. */
void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *nw, int nbits);
int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *nw, int nbits);
void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap, int nbits);
void bitmap_fold(unsigned long *dst, const unsigned long *orig, int sz, int nbits);
int bitmap_pos_to_ord(const unsigned long *map, int pos, int nbits);
int bitmap_ord_to_pos(const unsigned long *map, int ord, int nbits);

/*
 * Text forms. Mask: comma-separated groups of 8 hex digits, most
 * significant first, the first group only as wide as its bits. List:
 * ascending bit numbers and ranges a-b separated by ','. The printers return
 * the characters stored (scnprintf rules). The parsers clear the map first
 * and return 0, -EINVAL, -EOVERFLOW (mask), -ERANGE (list) or -EFAULT.
 */
int bitmap_scnprintf(char *buf, unsigned int buflen, const unsigned long *map, int nbits);
int bitmap_scnlistprintf(char *buf, unsigned int buflen, const unsigned long *map, int nbits);
/* from_user set: buf is a user address, read a byte at a time. */
int __bitmap_parse(const char *buf, unsigned int buflen, int from_user, unsigned long *map, int nbits);
/* Up to the first newline or the end of the string. */
int bitmap_parselist(const char *buf, unsigned long *map, int nbits);
/* The ulen bytes at user address ubuf; -EFAULT when the range fails its test or a read faults. */
int bitmap_parse_user(const char *ubuf, unsigned int ulen, unsigned long *map, int nbits);
int bitmap_parselist_user(const char *ubuf, unsigned int ulen, unsigned long *map, int nbits);

inline int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *map, int nbits)
{
	return __bitmap_parse(buf, buflen, 0, map, nbits);
}

inline void bitmap_zero(unsigned long *dst, int nbits)
{
	memset(dst, 0, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}

/* Sets the bits below nbits and clears the unused ones. */
inline void bitmap_fill(unsigned long *dst, int nbits)
{
	int nlongs = BITS_TO_LONGS(nbits);
	if (nlongs > 1)
		memset(dst, 0xff, (nlongs - 1) * sizeof(unsigned long));
	if (nlongs)
		dst[nlongs - 1] = BITMAP_LAST_WORD_MASK(nbits);
}

inline void bitmap_copy(unsigned long *dst, const unsigned long *src, int nbits)
{
	memcpy(dst, src, BITS_TO_LONGS(nbits) * sizeof(unsigned long));
}

inline int bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_and(dst, a, b, nbits);
}
inline void bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	__bitmap_or(dst, a, b, nbits);
}
inline void bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	__bitmap_xor(dst, a, b, nbits);
}
inline int bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_andnot(dst, a, b, nbits);
}
inline void bitmap_complement(unsigned long *dst, const unsigned long *src, int nbits)
{
	__bitmap_complement(dst, src, nbits);
}
inline int bitmap_equal(const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_equal(a, b, nbits);
}
inline int bitmap_intersects(const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_intersects(a, b, nbits);
}
inline int bitmap_subset(const unsigned long *a, const unsigned long *b, int nbits)
{
	return __bitmap_subset(a, b, nbits);
}
inline int bitmap_empty(const unsigned long *map, int nbits) { return __bitmap_empty(map, nbits); }
inline int bitmap_full(const unsigned long *map, int nbits) { return __bitmap_full(map, nbits); }
inline int bitmap_weight(const unsigned long *map, int nbits) { return __bitmap_weight(map, nbits); }
inline void bitmap_shift_right(unsigned long *dst, const unsigned long *src, int n, int nbits)
{
	__bitmap_shift_right(dst, src, n, nbits);
}
inline void bitmap_shift_left(unsigned long *dst, const unsigned long *src, int n, int nbits)
{
	__bitmap_shift_left(dst, src, n, nbits);
}
