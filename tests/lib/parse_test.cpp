/* Number parsing, boot-option lists, argument vectors, sscanf and option patterns. */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/vmalloc.h>
#include <qarno/parser.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

KTEST(lib_parse, lenient_parsers)
{
	static constexpr struct {
		const char *s;
		unsigned base;
		unsigned long long value;
		int used; /* characters up to the end pointer */
	} cases[] = {
		{ "0x1f", 0, 31, 4 },
		{ "0X1F", 0, 31, 4 },
		{ "017", 0, 15, 3 },
		{ "08", 0, 0, 1 },
		{ "0xg", 0, 0, 1 },
		{ "0", 0, 0, 1 },
		{ "99z", 0, 99, 2 },
		/* a given base 16 skips the prefix even without a digit after it */
		{ "0x", 16, 0, 2 },
		{ "0xfF", 16, 255, 4 },
		{ "fF", 16, 255, 2 },
		{ "129", 8, 10, 2 },
		{ "12ab", 10, 12, 2 },
		{ "+5", 10, 0, 0 },
		{ " 5", 10, 0, 0 },
		{ "", 10, 0, 0 },
		{ "18446744073709551615", 10, 18446744073709551615ull, 20 },
		/* no overflow report: the value wraps */
		{ "18446744073709551616", 10, 0, 20 },
	};
	for (const auto &c : cases) {
		char *end = nullptr;
		KT_EXPECT_EQ(simple_strtoull(c.s, &end, c.base), c.value);
		KT_EXPECT_EQ(end - c.s, c.used);
		KT_EXPECT_EQ(simple_strtoul(c.s, nullptr, c.base), (unsigned long)c.value);
	}

	char *end;
	KT_EXPECT_EQ(simple_strtol("-12x", &end, 10), -12);
	KT_EXPECT_STREQ(end, "x");
	/* a lone minus sign is passed over */
	KT_EXPECT_EQ(simple_strtol("-", &end, 10), 0);
	KT_EXPECT_STREQ(end, "");
	KT_EXPECT_EQ(simple_strtoll("-9223372036854775808", &end, 0), -9223372036854775807ll - 1);
	KT_EXPECT_EQ(simple_strtoll("--1", &end, 0), 0);
	KT_EXPECT_STREQ(end, "-1");
	KT_EXPECT_EQ(simple_strtoul("4294967297", nullptr, 10), 1ul);
	KT_EXPECT_EQ(simple_strtol("-0x10", nullptr, 0), -16);
}

namespace {

/* One strict parse: the text, base, result and value, through a parser of any type. */
struct strict_case {
	const char *s;
	unsigned base;
	int ret;
	long long value;
	int (*parse)(const char *s, unsigned base, long long *out);
};

#define PARSER(fn, type)                                                  \
	[](const char *s, unsigned base, long long *out) {                \
		type v = (type)0x5a;                                      \
		int r = fn(s, base, &v);                                  \
		*out = (long long)v;                                      \
		return r;                                                 \
	}

constexpr auto u64p = PARSER(kstrtoull, unsigned long long);
constexpr auto s64p = PARSER(kstrtoll, long long);
constexpr auto ulp = PARSER(_kstrtoul, unsigned long);
constexpr auto slp = PARSER(_kstrtol, long);
constexpr auto uip = PARSER(kstrtouint, unsigned int);
constexpr auto sip = PARSER(kstrtoint, int);
constexpr auto u16p = PARSER(kstrtou16, u16);
constexpr auto s16p = PARSER(kstrtos16, s16);
constexpr auto u8p = PARSER(kstrtou8, u8);
constexpr auto s8p = PARSER(kstrtos8, s8);

constexpr long long UNTOUCHED = 0x5a;

} // namespace

