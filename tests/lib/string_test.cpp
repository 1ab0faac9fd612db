/* Byte-string and memory routines, the character-class table. */
#include <qarno/ctype.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>

namespace {

/* Copies s with its NUL without going through the routines under test. */
void put(char *dst, const char *s)
{
	// The assignment is the loop condition, so the NUL is copied before it ends the loop. There is
	// no bound: the caller's buffer must hold the whole string.
	while ((*dst++ = *s++))
		;
}

/* Offset of p from base, -1 for NULL: table rows give positions as numbers. */
long offset_of(const void *p, const void *base)
{
	return p ? (const char *)p - (const char *)base : -1;
}

} // namespace

KTEST(lib_string, ctype_table_matches_latin1_classes)
{
	// One bit per class, combined where a character has several: 'A' is U | X, which is 0x41.
	enum : u8 { U = 0x01, L = 0x02, D = 0x04, C = 0x08, P = 0x10, S = 0x20, X = 0x40, SP = 0x80 };
	// The rows do not overlap. 0x80 to 0x9f appear in none of them, so those characters are
	// expected to have no class at all.
	static const struct {
		u8 lo, hi, bits;
	} ranges[] = {
		{ 0x00, 0x08, C }, { 0x09, 0x0d, C | S }, { 0x0e, 0x1f, C }, { 0x7f, 0x7f, C },
		{ 0x20, 0x20, S | SP }, { 0xa0, 0xa0, S | SP },
		{ 0x21, 0x2f, P }, { 0x3a, 0x40, P }, { 0x5b, 0x60, P }, { 0x7b, 0x7e, P },
		{ 0xa1, 0xbf, P }, { 0xd7, 0xd7, P }, { 0xf7, 0xf7, P },
		{ 0x30, 0x39, D }, { 0x41, 0x46, U | X }, { 0x47, 0x5a, U }, { 0xc0, 0xd6, U },
		{ 0xd8, 0xde, U }, { 0x61, 0x66, L | X }, { 0x67, 0x7a, L }, { 0xdf, 0xf6, L },
		{ 0xf8, 0xff, L },
	};
	for (int c = 0; c < 256; c++) {
		u8 want = 0;
		for (const auto &r : ranges)
			if (c >= r.lo && c <= r.hi)
				want |= r.bits;
		// Upper-case letters lie 32 below their lower-case forms in both halves of Latin-1: 0x41
		// gives 0x61 and 0xc4 gives 0xe4. The other characters must come back unchanged.
		int folded = want & U ? c + 32 : c;
		// The expectations run for the first wrong character only, and the return after them keeps
		// a shifted table from flooding the log.
		if (_ctype[c] != want || tolower(c) != folded) {
			printk(KERN_ERR "character 0x%02x\n", c);
			KT_EXPECT_EQ(_ctype[c], want);
			KT_EXPECT_EQ(tolower(c), folded);
			return;
		}
	}
	/* A negative char is the same Latin-1 byte. */
	KT_EXPECT_TRUE(isupper((char)0xc4));
	// Where char is signed this argument is -60, so it has to be cut to a byte before it can index
	// the table.
	KT_EXPECT_EQ(tolower((char)0xc4), 0xe4);
}

