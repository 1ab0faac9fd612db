/*
 * Bit searches: whole words that cannot hold the bit sought are skipped,
 * the bit inside a word is found by count-leading-zeros. No word beyond the
 * one holding bit size - 1 is read.
 */
#include <qarno/bitmap.h>

namespace {

/* invert is 0 to find a set bit, ~0 to find a clear one. */
unsigned long find_next(const unsigned long *addr, unsigned long size, unsigned long offset,
			unsigned long invert)
{
	if (offset >= size)
		return size;
	unsigned long word = BIT_WORD(offset);
	unsigned long last = BIT_WORD(size - 1);
	unsigned long tmp = (addr[word] ^ invert) & BITMAP_FIRST_WORD_MASK(offset);
	while (!tmp) {
		if (++word > last)
			return size;
		tmp = addr[word] ^ invert;
	}
	unsigned long bit = word * BITS_PER_LONG + __ffs(tmp);
	return bit < size ? bit : size;
}

} // namespace

unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next(addr, size, offset, 0);
}

unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next(addr, size, offset, ~0ul);
}

unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (!size)
		return 0;
	unsigned long word = BIT_WORD(size - 1);
	unsigned long tmp = addr[word];
	if (size % BITS_PER_LONG)
		tmp &= (1ul << (size % BITS_PER_LONG)) - 1;
	for (;;) {
		if (tmp)
			return word * BITS_PER_LONG + __fls(tmp);
		if (!word)
			return size;
		tmp = addr[--word];
	}
}
