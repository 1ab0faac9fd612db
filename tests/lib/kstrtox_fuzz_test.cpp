/*
 * The number parsers with hostile text: control and high bytes, signs,
 * prefixes, long runs of digits near 2^64, and user text that faults
 * part way. Each result is checked against a model of the parsers'
 * promises, written apart from the code under test.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include "sim/usermem.h"
#include "tests/ktest/fuzz.h"
#include "number_model.h"

namespace {

// The user address at which both tests map their backing buffer. Parsers get addresses from here
// on, while the tests fill and read the same bytes through backing.
constexpr unsigned long USER_TEXT = 0x10000;

} // namespace

/* Bytes 0x10-0x19 are no digits, whichever parser reads them. */
KTEST(lib_kstrtox_fuzz, control_bytes_are_not_digits)
{
	// 0x12 | 0x20 is 0x32, the character '2'. A parser that folds case before it tests for digits
	// would therefore read "1\x12" as 12. The 7 shows that a refused text leaves the result alone.
	unsigned int u = 7;
	KT_EXPECT_EQ(kstrtouint("1\x12", 10, &u), -EINVAL);
	KT_EXPECT_EQ(kstrtouint("\x11", 0, &u), -EINVAL);
	KT_EXPECT_EQ(u, 7u);

	char *end;
	const char *s = "1\x12";
	// The simple parsers do not refuse the text: they stop at the first byte that is no digit and
	// leave end there.
	KT_EXPECT_EQ(simple_strtoul(s, &end, 10), 1ul);
	KT_EXPECT_EQ(end, s + 1);
	s = "0x1\x13";
	KT_EXPECT_EQ(simple_strtoul(s, &end, 16), 1ul);
	KT_EXPECT_EQ(end, s + 3);
	// The escape ends at M because M is no hex digit. Parsing stops before the control byte, so
	// the M is never reached as a suffix and the value stays 2.
	s = "2\x10M";
	KT_EXPECT_EQ(memparse(s, &end), 2ull);
	KT_EXPECT_EQ(end, s + 1);

	char opt[] = "3\x19";
	char *cur = opt;
	int v = 0;
	KT_EXPECT_EQ(get_option(&cur, &v), 1);
	KT_EXPECT_EQ(v, 3);
	KT_EXPECT_EQ(cur, opt + 1);

	unsigned int scanned = 0;
	KT_EXPECT_EQ(sscanf("4\x15", "%u", &scanned), 1);
	KT_EXPECT_EQ(scanned, 4u);

	int var = 5;
	const kernel_param kp = { "p", &param_ops_int, 0644, -1, &var };
	KT_EXPECT_EQ(param_set_int("6\x16", &kp), -EINVAL);
	KT_EXPECT_EQ(var, 5);

	/* a write to /proc/sys */
	static char backing[16];
	// The user copy routines check addresses against this limit, so it is lowered for the user
	// mapping and must be restored before the test ends.
	unsigned long limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	usermem_reset();
	KT_ASSERT_EQ(usermem_map(USER_TEXT, backing, sizeof(backing), ~0ul), 0);
	int ints[1] = { 9 };
	ctl_table t = { "i", ints, sizeof(ints), 0644, nullptr, proc_dointvec, nullptr, nullptr, nullptr };
	// No NUL is copied: len alone tells the handler where the text ends.
	memcpy(backing, "1\x12", 2);
	size_t len = 2;
	loff_t pos = 0;
	KT_EXPECT_EQ(proc_dointvec(&t, 1, (void *)USER_TEXT, &len, &pos), -EINVAL);
	KT_EXPECT_EQ(ints[0], 9);
	usermem_reset();
	set_addr_limit(limit);
}

