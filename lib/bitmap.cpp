/*
 * Whole-map operations, region allocation, remapping, the mask and list
 * text forms with their parsers, population counts and bit reversal.
 * Everything works a word at a time; nothing locks or allocates.
 */
#include <qarno/bitmap.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/uaccess.h>

namespace {

constexpr int CHUNKSZ = 32; /* bits per group of the mask form */
constexpr unsigned int UINT_MAX_ = ~0u;

// Rounds up where full_words rounds down: 40 bits give nlongs 2 and full_words 1. Functions that
// write every word use this one; those that must ignore the unused bits of the last word use
// full_words and a mask.
int nlongs(int nbits) { return BITS_TO_LONGS(nbits); }

/* Whole words below nbits, and whether a partial last word follows. */
int full_words(int nbits) { return nbits / BITS_PER_LONG; }

} // namespace

// Bits at nbits and above in the last word are ignored, so they may hold anything. A map of 0 bits
// counts as empty.
int __bitmap_empty(const unsigned long *bitmap, int nbits)
{
	int k, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		if (bitmap[k])
			return 0;
	// k has stopped at the partial word. With nbits a multiple of BITS_PER_LONG there is no such
	// word, and the test on the remainder keeps the read inside the map.
	if (nbits % BITS_PER_LONG && (bitmap[k] & BITMAP_LAST_WORD_MASK(nbits)))
		return 0;
	return 1;
}

// The complement of a full word is 0, so any bit left in ~bitmap[k] is a clear bit of the map. A
// map of 0 bits counts as full as well as empty.
int __bitmap_full(const unsigned long *bitmap, int nbits)
{
	int k, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		if (~bitmap[k])
			return 0;
	if (nbits % BITS_PER_LONG && (~bitmap[k] & BITMAP_LAST_WORD_MASK(nbits)))
		return 0;
	return 1;
}

int __bitmap_equal(const unsigned long *a, const unsigned long *b, int nbits)
{
	int k, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		if (a[k] != b[k])
			return 0;
	// The exclusive or keeps just the differing bits, and the mask then drops differences beyond
	// nbits.
	if (nbits % BITS_PER_LONG && ((a[k] ^ b[k]) & BITMAP_LAST_WORD_MASK(nbits)))
		return 0;
	return 1;
}

void __bitmap_complement(unsigned long *dst, const unsigned long *src, int nbits)
{
	int k, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		dst[k] = ~src[k];
	// The unused bits of the last word come out clear instead of inverted, whatever src holds
	// there.
	if (nbits % BITS_PER_LONG)
		dst[k] = ~src[k] & BITMAP_LAST_WORD_MASK(nbits);
}

/*
 * A shift of nbits or more leaves an empty map: the word offset is clipped
 * to the map so that the clearing never runs outside it.
 */
void __bitmap_shift_right(unsigned long *dst, const unsigned long *src, int shift, int nbits)
{
	int lim = nlongs(nbits), off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	// The code relies on this mask being all ones when nbits is a multiple of BITS_PER_LONG, since
	// it is applied to the last word in that case too.
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);
	if (off > lim)
		off = lim;
	// Upwards, so that an in-place shift reads src[off + k] and the word after it before either is
	// overwritten. For a 64-bit map shifted by 36, off is 1 and rem is 4: dst[0] becomes src[1] >>
	// 4 and dst[1] is cleared below.
	for (int k = 0; off + k < lim; k++) {
		unsigned long lower = src[off + k], upper = 0;
		// Unused bits of the last source word are removed before the shift; otherwise they would
		// move down into the valid range.
		if (off + k == lim - 1)
			lower &= mask;
		if (rem && off + k + 1 < lim) {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
		}
		// A whole-word shift is kept apart because shifting a word by BITS_PER_LONG is undefined.
		dst[k] = rem ? lower >> rem | upper << (BITS_PER_LONG - rem) : lower;
	}
	memset(&dst[lim - off], 0, off * sizeof(unsigned long));
}