namespace {
// The subjects are named objects at namespace scope so that the table lambdas can use them without
// a capture, and so that a result and its base point into the same array.
constexpr char hello[] = "hello";
constexpr char ab_nul_cd[] = "ab\0cd"; /* 6 bytes: a NUL inside, then the terminator */
constexpr char aaab[] = "aaab";
char xAy[] = "xAy";
constexpr char spaces[] = " \t\xa0\x85x"; /* 0x85 is no space in Latin-1 */

struct value_case {
	const char *expr;
	long (*fn)();
	long want;
};
// Keeps the expression's text for the failure message and wraps the call in a lambda, so it runs
// inside the test and not while the table is set up. Having no capture, the lambda converts to a
// plain function pointer.
#define VAL(expr, want) { #expr, [] { return (long)(expr); }, want }

/* Comparisons and lengths: exact results, not just their signs. */
const value_case value_cases[] = {
	VAL(strcmp("abc", "abc"), 0),
	VAL(strcmp("ab", "abc"), -'c'),
	VAL(strcmp("abd", "abc"), 1),
	VAL(strcmp("\x80", "a"), 0x80 - 'a'),
	VAL(strncmp("abcd", "abce", 3), 0),
	VAL(strncmp("abcd", "abce", 4), -1),
	VAL(strncmp("ab", "ab", 10), 0),
	VAL(strncmp("a", "b", 0), 0),
	VAL(strcasecmp("Hello", "hELLO"), 0),
	VAL(strcasecmp("\xc4", "\xe4"), 0),
	VAL(strcasecmp("\xd7", "\xf7"), 0xd7 - 0xf7),
	VAL(strcasecmp("[", "{"), '[' - '{'),
	VAL(strcasecmp("abc", "ABD"), -1),
	VAL(strcasecmp("ab", "A"), 'b'),
	VAL(strcasecmp("\xff", "a"), 0xff - 'a'),
	VAL(strncasecmp("abcX", "ABCy", 3), 0),
	VAL(strncasecmp("abcX", "ABCy", 4), -1),
	VAL(strncasecmp("Ab", "a", 5), 'b'),
	VAL(strncasecmp("B", "", 1), 'b'),
	VAL(strncasecmp("x", "y", 0), 0),
	VAL(strnicmp("B", "", 1), 'B'),
	VAL(strnicmp("", "B", 1), -'B'),
	VAL(strnicmp("ABX", "aby", 3), 'x' - 'y'),
	VAL(strnicmp("abc", "abd", 2), 0),
	VAL(strnicmp("x", "y", 0), 0),
	VAL(strnicmp("a\xc4", "A\xe4", 2), 0),
	VAL(strnicmp("ab", "ab", 5), 0),
	VAL(memcmp("a\0b", "a\0c", 3), -1),
	VAL(memcmp("\xff", "\x01", 1), 0xfe),
	VAL(memcmp("ab", "xy", 0), 0),
	VAL(strlen(""), 0),
	VAL(strlen(hello), 5),
	VAL(strnlen(hello, 3), 3),
	VAL(strnlen(hello, 10), 5),
	VAL(strnlen(hello, 0), 0),
	VAL(strspn("aabbc", "ab"), 4),
	VAL(strspn(hello, ""), 0),
	VAL(strspn("", "a"), 0),
	VAL(strcspn(hello, "ol"), 2),
	VAL(strcspn(hello, ""), 5),
};

struct position_case {
	const char *expr;
	const void *base;
	const void *(*fn)();
	long want; /* offset from base, -1 for NULL */
};
// Like VAL, but the result is a pointer, which the test turns into an offset from base.
#define AT(base, expr, want) { #expr, base, [] { return (const void *)(expr); }, want }

// The rows pin down where similar routines differ. strchr can find the terminator (offset 5) but
// strnchr does not. strchr and memchr use the low byte of the character, so 'l' + 256 still
// matches, while memscan compares the whole value and 0x141 misses 'A'. A failed memscan returns
// the end of the range, 3 here, and not null.
const position_case position_cases[] = {
	AT(hello, strchr(hello, 'l'), 2),
	AT(hello, strchr(hello, 0), 5),
	AT(hello, strchr(hello, 'z'), -1),
	AT(hello, strchr(hello, 'l' + 256), 2),
	AT(hello, strrchr(hello, 'l'), 3),
	AT(hello, strrchr(hello, 'h'), 0),
	AT(hello, strrchr(hello, 0), 5),
	AT(hello, strrchr(hello, 'z'), -1),
	AT(hello, strnchr(hello, 5, 'o'), 4),
	AT(hello, strnchr(hello, 4, 'o'), -1),
	AT(hello, strnchr(hello, 10, 0), -1),
	AT(hello, strnchr(hello, 0, 'h'), -1),
	AT(ab_nul_cd, strnchr(ab_nul_cd, 5, 'c'), -1),
	AT(hello, strpbrk(hello, "ol"), 2),
	AT(hello, strpbrk(hello, ""), -1),
	AT(hello, strpbrk(hello, "xyz"), -1),
	AT(hello, strstr(hello, ""), 0),
	AT(hello, strstr(hello, "llo"), 2),
	AT(hello, strstr(hello, "lo!"), -1),
	AT(hello, strstr(hello, "hello!"), -1),
	AT(aaab, strstr(aaab, "aab"), 1),
	AT(hello, strnstr(hello, "llo", 5), 2),
	AT(hello, strnstr(hello, "llo", 4), -1),
	AT(hello, strnstr(hello, "", 0), 0),
	AT(ab_nul_cd, strnstr(ab_nul_cd, "cd", 5), 3),
	AT(ab_nul_cd, memchr(ab_nul_cd, 'c', 5), 3),
	AT(ab_nul_cd, memchr(ab_nul_cd, 'c' + 256, 5), 3),
	AT(ab_nul_cd, memchr(ab_nul_cd, 0, 5), 2),
	AT(ab_nul_cd, memchr(ab_nul_cd, 'd', 4), -1),
	AT(xAy, memscan(xAy, 'A', 3), 1),
	AT(xAy, memscan(xAy, 0x141, 3), 3),
	AT(xAy, memscan(xAy, 'z', 3), 3),
	AT(xAy, memscan(xAy, 'x', 0), 0),
	AT(hello, skip_spaces(hello), 0),
	AT(spaces, skip_spaces(spaces), 3),
};

// One call on a prepared 12-byte buffer. Comparing all 12 bytes afterwards catches writes past the
// intended end as well as wrong contents, and the thirteenth byte of after is just the literal's
// own terminator.
struct copy_case {
	const char *expr;
	const char *init; /* dst before the call */
	long (*fn)(char *buf);
	long want;
	char after[13]; /* the whole 12-byte buffer afterwards; '#' was never written */
};
#define CPYN(init, expr, want, after) { #expr, init, [](char *buf) { return (long)(expr); }, want, after }
// For routines that return a pointer: the result minus buf must be 0, meaning they return the
// start of the destination.
#define CPYP(init, expr, after) { #expr, init, [](char *buf) { return (long)((expr) - buf); }, 0, after }

// strlcpy and strlcat return the length they tried to build, so a result at or above the size
// means truncation: "ab" plus "cdef" with size 5 returns 6 and stores "abcd". A strlcpy size of 0
// writes nothing. strncpy pads with NULs up to its count, but leaves no terminator when the source
// fills it.
const copy_case copy_cases[] = {
	CPYN("xyz", strlcpy(buf, "hello", 0), 5, "xyz\0########"),
	CPYN("xyz", strlcpy(buf, "hello", 1), 5, "\0yz\0########"),
	CPYN("", strlcpy(buf, "hello", 4), 5, "hel\0########"),
	CPYN("", strlcpy(buf, "hello", 6), 5, "hello\0######"),
	CPYN("", strlcpy(buf, "hello", 12), 5, "hello\0######"),
	CPYN("ab", strlcat(buf, "cdef", 12), 6, "abcdef\0#####"),
	CPYN("ab", strlcat(buf, "cdef", 5), 6, "abcd\0#######"),
	CPYN("ab", strlcat(buf, "cdef", 3), 6, "ab\0#########"),
	CPYN("ab", strlcat(buf, "", 3), 2, "ab\0#########"),
	CPYP("ab", strncat(buf, "cdef", 0), "ab\0#########"),
	CPYP("ab", strncat(buf, "cdef", 2), "abcd\0#######"),
	CPYP("ab", strncat(buf, "cd", 5), "abcd\0#######"),
	CPYP("ab", strcat(buf, "cd"), "abcd\0#######"),
	CPYP("xyz", strcpy(buf, "hi"), "hi\0\0########"),
	CPYP("", strncpy(buf, "hi", 5), "hi\0\0\0#######"),
	CPYP("", strncpy(buf, "hello", 3), "hel#########"),
};
} // namespace

