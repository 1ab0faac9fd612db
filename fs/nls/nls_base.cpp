/*
 * The registry of character-set tables, the built-in Latin-1 default, and
 * the conversions between UTF-8, UTF-32 and UTF-16.
 */
#include <qarno/errno.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/nls.h>
#include <qarno/string.h>
#include "nls_single.h"

namespace {

// Keeps a linked list of character-set tables and converts text between encodings. A table joins
// the list through register_nls, is found by name with load_nls, which takes a reference on its
// owner module, and is given back with unload_nls. The list starts out holding the default table,
// so it is not empty before the first registration. The string converters pass non-ASCII
// characters one at a time through the UTF-32 functions, which walk one table with a row per
// sequence length.
struct utf8_row {
	int cmask, cval, shift;
	long lmask, lval;
};
constexpr utf8_row utf8_table[] = {
	{ 0x80, 0x00, 0 * 6, 0x7f, 0 },
	{ 0xe0, 0xc0, 1 * 6, 0x7ff, 0x80 },
	{ 0xf0, 0xe0, 2 * 6, 0xffff, 0x800 },
	{ 0xf8, 0xf0, 3 * 6, 0x1fffff, 0x10000 },
	{ 0xfc, 0xf8, 4 * 6, 0x3ffffff, 0x200000 },
	{ 0xfe, 0xfc, 5 * 6, 0x7fffffff, 0x4000000 },
};

constexpr unicode_t UNICODE_MAX = 0x10ffff, PLANE_SIZE = 0x10000;
// The mask keeps the bits above 16, so 0xD800 to 0xDFFF match but 0x1D800 does not.
constexpr unicode_t SURROGATE_MASK = 0xfffff800, SURROGATE_PAIR = 0xd800, SURROGATE_LOW = 0x400,
		    SURROGATE_BITS = 0x3ff;

bool is_surrogate(unicode_t u) { return (u & SURROGATE_MASK) == SURROGATE_PAIR; }

/* A unit from or to the requested byte order: a swap unless it is the processor's own. */
u16 utf16_order(u16 c, utf16_endian endian)
{
	constexpr bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
	bool swap = (endian == UTF16_LITTLE_ENDIAN && !little) || (endian == UTF16_BIG_ENDIAN && little);
	return swap ? __builtin_bswap16(c) : c;
}

u16 get_utf16(u16 c, utf16_endian endian) { return utf16_order(c, endian); }
void put_utf16(u16 *s, unsigned c, utf16_endian endian) { *s = utf16_order(u16(c), endian); }

constexpr u16 latin1_units[256] = {
#define U4(b) u16(b), u16(b + 1), u16(b + 2), u16(b + 3)
#define U16(b) U4(b), U4(b + 4), U4(b + 8), U4(b + 12)
	U16(0x00), U16(0x10), U16(0x20), U16(0x30), U16(0x40), U16(0x50), U16(0x60), U16(0x70),
	U16(0x80), U16(0x90), U16(0xa0), U16(0xb0), U16(0xc0), U16(0xd0), U16(0xe0), U16(0xf0),
#undef U16
#undef U4
};
constexpr nls::single_byte_set<1> latin1(latin1_units);
// Only ASCII letters are paired here; 0xE0 keeps itself in both maps.
constexpr nls::case_maps default_case;

nls_charset_table default_table = {
	"default", nullptr, nls::sb_uni2char<latin1>, nls::sb_char2uni<latin1>,
	default_case.lower, default_case.upper, nullptr, nullptr,
};

/* The list's spin lock would be empty on this one processor, and nothing here sleeps. */
constinit nls_charset_table *tables = &default_table;

nls_charset_table *find_nls(const char *charset)
{
	nls_charset_table *nls = tables;
	for (; nls; nls = nls->next) {
		if (!strcmp(nls->charset, charset))
			break;
		if (nls->alias && !strcmp(nls->alias, charset))
			break;
	}
	// A table whose module cannot be pinned counts as not found.
	if (nls && !try_module_get(nls->owner))
		nls = nullptr;
	return nls;
}

} // namespace

int utf8_to_utf32(const u8 *s, int inlen, unicode_t *pu)
{
	if (inlen <= 0)
		return -1; /* not even a lead byte to read */
	long c0 = *s, l = c0;
	int nc = 0;
	for (const utf8_row &t : utf8_table) {
		nc++;
		// The lead byte's marker stays in l until its row matches: E2 82 AC reaches the third row
		// with l = 0xE20AC, and the mask 0xffff leaves 0x20AC.
		if ((c0 & t.cmask) == t.cval) {
			l &= t.lmask;
			// The lower bound rejects overlong forms: C0 80 decodes to 0, below its row's 0x80.
			if (l < t.lval || l > long(UNICODE_MAX) || is_surrogate(unicode_t(l)))
				return -1;
			*pu = unicode_t(l);
			return nc;
		}
		if (inlen <= nc)
			return -1;
		s++;
		// Flipping the top bit turns a continuation byte 10xxxxxx into 00xxxxxx, so either high
		// bit still set means the sequence is broken.
		long c = (*s ^ 0x80) & 0xff;
		if (c & 0xc0)
			return -1;
		l = (l << 6) | c;
	}
	return -1;
}

