/*
 * The bit-map parsers and printers with hostile text: masks and lists of
 * any length, blanks, stray bytes and numbers far past the map, from a
 * kernel buffer and from user memory that faults at a random word;
 * checked against a model of the text forms, with guard words behind
 * every map and buffer.
 */
#include <qarno/bitmap.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "sim/usermem.h"
#include "tests/ktest/fuzz.h"
#include "number_model.h"

namespace {

constexpr int MAX_BITS = 128;
constexpr int WORDS = MAX_BITS / 32 + 2; /* the map's words and guards after them */
constexpr unsigned long GUARD = 0xa5a5a5a5ul;
constexpr unsigned long USER_TEXT = 0x20000;

struct model_map {
	bool bit[MAX_BITS];
};

bool model_space(int c) { return (c >= 9 && c <= 13) || c == ' ' || c == 0xa0; }

/* Reads the text one byte at a time: from a kernel buffer, or from user memory faulting from fault on. */
struct model_reader {
	const u8 *text;
	unsigned long addr, fault; /* addr of text[0] and of the first faulting byte (user text only) */
	unsigned pos = 0;
	bool next(int *c)
	{
		if (addr + pos >= fault)
			return false;
		*c = text[pos++];
		return true;
	}
};

/* The mask form: groups of hex digits, most significant first. */
int model_parse_mask(model_reader in, unsigned buflen, model_map *m, int nbits)
{
	*m = {};
	u32 groups[64];
	int ngroups = 0, totaldigits = 0, bits = 0, c = 0;
	do {
		u32 chunk = 0;
		int ndigits = 0;
		while (buflen) {
			int old = c;
			if (!in.next(&c))
				return -EFAULT;
			buflen--;
			if (model_space(c))
				continue;
			if (totaldigits && c && model_space(old))
				return -EINVAL;
			if (c == 0 || c == ',')
				break;
			int d = number_model::model_digit((u8)c);
			if (d < 0)
				return -EINVAL;
			if (chunk >> 28)
				return -EOVERFLOW;
			chunk = chunk << 4 | d;
			ndigits++;
			totaldigits++;
		}
		if (ndigits == 0)
			return -EINVAL;
		if (ngroups == 0 && chunk == 0)
			continue;
		bits += ngroups == 0 ? 32 - __builtin_clz(chunk) : 32;
		if (bits > nbits)
			return -EOVERFLOW;
		groups[ngroups++] = chunk;
	} while (buflen && c == ',');
	for (int g = 0; g < ngroups; g++)
		for (int k = 0; k < 32; k++)
			if (groups[g] >> k & 1)
				m->bit[32 * (ngroups - 1 - g) + k] = true;
	return 0;
}

/*
 * The list form: numbers and ranges a-b. An item without digits sets no
 * bit. *huge is set when a number passed 2^32 - 1: no bit can be set
 * then, and the refusal may be -EINVAL or -ERANGE.
 */
int model_parse_list(model_reader in, unsigned buflen, model_map *m, int nbits, bool *huge)
{
	*m = {};
	*huge = false;
	int c = 0, totaldigits = 0;
	do {
		bool want_digit = true, range = false;
		u64 a = 0, b = 0;
		while (buflen) {
			int old = c;
			if (!in.next(&c))
				return -EFAULT;
			buflen--;
			if (model_space(c))
				continue;
			if (totaldigits && c && model_space(old))
				return -EINVAL;
			if (c == 0 || c == ',')
				break;
			if (c == '-') {
				if (want_digit || range)
					return -EINVAL;
				range = true;
				want_digit = true;
				b = 0;
				continue;
			}
			if (c < '0' || c > '9')
				return -EINVAL;
			b = min(b * 10 + (c - '0'), 1ull << 40);
			if (!range)
				a = b;
			want_digit = false;
			totaldigits++;
		}
		if (want_digit) {
			if (range)
				return -EINVAL;
			continue;
		}
		if (a > 0xffffffffull || b > 0xffffffffull)
			*huge = true;
		if (a > b)
			return -EINVAL;
		if (b >= (u64)nbits)
			return -ERANGE;
		for (u64 k = a; k <= b; k++)
			m->bit[k] = true;
	} while (buflen && c == ',');
	return 0;
}

/* The map's words as the model has them; unused bits of the last word clear, guards after. */
void model_words(const model_map &m, int nbits, unsigned long *w)
{
	for (int i = 0; i < WORDS; i++)
		w[i] = i < (int)BITS_TO_LONGS(nbits) ? 0 : GUARD;
	for (int k = 0; k < nbits; k++)
		if (m.bit[k])
			w[k / 32] |= 1ul << (k % 32);
}

/* Text for either form: hex groups, numbers and ranges, separators and blanks, or anything. */
void map_text(fuzz_rng &r, char *buf, size_t size, bool list, int nbits)
{
	if (r.one_in(6)) {
		fuzz_text(r, buf, r.below((u32)size), list ? "0123456789-, \n" : "0123456789abcdefABCDEF, \n");
		return;
	}
	size_t len = 0;
	int items = 1 + r.below(5);
	for (int k = 0; k < items && len + 28 < size; k++) {
		char item[28];
		if (list) {
			u32 a = r.one_in(10) ? r.next() : r.below(nbits + 2);
			if (r.one_in(2))
				snprintf(item, sizeof(item), "%u", a);
			else
				snprintf(item, sizeof(item), "%u-%u", a, r.one_in(8) ? r.below(MAX_BITS) : a + r.below(nbits / 4 + 2));
		} else {
			static const char *const forms[] = { "%x", "%08x", "%X", "%09x", "0" };
			u32 v = r.one_in(3) ? r.below(16) : r.next();
			if (k == 0 && nbits % 32 && r.one_in(2))
				v &= (1u << nbits % 32) - 1;
			snprintf(item, sizeof(item), forms[r.below(ARRAY_SIZE(forms))], v);
		}
		static const char *const seps[] = { ",", ",", ",", ",", ",", ",", ", ", " ,", ",,", "", "\n", "x" };
		len += snprintf(buf + len, size - len, "%s%s%s", r.one_in(8) ? " " : "", item,
				k + 1 < items ? seps[r.below(ARRAY_SIZE(seps))] : (r.one_in(4) ? "\n" : ""));
	}
	if (len && r.one_in(5))
		buf[r.below((u32)len)] = (char)(1 + r.below(255));
}

/* The map words after a parse against the model's, on success only (an error leaves them unspecified). */
bool map_matches(const unsigned long *got, const model_map &m, int nbits)
{
	unsigned long want[WORDS];
	model_words(m, nbits, want);
	return memcmp(got, want, sizeof(want)) == 0;
}

bool guards_intact(const unsigned long *w, int nbits)
{
	for (int i = BITS_TO_LONGS(nbits); i < WORDS; i++)
		if (w[i] != GUARD)
			return false;
	return true;
}

struct user_text {
	unsigned long limit = get_addr_limit();
	user_text()
	{
		set_addr_limit(USER_ADDR_LIMIT);
		usermem_reset();
	}
	~user_text()
	{
		usermem_reset();
		set_addr_limit(limit);
	}
};

} // namespace

