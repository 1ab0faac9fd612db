/*
 * The hosted build's memcpy and memset. In the image they are the first
 * entry points of the user-copy and fill assembly (arch/mips/lib), so the
 * kernel library does not carry them; here they are the same algorithm in
 * C++: the block copy and block fill a 32-bit word at a time.
 */
#include <qarno/compiler.h>
#include <qarno/string.h>

/*
 * The compiler would otherwise recognise the byte and word loops below as
 * memcpy/memset idioms and replace them with calls to themselves. Nor may
 * it split memcpy into a call of its own body: it must stay a leaf.
 */
#pragma GCC optimize("no-tree-loop-distribute-patterns", "no-partial-inlining")

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "partial-word stores assume memory order = bit order");

namespace {

typedef u32 __attribute__((may_alias)) word_t;

/* An unaligned word: the processor's left/right partial-load pair. */
struct __attribute__((packed, may_alias)) uword {
	u32 v;
};

__always_inline u32 load_unaligned(const u8 *p) { return reinterpret_cast<const uword *>(p)->v; }

/* Stores the first n (1-3) bytes of w in memory order: a partial-word store. */
__always_inline void store_partial(u8 *d, u32 w, size_t n)
{
	d[0] = (u8)w;
	if (n > 1)
		d[1] = (u8)(w >> 8);
	if (n > 2)
		d[2] = (u8)(w >> 16);
}

/* Fill with a 32-bit pattern whose four bytes are equal. */
__always_inline void fill(u8 *d, u32 pattern, size_t n)
{
	if (n < 4) {
		while (n--)
			*d++ = (u8)pattern;
		return;
	}
	size_t head = -(uintptr_t)d & 3;
	if (head) {
		store_partial(d, pattern, head);
		d += head;
		n -= head;
	}
	word_t *w = reinterpret_cast<word_t *>(d);
	for (; n >= 64; n -= 64, w += 16) {
		w[0] = pattern; w[1] = pattern; w[2] = pattern; w[3] = pattern;
		w[4] = pattern; w[5] = pattern; w[6] = pattern; w[7] = pattern;
		w[8] = pattern; w[9] = pattern; w[10] = pattern; w[11] = pattern;
		w[12] = pattern; w[13] = pattern; w[14] = pattern; w[15] = pattern;
	}
	/* Enter the tail of the same 16-store sequence: exactly n/4 stores, no loop. */
	size_t words = n / 4;
	w += words;
	switch (words) {
	case 15: w[-15] = pattern; [[fallthrough]];
	case 14: w[-14] = pattern; [[fallthrough]];
	case 13: w[-13] = pattern; [[fallthrough]];
	case 12: w[-12] = pattern; [[fallthrough]];
	case 11: w[-11] = pattern; [[fallthrough]];
	case 10: w[-10] = pattern; [[fallthrough]];
	case 9: w[-9] = pattern; [[fallthrough]];
	case 8: w[-8] = pattern; [[fallthrough]];
	case 7: w[-7] = pattern; [[fallthrough]];
	case 6: w[-6] = pattern; [[fallthrough]];
	case 5: w[-5] = pattern; [[fallthrough]];
	case 4: w[-4] = pattern; [[fallthrough]];
	case 3: w[-3] = pattern; [[fallthrough]];
	case 2: w[-2] = pattern; [[fallthrough]];
	case 1: w[-1] = pattern; [[fallthrough]];
	case 0: break;
	}
	n &= 3;
	if (n)
		store_partial(reinterpret_cast<u8 *>(w), pattern, n);
}

} // namespace

extern "C" void *memcpy(void *dst, const void *src, size_t n)
{
	u8 *d = static_cast<u8 *>(dst);
	const u8 *s = static_cast<const u8 *>(src);

	if (n < 4) {
		while (n--)
			*d++ = *s++;
		return dst;
	}
	size_t head = -(uintptr_t)d & 3;
	if (head) {
		store_partial(d, load_unaligned(s), head);
		d += head;
		s += head;
		n -= head;
	}
	word_t *dw = reinterpret_cast<word_t *>(d);
	if (!((uintptr_t)s & 3)) {
		const word_t *sw = reinterpret_cast<const word_t *>(s);
		for (; n >= 32; n -= 32, dw += 8, sw += 8) {
			u32 t0 = sw[0], t1 = sw[1];
			dw[0] = t0;
			u32 t2 = sw[2];
			dw[1] = t1;
			u32 t3 = sw[3];
			dw[2] = t2;
			u32 t4 = sw[4];
			dw[3] = t3;
			u32 t5 = sw[5];
			dw[4] = t4;
			u32 t6 = sw[6];
			dw[5] = t5;
			u32 t7 = sw[7];
			dw[6] = t6;
			dw[7] = t7;
		}
		if (n >= 16) {
			u32 t0 = sw[0], t1 = sw[1], t2 = sw[2], t3 = sw[3];
			dw[0] = t0;
			dw[1] = t1;
			dw[2] = t2;
			dw[3] = t3;
			dw += 4;
			sw += 4;
			n -= 16;
		}
		for (; n >= 4; n -= 4)
			*dw++ = *sw++;
		/*
		 * The whole next source word, though only 1-3 of its bytes are
		 * ours: an aligned word never straddles a page, so this cannot fault.
		 */
		if (n)
			store_partial(reinterpret_cast<u8 *>(dw), *sw, n);
		return dst;
	}
	for (; n >= 16; n -= 16, s += 16, dw += 4) {
		u32 t0 = load_unaligned(s), t1 = load_unaligned(s + 4);
		u32 t2 = load_unaligned(s + 8), t3 = load_unaligned(s + 12);
		dw[0] = t0;
		dw[1] = t1;
		dw[2] = t2;
		dw[3] = t3;
	}
	for (; n >= 4; n -= 4, s += 4)
		*dw++ = load_unaligned(s);
	d = reinterpret_cast<u8 *>(dw);
	while (n--)
		*d++ = *s++;
	return dst;
}

extern "C" void *memset(void *s, int c, size_t n)
{
	u32 pattern = (u8)c;
	if (pattern)
		pattern *= 0x01010101u;
	fill(static_cast<u8 *>(s), pattern, n);
	return s;
}