KTEST(lib_string, comparisons_and_lengths)
{
	for (const auto &c : value_cases) {
		long got = c.fn();
		// The shared expectation below would not say which row failed, so the expression is logged
		// first.
		if (got != c.want)
			printk(KERN_ERR "case %s\n", c.expr);
		KT_EXPECT_EQ(got, c.want);
	}
}

KTEST(lib_string, searches)
{
	for (const auto &c : position_cases) {
		long got = offset_of(c.fn(), c.base);
		if (got != c.want)
			printk(KERN_ERR "case %s\n", c.expr);
		KT_EXPECT_EQ(got, c.want);
	}
}

KTEST(lib_string, bounded_copy_and_concatenation)
{
	for (const auto &c : copy_cases) {
		char buf[12];
		// The fill has to come before put, which overwrites only the initial string and its NUL.
		// Each byte still '#' afterwards is one the routine left alone.
		for (char &b : buf)
			b = '#';
		put(buf, c.init);
		long got = c.fn(buf);
		bool same = true;
		for (size_t i = 0; i < sizeof(buf); i++)
			same &= buf[i] == c.after[i];
		if (got != c.want || !same)
			printk(KERN_ERR "case %s\n", c.expr);
		KT_EXPECT_EQ(got, c.want);
		KT_EXPECT_MEMEQ(buf, c.after, sizeof(buf));
	}
}

