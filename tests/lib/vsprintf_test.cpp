/* Formatted output: conversions, the bounded buffer, and the helpers around vsnprintf. */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "format_cases.h"
#include "tests/ktest/console_text.h"

namespace {

// Checks the text, return values and stored counts of the kernel's formatted output. Most tests
// build a table of expected text, format and arguments and hand it to check_cases; the others call
// the formatter directly, because they look at the buffer, a count store or the log. Several
// direct tests first fill the buffer with '#', so a byte stored where none belongs shows up.
// reference_decimal gives a second, independent way to the decimal digits, and call_vsprintf turns
// variable arguments into the va_list that vsprintf takes.
constexpr int INT_MIN_ = -2147483647 - 1;
// Built from the maximum because 9223372036854775808 does not fit a long long literal, so negating
// it directly would not do.
constexpr long long LLONG_MIN_ = -9223372036854775807ll - 1;

/* Decimal by 64-bit division: the reference the conversion must agree with. */
void reference_decimal(char *out, unsigned long long v)
{
	// A 64-bit value has at most 20 decimal digits. They are produced lowest first, so 120 is held
	// as '0', '2', '1' and the last loop reads it backwards.
	char tmp[24];
	int i = 0;
	// The test comes after the body so that 0 still yields one digit.
	do {
		tmp[i++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	while (i)
		*out++ = tmp[--i];
	*out = '\0';
}

// Declared separately because GCC does not take the attribute on a function definition. With it,
// calls have their arguments checked against the format.
int call_vsprintf(char *buf, const char *fmt, ...) __printf(2, 3);
int call_vsprintf(char *buf, const char *fmt, ...)
{
	// No size is passed on: the caller's buffer must hold the whole text and its NUL.
	va_list args;
	va_start(args, fmt);
	int n = vsprintf(buf, fmt, args);
	va_end(args);
	return n;
}

} // namespace

KTEST(lib_vsprintf, flags_width_and_precision)
{
	// For "%7.4d" and -7 the precision gives 0007, the sign makes five characters and the width
	// adds two spaces. A 0x prefix counts against the width too: "%#08x" of 255 has six digits
	// after it. Zero differs from standard C: "%.0d" still prints 0, and "%#x" keeps its prefix.
	static constexpr fmt_case cases[] = {
		CASE("   42", "%5d", 42),
		CASE("42   |", "%-5d|", 42),
		CASE("00042", "%05d", 42),
		CASE("  +42", "%+5d", 42),
		CASE("+0042", "%+05d", 42),
		CASE(" 42|-42", "% d|% d", 42, -42),
		CASE("+42|-42", "%+d|%+d", 42, -42),
		CASE("-0042|  -42", "%05d|%5d", -42, -42),
		CASE("  007", "%5.3d", 7),
		CASE("  -0007|-0007  |", "%7.4d|%-7.4d|", -7, -7),
		/* a precision never truncates, and the digits count against the width */
		CASE("100|  100", "%.2d|%5.2d", 100, 100),
		CASE("0|0", "%.0d|%.0x", 0, 0u),
		CASE("0xff|0XFF|0x0", "%#x|%#X|%#x", 255u, 255u, 0u),
		CASE("010|0", "%#o|%#o", 8u, 0u),
		/* the 0 of an octal zero is its digit, not a prefix taking a position */
		CASE("  010|    0|  0x0", "%#5o|%#5o|%#5x", 8u, 0u, 0u),
		CASE("    0xff|0x0000ff|0xff    |", "%#8x|%#08x|%#-8x|", 255u, 255u, 255u),
		CASE("0x00ff", "%#.4x", 255u),
		CASE("deadbeef|DEADBEEF|33653337357", "%x|%X|%o", 0xdeadbeefu, 0xdeadbeefu, 0xdeadbeefu),
		CASE("-2147483648|2147483647|4294967295|-1", "%d|%d|%u|%i", INT_MIN_, 2147483647, 0xffffffffu, -1),
	};
	check_cases(cases);
}

/* Forms the compiler's format check rejects but the formatter defines. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
KTEST(lib_vsprintf, flag_combinations_the_compiler_warns_about)
{
	// Standard C ignores the 0 flag when a precision is given and would print "  007" for the
	// first case. In the others '-' wins over '0' and '+' over a space, L selects 64 bits, and Z
	// works as z does.
	static constexpr fmt_case cases[] = {
		/* zero pad is honoured with a precision: two zeros of pad, two of precision */
		CASE("00007", "%05.3d", 7),
		CASE("42   |", "%-05d|", 42),
		CASE("+42", "%+ d", 42),
		CASE("-9223372036854775808|ffffffff", "%Ld|%Lx", LLONG_MIN_, 0xffffffffull),
		CASE("4294967295|-3", "%Zu|%Zd", (size_t)-1, -3),
	};
	check_cases(cases);
}