int utf32_to_utf8(unicode_t u, u8 *s, int maxout)
{
	if (!s)
		return 0;
	long l = long(u);
	if (l > long(UNICODE_MAX) || is_surrogate(u))
		return -1;
	int nc = 0;
	for (const utf8_row &t : utf8_table) {
		// Room is counted before a row is tried, so a character that does not fit returns -1 with
		// nothing written.
		if (maxout-- <= 0)
			break;
		nc++;
		if (l <= t.lmask) {
			int c = t.shift;
			*s = u8(t.cval | (l >> c));
			while (c > 0) {
				c -= 6;
				s++;
				*s = u8(0x80 | ((l >> c) & 0x3f));
			}
			return nc;
		}
	}
	return -1;
}

int utf8s_to_utf16s(const u8 *s, int inlen, utf16_endian endian, u16 *pwcs, int maxout)
{
	u16 *op = pwcs;
	while (inlen > 0 && maxout > 0 && *s) {
		if (!(*s & 0x80)) {
			put_utf16(op++, *s++, endian);
			inlen--;
			maxout--;
			continue;
		}
		unicode_t u;
		int size = utf8_to_utf32(s, inlen, &u);
		if (size < 0)
			return -EINVAL;
		s += size;
		inlen -= size;
		if (u >= PLANE_SIZE) {
			// A pair is not split: with one unit left, conversion stops and the returned count
			// excludes this character.
			if (maxout < 2)
				break;
			// For example, 0x1F600 leaves 0xF600, which is written as 0xD83D and 0xDE00.
			u -= PLANE_SIZE;
			put_utf16(op++, SURROGATE_PAIR | ((u >> 10) & SURROGATE_BITS), endian);
			put_utf16(op++, SURROGATE_PAIR | SURROGATE_LOW | (u & SURROGATE_BITS), endian);
			maxout -= 2;
		} else {
			put_utf16(op++, u, endian);
			maxout--;
		}
	}
	return int(op - pwcs);
}

int utf16s_to_utf8s(const u16 *pwcs, int inlen, utf16_endian endian, u8 *s, int maxout)
{
	u8 *op = s;
	while (inlen > 0 && maxout > 0) {
		unicode_t u = get_utf16(*pwcs, endian);
		if (!u)
			break;
		pwcs++;
		inlen--;
		if (u < 0x80) {
			*op++ = u8(u);
			maxout--;
			continue;
		}
		if (is_surrogate(u)) {
			if (u & SURROGATE_LOW)
				continue; /* a low half alone */
			if (inlen <= 0)
				break;
			unicode_t v = get_utf16(*pwcs, endian);
			if (!is_surrogate(v) || !(v & SURROGATE_LOW))
				continue; /* a high half alone: the next unit stands on its own */
			u = PLANE_SIZE + ((u & SURROGATE_BITS) << 10) + (v & SURROGATE_BITS);
			pwcs++;
			inlen--;
		}
		int size = utf32_to_utf8(u, op, maxout);
		if (size >= 0) {
			op += size;
			maxout -= size;
		}
	}
	return int(op - s);
}

int register_nls(nls_charset_table *nls)
{
	if (nls->next)
		return -EBUSY;
	// The last table in the list also has a null next, so the check above misses it and this walk
	// is needed.
	for (nls_charset_table *t = tables; t; t = t->next)
		if (t == nls) {
			return -EBUSY;
		}
	nls->next = tables;
	tables = nls;
	return 0;
}

int unregister_nls(nls_charset_table *nls)
{
	for (nls_charset_table **tmp = &tables; *tmp; tmp = &(*tmp)->next)
		if (*tmp == nls) {
			*tmp = nls->next;
			// Cleared so that register_nls accepts the table again.
			nls->next = nullptr;
			return 0;
		}
	return -EINVAL;
}

nls_charset_table *load_nls(const char *charset)
{
	nls_charset_table *nls = find_nls(charset);
	if (nls)
		return nls;
	request_module("nls_%s", charset);
	// The request's result is not looked at; a second lookup decides whether the table is there
	// now.
	return find_nls(charset);
}

void unload_nls(nls_charset_table *nls)
{
	if (nls)
		module_put(nls->owner);
}

nls_charset_table *load_nls_default()
{
	nls_charset_table *def = load_nls("utf8");
	return def ? def : &default_table;
}