KTEST(lib_parse, strict_parsers)
{
	static constexpr strict_case cases[] = {
		{ "42", 10, 0, 42, uip },
		{ "42\n", 10, 0, 42, uip },
		{ "+42", 10, 0, 42, uip },
		{ "42\n\n", 10, -EINVAL, UNTOUCHED, uip },
		{ " 42", 10, -EINVAL, UNTOUCHED, uip },
		{ "42 ", 10, -EINVAL, UNTOUCHED, uip },
		{ "4 2", 10, -EINVAL, UNTOUCHED, uip },
		{ "", 10, -EINVAL, UNTOUCHED, uip },
		{ "\n", 10, -EINVAL, UNTOUCHED, uip },
		{ "-1", 10, -EINVAL, UNTOUCHED, uip },
		{ "++1", 10, -EINVAL, UNTOUCHED, uip },
		{ "4294967295", 10, 0, 4294967295ll, uip },
		{ "4294967296", 10, -ERANGE, UNTOUCHED, uip },
		{ "0x", 16, -EINVAL, UNTOUCHED, uip },
		{ "0x1f", 0, 0, 31, uip },
		{ "0x1f", 16, 0, 31, uip },
		{ "1f", 16, 0, 31, uip },
		{ "017", 0, 0, 15, uip },
		{ "08", 0, -EINVAL, UNTOUCHED, uip },
		{ "1f", 10, -EINVAL, UNTOUCHED, uip },

		{ "-2147483648", 10, 0, -2147483648ll, sip },
		{ "-2147483649", 10, -ERANGE, UNTOUCHED, sip },
		{ "2147483647", 10, 0, 2147483647, sip },
		{ "2147483648", 10, -ERANGE, UNTOUCHED, sip },
		/* a minus sign needs a negative value */
		{ "-0", 10, -ERANGE, UNTOUCHED, sip },
		{ "--1", 10, -EINVAL, UNTOUCHED, sip },
		{ "-+1", 10, -EINVAL, UNTOUCHED, sip },
		{ "+7\n", 10, 0, 7, sip },
		{ "-0x10", 0, 0, -16, sip },

		{ "255", 10, 0, 255, u8p },
		{ "256", 10, -ERANGE, UNTOUCHED, u8p },
		{ "-128", 10, 0, -128, s8p },
		{ "-129", 10, -ERANGE, UNTOUCHED, s8p },
		{ "128", 10, -ERANGE, UNTOUCHED, s8p },
		{ "0xffff", 0, 0, 0xffff, u16p },
		{ "65536", 10, -ERANGE, UNTOUCHED, u16p },
		{ "-32768", 10, 0, -32768, s16p },
		{ "32768", 10, -ERANGE, UNTOUCHED, s16p },

		{ "4294967295", 10, 0, 4294967295ll, ulp },
		{ "4294967296", 10, -ERANGE, UNTOUCHED, ulp },
		{ "-2147483648", 10, 0, -2147483648ll, slp },
		{ "2147483648", 10, -ERANGE, UNTOUCHED, slp },

		{ "18446744073709551615", 10, 0, -1, u64p },
		{ "0xffffffffffffffff", 0, 0, -1, u64p },
		{ "18446744073709551616", 10, -ERANGE, UNTOUCHED, u64p },
		{ "0x10000000000000000", 0, -ERANGE, UNTOUCHED, u64p },
		{ "1777777777777777777777", 8, 0, -1, u64p },
		{ "2000000000000000000000", 8, -ERANGE, UNTOUCHED, u64p },
		{ "-9223372036854775808", 10, 0, -9223372036854775807ll - 1, s64p },
		{ "9223372036854775807", 10, 0, 9223372036854775807ll, s64p },
		{ "9223372036854775808", 10, -ERANGE, UNTOUCHED, s64p },
		{ "-9223372036854775809", 10, -ERANGE, UNTOUCHED, s64p },
		{ "-18446744073709551615", 10, -ERANGE, UNTOUCHED, s64p },
	};
	for (const strict_case &c : cases) {
		long long v;
		int ret = c.parse(c.s, c.base, &v);
		KT_EXPECT_EQ(ret, c.ret);
		KT_EXPECT_EQ(v, c.value);
		if (ret != c.ret || v != c.value)
			printk(KERN_ERR "  parsing \"%s\" base %u\n", c.s, c.base);
	}
}

KTEST(lib_parse, memparse_suffixes)
{
	static constexpr struct {
		const char *s;
		unsigned long long value;
		int used;
	} cases[] = {
		{ "64k", 65536, 3 },
		{ "64K", 65536, 3 },
		{ "1G", 1ull << 30, 2 },
		{ "3g", 3ull << 30, 2 },
		{ "0x10M", 16ull << 20, 5 },
		{ "2m", 2ull << 20, 2 },
		{ "5X", 5, 1 },
		{ "5", 5, 1 },
		{ "k", 0, 1 },
		{ "010k", 8 << 10, 4 },
		/* the shifts overflow silently */
		{ "0x400000000G", 0, 12 },
	};
	for (const auto &c : cases) {
		char *end;
		KT_EXPECT_EQ(memparse(c.s, &end), c.value);
		KT_EXPECT_EQ(end - c.s, c.used);
	}
	KT_EXPECT_EQ(memparse("4k", nullptr), 4096ull);
}