KTEST(lib_vsprintf, percent_unknown_conversion_and_trailing_percent)
{
	// An unknown conversion comes out as the percent sign and its letter. A format that ends
	// inside a conversion leaves one '%', its flags, width and precision dropped. "%5%" is not
	// padded.
	static constexpr fmt_case cases[] = {
		CASE("%", "%%"),
		CASE("100%", "100%%"),
		CASE("%", "%5%"),
		CASE("%y", "%y"),
		CASE("a%yb", "a%yb"),
		CASE("abc%", "abc%"),
		CASE("%", "%-08"),
		/* a width or precision taken from the arguments is a modifier like any other */
		CASE("x%", "x%*", 5),
		CASE("%", "%.*", 3),
		CASE("%", "%-*.*", 4, 2),
	};
	check_cases(cases);
}

KTEST(lib_vsprintf, pointers)
{
	// Without a width a pointer takes eight zero-padded digits; an explicit width switches to
	// padding with spaces. '#' adds the prefix and makes the field ten wide, which is why "(null)"
	// gets four spaces there and two without it.
	static constexpr fmt_case cases[] = {
		CASE("00001234|deadbeef", "%p|%p", (void *)0x1234, (void *)0xdeadbeef),
		CASE("  (null)|(null)  |", "%p|%-8p|", nullptr, nullptr),
		CASE("      1234|1234      |", "%10p|%-10p|", (void *)0x1234, (void *)0x1234),
		CASE("0x00001234|    (null)", "%#p|%#p", (void *)0x1234, nullptr),
		/* letters and digits after the p belong to the conversion, known or not */
		CASE("00001234-|00001234-", "%pw9z-|%p4-", (void *)0x1234, (void *)0x1234),
	};
	check_cases(cases);
}

KTEST(lib_vsprintf, count_store_is_32_bits_whatever_the_qualifier)
{
	// 300 does not fit in a byte: a store cut to the hh size would leave 44 in the low byte and
	// the other bytes of -1 unchanged.
	char buf[400];
	int n = -1;
	snprintf(buf, sizeof(buf), "%300d%hhn", 1, &n);
	KT_EXPECT_EQ(n, 300);

	// A 64-bit store of 3 would also clear the second element, so its -1 must survive.
	int pair[2] = { -1, -1 };
	snprintf(buf, sizeof(buf), "abc%lln", pair);
	KT_EXPECT_EQ(pair[0], 3);
	KT_EXPECT_EQ(pair[1], -1);
}
#pragma GCC diagnostic pop

KTEST(lib_vsprintf, qualifiers)
{
	// The argument is cut to the qualifier's size before its sign is taken: 0x1ff becomes 0xff,
	// which is -1 signed and 255 unsigned, and 0x18000 becomes 0x8000, which is -32768.
	static constexpr fmt_case cases[] = {
		CASE("-1|255|ff", "%hhd|%hhu|%hhx", 0x1ff, 0x1ff, 0x1ff),
		CASE("-32768|32768|2345", "%hd|%hu|%hx", 0x18000, 0x18000, 0x12345),
		CASE("-5|4294967295|ffffffff", "%ld|%lu|%lx", -5L, 0xffffffffUL, 0xffffffffUL),
		CASE("-3|4294967295", "%zd|%zu", -3, (size_t)-1),
		/* a pointer difference is widened with its sign to all 64 bits */
		CASE("-2|ffffffffffffffff|18446744073709551615", "%td|%tx|%tu", (ptrdiff_t)-2,
		     (ptrdiff_t)-1, (ptrdiff_t)-1),
		CASE("-9223372036854775808|9223372036854775807", "%lld|%lld", LLONG_MIN_,
		     9223372036854775807ll),
		CASE("ffffffffffffffff|123456789abcdef|1777777777777777777777", "%llx|%llx|%llo", ~0ull,
		     0x0123456789abcdefull, ~0ull),
	};
	check_cases(cases);
}

