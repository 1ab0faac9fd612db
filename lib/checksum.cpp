/*
 * The Internet checksum: word loops with the carry folded back after every
 * addition, so the accumulator never loses a carry and the result is exact
 * as a one's-complement sum. Summing in 32-bit lanes is the same as in
 * 16-bit lanes once folded, because 2^16 = 1 modulo 0xFFFF; and since a
 * one's-complement sum of nonzero addends does not depend on their order or
 * grouping, every routine here gives bit for bit what csum_partial gives
 * over the destination.
 *
 * Lanes follow the address: a byte at an odd address lands in the high byte
 * of its 16-bit lane. Data starting at an odd address therefore sums to the
 * byte-swapped value of the same data at an even address, and the routines
 * swap the halfword bytes back before adding the caller's sum.
 */
#include <qarno/checksum.h>
#include <qarno/compiler.h>
#include <qarno/errno.h>
#include <qarno/uaccess.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are summed in memory order");

/* The loops below must not become calls of memcpy. */
#pragma GCC optimize("no-tree-loop-distribute-patterns")

namespace {

typedef u32 __attribute__((may_alias)) word_t;
typedef u16 __attribute__((may_alias)) half_t;

/* Unaligned loads: the processor's partial-load pairs. */
struct __attribute__((packed, may_alias)) uword {
	u32 v;
};
struct __attribute__((packed, may_alias)) uhalf {
	u16 v;
};

__always_inline u32 load_unaligned(const u8 *p) { return reinterpret_cast<const uword *>(p)->v; }
__always_inline u32 load_unaligned16(const u8 *p) { return reinterpret_cast<const uhalf *>(p)->v; }

/* One's-complement addition: the carry out of bit 31 comes back in at bit 0. */
__always_inline u32 add32(u32 s, u32 v)
{
	s += v;
	return s + (s < v);
}

__always_inline u32 swap_halfword_bytes(u32 s) { return (s & 0x00FF00FF) << 8 | ((s >> 8) & 0x00FF00FF); }

/* A word at p: an aligned load where the caller knows p is aligned, else the partial-load pair. */
template <bool Aligned> __always_inline u32 load_word(const u8 *p)
{
	if constexpr (Aligned)
		return *reinterpret_cast<const word_t *>(p);
	else
		return load_unaligned(p);
}

template <int N, bool Aligned> __always_inline u32 sum_block(u32 s, const u8 *p)
{
#pragma GCC unroll 32
	for (int i = 0; i < N; i++)
		s = add32(s, load_word<Aligned>(p + 4 * i));
	return s;
}

/* Whole words, unrolled in blocks of 128, 64, 32 and 16 bytes. */
template <bool Aligned> __always_inline u32 sum_words(u32 s, const u8 *p, size_t words)
{
	for (; words >= 32; words -= 32, p += 128)
		s = sum_block<32, Aligned>(s, p);
	if (words >= 16) {
		s = sum_block<16, Aligned>(s, p);
		p += 64;
		words -= 16;
	}
	if (words >= 8) {
		s = sum_block<8, Aligned>(s, p);
		p += 32;
		words -= 8;
	}
	if (words >= 4) {
		s = sum_block<4, Aligned>(s, p);
		p += 16;
		words -= 4;
	}
	for (; words; words--, p += 4)
		s = add32(s, load_word<Aligned>(p));
	return s;
}

/* The last 0-3 bytes as one word: halfword in the high half, byte in the low byte. */
__always_inline u32 tail_word(const u8 *p, size_t n)
{
	u32 w = 0;
	if (n & 2) {
		w = load_unaligned16(p) << 16;
		p += 2;
	}
	if (n & 1)
		w |= *p;
	return w;
}

/* Fewer than 8 bytes: unaligned loads in memory order, no alignment step and no swap. */
__always_inline u32 short_sum(const u8 *p, size_t n)
{
	u32 s = 0;
	if (n >= 4) {
		s = load_unaligned(p);
		p += 4;
		n -= 4;
	}
	return add32(s, tail_word(p, n));
}

/*
 * Adds the n bytes at p to s in the lanes they take at address at (at = p
 * but for a copy summed from its source). The first piece of a buffer
 * brings at to a word boundary (an odd byte in the high byte of its lane,
 * then a halfword); later pieces start word-aligned at at, and only the
 * last may end within a word. The first piece holds at least 4 bytes.
 */
template <bool Aligned> u32 sum_piece(u32 s, const u8 *p, size_t n, bool first, uintptr_t at)
{
	if (first) {
		if (at & 1) {
			s = (u32)*p++ << 8;
			n--;
			at++;
		}
		if (at & 2) {
			s = add32(s, Aligned ? *reinterpret_cast<const half_t *>(p) : load_unaligned16(p));
			p += 2;
			n -= 2;
		}
	}
	s = sum_words<Aligned>(s, p, n / 4);
	return add32(s, tail_word(p + (n & ~3u), n & 3));
}

/* Copies one word to an aligned destination and sums it. */
__always_inline u32 copy_word(u32 s, const u8 *src, u8 *dst)
{
	u32 w = load_unaligned(src);
	*reinterpret_cast<word_t *>(dst) = w;
	return add32(s, w);
}

template <int N> __always_inline u32 copy_words(u32 s, const u8 *src, u8 *dst)
{
#pragma GCC unroll 8
	for (int i = 0; i < N; i++)
		s = copy_word(s, src + 4 * i, dst + 4 * i);
	return s;
}

} // namespace