KTEST(lib_parse, get_option)
{
	static constexpr struct {
		const char *s;
		int ret;
		int value;
		int cursor; /* offset after the call */
	} cases[] = {
		{ "10,20", 2, 10, 3 },
		{ "10-20", 3, 10, 2 },
		{ "10", 1, 10, 2 },
		{ "10x", 1, 10, 2 },
		{ "0x10,", 2, 16, 5 },
		{ "-5,", 2, -5, 3 },
		{ "x", 0, 0, 0 },
		{ "", 0, 0x5a, 0 },
	};
	for (const auto &c : cases) {
		char *cur = const_cast<char *>(c.s);
		int v = 0x5a;
		KT_EXPECT_EQ(get_option(&cur, &v), c.ret);
		KT_EXPECT_EQ(v, c.value);
		KT_EXPECT_EQ(cur - c.s, c.cursor);
	}
	char *none = nullptr;
	int v = 0x5a;
	KT_EXPECT_EQ(get_option(&none, &v), 0);
	KT_EXPECT_EQ(v, 0x5a);
}

KTEST(lib_parse, get_options_lists_and_ranges)
{
	static constexpr struct {
		const char *s;
		int nints;
		int count;
		int values[8];
		int stop; /* offset of the returned position */
	} cases[] = {
		{ "1,3-5,7", 10, 5, { 1, 3, 4, 5, 7 }, 7 },
		{ "4-4,6", 10, 2, { 4, 6 }, 5 },
		{ "1,2x,3", 10, 2, { 1, 2 }, 3 },
		{ "1,,2", 10, 1, { 1 }, 2 },
		{ "", 10, 0, {}, 0 },
		/* a descending range ends the list and its first number is not counted */
		{ "1,5-3,7", 10, 1, { 1 }, 4 },
		/* full: the rest is left */
		{ "1,2,3,4", 3, 2, { 1, 2 }, 4 },
		/* a range longer than the room is cut at the array's end */
		{ "1-100", 4, 3, { 1, 2, 3 }, 2 },
		{ "7,1-100", 4, 3, { 7, 1, 2 }, 4 },
		{ "1-3", 4, 3, { 1, 2, 3 }, 3 },
	};
	for (const auto &c : cases) {
		int ints[12];
		for (int &i : ints)
			i = -99;
		char *stop = get_options(c.s, c.nints, ints);
		KT_EXPECT_EQ(ints[0], c.count);
		KT_EXPECT_EQ(stop - c.s, c.stop);
		for (int i = 0; i < c.count; i++)
			KT_EXPECT_EQ(ints[1 + i], c.values[i]);
		/* nothing past ints[nints - 1] */
		for (int i = c.nints; i < 12; i++)
			KT_EXPECT_EQ(ints[i], -99);
		if (ints[0] != c.count)
			printk(KERN_ERR "  list \"%s\" room %d\n", c.s, c.nints);
	}
}

KTEST(lib_parse, argv_split)
{
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, "  ab   cd\t\n e ", &argc);
	KT_ASSERT_NOT_NULL(argv);
	KT_EXPECT_EQ(argc, 3);
	KT_EXPECT_STREQ(argv[0], "ab");
	KT_EXPECT_STREQ(argv[1], "cd");
	KT_EXPECT_STREQ(argv[2], "e");
	KT_EXPECT_NULL(argv[3]);
	argv_free(argv);

	static const char *const blank[] = { "", "   ", "\t\n" };
	for (const char *s : blank) {
		argc = -1;
		argv = argv_split(GFP_KERNEL, s, &argc);
		KT_ASSERT_NOT_NULL(argv);
		KT_EXPECT_EQ(argc, 0);
		KT_EXPECT_NULL(argv[0]);
		argv_free(argv);
	}

	/* no quoting: quotes are word characters */
	argv = argv_split(GFP_KERNEL, "a\"b c\"", nullptr);
	KT_ASSERT_NOT_NULL(argv);
	KT_EXPECT_STREQ(argv[0], "a\"b");
	KT_EXPECT_STREQ(argv[1], "c\"");
	argv_free(argv);
}