namespace {

using namespace number_model;

// One row for each strict parser. lo and hi bound the result type; hi is unsigned because the
// largest unsigned long long does not fit in an s64. Such values travel through v as their bit
// pattern.
struct strict_type {
	const char *name;
	bool is_signed;
	s64 lo;
	u64 hi;
	unsigned room; /* bytes a _from_user form reads at most: a sign, the digits in base 2, a newline */
	/* the parser under test, its result widened; v is left alone on failure */
	int (*parse)(const char *s, unsigned base, s64 *v);
	int (*from_user)(const char *s, size_t count, unsigned base, s64 *v);
};

// Applies the row's sign rule and limits to the model, which gives the error code and, on success
// only, the value in v.
int model_strict(const strict_type &t, const char *s, unsigned base, s64 *v)
{
	return model_strict_value(s, base, t.is_signed, t.lo, t.hi, v);
}

// Builds a row whose two lambdas hide the result type. x starts from *v and is written back even
// after a failure, so a parser that leaves its result alone also leaves *v alone. The room follows
// from the type: for u8 it is 1 + 8 + 1 = 10 bytes.
#define STRICT(fn, ufn, type, sgn, lo, hi)                                                             \
	{ #fn, sgn, lo, hi, 1 + sizeof(type) * 8 + 1,                                                  \
	  [](const char *s, unsigned base, s64 *v) {                                                    \
		  type x = (type)*v;                                                                    \
		  int r = fn(s, base, &x);                                                              \
		  *v = (s64)x;                                                                          \
		  return r;                                                                             \
	  },                                                                                            \
	  [](const char *s, size_t count, unsigned base, s64 *v) {                                      \
		  type x = (type)*v;                                                                    \
		  int r = ufn(s, count, base, &x);                                                      \
		  *v = (s64)x;                                                                          \
		  return r;                                                                             \
	  } }

// Written as a subtraction because the literal 0x8000000000000000 has an unsigned type, and
// negating it would stay unsigned.
constexpr s64 S64_MIN = -0x7fffffffffffffffll - 1;

// The rows for long carry 32-bit limits, so the table holds for a target where long has 32 bits.
const strict_type strict_types[] = {
	STRICT(kstrtoull, kstrtoull_from_user, unsigned long long, false, 0, ~0ull),
	STRICT(kstrtoll, kstrtoll_from_user, long long, true, S64_MIN, 0x7fffffffffffffffull),
	STRICT(_kstrtoul, kstrtoul_from_user, unsigned long, false, 0, 0xffffffffull),
	STRICT(_kstrtol, kstrtol_from_user, long, true, -0x80000000ll, 0x7fffffffull),
	STRICT(kstrtouint, kstrtouint_from_user, unsigned int, false, 0, 0xffffffffull),
	STRICT(kstrtoint, kstrtoint_from_user, int, true, -0x80000000ll, 0x7fffffffull),
	STRICT(kstrtou16, kstrtou16_from_user, u16, false, 0, 0xffffull),
	STRICT(kstrtos16, kstrtos16_from_user, s16, true, -0x8000ll, 0x7fffull),
	STRICT(kstrtou8, kstrtou8_from_user, u8, false, 0, 0xffull),
	STRICT(kstrtos8, kstrtos8_from_user, s8, true, -0x80ll, 0x7full),
};

/* Number-like text most of the time, else anything from the characters the parsers know. */
void parser_text(fuzz_rng &r, char *buf, size_t size)
{
	// below(3) is nonzero two times out of three, which selects the number-like text.
	if (r.below(3))
		fuzz_number_text(r, buf, size);
	else
		fuzz_text(r, buf, r.below((u32)size), "0123456789abcdefABCDEFxX+-\n \x10\x19");
}

unsigned parser_base(fuzz_rng &r)
{
	static const unsigned common[] = { 0, 0, 0, 8, 10, 10, 16, 16 };
	// One time in eight any base from 1 to 16, so odd ones get tried too; otherwise a usual one,
	// with 0, the detected base, the most frequent.
	return r.one_in(8) ? 1 + r.below(16) : common[r.below(ARRAY_SIZE(common))];
}

} // namespace

