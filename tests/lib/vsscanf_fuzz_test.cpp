/*
 * Formatted input with hostile formats and input: conversions with any
 * width and qualifier, skips, literals, white space and counts, over text
 * of numbers, words and stray bytes. Every destination is compared byte
 * for byte with a model of the scan rules, guards included.
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/fuzz.h"
#include "number_model.h"

namespace {

using namespace number_model;

// Random scan formats are built together with input that mostly suits them, and sscanf must agree
// with a simple model on the return value and on every destination byte. Each round, piece appends
// to a format and an input string, calling input_for for the text of a conversion. model_scan then
// fills one slot array and sscanf the other, both prefilled with 0xee, so a write too long, too
// short or in the wrong slot differs. The model takes its numbers from model_field_number, which
// applies the width to what the number_model helpers read.
constexpr int SLOTS = 8;
constexpr size_t SLOT = 96;
using slot_bytes = u8[SLOTS][SLOT];

// The cast matters where char is signed, as 0xa0 would be negative there. NUL is no space, so
// skip_ws stops at the end of a string.
bool model_space(char c) { return (c >= 9 && c <= 13) || c == ' ' || (u8)c == 0xa0; }
const char *skip_ws(const char *s)
{
	while (model_space(*s))
		s++;
	return s;
}

// Tells whether a number can start with c. Base 0 asks for a decimal digit too, since its prefixes
// start with 0.
bool digit_of(char c, unsigned base)
{
	int d = model_digit(c);
	if (base == 0 || base == 10)
		return c >= '0' && c <= '9';
	return d >= 0 && (unsigned)d < base;
}

// Writes the low bytes first and drops the rest: 0x1234 in 2 bytes gives 34 12, in 1 byte just 34.
// Bytes past the count keep their fill, so a wrong qualifier size shows.
void store(u8 *slot, u64 v, unsigned bytes)
{
	for (unsigned i = 0; i < bytes; i++)
		slot[i] = (u8)(v >> 8 * i);
}

/*
 * The number of a field of width characters at s (width <= 0: no
 * limit): what its characters spell, the sign and any prefix counting
 * towards the width. *used: the characters taken.
 */
u64 model_field_number(const char *s, unsigned base, bool is_sign, int width, int *used)
{
	int sign = is_sign && *s == '-';
	const char *p = model_radix(s + sign, &base);
	int prefix = (int)(p - (s + sign));
	model_digits all = model_read(p, base);
	*used = sign + prefix + all.count;
	u64 v = all.value;
	// The width cuts the field: "-0x1234" under %5i has sign 1, prefix 2 and 4 digits, so 7 > 5
	// keeps 2 digits and gives -0x12 with 5 characters used.
	if (width > 0 && *used > width) {
		int keep = width - sign - prefix;
		v = 0;
		// A width that ends inside the sign or prefix leaves no digit: "-5" under %1d gives 0 and
		// uses just the sign.
		if (keep > 0) {
			char cut[80];
			memcpy(cut, p, keep);
			cut[keep] = '\0';
			v = model_read(cut, base).value;
		}
		*used = width;
	}
	return sign ? 0 - v : v;
}