KTEST(lib_vsprintf, decimal_64_bit_values)
{
	static constexpr fmt_case cases[] = {
		CASE("18446744073709551615", "%llu", 18446744073709551615ull),
		CASE("10000000000000000000", "%llu", 10000000000000000000ull),
		CASE("12345678901234567890", "%llu", 12345678901234567890ull),
		CASE("99999999|100000000", "%llu|%llu", 99999999ull, 100000000ull),
		CASE("4294967296|281474976710656", "%llu|%llu", 4294967296ull, 281474976710656ull),
		/* the top part is zero below 10^12: the groups' leading zeros go */
		CASE("100000000000|999999999999|1000000000000", "%llu|%llu|%llu", 100000000000ull,
		     999999999999ull, 1000000000000ull),
		CASE("-100000000000000000|00000000000123456789", "%lld|%020llu", -100000000000000000ll,
		     123456789ull),
	};
	check_cases(cases);
}

/* Powers of ten and two around each boundary, and random values of every length. */
KTEST(lib_vsprintf, decimal_agrees_with_long_division)
{
	// The boundary loops fill 60 and 128 entries; random values take the remaining 212.
	unsigned long long values[400];
	size_t n = 0;
	unsigned long long p10 = 1;
	// The last round uses 10^19, which still fits. The multiplication after it wraps, but its
	// result is never used.
	for (int k = 0; k < 20; k++, p10 *= 10) {
		values[n++] = p10 - 1;
		values[n++] = p10;
		values[n++] = p10 + 1;
	}
	for (int k = 0; k < 64; k++) {
		values[n++] = (1ull << k) - 1;
		values[n++] = 1ull << k;
	}
	// A fixed seed makes each run test the same values. It must not be zero, since these shifts
	// and xors would then produce only zeros.
	unsigned long long x = 0x9e3779b97f4a7c15ull;
	while (n < ARRAY_SIZE(values)) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		// Shifting by 0 to 63 brings in short numbers, which unshifted 64-bit values would hardly
		// ever give.
		values[n++] = x >> (x % 64);
	}

	int mismatches = 0;
	for (unsigned long long v : values) {
		char got[32], want[32];
		snprintf(got, sizeof(got), "%llu", v);
		reference_decimal(want, v);
		// The counter rises only when the strings differ. The first five mismatches are shown in
		// full, and the check after the loop reports the total.
		if (strcmp(got, want) != 0 && mismatches++ < 5)
			KT_EXPECT_STREQ(got, want);

		// The unsigned 0 - v is the magnitude without signed overflow: for 2^63 it is 2^63 again,
		// giving "-9223372036854775808".
		if ((long long)v < 0) {
			snprintf(got, sizeof(got), "%lld", (long long)v);
			want[0] = '-';
			reference_decimal(want + 1, 0 - v);
			if (strcmp(got, want) != 0 && mismatches++ < 5)
				KT_EXPECT_STREQ(got, want);
		}
	}
	KT_EXPECT_EQ(mismatches, 0);
}