// Bits pushed past nbits are lost and zeros enter at the bottom. For nbits 40 and shift 33, off
// and rem are both 1: dst[1] becomes the low 8 bits of src[0] << 1, and dst[0] becomes 0.
void __bitmap_shift_left(unsigned long *dst, const unsigned long *src, int shift, int nbits)
{
	int lim = nlongs(nbits), off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);
	if (off > lim)
		off = lim;
	/* Downwards, so that an in-place shift reads each word before it is overwritten. */
	for (int k = lim - off - 1; k >= 0; k--) {
		// The lower neighbour supplies the bits carried in from below; word 0 has none, so zeros
		// come in there.
		unsigned long upper = src[k], lower = rem && k > 0 ? src[k - 1] : 0;
		unsigned long v = rem ? upper << rem | lower >> (BITS_PER_LONG - rem) : upper;
		if (k + off == lim - 1)
			v &= mask;
		dst[k + off] = v;
	}
	memset(dst, 0, off * sizeof(unsigned long));
}

// Returns whether the result has a bit set. The last word is taken whole, so the answer holds for
// nbits bits only while the unused bits are clear in at least one operand.
int __bitmap_and(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	unsigned long any = 0;
	for (int k = 0, lim = nlongs(nbits); k < lim; k++)
		any |= (dst[k] = a[k] & b[k]);
	return any != 0;
}

void __bitmap_or(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	for (int k = 0, lim = nlongs(nbits); k < lim; k++)
		dst[k] = a[k] | b[k];
}

void __bitmap_xor(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	for (int k = 0, lim = nlongs(nbits); k < lim; k++)
		dst[k] = a[k] ^ b[k];
}

// As in __bitmap_and, the last word is not masked, so unused bits set in a and clear in b count
// towards the result.
int __bitmap_andnot(unsigned long *dst, const unsigned long *a, const unsigned long *b, int nbits)
{
	unsigned long any = 0;
	for (int k = 0, lim = nlongs(nbits); k < lim; k++)
		any |= (dst[k] = a[k] & ~b[k]);
	return any != 0;
}

int __bitmap_intersects(const unsigned long *a, const unsigned long *b, int nbits)
{
	int k, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		if (a[k] & b[k])
			return 1;
	if (nbits % BITS_PER_LONG && (a[k] & b[k] & BITMAP_LAST_WORD_MASK(nbits)))
		return 1;
	return 0;
}

// Returns 1 when no bit of a is missing from b; an empty a is therefore a subset of every map.
int __bitmap_subset(const unsigned long *a, const unsigned long *b, int nbits)
{
	int k, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		if (a[k] & ~b[k])
			return 0;
	if (nbits % BITS_PER_LONG && (a[k] & ~b[k] & BITMAP_LAST_WORD_MASK(nbits)))
		return 0;
	return 1;
}

// Unused bits of the last word are not counted. bitmap_pos_to_ord depends on this when it passes a
// position as nbits to count just the bits below it.
int __bitmap_weight(const unsigned long *bitmap, int nbits)
{
	int k, w = 0, lim = full_words(nbits);
	for (k = 0; k < lim; k++)
		w += hweight32(bitmap[k]);
	if (nbits % BITS_PER_LONG)
		w += hweight32(bitmap[k] & BITMAP_LAST_WORD_MASK(nbits));
	return w;
}

namespace {

/* op(word, mask) for each word the bits [start, start + len) touch, mask holding those bits of it. */
template <typename Op> void for_each_range_word(unsigned long *map, int start, int len, Op op)
{
	// For start 30 and len 4 the first call gets map[0] with mask 0xc0000000, leaving len 2, and
	// the last call gets map[1] with mask 0x3.
	unsigned long *p = map + BIT_WORD(start);
	const int end = start + len;
	int bits = BITS_PER_LONG - start % BITS_PER_LONG;
	unsigned long mask = BITMAP_FIRST_WORD_MASK(start);
	while (len >= bits) {
		op(*p++, mask);
		len -= bits;
		bits = BITS_PER_LONG;
		mask = ~0ul;
	}
	// A range that begins and ends inside one word reaches this without a turn of the loop, so
	// both masks must be combined. A range ending on a word boundary leaves len 0 and the next
	// word is not touched.
	if (len > 0)
		op(*p, mask & BITMAP_LAST_WORD_MASK(end));
}

} // namespace

void bitmap_set(unsigned long *map, int start, int len)
{
	for_each_range_word(map, start, len, [](unsigned long &w, unsigned long mask) { w |= mask; });
}