KTEST(lib_bitmap_fuzz, parsers_match_the_model)
{
	user_text u;
	alignas(4) static char backing[160];
	KT_ASSERT_EQ(usermem_map(USER_TEXT, backing, sizeof(backing), ~0ul), 0);

	fuzz_rng r(0x6269746d);
	char text[120];
	for (int iter = 0; iter < 20000; iter++) {
		bool list = r.one_in(2);
		int nbits = r.one_in(10) ? 0 : 1 + r.below(MAX_BITS);
		map_text(r, text, sizeof(text), list, nbits);
		bool from_user = r.one_in(2);
		unsigned len = (unsigned)strlen(text);
		unsigned buflen = r.one_in(3) ? len + 1 : r.below(len + 4);
		unsigned off = r.below(8);
		unsigned long fault = ~0ul;
		memset(backing, 0, sizeof(backing));
		memcpy(backing + off, text, len);
		if (from_user && r.one_in(3))
			fault = USER_TEXT + 4 * r.below(sizeof(backing) / 4);
		usermem_set_fault(USER_TEXT, fault);

		unsigned long got[WORDS];
		for (unsigned long &w : got)
			w = GUARD;
		model_map m;
		bool huge = false;
		int want, ret;
		model_reader in = { reinterpret_cast<const u8 *>(backing + off), from_user ? USER_TEXT + off : 0,
				    from_user ? fault : ~0ul };
		const char *src = from_user ? (const char *)(USER_TEXT + off) : backing + off;
		if (list) {
			if (from_user) {
				want = model_parse_list(in, buflen, &m, nbits, &huge);
				ret = bitmap_parselist_user(src, buflen, got, nbits);
			} else {
				/* up to the first newline or the end */
				const char *nl = strchr(backing + off, '\n');
				unsigned n = nl ? nl - (backing + off) : len;
				want = model_parse_list(in, n, &m, nbits, &huge);
				ret = bitmap_parselist(src, got, nbits);
			}
		} else {
			want = model_parse_mask(in, buflen, &m, nbits);
			ret = from_user ? bitmap_parse_user(src, buflen, got, nbits)
					: __bitmap_parse(src, buflen, 0, got, nbits);
		}
		if (huge && want < 0 && (ret == -EINVAL || ret == -ERANGE))
			ret = want;
		FUZZ_EXPECT_EQ(ret, want, "%s%s(\"%s\", %u, %d bits), fault at +%ld\n", list ? "list" : "mask",
			       from_user ? " from user" : "", fuzz_show(text), buflen, nbits,
			       (long)(fault - USER_TEXT - off));
		FUZZ_EXPECT_TRUE(guards_intact(got, nbits), "guard of \"%s\", %d bits\n", fuzz_show(text), nbits);
		if (ret == 0)
			FUZZ_EXPECT_TRUE(map_matches(got, m, nbits), "map of \"%s\", %d bits\n", fuzz_show(text), nbits);
	}
	/* a user range past the user addresses is refused before any byte is read */
	unsigned long map[WORDS];
	KT_EXPECT_EQ(bitmap_parse_user((const char *)(USER_TEXT), 0x90000000u, map, 64), -EFAULT);
	KT_EXPECT_EQ(bitmap_parselist_user((const char *)(USER_TEXT), 0x90000000u, map, 64), -EFAULT);
}