/* A word too large to copy: nothing is returned, and what was copied is freed. */
KTEST(lib_parse, argv_split_failure_frees_everything)
{
	/* A run-time buffer: 4 MB in the image would leave the small boards' tests no room. */
	constexpr size_t len = KMALLOC_MAX_SIZE + 10;
	char *line = static_cast<char *>(vmalloc(len));
	KT_ASSERT_NOT_NULL(line);
	memset(line, 'w', len - 1);
	line[0] = 'a';
	line[1] = ' ';
	line[len - 1] = '\0';

	int argc = -1;
	KT_EXPECT_NULL(argv_split(GFP_KERNEL, line, &argc));
	KT_EXPECT_EQ(argc, -1);

	/* the array and the first word went back to their free lists */
	void *array = kmalloc(3 * sizeof(char *), GFP_KERNEL);
	void *word = kmalloc(2, GFP_KERNEL);
	char **again = argv_split(GFP_KERNEL, "a b", nullptr);
	KT_ASSERT_NOT_NULL(again);
	kfree(array);
	kfree(word);
	argv_free(again);
	vfree(line);
}

KTEST(lib_parse, sscanf_conversions)
{
	int a = -1, b = -1, n = -1;
	KT_EXPECT_EQ(sscanf("12 34", "%d %d", &a, &b), 2);
	KT_EXPECT_EQ(a, 12);
	KT_EXPECT_EQ(b, 34);

	/* a width cuts the number; the next conversion starts after it */
	KT_EXPECT_EQ(sscanf("1234", "%1d%d", &a, &b), 2);
	KT_EXPECT_EQ(a, 1);
	KT_EXPECT_EQ(b, 234);
	KT_EXPECT_EQ(sscanf("-1234", "%3d%d", &a, &b), 2);
	KT_EXPECT_EQ(a, -12);
	KT_EXPECT_EQ(b, 34);

	/* a literal mismatch returns the count so far */
	a = b = -1;
	KT_EXPECT_EQ(sscanf("a=1,b=2", "a=%d;b=%d", &a, &b), 1);
	KT_EXPECT_EQ(a, 1);
	KT_EXPECT_EQ(b, -1);

	/* white space in the format matches any amount, none included */
	KT_EXPECT_EQ(sscanf("7,8", "%d , %d", &a, &b), 2);
	KT_EXPECT_EQ(b, 8);
	KT_EXPECT_EQ(sscanf("  \t9", "%d%n", &a, &n), 1);
	KT_EXPECT_EQ(a, 9);
	KT_EXPECT_EQ(n, 4);

	unsigned u = 0;
	KT_EXPECT_EQ(sscanf("ff 17 0x1f 017 -0x10", "%x %o %i %i %i", &u, &a, &b, &n, &n), 5);
	KT_EXPECT_EQ(u, 0xffu);
	KT_EXPECT_EQ(a, 15);
	KT_EXPECT_EQ(b, 31);
	KT_EXPECT_EQ(n, -16);
	KT_EXPECT_EQ(sscanf("017", "%i", &n), 1);
	KT_EXPECT_EQ(n, 15);

	/* no '+', no '-' for unsigned, no digit of the base: the scan stops */
	KT_EXPECT_EQ(sscanf("+5", "%d", &a), 0);
	KT_EXPECT_EQ(sscanf("-5", "%u", &u), 0);
	KT_EXPECT_EQ(sscanf("9", "%o", &a), 0);
	KT_EXPECT_EQ(sscanf("x1", "%i", &a), 0);
	KT_EXPECT_EQ(sscanf("5", "%d %d", &a, &b), 1);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
	/* a width of 0 ends the scan */
	KT_EXPECT_EQ(sscanf("5", "%0d", &a), 0);
	/* an unknown conversion ends it too */
	KT_EXPECT_EQ(sscanf("5 6", "%d %y %d", &a, &b), 1);
#pragma GCC diagnostic pop
	KT_EXPECT_EQ(sscanf("50%", "%d%%%n", &a, &n), 1);
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_EQ(sscanf("50x", "%d%%", &a), 1);
}