KTEST(lib_string, strsep_yields_empty_tokens_then_null)
{
	char buf[] = "a,,b;c";
	char *cur = buf;
	static const struct {
		long at;
		const char *token;
	} want[] = { { 0, "a" }, { 2, "" }, { 3, "b" }, { 5, "c" } };
	// The two commas in a row give an empty token at offset 2. Each call moves cur past the
	// delimiter it found, and the last token sets it to null.
	for (const auto &w : want) {
		char *t = strsep(&cur, ",;");
		// A null token must stop the test here, before the subtraction and the string comparison
		// use it.
		KT_ASSERT_NOT_NULL(t);
		KT_EXPECT_EQ(t - buf, w.at);
		KT_EXPECT_STREQ(t, w.token);
	}
	KT_EXPECT_NULL(cur);
	KT_EXPECT_NULL(strsep(&cur, ",;"));

	/* A trailing delimiter leaves one empty token. */
	char tail[] = "x,";
	cur = tail;
	KT_EXPECT_STREQ(strsep(&cur, ","), "x");
	// cur now points at the terminator and is not null, which is why one more call still yields an
	// empty token.
	KT_EXPECT_EQ(cur, tail + 2);
	KT_EXPECT_STREQ(strsep(&cur, ","), "");
	KT_EXPECT_NULL(cur);
}

KTEST(lib_string, strim_cuts_trailing_and_skips_leading_space)
{
	// Trailing space is cut in the buffer itself, while leading space is skipped through the
	// returned pointer. So "  word  " returns offset 2 with "  word" still in the buffer, and a
	// string of spaces becomes empty at offset 0.
	static const struct {
		const char *in;
		long at;
		const char *buffer; /* what the buffer holds afterwards */
	} cases[] = {
		{ "  word  ", 2, "  word" },
		{ "", 0, "" },
		{ "   ", 0, "" },
		{ "x", 0, "x" },
		{ "\t\n\v\f\r x\xa0", 6, "\t\n\v\f\r x" },
		{ "a b \x85", 0, "a b \x85" }, /* 0x85 is no space in Latin-1 */
	};
	for (const auto &c : cases) {
		// strim writes into its argument, so each input is copied to a writable array. The longest
		// input here needs 9 bytes with its NUL.
		char buf[16];
		put(buf, c.in);
		char *r = strim(buf);
		KT_EXPECT_EQ(r - buf, c.at);
		KT_EXPECT_STREQ(buf, c.buffer);
	}
}

KTEST(lib_string, sysfs_streq_allows_one_trailing_newline)
{
	// The newline is forgiven on either side or both, but just one of them: "word\n\n" does not
	// match "word".
	static const struct {
		const char *a, *b;
		bool want;
	} cases[] = {
		{ "word", "word", true },      { "word", "word\n", true },   { "word\n", "word", true },
		{ "word\n", "word\n", true },  { "", "\n", true },           { "", "", true },
		{ "wor", "word", false },      { "word", "words", false },   { "word", "word\n\n", false },
		{ "word\n\n", "word", false }, { "word\n", "wordx", false },
	};
	for (const auto &c : cases) {
		if (sysfs_streq(c.a, c.b) != c.want)
			printk(KERN_ERR "case \"%s\" \"%s\"\n", c.a, c.b);
		KT_EXPECT_EQ(sysfs_streq(c.a, c.b), c.want);
	}
}