u32 csum_partial(const void *buff, int len, u32 sum)
{
	if (len <= 0)
		return sum;
	const u8 *p = static_cast<const u8 *>(buff);
	size_t n = len;
	if (n < 8)
		return add32(short_sum(p, n), sum);

	u32 s = sum_piece<true>(0, p, n, true, (uintptr_t)p);
	if ((uintptr_t)p & 1)
		s = swap_halfword_bytes(s);
	return add32(s, sum);
}

/*
 * The destination is aligned the way csum_partial aligns its buffer, so the
 * result is bit for bit csum_partial over the destination.
 */
u32 csum_partial_copy_nocheck(const void *src, void *dst, int len, u32 sum)
{
	if (len <= 0)
		return sum;
	const u8 *s8 = static_cast<const u8 *>(src);
	u8 *d8 = static_cast<u8 *>(dst);
	size_t n = len;
	if (n < 8) {
		for (size_t i = 0; i < n; i++)
			d8[i] = s8[i];
		return add32(short_sum(s8, n), sum);
	}

	u32 s = 0;
	bool odd = (uintptr_t)d8 & 1;
	if (odd) {
		s = (u32)(*d8++ = *s8++) << 8;
		n--;
	}
	if ((uintptr_t)d8 & 2) {
		u32 h = load_unaligned16(s8);
		*reinterpret_cast<half_t *>(d8) = (u16)h;
		s = add32(s, h);
		s8 += 2;
		d8 += 2;
		n -= 2;
	}
	for (; n >= 32; n -= 32, s8 += 32, d8 += 32)
		s = copy_words<8>(s, s8, d8);
	if (n >= 16) {
		s = copy_words<4>(s, s8, d8);
		n -= 16;
		s8 += 16;
		d8 += 16;
	}
	for (; n >= 4; n -= 4, s8 += 4, d8 += 4)
		s = copy_word(s, s8, d8);
	for (size_t i = 0; i < n; i++)
		d8[i] = s8[i];

	s = add32(s, tail_word(d8, n));
	if (odd)
		s = swap_halfword_bytes(s);
	return add32(s, sum);
}

/*
 * With user memory on one side the copy goes through __copy_user, whose
 * exception-table fix-ups survive a fault on either side. It runs in pieces
 * small enough to be summed while still in the data cache, from the kernel
 * side of the copy but in the destination's lanes; each piece but the last
 * ends on a word boundary of the destination, so that the pieces add up to
 * what csum_partial gives over the whole destination.
 */
u32 __csum_partial_copy_user(const void *src, void *dst, int len, u32 sum, int *err_ptr)
{
	constexpr size_t PIECE = 512;

	if (len <= 0)
		return sum;
	const u8 *s8 = static_cast<const u8 *>(src);
	u8 *d8 = static_cast<u8 *>(dst);
	size_t n = len;
	/* The side whose bytes may be read directly once copied. */
	bool sum_dst = (uintptr_t)d8 >= USER_ADDR_LIMIT;
	const u8 *k8 = sum_dst ? d8 : s8;
	bool aligned = !(((uintptr_t)k8 ^ (uintptr_t)d8) & 3);
	u32 s = 0;

	for (size_t done = 0; done < n;) {
		size_t k = n - done;
		if (k > PIECE)
			k = PIECE - ((uintptr_t)(d8 + done) & 3);
		size_t left = __copy_user(d8 + done, s8 + done, k, s8 + done + k);
		if (unlikely(left)) {
			*err_ptr = -EFAULT;
			/* The fault path recorded the bad address: outside the source it was a store. */
			if (current_bad_uaddr() - (uintptr_t)(s8 + done) >= k)
				return 0xFFFFFFFF;
			size_t copied = done + k - left;
			__bzero(d8 + copied, 0, n - copied);
			return add32(s, sum);
		}
		if (n < 8)
			s = short_sum(k8, n);
		else if (aligned)
			s = sum_piece<true>(s, k8 + done, k, done == 0, (uintptr_t)(d8 + done));
		else
			s = sum_piece<false>(s, k8 + done, k, done == 0, (uintptr_t)(d8 + done));
		done += k;
	}

	if (n >= 8 && ((uintptr_t)d8 & 1))
		s = swap_halfword_bytes(s);
	return add32(s, sum);
}