void bitmap_clear(unsigned long *map, int start, int len)
{
	for_each_range_word(map, start, len, [](unsigned long &w, unsigned long mask) { w &= ~mask; });
}

void bitmap_copy_le(void *dst, const unsigned long *src, int nbits)
{
	u32 *d = static_cast<u32 *>(dst);
	for (int i = 0; i < full_words(nbits); i++)
		d[i] = src[i]; /* little-endian words on this machine */
}

// align_mask is the alignment less one, for a power of two: start 5 with mask 3 is tried at 8.
// Nothing is marked as taken; the caller does that. Failure is a return value greater than size,
// which a found index never is.
unsigned long bitmap_find_next_zero_area(unsigned long *map, unsigned long size, unsigned long start,
					 unsigned int nr, unsigned long align_mask)
{
	for (;;) {
		unsigned long index = (find_next_zero_bit(map, size, start) + align_mask) & ~align_mask;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		// Every later candidate that still covers the set bit i would fail too, so the search
		// resumes just past it.
		start = i + 1;
	}
}

namespace {

bool region_is_free(const unsigned long *map, int pos, int len)
{
	// find_next_bit returns its size argument when it finds nothing, so a result at the end of the
	// region means that no bit in it is set.
	return find_next_bit(map, pos + len, pos) >= (unsigned long)(pos + len);
}

} // namespace

// Regions are 1 << order bits long and aligned to their length. With bits 0 to 4 taken and order
// 2, positions 0 and 4 are refused, then bits 8 to 11 are set and 8 is returned.
int bitmap_find_free_region(unsigned long *bitmap, int nbits, int order)
{
	// An order of 31 or more would overflow the int length.
	if (order < 0 || order > 30)
		return -ENOMEM;
	int len = 1 << order;
	for (int pos = 0; pos <= nbits - len; pos += len) {
		if (!region_is_free(bitmap, pos, len))
			continue;
		bitmap_set(bitmap, pos, len);
		return pos;
	}
	return -ENOMEM;
}

// Takes one given region, all or nothing. Neither pos nor order is checked here: the region must
// lie inside the map and order must be 0 to 30.
int bitmap_allocate_region(unsigned long *bitmap, int pos, int order)
{
	int len = 1 << order;
	if (!region_is_free(bitmap, pos, len))
		return -EBUSY;
	bitmap_set(bitmap, pos, len);
	return 0;
}

void bitmap_release_region(unsigned long *bitmap, int pos, int order)
{
	bitmap_clear(bitmap, pos, 1 << order);
}

// The ordinal is the number of set bits below pos. With bits 4, 5 and 7 set, pos 7 gives 2; a
// clear or out-of-range position gives -1.
int bitmap_pos_to_ord(const unsigned long *map, int pos, int nbits)
{
	if (pos < 0 || pos >= nbits || !test_bit(pos, map))
		return -1;
	return __bitmap_weight(map, pos);
}

// The inverse of bitmap_pos_to_ord: with bits 4, 5 and 7 set, ord 2 gives 7. An ordinal with no
// matching bit gives 0, which is also a valid position, so bitmap_remap and bitmap_bitremap reduce
// the ordinal modulo the weight first.
int bitmap_ord_to_pos(const unsigned long *map, int ord, int nbits)
{
	if (ord < 0 || ord >= nbits)
		return 0;
	int i;
	for (i = find_first_bit(map, nbits); i < nbits && ord > 0; i = find_next_bit(map, nbits, i + 1))
		ord--;
	return i < nbits ? i : 0;
}

// Moves each src bit from its place in old to the same place in nw: with old holding bits 4 to 7
// and nw bits 12 to 15, bit 5 goes to 13. Ordinals wrap when nw has fewer bits, and bits outside
// old stay where they are.
void bitmap_remap(unsigned long *dst, const unsigned long *src, const unsigned long *old,
		  const unsigned long *nw, int nbits)
{
	if (dst == src)
		return;
	// Clearing dst first is why it may not be src; old and nw are read after this and must be
	// different maps from dst too.
	bitmap_zero(dst, nbits);
	int w = __bitmap_weight(nw, nbits), oldbit;
	for_each_set_bit(oldbit, src, nbits) {
		int n = bitmap_pos_to_ord(old, oldbit, nbits);
		// Testing w also keeps the modulo below from dividing by zero.
		if (n < 0 || w == 0)
			set_bit(oldbit, dst);
		else
			set_bit(bitmap_ord_to_pos(nw, n % w, nbits), dst);
	}
}