KTEST(lib_vsprintf, strings_and_characters)
{
	// %c keeps the low byte of its argument, so 0x141 prints as 0x41, 'A'.
	static constexpr fmt_case cases[] = {
		CASE("abc|  abc|abc  |", "%s|%5s|%-5s|", "abc", "abc", "abc"),
		CASE("ab|   ab|abc", "%.2s|%5.2s|%.10s", "abc", "abc", "abc"),
		CASE("|", "%.0s|", "abc"),
		/* a '.' without digits leaves the precision unset */
		CASE("abc", "%.s", "abc"),
		CASE("A  A|A  |A", "%c%3c|%-3c|%c", 'A', 'A', 'A', 0x141),
	};
	check_cases(cases);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
KTEST(lib_vsprintf, string_below_first_page_prints_null)
{
	// 4095 is the last address below 4096 and prints like a null pointer. Precision and width
	// apply to the replacement text as to any string.
	static constexpr fmt_case cases[] = {
		CASE("(null)|(nu|    (null)", "%s|%.3s|%10s", (const char *)nullptr, (const char *)nullptr,
		     (const char *)nullptr),
		CASE("(null)", "%s", (const char *)4095),
	};
	check_cases(cases);
}
#pragma GCC diagnostic pop

KTEST(lib_vsprintf, width_and_precision_from_arguments)
{
	// A negative width means left alignment, so -5 acts as "-5". An oversized precision is not
	// wrapped: 70000 modulo 65536 is 4464, which would print thousands of zeros instead of "5".
	static constexpr fmt_case cases[] = {
		CASE("   42|42   |42   |", "%*d|%*d|%-*d|", 5, 42, -5, 42, 5, 42),
		CASE("007|7|   007", "%.*d|%.*d|%*.*d", 3, 7, -1, 7, 6, 3, 7),
		/* a negative precision is 0, not "none" */
		CASE("|ab", "%.*s|%.*s", -1, "abc", 2, "abc"),
		/* only the low 16 bits of a width argument count */
		CASE("   42", "%*d", 0x10005, 42),
		/* a precision too large for 16 bits is 0 */
		CASE("5|", "%.70000d|", 5),
		CASE("|", "%.40000s|", "abc"),
	};
	check_cases(cases);
}

KTEST(lib_vsprintf, truncation_returns_full_length)
{
	char buf[8];

	// snprintf returns the length the whole text needs, scnprintf the number of characters stored
	// without the NUL. The '#' bytes from index 4 on must survive both.
	memset(buf, '#', sizeof(buf));
	KT_EXPECT_EQ(snprintf(buf, 4, "0123456789"), 10);
	KT_EXPECT_MEMEQ(buf, "012\0####", 8);

	memset(buf, '#', sizeof(buf));
	KT_EXPECT_EQ(scnprintf(buf, 4, "0123456789"), 3);
	KT_EXPECT_MEMEQ(buf, "012\0####", 8);

	memset(buf, '#', sizeof(buf));
	KT_EXPECT_EQ(snprintf(buf, 1, "0123456789"), 10);
	KT_EXPECT_EQ(scnprintf(buf, 1, "0123456789"), 0);
	KT_EXPECT_MEMEQ(buf, "\0#######", 8);

	// With size 0 not even a NUL is stored, and scnprintf returns 0, not -1. A null buffer is then
	// allowed, which lets a caller measure first.
	memset(buf, '#', sizeof(buf));
	KT_EXPECT_EQ(snprintf(buf, 0, "0123456789"), 10);
	KT_EXPECT_EQ(scnprintf(buf, 0, "0123456789"), 0);
	KT_EXPECT_MEMEQ(buf, "########", 8);
	KT_EXPECT_EQ(snprintf(nullptr, 0, "%d", 12345), 5);

	/* exact fit, and one short of it */
	char fit[11];
	KT_EXPECT_EQ(scnprintf(fit, 11, "0123456789"), 10);
	KT_EXPECT_STREQ(fit, "0123456789");
	KT_EXPECT_EQ(scnprintf(fit, 10, "0123456789"), 9);
	KT_EXPECT_STREQ(fit, "012345678");
}

/* Every printer must stop storing at the end, at every possible cut. */
KTEST(lib_vsprintf, every_buffer_size_cuts_cleanly)
{
	// Must stay the exact result of the format and arguments below; both the expected length and
	// each expected cut are taken from it.
	static const char full[] = "ab  |0x002a|  Z|00001234|-9223372036854775808|%|  (null)|tail";
	const int len = (int)sizeof(full) - 1;

	// Runs from no buffer at all through the exact fit, sizeof(full), to one byte more than
	// needed.
	for (size_t size = 0; size <= sizeof(full) + 1; size++) {
		char buf[sizeof(full) + 4], want[sizeof(full) + 4];
		memset(buf, '#', sizeof(buf));
		memset(want, '#', sizeof(want));
		if (size) {
			// One byte is kept for the NUL: size 4 leaves "ab " and the terminator. The rest of
			// want stays '#', so comparing whole arrays also catches stores past size.
			size_t kept = min(size - 1, (size_t)len);
			memcpy(want, full, kept);
			want[kept] = '\0';
		}
		int ret = snprintf(buf, size, "%-4s|%#06x|%3c|%p|%lld|%%|%p|tail", "ab", 42u, 'Z',
				   (void *)0x1234, LLONG_MIN_, nullptr);
		KT_EXPECT_EQ(ret, len);
		KT_EXPECT_MEMEQ(buf, want, sizeof(buf));
	}
}

KTEST(lib_vsprintf, count_includes_characters_beyond_the_buffer)
{
	// Only "abc" is stored, yet the counts go on: 6 after the letters, then 5 more for the padded
	// number.
	char buf[4];
	int start = -1, mid = -1, after = -1;
	int ret = snprintf(buf, sizeof(buf), "%nabcdef%n%5d%n", &start, &mid, 42, &after);
	KT_EXPECT_EQ(start, 0);
	KT_EXPECT_EQ(mid, 6);
	KT_EXPECT_EQ(after, 11);
	KT_EXPECT_EQ(ret, 11);
	KT_EXPECT_STREQ(buf, "abc");
}

KTEST(lib_vsprintf, size_above_int_max_is_refused)
{
	kt_expect_warning("vsnprintf");
	char buf[4] = "###";
	size_t mark = log_mark();
	// One above INT_MAX: the call returns 0 and leaves the buffer alone. 0x7fffffff below is the
	// largest size accepted, and there the text itself has to fit the four bytes.
	KT_EXPECT_EQ(snprintf(buf, 0x80000000u, "abc"), 0);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/vsprintf:1391 "));
	KT_EXPECT_EQ(scnprintf(buf, ~(size_t)0, "abc"), 0);
	KT_EXPECT_MEMEQ(buf, "###", 4);
	KT_EXPECT_EQ(snprintf(buf, 0x7fffffff, "abc"), 3);
	KT_EXPECT_STREQ(buf, "abc");
}

/* buf + 0x7fffffff passes the top of the address space for a kernel buffer. */
KTEST(lib_vsprintf, sprintf_end_wraps_at_top_of_address_space)
{
	static char buf[16];
	// The wrap happens only for a buffer this high: 0x80000001 + 0x7fffffff is 0 in 32 bits. At a
	// lower address the test would pass without reaching that case.
	KT_ASSERT_GT((uintptr_t)buf, 0x80000000u);
	KT_EXPECT_EQ(sprintf(buf, "x%dy", 5), 3);
	KT_EXPECT_STREQ(buf, "x5y");
	KT_EXPECT_EQ(call_vsprintf(buf, "%s-%u", "ab", 7u), 4);
	KT_EXPECT_STREQ(buf, "ab-7");
}

KTEST(lib_vsprintf, kasprintf_allocates_the_formatted_string)
{
	// The string is allocated to fit and belongs to the caller, who releases it with kfree.
	char *p = kasprintf(GFP_KERNEL, "%s-%04d-%llu", "ab", 12, 10000000000ull);
	KT_ASSERT_TRUE(p != nullptr);
	KT_EXPECT_STREQ(p, "ab-0012-10000000000");
	kfree(p);
}

KTEST(lib_vsprintf, num_to_str)
{
	// size counts digits alone: 123 fits in 3 bytes, while with 2 the result is 0 and nothing is
	// written.
	static constexpr struct {
		unsigned long long value;
		int size;
		int ret;
		const char *text;
	} cases[] = {
		{ 0, 1, 1, "0" },
		{ 123, 2, 0, "" },
		{ 123, 3, 3, "123" },
		{ 5, 0, 0, "" },
		{ 99999999, 8, 8, "99999999" },
		{ 100000000, 9, 9, "100000000" },
		{ 18446744073709551615ull, 20, 20, "18446744073709551615" },
		{ 18446744073709551615ull, 19, 0, "" },
	};
	for (const auto &c : cases) {
		char buf[24];
		memset(buf, '#', sizeof(buf));
		KT_EXPECT_EQ(num_to_str(buf, c.size, c.value), c.ret);
		/* digits only: no terminator, nothing at all when they do not fit */
		KT_EXPECT_MEMEQ(buf, c.text, (size_t)c.ret);
		// The byte after the digits must be untouched. When ret is 0 this is buf[0], which shows
		// that no partial number was stored.
		KT_EXPECT_EQ(buf[c.ret], '#');
	}
}