KTEST(lib_kstrtox_fuzz, parsers_match_the_model)
{
	// The fixed seed makes each run try the same texts, so a failure can be repeated.
	fuzz_rng r(0x6b737472);
	char s[48];
	for (int iter = 0; iter < 30000; iter++) {
		parser_text(r, s, sizeof(s));
		unsigned base = parser_base(r);

		int want_used;
		u64 want = model_lenient(s, base, &want_used);
		char *end;
		FUZZ_EXPECT_EQ(simple_strtoull(s, &end, base), want, "\"%s\" base %u\n", fuzz_show(s), base);
		FUZZ_EXPECT_EQ(end - s, want_used, "\"%s\" base %u\n", fuzz_show(s), base);
		// The narrower parser must give the low bits of the wide result and stop at the same
		// character, also when the number is too large for it.
		FUZZ_EXPECT_EQ(simple_strtoul(s, &end, base), (unsigned long)want, "\"%s\" base %u\n", fuzz_show(s), base);
		FUZZ_EXPECT_EQ(end - s, want_used, "\"%s\" base %u\n", fuzz_show(s), base);
		want = model_lenient_signed(s, base, &want_used);
		FUZZ_EXPECT_EQ(simple_strtoll(s, &end, base), (long long)want, "\"%s\" base %u\n", fuzz_show(s), base);
		FUZZ_EXPECT_EQ(end - s, want_used, "\"%s\" base %u\n", fuzz_show(s), base);
		FUZZ_EXPECT_EQ(simple_strtol(s, &end, base), (long)want, "\"%s\" base %u\n", fuzz_show(s), base);
		FUZZ_EXPECT_EQ(end - s, want_used, "\"%s\" base %u\n", fuzz_show(s), base);

		for (const strict_type &t : strict_types) {
			// Both start from the same value, which fits every type in the table, even s8 (0x5a is
			// 90). After a refusal got_v must still hold it.
			s64 want_v = 0x5a, got_v = 0x5a;
			int want_err = model_strict(t, s, base, &want_v);
			FUZZ_EXPECT_EQ(t.parse(s, base, &got_v), want_err, "%s(\"%s\", %u)\n", t.name, fuzz_show(s), base);
			FUZZ_EXPECT_EQ(got_v, want_v, "%s(\"%s\", %u)\n", t.name, fuzz_show(s), base);
		}
	}
}

/* The user forms read at most their room, and a fault anywhere in what they read refuses the text. */
KTEST(lib_kstrtox_fuzz, user_text_within_room_and_faults)
{
	static char backing[128];
	unsigned long limit = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	usermem_reset();
	KT_ASSERT_EQ(usermem_map(USER_TEXT, backing, sizeof(backing), ~0ul), 0);

	fuzz_rng r(0x75736572);
	// copy needs room for the longest read and a NUL: 66 bytes at most, for the 64-bit types.
	char text[80], copy[80];
	for (int iter = 0; iter < 6000; iter++) {
		/* the text, then more digits: a parser that reads past its room sees them */
		memset(backing, r.one_in(2) ? '7' : '\n', sizeof(backing));
		parser_text(r, text, sizeof(text));
		size_t len = strlen(text);
		unsigned off = r.below(16);
		memcpy(backing + off, text, len);
		// Everything from the fault address on is unreadable; ~0ul means no fault.
		unsigned long fault = r.one_in(3) ? USER_TEXT + 4 * r.below(sizeof(backing) / 4) : ~0ul;
		usermem_set_fault(USER_TEXT, fault);
		// off is at most 15 and count at most 99, so even a parser that reads all of count stays
		// inside the 128 bytes of backing.
		size_t count = r.below(100);
		unsigned base = parser_base(r);
		const strict_type &t = strict_types[r.below(ARRAY_SIZE(strict_types))];

		size_t n = min(count, (size_t)t.room);
		s64 want_v = 0x5a, got_v = 0x5a;
		int want_err;
		// The bytes read end at off + n. With off 8 and n 10 that is 18: a fault at 16 refuses the
		// text, one at 20 does not. A read of no bytes cannot fault. want_v keeps its start value
		// here, so the result must be untouched as well.
		if (USER_TEXT + off + n > fault && n) {
			want_err = -EFAULT;
		} else {
			// The model sees just the n bytes that the parser may read, so digits cut off by the
			// room do not count.
			memcpy(copy, backing + off, n);
			copy[n] = '\0';
			want_err = model_strict(t, copy, base, &want_v);
		}
		int got = t.from_user((const char *)(USER_TEXT + off), count, base, &got_v);
		FUZZ_EXPECT_EQ(got, want_err, "%s_from_user(\"%s\", %u, %u) at +%u, fault at +%ld\n", t.name,
			       fuzz_show(backing + off, n), (unsigned)count, base, off, (long)(fault - USER_TEXT));
		FUZZ_EXPECT_EQ(got_v, want_v, "%s_from_user(\"%s\", %u, %u)\n", t.name, fuzz_show(backing + off, n),
			       (unsigned)count, base);
	}
	usermem_reset();
	set_addr_limit(limit);
}