// The single-bit form of bitmap_remap, with the same wrapping and the same identity result for a
// bit outside old or an empty nw.
int bitmap_bitremap(int oldbit, const unsigned long *old, const unsigned long *nw, int nbits)
{
	int w = __bitmap_weight(nw, nbits);
	int n = bitmap_pos_to_ord(old, oldbit, nbits);
	if (n < 0 || w == 0)
		return oldbit;
	return bitmap_ord_to_pos(nw, n % w, nbits);
}

// Bit m of orig decides whether the m-th set bit of relmap appears in dst. With orig holding bits
// 0 and 2 and relmap bits 4, 5 and 7, dst gets 4 and 7. Bits of orig at or above the weight of
// relmap have no effect.
void bitmap_onto(unsigned long *dst, const unsigned long *orig, const unsigned long *relmap, int nbits)
{
	if (dst == orig)
		return;
	bitmap_zero(dst, nbits);
	int m = 0, n;
	for_each_set_bit(n, relmap, nbits) {
		/* m is the ordinal of n within relmap */
		if (test_bit(m, orig))
			set_bit(n, dst);
		m++;
	}
}

// Wraps the map onto its first sz bits: with sz 8, bits 3 and 11 both land on 3. sz must be above
// zero and no greater than nbits.
void bitmap_fold(unsigned long *dst, const unsigned long *orig, int sz, int nbits)
{
	if (dst == orig)
		return;
	bitmap_zero(dst, nbits);
	int oldbit;
	for_each_set_bit(oldbit, orig, nbits)
		set_bit(oldbit % sz, dst);
}

/* ---- Text forms ---- */

int bitmap_scnprintf(char *buf, unsigned int buflen, const unsigned long *map, int nbits)
{
	int len = 0;
	// Only the first group printed, the highest, can be short. For nbits 40 it has 8 bits, so two
	// digits come from map[1], followed by a comma and eight digits from map[0].
	int chunksz = nbits % CHUNKSZ ? nbits % CHUNKSZ : CHUNKSZ;
	int top = (nbits + CHUNKSZ - 1) / CHUNKSZ * CHUNKSZ - CHUNKSZ;
	for (int i = top; i >= 0; i -= CHUNKSZ) {
		u32 val = map[i / BITS_PER_LONG];
		if (chunksz < CHUNKSZ)
			val &= (1u << chunksz) - 1;
		// scnprintf returns the characters really stored, so len stays within the buffer and a
		// text that is too long is cut.
		len += scnprintf(buf + len, buflen - len, "%s%0*x", i == top ? "" : ",", (chunksz + 3) / 4, val);
		chunksz = CHUNKSZ;
	}
	return len;
}

int bitmap_scnlistprintf(char *buf, unsigned int buflen, const unsigned long *map, int nbits)
{
	if (buflen == 0)
		return 0;
	// An empty map never enters the loop, so the terminator has to be written here.
	buf[0] = '\0';
	unsigned long size = nbits > 0 ? nbits : 0;
	int len = 0;
	const char *sep = "";
	// Each turn prints one run of set bits, from cur to the bit before the next clear one: bits 0,
	// 1, 2 and 5 give "0-2,5".
	for (unsigned long cur = find_first_bit(map, size); cur < size; sep = ",") {
		unsigned long last = find_next_zero_bit(map, size, cur + 1) - 1;
		if (last == cur)
			len += scnprintf(buf + len, buflen - len, "%s%lu", sep, cur);
		else
			len += scnprintf(buf + len, buflen - len, "%s%lu-%lu", sep, cur, last);
		cur = find_next_bit(map, size, last + 1);
	}
	return len;
}

