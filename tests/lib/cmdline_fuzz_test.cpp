/*
 * Sizes and integer lists of boot options with hostile text: memparse,
 * get_option and get_options against a model of their promises, with
 * a guard behind the integer array.
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/fuzz.h"
#include "number_model.h"

namespace {

using namespace number_model;

/* get_option at s: its result, the number (untouched at the end) and where the cursor ends (offsets from s). */
int model_get_option(const char *s, int *value, int *next)
{
	*next = 0;
	if (!*s)
		return 0;
	int neg = *s == '-', used;
	u64 v = model_lenient(s + neg, 0, &used);
	if (used == 0) {
		*value = 0;
		return 0;
	}
	*value = (int)(u32)(neg ? 0 - v : v);
	*next = neg + used;
	if (s[*next] == ',') {
		++*next;
		return 2;
	}
	return s[*next] == '-' ? 3 : 1;
}

/*
 * get_options: the numbers of a comma list, a-b giving a .. b; b is read
 * as the next item's start, so a-b-c runs from a to c. Stops at what is
 * no number, after a number followed by neither ',' nor '-', at a
 * descending range (its first number not counted), or when ints is full.
 * Returns the offset where it stopped. Each number is read into the slot
 * it would fill, as get_option reads it there.
 */
int model_get_options(const char *s, int nints, int *ints)
{
	int i = 1, pos = 0;
	while (i < nints) {
		int next;
		int res = model_get_option(s + pos, &ints[i], &next);
		int v = ints[i];
		if (res == 0)
			break;
		pos += next;
		if (res == 3) {
			pos++; /* over the '-' */
			int upper, unused;
			if (model_get_option(s + pos, &upper, &unused) == 0 || upper < v)
				break;
			/* a .. b - 1 here; b begins the next item */
			for (long long x = v; x < upper && i < nints; x++)
				ints[i++] = (int)x;
			continue;
		}
		ints[i++] = v;
		if (res == 1)
			break;
	}
	ints[0] = i - 1;
	return pos;
}

/* A list of numbers, ranges and separators, or anything. */
void list_text(fuzz_rng &r, char *buf, size_t size)
{
	size_t len = 0;
	buf[0] = '\0';
	if (r.one_in(5)) {
		fuzz_text(r, buf, r.below((u32)size), "0123456789,-x \x10");
		return;
	}
	int items = 1 + r.below(6);
	for (int k = 0; k < items && len + 24 < size; k++) {
		static const char *const seps[] = { ",", ",", ",", "-", "-", ",,", " ", "", "x" };
		char num[24];
		if (r.one_in(3))
			snprintf(num, sizeof(num), "%d", (int)r.below(40) - 8);
		else
			fuzz_number_text(r, num, 16);
		len += snprintf(buf + len, size - len, "%s%s", num, k + 1 < items ? seps[r.below(ARRAY_SIZE(seps))] : "");
	}
}

} // namespace

/* "loglevel=-" must not set the level to 0, nor "1--x" give a range. */
KTEST(lib_cmdline_fuzz, a_minus_sign_without_digits_is_no_number)
{
	static const char *const texts[] = { "-", "-x", "--1", "-,3" };
	for (const char *t : texts) {
		char buf[8];
		strlcpy(buf, t, sizeof(buf));
		char *cur = buf;
		int v = 7;
		KT_EXPECT_EQ(get_option(&cur, &v), 0);
		KT_EXPECT_EQ(cur, buf);
		KT_EXPECT_EQ(v, 0);
	}
	int ints[8] = {};
	get_options("-5-x", 8, ints);
	KT_EXPECT_EQ(ints[0], 0);
	get_options("2,-3-", 8, ints);
	KT_EXPECT_EQ(ints[0], 1);
	KT_EXPECT_EQ(ints[1], 2);
}

KTEST(lib_cmdline_fuzz, memparse_matches_the_model)
{
	fuzz_rng r(0x6d656d70);
	char s[40];
	for (int iter = 0; iter < 20000; iter++) {
		fuzz_number_text(r, s, sizeof(s));
		int used;
		u64 want = model_memparse(s, &used);
		char *end;
		FUZZ_EXPECT_EQ(memparse(s, &end), want, "memparse(\"%s\")\n", fuzz_show(s));
		FUZZ_EXPECT_EQ(end - s, used, "memparse(\"%s\")\n", fuzz_show(s));
	}
}

KTEST(lib_cmdline_fuzz, get_option_matches_the_model)
{
	fuzz_rng r(0x6f707431);
	char s[64];
	for (int iter = 0; iter < 20000; iter++) {
		list_text(r, s, sizeof(s));
		int want_v = 0x5a, want_next;
		int want = model_get_option(s, &want_v, &want_next);
		int got_v = 0x5a;
		char *cur = s;
		FUZZ_EXPECT_EQ(get_option(&cur, &got_v), want, "get_option(\"%s\")\n", fuzz_show(s));
		FUZZ_EXPECT_EQ(got_v, want_v, "get_option(\"%s\")\n", fuzz_show(s));
		FUZZ_EXPECT_EQ(cur - s, want_next, "get_option(\"%s\")\n", fuzz_show(s));
	}
	char *none = nullptr;
	int v;
	KT_EXPECT_EQ(get_option(&none, &v), 0);
}

KTEST(lib_cmdline_fuzz, get_options_matches_the_model_and_stays_in_the_array)
{
	fuzz_rng r(0x6f707473);
	char s[96];
	constexpr int GUARD = 4;
	for (int iter = 0; iter < 20000; iter++) {
		list_text(r, s, sizeof(s));
		int nints = 1 + r.below(12);
		int want[16 + GUARD], got[16 + GUARD];
		for (int k = 0; k < 16 + GUARD; k++)
			want[k] = got[k] = 0x5a5a0000 + k;
		int want_end = model_get_options(s, nints, want);
		char *end = get_options(s, nints, got);
		FUZZ_EXPECT_EQ(end - s, want_end, "get_options(\"%s\", %d)\n", fuzz_show(s), nints);
		for (int k = 0; k < 16 + GUARD; k++)
			FUZZ_EXPECT_EQ(got[k], want[k], "get_options(\"%s\", %d): ints[%d]\n", fuzz_show(s), nints, k);
	}
}
