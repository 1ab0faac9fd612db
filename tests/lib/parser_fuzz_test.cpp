/*
 * Option patterns with hostile option strings, as a mount's options
 * bring them: numbers of any base, sign and length, empty values, stray
 * '%' and bytes; match_token and the match helpers against a model of
 * the pattern language.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/parser.h>
#include <qarno/string.h>
#include "tests/ktest/fuzz.h"
#include "number_model.h"

namespace {

using namespace number_model;

/* The argument substrings of a match, as offsets into the option string. */
struct model_args {
	// Half-open ranges: to is one past the last character. A pattern that fails midway leaves its
	// entries behind, so only those of the pattern that matched mean anything.
	int from[MAX_OPT_ARGS], to[MAX_OPT_ARGS];
};

// Succeeds only if the pattern consumes the whole string. A null pattern matches anything, which
// is what ends the caller's search.
bool model_match(const char *s0, const char *p, model_args *a)
{
	const char *s = s0;
	int argc = 0;
	if (!p)
		return true;
	for (;;) {
		/* literal text, character for character, up to a '%' or the pattern's end */
		for (; *p && *p != '%'; p++, s++)
			if (*p != *s)
				return false;
		if (!*p)
			return !*s;
		p++;
		if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}
		// -1 stands for no width. A width is honoured for %s alone; the numeric conversions parse
		// it and ignore it.
		long len = -1;
		if (*p >= '0' && *p <= '9')
			for (len = 0; *p >= '0' && *p <= '9'; p++)
				len = len * 10 + (*p - '0');
		if (argc == MAX_OPT_ARGS)
			return false;
		int used;
		switch (*p++) {
		case 's':
			if (!*s)
				return false;
			// The text is taken without looking at the literal that follows: for "name=%4s,",
			// "name=1234," matches, but "name=12," loses its comma to the argument and fails.
			used = (len < 0 || (size_t)len > strlen(s)) ? (int)strlen(s) : (int)len;
			break;
		case 'd': model_lenient_signed(s, 0, &used); break;
		case 'u': model_lenient(s, 0, &used); break;
		case 'o': model_lenient(s, 8, &used); break;
		case 'x': model_lenient(s, 16, &used); break;
		default: return false;
		}
		// Counts characters, not digits: a lone "-" for %d or "0x" for %x uses 1 or 2 and passes
		// here, though model_match_number may refuse the same text later.
		if (!used)
			return false;
		a->from[argc] = (int)(s - s0);
		a->to[argc] = (int)(s - s0) + used;
		s += used;
		argc++;
	}
}

/* match_int and its kin: 0 and the value when a digit is there, else -EINVAL. */
int model_match_number(const char *text, unsigned base, int *v)
{
	// The digits are counted past the sign and prefix first, since the lenient reading returns 0
	// both for "0" and for no number at all.
	int neg = *text == '-', used;
	unsigned b = base;
	const char *digits = model_radix(text + neg, &b);
	if (model_read(digits, b).count == 0)
		return -EINVAL;
	*v = (int)(u32)model_lenient_signed(text, base, &used);
	return 0;
}

enum { T_UID, T_MODE, T_SIZE, T_NAME, T_PAIR, T_HEX, T_PCT, T_RO, T_ANY };

// Order matters, as the first match wins. The null entry must stay last, because it matches every
// string.
const match_pattern patterns[] = {
	{ T_UID, "uid=%u" },       { T_MODE, "mode=%o" }, { T_SIZE, "size=%s" }, { T_NAME, "name=%4s," },
	{ T_PAIR, "%d:%d" },       { T_HEX, "x=%xh" },    { T_PCT, "a%%b=%d" },  { T_RO, "ro" },
	{ T_ANY, nullptr },
};

void option_text(fuzz_rng &r, char *buf, size_t size)
{
	static const char *const heads[] = { "uid=", "mode=", "size=", "name=", "x=", "a%b=", "ro", "", "", "uid", "a%%b=" };
	static const char *const tails[] = { "", "", "", "h", ",", ":7", ":-3", "x", "%", ",more" };
	char num[32];
	if (r.one_in(6))
		fuzz_text(r, num, r.below(8), "0123456789abcdefx-+%:,");
	else
		fuzz_number_text(r, num, sizeof(num));
	snprintf(buf, size, "%s%s%s", heads[r.below(ARRAY_SIZE(heads))], num, tails[r.below(ARRAY_SIZE(tails))]);
}

} // namespace

KTEST(lib_parser_fuzz, option_strings_match_the_model)
{
	fuzz_rng r(0x70617472);
	char s[80];
	for (int iter = 0; iter < 20000; iter++) {
		option_text(r, s, sizeof(s));
		model_args want = {};
		int k = 0;
		// Needs no bound on k, because the null pattern stops it.
		while (!model_match(s, patterns[k].pattern, &want))
			k++;
		substring args[MAX_OPT_ARGS] = {};
		int token = match_token(s, patterns, args);
		FUZZ_EXPECT_EQ(token, patterns[k].token, "match_token(\"%s\")\n", fuzz_show(s));
		if (!patterns[k].pattern)
			continue;
		int nargs = 0;
		// Stepping by 2 passes over both characters of "%%", so "a%%b=%d" counts one argument.
		for (const char *p = patterns[k].pattern; (p = strchr(p, '%')); p += 2)
			nargs += p[1] != '%';
		for (int i = 0; i < nargs; i++) {
			FUZZ_EXPECT_TRUE(args[i].from == s + want.from[i] && args[i].to == s + want.to[i],
					 "argument %d of \"%s\"\n", i, fuzz_show(s));
			char text[80];
			size_t len = want.to[i] - want.from[i];
			memcpy(text, s + want.from[i], len);
			text[len] = '\0';
			static const unsigned bases[] = { 0, 8, 16 };
			// Each argument is read in all three bases, whatever its conversion, so refusals are
			// compared too; the preset 0x5a shows whether a refused parse wrote its result.
			for (unsigned base : bases) {
				int want_v = 0x5a, got_v = 0x5a;
				int want_err = model_match_number(text, base, &want_v);
				int got = base == 0 ? match_int(&args[i], &got_v) : base == 8 ? match_octal(&args[i], &got_v)
											  : match_hex(&args[i], &got_v);
				FUZZ_EXPECT_TRUE(got == want_err && got_v == want_v, "base %u of \"%s\": %d %d\n", base,
						 fuzz_show(text), got, got_v);
			}
			char copy[6];
			memset(copy, 0xee, sizeof(copy));
			size_t room = r.below(sizeof(copy));
			size_t n = match_strlcpy(copy, &args[i], room);
			// With room 4 and a 7-character argument, the result is 7, three characters and a NUL
			// are stored, and copy[4] keeps 0xee. Room 0 must store nothing.
			size_t kept = room ? min(len, room - 1) : 0;
			FUZZ_EXPECT_TRUE(n == len && (!room || (!memcmp(copy, text, kept) && copy[kept] == '\0')) &&
						 (room == sizeof(copy) || (u8)copy[room] == 0xee),
					 "copy of \"%s\" into %u\n", fuzz_show(text), (unsigned)room);
		}
	}
}