/* The printers cut their text at the buffer, and what they print parses back to the same map. */
KTEST(lib_bitmap_fuzz, printed_forms_are_cut_and_parse_back)
{
	fuzz_rng r(0x7072696e);
	for (int iter = 0; iter < 8000; iter++) {
		int nbits = 1 + r.below(MAX_BITS);
		model_map m = {};
		int density = 1 + r.below(6);
		for (int k = 0; k < nbits; k++)
			m.bit[k] = r.below(density) == 0 || (k > 0 && m.bit[k - 1] && r.one_in(2));
		unsigned long map[WORDS];
		model_words(m, nbits, map);

		/* the full texts, as the forms are promised */
		char mask[64] = "", list[600] = "";
		int ngroups = (nbits + 31) / 32;
		size_t ml = 0, ll = 0;
		for (int g = ngroups - 1; g >= 0; g--) {
			int digits = g == ngroups - 1 ? ((nbits % 32 ? nbits % 32 : 32) + 3) / 4 : 8;
			ml += snprintf(mask + ml, sizeof(mask) - ml, "%s%0*lx", g == ngroups - 1 ? "" : ",", digits, map[g]);
		}
		for (int k = 0; k < nbits; k++) {
			if (!m.bit[k] || (k && m.bit[k - 1]))
				continue;
			int end = k;
			while (end + 1 < nbits && m.bit[end + 1])
				end++;
			ll += snprintf(list + ll, sizeof(list) - ll, end > k ? "%s%d-%d" : "%s%d", ll ? "," : "", k, end);
		}

		char out[600 + 16];
		for (int form = 0; form < 2; form++) {
			const char *full = form ? list : mask;
			size_t full_len = form ? ll : ml;
			unsigned buflen = r.one_in(2) ? (unsigned)full_len + 1 + r.below(4) : r.below((u32)full_len + 2);
			memset(out, 0xee, sizeof(out));
			int n = form ? bitmap_scnlistprintf(out, buflen, map, nbits) : bitmap_scnprintf(out, buflen, map, nbits);
			size_t want = buflen ? min(full_len, (size_t)buflen - 1) : 0;
			FUZZ_EXPECT_EQ((size_t)n, want, "%s form, %d bits, room %u: \"%s\"\n", form ? "list" : "mask", nbits,
				       buflen, full);
			bool written = buflen ? out[want] == '\0' && (u8)out[buflen] == 0xee : (u8)out[0] == 0xee;
			FUZZ_EXPECT_TRUE(written && memcmp(out, full, want) == 0,
					 "%s form, %d bits, room %u: \"%s\"\n", form ? "list" : "mask", nbits, buflen, full);
			if (buflen <= full_len)
				continue;
			unsigned long back[WORDS];
			for (unsigned long &w : back)
				w = GUARD;
			int err = form ? bitmap_parselist(out, back, nbits) : __bitmap_parse(out, n + 1, 0, back, nbits);
			FUZZ_EXPECT_EQ(err, 0, "parsing \"%s\" back, %d bits\n", out, nbits);
			FUZZ_EXPECT_TRUE(map_matches(back, m, nbits), "map of \"%s\" back, %d bits\n", out, nbits);
		}
	}
}