KTEST(lib_parse, sscanf_strings_skips_and_qualifiers)
{
	char word[8], chars[4] = "###";
	int a = -1, n = -1;

	KT_EXPECT_EQ(sscanf("  hello world", "%s", word), 1);
	KT_EXPECT_STREQ(word, "hello");
	KT_EXPECT_EQ(sscanf("abcdef", "%3s%n", word, &n), 1);
	KT_EXPECT_STREQ(word, "abc");
	KT_EXPECT_EQ(n, 3);
	/* %c stores no terminator and does not skip white space */
	KT_EXPECT_EQ(sscanf(" xy", "%2c", chars), 1);
	KT_EXPECT_MEMEQ(chars, " x#", 4);
	KT_EXPECT_EQ(sscanf("z", "%3c", chars), 1);
	KT_EXPECT_MEMEQ(chars, "zx#", 4);

	/* %* skips a word of input, stores and counts nothing */
	KT_EXPECT_EQ(sscanf("skip 42", "%*s %d", &a), 1);
	KT_EXPECT_EQ(a, 42);
	KT_EXPECT_EQ(sscanf("", "%*d"), 0);
	/* %n works at the end of the input and is not counted */
	KT_EXPECT_EQ(sscanf("12", "%d%n", &a, &n), 1);
	KT_EXPECT_EQ(n, 2);

	struct {
		unsigned char c;
		unsigned char guard;
		short h;
		short hguard;
	} small = { 0, 0x77, 0, 0x77 };
	KT_EXPECT_EQ(sscanf("511 -70000", "%hhu %hd", &small.c, &small.h), 2);
	KT_EXPECT_EQ(small.c, 0xff);
	KT_EXPECT_EQ(small.guard, 0x77);
	KT_EXPECT_EQ(small.h, (short)-70000);
	KT_EXPECT_EQ(small.hguard, 0x77);

	long long ll = 0;
	unsigned long long ull = 0;
	long l = 0;
	size_t z = 0;
	KT_EXPECT_EQ(sscanf("-9223372036854775808 18446744073709551615 -7 4294967295",
			    "%lld %llu %ld %zu", &ll, &ull, &l, &z), 4);
	KT_EXPECT_EQ(ll, -9223372036854775807ll - 1);
	KT_EXPECT_EQ(ull, 18446744073709551615ull);
	KT_EXPECT_EQ(l, -7);
	KT_EXPECT_EQ(z, 4294967295u);
	/* without ll the 32-bit parsers' value */
	KT_EXPECT_EQ(sscanf("4294967297", "%d", &a), 1);
	KT_EXPECT_EQ(a, 1);
}

/*
 * A field width ends the number: digits after the field belong to the next
 * conversion, however many follow. A parse of the whole digit run would
 * overflow 64 bits here and lose the fields.
 */
KTEST(lib_parse, sscanf_width_fields_of_a_long_digit_run)
{
	unsigned char b[4] = {};
	KT_EXPECT_EQ(sscanf("1122334455667788990011223344aabbccdd", "%2hhx%2hhx%2hhx%2hhx", &b[0], &b[1],
			    &b[2], &b[3]),
		     4);
	KT_EXPECT_EQ(b[0], 0x11);
	KT_EXPECT_EQ(b[1], 0x22);
	KT_EXPECT_EQ(b[2], 0x33);
	KT_EXPECT_EQ(b[3], 0x44);

	unsigned x = 0, y = 0;
	KT_EXPECT_EQ(sscanf("123456789012345678901234567890", "%3u%3u", &x, &y), 2);
	KT_EXPECT_EQ(x, 123u);
	KT_EXPECT_EQ(y, 456u);

	/* a field that ends inside the prefix holds no digit: 0, and the scan goes on after it */
	int i = -1, j = -1;
	KT_EXPECT_EQ(sscanf("0x1f 9", "%2i%x", &i, &j), 2);
	KT_EXPECT_EQ(i, 0);
	KT_EXPECT_EQ(j, 0x1f);
}

namespace {

enum { OPT_UID, OPT_RO, OPT_NAME, OPT_MODE, OPT_PCT, OPT_QUAD, OPT_RANGE, OPT_ERR };

constexpr match_pattern tokens[] = {
	{ OPT_UID, "uid=%u" },
	{ OPT_RO, "ro" },
	{ OPT_NAME, "name=%3s" },
	{ OPT_MODE, "mode=%o" },
	{ OPT_PCT, "%d%%" },
	{ OPT_QUAD, "%d,%d,%d,%d" },
	{ OPT_RANGE, "r%x-%d:%s" },
	{ OPT_ERR, nullptr },
};

struct match_case {
	const char *s;
	int token;
	const char *args[3];
};

} // namespace