namespace {

/* Character sources of the parsers: 0, or -EFAULT when a byte cannot be read. */
struct kernel_chars {
	const char *p;
	int next(int *c)
	{
		*c = (unsigned char)*p++;
		return 0;
	}
};

/* A user buffer, read a byte at a time through the checked single-value access. */
struct user_chars {
	const char *p;
	int next(int *c)
	{
		u8 ch;
		if (user_read_value(ch, reinterpret_cast<const u8 *>(p)))
			return -EFAULT;
		// The pointer moves only after a successful read.
		p++;
		*c = ch;
		return 0;
	}
};

// The caller has already checked isxdigit. Setting bit 0x20 folds upper case into lower, so 'B'
// gives 11.
int hex_value(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	return (c | 0x20) - 'a' + 10;
}

/*
 * A space that follows a digit somewhere earlier and is followed by
 * anything but a NUL lies inside the input: refused.
 */
template <typename Src>
int parse_mask(Src src, unsigned int buflen, unsigned long *map, int nbits)
{
	// c outlives each group so that old_c can see the character before a comma or a space.
	// bits_used counts significant bits of the whole number, not of one group.
	int c = 0, old_c, totaldigits = 0, nchunks = 0, bits_used = 0;
	bitmap_zero(map, nbits);
	do {
		u32 chunk = 0;
		int ndigits = 0;
		while (buflen) {
			old_c = c;
			if (src.next(&c))
				return -EFAULT;
			buflen--;
			if (isspace(c))
				continue;
			if (totaldigits && c && isspace(old_c))
				return -EINVAL;
			if (c == '\0' || c == ',')
				break;
			if (!isxdigit(c))
				return -EINVAL;
			/* A group holds 32 significant bits; leading zeros do not count. */
			if (chunk & 0xf0000000u)
				return -EOVERFLOW;
			chunk = chunk << 4 | hex_value(c);
			ndigits++;
			totaldigits++;
		}
		// Unlike parse_list, an empty group is an error, and so is empty input.
		if (ndigits == 0)
			return -EINVAL;
		// Leading zero groups are skipped so that they do not count against nbits; the continue
		// still evaluates the loop condition.
		if (nchunks == 0 && chunk == 0)
			continue;
		nchunks++;
		// The first non-zero group counts up to its highest set bit, later ones in full:
		// "1,00000002" needs 33 bits.
		bits_used += nchunks == 1 ? fls(chunk) : CHUNKSZ;
		/* Checked before the map is touched: a group never lands outside it. */
		if (bits_used > nbits)
			return -EOVERFLOW;
		// Groups arrive highest first, so what has been read moves up one group before the new one
		// fills word 0.
		__bitmap_shift_left(map, map, CHUNKSZ, nbits);
		map[0] |= chunk;
	} while (buflen && c == ',');
	return 0;
}

/*
 * An item without any digit (empty input, a trailing comma, two commas in
 * a row) sets no bit; a '-' without an upper bound is refused.
 */
template <typename Src>
int parse_list(Src src, unsigned int buflen, unsigned long *map, int nbits)
{
	int c = 0, old_c, totaldigits = 0;
	bitmap_zero(map, nbits);
	do {
		// exp_digit is true while a number has yet to begin, at the start of an item and after a
		// '-'. It rejects "-3" and "3-", and in_range rejects "1-2-3".
		bool exp_digit = true, in_range = false;
		unsigned int a = 0, b = 0;
		while (buflen) {
			old_c = c;
			if (src.next(&c))
				return -EFAULT;
			buflen--;
			if (isspace(c))
				continue;
			if (totaldigits && c && isspace(old_c))
				return -EINVAL;
			if (c == '\0' || c == ',')
				break;
			if (c == '-') {
				if (exp_digit || in_range)
					return -EINVAL;
				b = 0;
				in_range = true;
				exp_digit = true;
				continue;
			}
			if (!isdigit(c))
				return -EINVAL;
			/* Saturates, so a long number is out of range, never wrapped into it. */
			b = b > (UINT_MAX_ - 9) / 10 ? UINT_MAX_ : b * 10 + (c - '0');
			// Until a '-' is seen both bounds follow the number, so a single number becomes a
			// range of one; afterwards a keeps the lower bound.
			if (!in_range)
				a = b;
			exp_digit = false;
			totaldigits++;
		}
		if (exp_digit) {
			if (in_range)
				return -EINVAL;
			continue;
		}
		if (a > b)
			return -EINVAL;
		// b is the larger bound, so this check covers a as well. Items before the failing one have
		// already been set in map.
		if (nbits <= 0 || b >= (unsigned int)nbits)
			return -ERANGE;
		for (; a <= b; a++)
			set_bit(a, map);
	} while (buflen && c == ',');
	return 0;
}

} // namespace