KTEST(lib_string, strtobool_reads_first_character_only)
{
	// For rows that fail with -22 (-EINVAL), value only chooses the starting content of result.
	// Both values occur, so an unwanted store of either kind can be seen.
	static const struct {
		const char *s;
		int ret;
		bool value;
	} cases[] = {
		{ "y", 0, true },   { "Y", 0, true },   { "1", 0, true },   { "yes", 0, true }, { "1abc", 0, true },
		{ "n", 0, false },  { "N", 0, false },  { "0", 0, false },  { "no", 0, false },
		{ "x", -22, true }, { "", -22, true },  { "t", -22, false }, { " 1", -22, false },
	};
	for (const auto &c : cases) {
		/* Start from the opposite value so a store (or a missing one) shows. */
		bool result = !c.value;
		int ret = strtobool(c.s, &result);
		if (ret != c.ret)
			printk(KERN_ERR "case \"%s\"\n", c.s);
		KT_EXPECT_EQ(ret, c.ret);
		// On an error the result must still hold the opposite value it started with.
		KT_EXPECT_EQ(result, ret ? !c.value : c.value);
	}
}

namespace {
constexpr size_t BLOCK_MAX = 70;
constexpr size_t GUARD = 8;
u8 block_src[BLOCK_MAX + 8] __aligned(8);
// The extra 4 bytes leave room for destination offsets 0 to 3 between the guards. At offset 3 and
// length 70 the block covers indexes 11 to 80 of 90, leaving 9 guard bytes behind it.
u8 block_dst[GUARD + BLOCK_MAX + 4 + GUARD] __aligned(8);

/* First byte of block_dst that differs from its expected value, or -1. */
long first_bad(size_t at, size_t n, const u8 *want, u8 guard)
{
	// Scans the whole buffer, not just the block, so a stray write on either side is reported like
	// a wrong byte inside. At most n bytes of want are read.
	for (size_t i = 0; i < sizeof(block_dst); i++) {
		u8 expect = i >= at && i < at + n ? want[i - at] : guard;
		if (block_dst[i] != expect)
			return i;
	}
	return -1;
}
} // namespace

KTEST(lib_string, memcpy_every_length_and_alignment)
{
	/* 37 is odd, so the bytes are all distinct: a byte from the wrong offset shows. */
	for (size_t i = 0; i < sizeof(block_src); i++)
		block_src[i] = (u8)(i * 37 + 11);
	for (size_t n = 0; n <= BLOCK_MAX; n++)
		for (size_t so = 0; so < 4; so++)
			for (size_t dof = 0; dof < 4; dof++) {
				// The guards are refilled for each case, or bytes left by an earlier, longer copy
				// would look like overruns.
				for (u8 &b : block_dst)
					b = 0xee;
				u8 *d = block_dst + GUARD + dof;
				void *r = memcpy(d, block_src + so, n);
				long bad = first_bad(GUARD + dof, n, block_src + so, 0xee);
				// Over a thousand combinations run, so the checks stay quiet until one fails. That
				// case is then logged and ends the test.
				if (r != d || bad >= 0) {
					printk(KERN_ERR "length %u, source +%u, destination +%u\n",
					       (unsigned)n, (unsigned)so, (unsigned)dof);
					KT_EXPECT_EQ(r, (void *)d);
					KT_EXPECT_EQ(bad, -1);
					return;
				}
			}
}

KTEST(lib_string, memset_every_length_and_alignment)
{
	/* 0 takes the zero-pattern path; 0x1234 must store only its low byte. */
	static const int values[] = { 0, 0xa5, 0x1234, -1 };
	u8 want[BLOCK_MAX];
	for (int c : values) {
		// One uniform block serves each length, as first_bad reads only its first n bytes. For -1
		// the expected byte is 0xff.
		for (u8 &b : want)
			b = (u8)c;
		for (size_t n = 0; n <= BLOCK_MAX; n++)
			for (size_t dof = 0; dof < 4; dof++) {
				for (u8 &b : block_dst)
					b = 0x5a;
				u8 *d = block_dst + GUARD + dof;
				void *r = memset(d, c, n);
				long bad = first_bad(GUARD + dof, n, want, 0x5a);
				if (r != d || bad >= 0) {
					printk(KERN_ERR "value 0x%x, length %u, destination +%u\n", c,
					       (unsigned)n, (unsigned)dof);
					KT_EXPECT_EQ(r, (void *)d);
					KT_EXPECT_EQ(bad, -1);
					return;
				}
			}
	}
}