KTEST(lib_parse, match_token_patterns)
{
	static constexpr match_case cases[] = {
		{ "uid=100", OPT_UID, { "100" } },
		{ "uid=0x1F", OPT_UID, { "0x1F" } },
		/* no digits, a minus sign, trailing text: the pattern fails */
		{ "uid=", OPT_ERR, {} },
		{ "uid=-5", OPT_ERR, {} },
		{ "uid=5x", OPT_ERR, {} },
		{ "ro", OPT_RO, {} },
		{ "rw", OPT_ERR, {} },
		{ "ro2", OPT_ERR, {} },
		{ "name=abc", OPT_NAME, { "abc" } },
		{ "name=ab", OPT_NAME, { "ab" } },
		/* the length bounds the argument; the rest must then match nothing */
		{ "name=abcd", OPT_ERR, {} },
		{ "name=", OPT_ERR, {} },
		{ "mode=755", OPT_MODE, { "755" } },
		{ "mode=8", OPT_ERR, {} },
		{ "50%", OPT_PCT, { "50" } },
		{ "50", OPT_ERR, {} },
		/* more than three conversions never match */
		{ "1,2,3,4", OPT_ERR, {} },
		{ "rff-7:tail", OPT_RANGE, { "ff", "7", "tail" } },
		{ "r0x-7:x", OPT_RANGE, { "0x", "7", "x" } },
	};
	for (const match_case &c : cases) {
		substring args[MAX_OPT_ARGS] = {};
		int token = match_token(c.s, tokens, args);
		KT_EXPECT_EQ(token, c.token);
		if (token != c.token) {
			printk(KERN_ERR "  option \"%s\"\n", c.s);
			continue;
		}
		for (int i = 0; i < MAX_OPT_ARGS && c.args[i]; i++) {
			char buf[16];
			match_strlcpy(buf, &args[i], sizeof(buf));
			KT_EXPECT_STREQ(buf, c.args[i]);
		}
	}
}

KTEST(lib_parse, match_helpers)
{
	static const char text[] = "0x1F -12 755 - 0x zz";
	auto sub = [](int from, int to) { return substring{ text + from, text + to }; };
	int v;

	substring s = sub(0, 4);
	KT_EXPECT_EQ(match_int(&s, &v), 0);
	KT_EXPECT_EQ(v, 31);
	KT_EXPECT_EQ(match_hex(&s, &v), 0);
	KT_EXPECT_EQ(v, 31);
	s = sub(5, 8);
	KT_EXPECT_EQ(match_int(&s, &v), 0);
	KT_EXPECT_EQ(v, -12);
	s = sub(9, 12);
	KT_EXPECT_EQ(match_octal(&s, &v), 0);
	KT_EXPECT_EQ(v, 493);
	/* characters after the number are ignored */
	s = sub(9, 14);
	KT_EXPECT_EQ(match_int(&s, &v), 0);
	KT_EXPECT_EQ(v, 755);

	/* no digit: a lone sign, a bare prefix, letters: -EINVAL, the int untouched */
	static constexpr struct {
		int from, to;
		int (*fn)(const substring *, int *);
	} refused[] = { { 13, 14, match_int }, { 15, 17, match_hex }, { 18, 20, match_int },
			{ 18, 20, match_octal }, { 0, 0, match_int } };
	for (const auto &r : refused) {
		v = 0x5a;
		s = sub(r.from, r.to);
		KT_EXPECT_EQ(r.fn(&s, &v), -EINVAL);
		KT_EXPECT_EQ(v, 0x5a);
	}

	char buf[8];
	memset(buf, '#', sizeof(buf));
	s = sub(5, 12);
	KT_EXPECT_EQ(match_strlcpy(buf, &s, 4), 7u);
	KT_EXPECT_MEMEQ(buf, "-12\0#", 5);
	KT_EXPECT_EQ(match_strlcpy(buf, &s, 0), 7u);
	KT_EXPECT_EQ(buf[0], '-');

	char *dup = match_strdup(&s);
	KT_ASSERT_NOT_NULL(dup);
	KT_EXPECT_STREQ(dup, "-12 755");
	kfree(dup);
}