// Returns the number of conversions stored. arg runs apart from num because %n takes a destination
// without being counted.
int model_scan(const char *in, const char *fmt, slot_bytes &slots)
{
	const char *str = in;
	int num = 0, arg = 0;
	while (*fmt) {
		if (model_space(*fmt)) {
			fmt = skip_ws(fmt);
			str = skip_ws(str);
			continue;
		}
		if (*fmt != '%') {
			// The end of the input also stops here, as its NUL differs from any literal.
			if (*fmt++ != *str++)
				break;
			continue;
		}
		fmt++;
		if (*fmt == '*') {
			if (!*str)
				break;
			// A skip ignores the conversion letter and drops format text up to a space or the next
			// %. With "%*d%d" and "12 34" it passes over 12, and the second conversion reads 34.
			while (*fmt && !model_space(*fmt) && *fmt != '%')
				fmt++;
			while (*str && !model_space(*str))
				str++;
			continue;
		}
		int width = -1;
		if (*fmt >= '0' && *fmt <= '9') {
			width = 0;
			// The cap keeps a long run of digits from overflowing int. A width of 0 ends the scan.
			while (*fmt >= '0' && *fmt <= '9')
				width = min(width * 10 + (*fmt++ - '0'), 1 << 20);
			if (width == 0)
				break;
		}
		// l, z and Z leave 4 bytes, so the model takes long and size_t as 32 bits wide. In "lL"
		// just the l is a qualifier, and L then ends the scan as an unknown conversion.
		unsigned bytes = 4;
		if (fmt[0] == 'h' && fmt[1] == 'h')
			bytes = 1, fmt += 2;
		else if (fmt[0] == 'l' && fmt[1] == 'l')
			bytes = 8, fmt += 2;
		else if (*fmt == 'h')
			bytes = 2, fmt++;
		else if (*fmt == 'L')
			bytes = 8, fmt++;
		else if (*fmt == 'l' || *fmt == 'z' || *fmt == 'Z')
			fmt++;
		if (!*fmt)
			break;
		// Handled before the check for the end of input, so a count still works there. It stores 4
		// bytes whatever the qualifier.
		if (*fmt == 'n') {
			fmt++;
			store(slots[arg++], (u64)(str - in), 4);
			continue;
		}
		if (!*str)
			break;
		char conv = *fmt++;
		unsigned base = 10;
		bool is_sign = false;
		// No white space is skipped and no NUL is added, unlike %s. At least one character is
		// there, as the end of input was ruled out above.
		if (conv == 'c') {
			u8 *d = slots[arg++];
			int n = width < 0 ? 1 : width;
			do
				*d++ = (u8)*str++;
			while (--n > 0 && *str);
			num++;
			continue;
		}
		// The terminator comes on top of the width: "%3s" on "abcdef" writes four bytes and leaves
		// "def". Input of spaces alone gives an empty string that still counts.
		if (conv == 's') {
			u8 *d = slots[arg++];
			int n = width < 0 ? 32767 : width;
			str = skip_ws(str);
			while (*str && !model_space(*str) && n-- > 0)
				*d++ = (u8)*str++;
			*d = 0;
			num++;
			continue;
		}
		if (conv == '%') {
			if (*str++ != '%')
				break;
			continue;
		}
		switch (conv) {
		case 'o': base = 8; break;
		case 'x': case 'X': base = 16; break;
		case 'i': base = 0; is_sign = true; break;
		case 'd': is_sign = true; break;
		case 'u': break;
		// A break would leave just the switch, so an unknown letter returns directly.
		default: return num;
		}
		str = skip_ws(str);
		// A minus must have a digit behind it, and for an unsigned conversion it is no digit at
		// all, so "-5" under %u stops with no slot taken.
		if (!digit_of(is_sign && *str == '-' ? str[1] : *str, base))
			break;
		int used;
		u64 v = model_field_number(str, base, is_sign, width, &used);
		store(slots[arg++], v, bytes);
		str += used;
		num++;
	}
	return num;
}

/* Input for a conversion: mostly a clean number of its base, else number-like text or a word. */
void input_for(fuzz_rng &r, char conv, char *buf, size_t size)
{
	u64 v = r.edgy();
	const char *sign = r.one_in(3) ? "-" : "";
	// %c and %s draw from the two text cases alone; numbers get the default in eight of ten draws.
	switch (r.below(conv == 'c' || conv == 's' ? 2 : 10)) {
	case 0: fuzz_text(r, buf, r.below(8), "abcXYZ%-0 "); break;
	case 1: fuzz_number_text(r, buf, 28); break;
	default:
		switch (conv) {
		case 'x': case 'X': snprintf(buf, size, "%s%s%llx", sign, r.one_in(2) ? "0x" : "", v); break;
		case 'o': snprintf(buf, size, "%s%llo", sign, v); break;
		// The # flag writes the prefix by which %i, with base 0, picks its radix.
		case 'i': snprintf(buf, size, r.one_in(2) ? "%s%#llx" : "%s%#llo", sign, v); break;
		default: snprintf(buf, size, "%s%llu", sign, v); break;
		}
	}
}