KTEST(lib_string, memmove_overlapping_both_ways)
{
	u8 buf[40], want[40], tmp[40];
	// The largest offset plus the largest length is 8 + 24 = 32, so the last 8 of the 40 bytes lie
	// outside each move and reveal an overrun. The offsets put the destination before, on and
	// after the source, covering both directions of overlap.
	for (size_t so = 0; so <= 8; so++)
		for (size_t dof = 0; dof <= 8; dof++)
			for (size_t n = 0; n <= 24; n++) {
				// Both arrays start with the same distinct bytes, 1 to 40, so bytes outside the
				// move are compared too and a misplaced byte cannot go unnoticed.
				for (size_t i = 0; i < sizeof(buf); i++)
					buf[i] = want[i] = (u8)(i + 1);
				/* The model: through a separate buffer, as if nothing overlapped. */
				for (size_t i = 0; i < n; i++)
					tmp[i] = buf[so + i];
				for (size_t i = 0; i < n; i++)
					want[dof + i] = tmp[i];
				void *r = memmove(buf + dof, buf + so, n);
				bool same = true;
				for (size_t i = 0; i < sizeof(buf); i++)
					same &= buf[i] == want[i];
				if (r != buf + dof || !same) {
					printk(KERN_ERR "source +%u, destination +%u, length %u\n",
					       (unsigned)so, (unsigned)dof, (unsigned)n);
					KT_EXPECT_EQ(r, (void *)(buf + dof));
					KT_EXPECT_MEMEQ(buf, want, sizeof(buf));
					return;
				}
			}
}

KTEST(lib_string, memchr_inv_finds_any_position)
{
	// Offsets reach 7 and lengths 48, so the range ends by index 54 and at least 9 differing bytes
	// follow it.
	static u8 buf[8 + 48 + 8] __aligned(8);
	for (size_t off = 0; off < 8; off++)
		for (size_t len = 0; len <= 48; len++) {
			/* The bytes around the range differ too: they must not be looked at. */
			for (u8 &b : buf)
				b = 0x5a;
			u8 *p = buf + off;
			for (size_t i = 0; i < len; i++)
				p[i] = 0xa5;
			if (memchr_inv(p, 0xa5, len) != nullptr) {
				printk(KERN_ERR "offset %u, length %u, all equal\n", (unsigned)off, (unsigned)len);
				KT_EXPECT_NULL(memchr_inv(p, 0xa5, len));
				return;
			}
			// Places one differing byte at each position in turn, so the search must report
			// exactly that address whatever the alignment.
			for (size_t at = 0; at < len; at++) {
				/* Alternate low-bit and top-bit differences. */
				p[at] = at & 1 ? 0x25 : 0xa4;
				void *r = memchr_inv(p, 0xa5, len);
				// The byte is restored before the result is judged, so the next position starts
				// again from a uniform range.
				p[at] = 0xa5;
				if (r != p + at) {
					printk(KERN_ERR "offset %u, length %u, differing byte %u\n",
					       (unsigned)off, (unsigned)len, (unsigned)at);
					KT_EXPECT_EQ(r, (void *)(p + at));
					return;
				}
			}
		}
	/* Only the low byte of c counts, on both the byte and the 8-byte path. */
	for (size_t i = 0; i < 40; i++)
		buf[8 + i] = 0xa5;
	// The fill is 0xa5, so 0x1a5 matches only if its upper bits are dropped. Comparing the full
	// value would report the first byte.
	KT_EXPECT_NULL(memchr_inv(buf + 8, 0x1a5, 40));
	KT_EXPECT_NULL(memchr_inv(buf + 8, 0x1a5, 9));
}