int __bitmap_parse(const char *buf, unsigned int buflen, int from_user, unsigned long *map, int nbits)
{
	if (from_user)
		return parse_mask(user_chars{ buf }, buflen, map, nbits);
	return parse_mask(kernel_chars{ buf }, buflen, map, nbits);
}

int bitmap_parse_user(const char *ubuf, unsigned int ulen, unsigned long *map, int nbits)
{
	// Refused before parsing begins, so map is left as it was; errors found by the parser come
	// after map has been cleared.
	if (!user_range_ok(ubuf, ulen))
		return -EFAULT;
	return __bitmap_parse(ubuf, ulen, 1, map, nbits);
}

int bitmap_parselist(const char *buf, unsigned long *map, int nbits)
{
	// Parsing ends at the first newline, and anything after it is ignored.
	const char *nl = strchr(buf, '\n');
	unsigned int len = nl ? nl - buf : strlen(buf);
	return parse_list(kernel_chars{ buf }, len, map, nbits);
}

int bitmap_parselist_user(const char *ubuf, unsigned int ulen, unsigned long *map, int nbits)
{
	if (!user_range_ok(ubuf, ulen))
		return -EFAULT;
	return parse_list(user_chars{ ubuf }, ulen, map, nbits);
}

/* ---- Population counts and bit reversal ---- */

unsigned int __sw_hweight32(unsigned int w)
{
	// Counts by adding neighbouring fields in parallel: pairs, nibbles, bytes, then the whole
	// word. For 0xff the low byte goes 0xaa, 0x44, 0x08.
	unsigned int res = w - ((w >> 1) & 0x55555555);
	res = (res & 0x33333333) + ((res >> 2) & 0x33333333);
	// One mask after the addition is enough, because two nibble counts make at most 8 and still
	// fit in four bits.
	res = (res + (res >> 4)) & 0x0f0f0f0f;
	res = res + (res >> 8);
	// The byte sums are at most 32 and cannot carry into each other; the mask removes the partial
	// sums left in the upper bytes.
	return (res + (res >> 16)) & 0xff;
}

unsigned int __sw_hweight16(unsigned int w)
{
	unsigned int res = w - ((w >> 1) & 0x5555);
	res = (res & 0x3333) + ((res >> 2) & 0x3333);
	res = (res + (res >> 4)) & 0x0f0f;
	return (res + (res >> 8)) & 0xff;
}

unsigned int __sw_hweight8(unsigned int w)
{
	unsigned int res = w - ((w >> 1) & 0x55);
	res = (res & 0x33) + ((res >> 2) & 0x33);
	return (res + (res >> 4)) & 0x0f;
}

unsigned long __sw_hweight64(u64 w)
{
	return __sw_hweight32((unsigned int)(w >> 32)) + __sw_hweight32((unsigned int)w);
}

// Counts single bytes up to a long boundary, then whole words, then the remaining bytes. Ten bytes
// starting one byte before a boundary split into 1, 8 and 1.
size_t memweight(const void *ptr, size_t bytes)
{
	const u8 *p = static_cast<const u8 *>(ptr);
	size_t ret = 0;
	for (; bytes > 0 && (uintptr_t)p % sizeof(long); bytes--, p++)
		ret += hweight8(*p);
	/* In slices, so that the bit count handed to __bitmap_weight stays an int. */
	constexpr size_t SLICE_LONGS = 1u << 20;
	for (size_t longs = bytes / sizeof(long); longs;) {
		size_t n = longs < SLICE_LONGS ? longs : SLICE_LONGS;
		ret += __bitmap_weight(reinterpret_cast<const unsigned long *>(p), n * BITS_PER_LONG);
		p += n * sizeof(long);
		bytes -= n * sizeof(long);
		longs -= n;
	}
	for (; bytes > 0; bytes--, p++)
		ret += hweight8(*p);
	return ret;
}