/* One piece of format and input that mostly suits it. */
void piece(fuzz_rng &r, char *fmt, size_t *fl, char *in, size_t *il)
{
	// Repeated letters, like the repeated empty qualifiers below, raise their share of the draws.
	static const char convs[] = "diuoxXdiuxcsn%";
	static const char *const quals[] = { "", "", "", "hh", "h", "l", "ll", "L", "z", "Z", "lL" };
	static const char *const spaces[] = { " ", "  ", "\t", "\n", "\xa0" };
	char word[40] = "";
	switch (r.below(8)) {
	case 0:
		*fl += snprintf(fmt + *fl, 8, "%s", spaces[r.below(ARRAY_SIZE(spaces))]);
		// Chosen apart from the format's space, which has to match a different run or none at all.
		if (r.one_in(2))
			snprintf(word, sizeof(word), "%s", spaces[r.below(ARRAY_SIZE(spaces))]);
		break;
	case 1: {
		char c = r.pick(",x-:%");
		*fl += snprintf(fmt + *fl, 8, c == '%' ? "%%%%" : "%c", c);
		snprintf(word, sizeof(word), "%c", r.one_in(6) ? 'y' : c);
		break;
	}
	case 2:
		*fl += snprintf(fmt + *fl, 8, "%%*%c", r.pick("dsx"));
		input_for(r, 's', word, sizeof(word));
		break;
	default: {
		char conv = r.one_in(20) ? r.pick("qpe") : r.pick(convs);
		char width[8] = "";
		if (r.one_in(3))
			snprintf(width, sizeof(width), "%u", r.one_in(20) ? 99999 : r.below(25));
		*fl += snprintf(fmt + *fl, 24, "%%%s%s%c", width, quals[r.below(ARRAY_SIZE(quals))], conv);
		// %n reads nothing, so its word stays empty.
		if (conv == '%')
			snprintf(word, sizeof(word), "%s", r.one_in(4) ? "x" : "%");
		else if (conv != 'n')
			input_for(r, conv, word, sizeof(word));
		break;
	}
	}
	*il += snprintf(in + *il, sizeof(word) + 1, "%s%s", word, r.one_in(2) ? " " : "");
}

} // namespace

KTEST(lib_vsscanf_fuzz, scans_match_the_model)
{
	fuzz_rng r(0x7363616e);
	// Six pieces add at most 6 * 23 = 138 format and 6 * 40 = 240 input characters, so both arrays
	// have room.
	char fmt[200], in[300];
	static slot_bytes want, got;
	for (int iter = 0; iter < 30000; iter++) {
		size_t fl = 0, il = 0;
		// A piece takes at most one destination, so six pieces stay within the eight slots passed
		// to sscanf.
		int pieces = 1 + r.below(6);
		for (int k = 0; k < pieces; k++)
			piece(r, fmt, &fl, in, &il);
		fmt[fl] = in[il] = '\0';
		memset(want, 0xee, sizeof(want));
		memset(got, 0xee, sizeof(got));
		int n = model_scan(in, fmt, want);
		int m = sscanf(in, fmt, got[0], got[1], got[2], got[3], got[4], got[5], got[6], got[7]);
		FUZZ_EXPECT_EQ(m, n, "sscanf(\"%s\", \"%s\")\n", fuzz_show(in), fuzz_show(fmt));
		for (int k = 0; k < SLOTS; k++) {
			if (memcmp(want[k], got[k], SLOT)) {
				KT_EXPECT_MEMEQ(got[k], want[k], SLOT);
				printk(KERN_ERR "  argument %d of sscanf(\"%s\", ", k, fuzz_show(in));
				printk(KERN_CONT "\"%s\")\n", fuzz_show(fmt));
				return;
			}
		}
	}
}
