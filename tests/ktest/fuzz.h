/*
 * Generated inputs for the suites that try parsers of outside input with
 * hostile values: a seeded xorshift, so every run tries the same inputs,
 * texts drawn mostly from the characters a parser gives meaning to, and
 * an expectation that shows the input and ends the test at the first
 * difference from the reference model.
 */
#pragma once

#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>

struct fuzz_rng {
	u32 state;

	explicit constexpr fuzz_rng(u32 seed) : state(seed ? seed : 0x9e3779b9u) {}
	u32 next()
	{
		u32 x = state;
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return state = x;
	}
	u64 next64() { return (u64)next() << 32 | next(); }
	/* 0 .. n - 1; n > 0 */
	u32 below(u32 n) { return (u32)(((u64)next() * n) >> 32); }
	bool one_in(u32 n) { return below(n) == 0; }
	/* One character of the NUL-terminated set. */
	char pick(const char *set) { return set[below((u32)strlen(set))]; }
	/* Values a parser's edges care about: small, near a power of two, or anything. */
	u64 edgy()
	{
		switch (below(4)) {
		case 0: return below(20);
		case 1: {
			/* the edges of the integer types most of the time */
			static const u8 edges[] = { 7, 8, 15, 16, 31, 32, 63 };
			u64 p = 1ull << (one_in(3) ? below(64) : edges[below(sizeof(edges))]);
			return p + (u64)(s64)(s32)(below(5) - 2);
		}
		case 2: return next();
		default: return next64();
		}
	}
};

/*
 * len characters of set into buf, now and then any byte from 1 to 255
 * instead, and a NUL after them: buf holds len + 1.
 */
inline void fuzz_text(fuzz_rng &r, char *buf, size_t len, const char *set)
{
	for (size_t i = 0; i < len; i++)
		buf[i] = r.one_in(12) ? (char)(1 + r.below(255)) : r.pick(set);
	buf[len] = '\0';
}

/*
 * Text that is mostly a number: signs, a base prefix, the digits of an
 * edgy value in base 8, 10 or 16 (now and then one digit more, to
 * overflow, or none at all), a tail a parser may or may not take; now and
 * then one byte replaced by any byte. buf holds size bytes.
 */
inline void fuzz_number_text(fuzz_rng &r, char *buf, size_t size)
{
	static const char *const signs[] = { "", "", "", "", "-", "+", "--", "+-", "-+" };
	static const char *const prefixes[] = { "", "", "", "0", "0x", "0X", "00x", "0x0" };
	static const char *const tails[] = { "", "", "", "", "\n", "\n\n", " ", " 7", "\t", "x", "k", "M",
					     "G", "g", ",", ",3", "-", "-9", "@", "\x12", "\x80" };
	char digits[32];
	u64 v = r.edgy();
	switch (r.below(3)) {
	case 0: snprintf(digits, sizeof(digits), "%llo", v); break;
	case 1: snprintf(digits, sizeof(digits), "%llu", v); break;
	default: snprintf(digits, sizeof(digits), r.one_in(2) ? "%llx" : "%llX", v); break;
	}
	size_t n = strlen(digits);
	if (r.one_in(6) && n + 1 < sizeof(digits)) {
		digits[n] = (char)('0' + r.below(10));
		digits[n + 1] = '\0';
	}
	if (r.one_in(16))
		digits[0] = '\0';
	snprintf(buf, size, "%s%s%s%s", signs[r.below(ARRAY_SIZE(signs))], prefixes[r.below(ARRAY_SIZE(prefixes))],
		 digits, tails[r.below(ARRAY_SIZE(tails))]);
	size_t len = strlen(buf);
	if (len && r.one_in(4))
		buf[r.below((u32)len)] = (char)(1 + r.below(255));
}

/* Blanks and quotes of a value become x: on a command line it stays one word. */
inline void fuzz_one_word(char *s)
{
	for (; *s; s++)
		if (*s == ' ' || *s == '"' || (*s >= 9 && *s <= 13) || (u8)*s == 0xa0)
			*s = 'x';
}

/* The first n bytes of s, control and high bytes as \xNN: for reports (two may share a printk). */
inline const char *fuzz_show(const void *s, size_t n)
{
	static char bufs[2][400];
	static int turn;
	char *out = bufs[turn ^= 1];
	static const char hex[] = "0123456789abcdef";
	const u8 *p = static_cast<const u8 *>(s);
	size_t o = 0;
	for (size_t i = 0; i < n && o + 5 < sizeof(bufs[0]); i++) {
		if (p[i] >= 0x20 && p[i] < 0x7f && p[i] != '\\') {
			out[o++] = (char)p[i];
		} else {
			out[o++] = '\\';
			out[o++] = 'x';
			out[o++] = hex[p[i] >> 4];
			out[o++] = hex[p[i] & 15];
		}
	}
	out[o] = '\0';
	return out;
}

inline const char *fuzz_show(const char *s) { return fuzz_show(s, strlen(s)); }

/*
 * Keeps the kernel's own reports of refused input (errors and below) off
 * the console while a loop runs, so that a failure's report is not lost
 * among them; a failing expectation speaks again first.
 */
struct fuzz_quiet {
	static inline constinit int saved = -1;
	fuzz_quiet()
	{
		saved = console_loglevel;
		console_loglevel = 3;
	}
	~fuzz_quiet() { speak(); }
	static void speak()
	{
		if (saved >= 0)
			console_loglevel = saved;
		saved = -1;
	}
};

/* An expectation inside a loop: on failure the context is printed (printk format and arguments) and the test ends. */
#define FUZZ_EXPECT_EQ(a, b, ...)                                                                   \
	do {                                                                                        \
		const auto &fuzz_a_ = (a);                                                          \
		const auto &fuzz_b_ = (b);                                                          \
		if (kt_compare(fuzz_a_, fuzz_b_) != 0) {                                            \
			fuzz_quiet::speak();                                                        \
			kt_check_op(__FILE__, __LINE__, #a, "==", #b, fuzz_a_, fuzz_b_, 0, 0, false); \
			printk(KERN_ERR "  " __VA_ARGS__);                                          \
			return;                                                                     \
		}                                                                                   \
	} while (0)

#define FUZZ_EXPECT_TRUE(x, ...)                                                                    \
	do {                                                                                        \
		if (!(x)) {                                                                         \
			fuzz_quiet::speak();                                                        \
			kt_report_bool(__FILE__, __LINE__, #x, true);                               \
			printk(KERN_ERR "  " __VA_ARGS__);                                          \
			return;                                                                     \
		}                                                                                   \
	} while (0)
