/*
 * Generated inputs for the suites that try parsers of outside input with
 * hostile values: a seeded xorshift, so every run tries the same inputs,
 * texts drawn mostly from the characters a parser gives meaning to, and
 * an expectation that shows the input and ends the test at the first
 * difference from the reference model.
 */
#pragma once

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
			u64 p = 1ull << below(64);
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

/* The first n bytes of s, control and high bytes as \xNN: for reports. */
inline const char *fuzz_show(const void *s, size_t n)
{
	static char out[400];
	static const char hex[] = "0123456789abcdef";
	const u8 *p = static_cast<const u8 *>(s);
	size_t o = 0;
	for (size_t i = 0; i < n && o + 5 < sizeof(out); i++) {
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

/* An expectation inside a loop: on failure the context is printed (printk format and arguments) and the test ends. */
#define FUZZ_EXPECT_EQ(a, b, ...)                                            \
	do {                                                                 \
		if (!KT_OP_(a, b, "==", 0, 0, false)) {                      \
			printk(KERN_ERR "  " __VA_ARGS__);                   \
			return;                                              \
		}                                                            \
	} while (0)

#define FUZZ_EXPECT_TRUE(x, ...)                                             \
	do {                                                                 \
		if (!KT_BOOL_(x, true)) {                                    \
			printk(KERN_ERR "  " __VA_ARGS__);                   \
			return;                                              \
		}                                                            \
	} while (0)