const u8 byte_rev_table[256] = {
	0x00, 0x80, 0x40, 0xc0, 0x20, 0xa0, 0x60, 0xe0,
	0x10, 0x90, 0x50, 0xd0, 0x30, 0xb0, 0x70, 0xf0,
	0x08, 0x88, 0x48, 0xc8, 0x28, 0xa8, 0x68, 0xe8,
	0x18, 0x98, 0x58, 0xd8, 0x38, 0xb8, 0x78, 0xf8,
	0x04, 0x84, 0x44, 0xc4, 0x24, 0xa4, 0x64, 0xe4,
	0x14, 0x94, 0x54, 0xd4, 0x34, 0xb4, 0x74, 0xf4,
	0x0c, 0x8c, 0x4c, 0xcc, 0x2c, 0xac, 0x6c, 0xec,
	0x1c, 0x9c, 0x5c, 0xdc, 0x3c, 0xbc, 0x7c, 0xfc,
	0x02, 0x82, 0x42, 0xc2, 0x22, 0xa2, 0x62, 0xe2,
	0x12, 0x92, 0x52, 0xd2, 0x32, 0xb2, 0x72, 0xf2,
	0x0a, 0x8a, 0x4a, 0xca, 0x2a, 0xaa, 0x6a, 0xea,
	0x1a, 0x9a, 0x5a, 0xda, 0x3a, 0xba, 0x7a, 0xfa,
	0x06, 0x86, 0x46, 0xc6, 0x26, 0xa6, 0x66, 0xe6,
	0x16, 0x96, 0x56, 0xd6, 0x36, 0xb6, 0x76, 0xf6,
	0x0e, 0x8e, 0x4e, 0xce, 0x2e, 0xae, 0x6e, 0xee,
	0x1e, 0x9e, 0x5e, 0xde, 0x3e, 0xbe, 0x7e, 0xfe,
	0x01, 0x81, 0x41, 0xc1, 0x21, 0xa1, 0x61, 0xe1,
	0x11, 0x91, 0x51, 0xd1, 0x31, 0xb1, 0x71, 0xf1,
	0x09, 0x89, 0x49, 0xc9, 0x29, 0xa9, 0x69, 0xe9,
	0x19, 0x99, 0x59, 0xd9, 0x39, 0xb9, 0x79, 0xf9,
	0x05, 0x85, 0x45, 0xc5, 0x25, 0xa5, 0x65, 0xe5,
	0x15, 0x95, 0x55, 0xd5, 0x35, 0xb5, 0x75, 0xf5,
	0x0d, 0x8d, 0x4d, 0xcd, 0x2d, 0xad, 0x6d, 0xed,
	0x1d, 0x9d, 0x5d, 0xdd, 0x3d, 0xbd, 0x7d, 0xfd,
	0x03, 0x83, 0x43, 0xc3, 0x23, 0xa3, 0x63, 0xe3,
	0x13, 0x93, 0x53, 0xd3, 0x33, 0xb3, 0x73, 0xf3,
	0x0b, 0x8b, 0x4b, 0xcb, 0x2b, 0xab, 0x6b, 0xeb,
	0x1b, 0x9b, 0x5b, 0xdb, 0x3b, 0xbb, 0x7b, 0xfb,
	0x07, 0x87, 0x47, 0xc7, 0x27, 0xa7, 0x67, 0xe7,
	0x17, 0x97, 0x57, 0xd7, 0x37, 0xb7, 0x77, 0xf7,
	0x0f, 0x8f, 0x4f, 0xcf, 0x2f, 0xaf, 0x6f, 0xef,
	0x1f, 0x9f, 0x5f, 0xdf, 0x3f, 0xbf, 0x7f, 0xff,
};

// Reversing the whole is reversing each byte and swapping the two: 0x0001 becomes 0x8000.
u16 bitrev16(u16 x) { return (u16)(bitrev8(x & 0xff) << 8 | bitrev8(x >> 8)); }

// The cast comes before the shift because a u16 promotes to int, and shifting its top bit into the
// sign bit must be avoided.
u32 bitrev32(u32 x) { return (u32)bitrev16(x & 0xffff) << 16 | bitrev16(x >> 16); }
