/*
 * Text to integer. The lenient parsers read what digits there are and say
 * where they stopped; the strict ones take a whole string or refuse it.
 * Neither skips white space.
 */
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/uaccess.h>
#include "kstrtox.h"

// Settles the radix before any digit is read; the parsers below then pass the result to
// _parse_integer. The simple_ functions mask off the overflow flag and report the stopping place,
// while the strict ones funnel into _kstrtoull, which turns overflow and leftover text into
// errors. Their narrower variants check a range on the 64-bit value first and cast afterwards.
const char *_parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			// The hex digit is required so that "0x" alone reads as octal 0 stopping at the 'x',
			// not as a prefix with no number.
			if (_tolower(s[1]) == 'x' && isxdigit(s[2]))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && _tolower(s[1]) == 'x')
		s += 2;
	return s;
}

// *res is written even when no digit is found: it is then 0 and the count is 0, so callers tell
// "no number" from "0" by the count.
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *res,
				  size_t max_chars)
{
	unsigned long long value = 0;
	unsigned int count = 0;
	bool overflow = false;

	for (; max_chars && *s; s++, max_chars--) {
		unsigned int digit;
		u8 c = *s;

		/* Digits before folding: 0x10-0x19 fold onto '0'-'9'. */
		if (c >= '0' && c <= '9')
			digit = c - '0';
		else if (_tolower(c) >= 'a' && _tolower(c) <= 'f')
			digit = _tolower(c) - 'a' + 10;
		else
			break;
		// A digit too large for the base ends the number like any other character: "09" in base 8
		// yields 0 with a count of 1.
		if (digit >= base)
			break;
		/* only a value with one of its top four bits set can overflow in base 16 */
		if (unlikely(value & (~0ull << 60))) {
			// Tests value * base + digit > 2^64 - 1 without computing it. In base 10 with value
			// 1844674407370955161, digit 5 gives a limit of exactly that value and fits, while
			// digit 6 lowers the limit by one and overflows.
			if (value > div_u64(~0ull - digit, base))
				overflow = true;
		}
		// Goes on after an overflow, so the count still covers the whole run of digits and a
		// lenient caller stops behind it.
		value = value * base + digit;
		count++;
	}
	*res = value;
	return overflow ? count | KSTRTOX_OVERFLOW : count;
}

unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *res)
{
	return _parse_integer_limit(s, base, res, ~(size_t)0);
}

unsigned long long simple_strtoull(const char *s, char **end, unsigned int base)
{
	unsigned long long value;

	s = _parse_integer_fixup_radix(s, &base);
	// The flag is bit 31 of the count; left in, it would move s far past the string.
	s += _parse_integer(s, base, &value) & ~KSTRTOX_OVERFLOW;
	if (end)
		*end = const_cast<char *>(s);
	return value;
}

unsigned long simple_strtoul(const char *s, char **end, unsigned int base)
{
	// Cuts the 64-bit value to unsigned long with no range check; where that type has 32 bits,
	// "4294967296" gives 0.
	return (unsigned long)simple_strtoull(s, end, base);
}

long long simple_strtoll(const char *s, char **end, unsigned int base)
{
	// Only one leading '-' is taken, and a '+' is not a digit, so "+5" gives 0 and stops at the
	// '+'. The negation is done unsigned, where wrapping is defined.
	if (*s == '-')
		return (long long)(0 - simple_strtoull(s + 1, end, base));
	return (long long)simple_strtoull(s, end, base);
}

long simple_strtol(const char *s, char **end, unsigned int base)
{
	if (*s == '-')
		return (long)(0 - simple_strtoul(s + 1, end, base));
	return (long)simple_strtoul(s, end, base);
}

namespace {

// Takes no sign itself, which is why "-+5" and "+-5" are both refused. *res is left alone on
// failure.
int _kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long value;

	s = _parse_integer_fixup_radix(s, &base);
	unsigned int rv = _parse_integer(s, base, &value);
	// Must come before rv is used as a length, since the flag is still in it. An overflowing
	// number gives -ERANGE even when junk follows it.
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	// One final newline is accepted: "12\n" is 12, but "12\n\n" and "12 " are -EINVAL.
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = value;
	return 0;
}

/* The signed value of s; a '-' needs a negative result, so "-0" is out of range. */
int kstrtoll_range(const char *s, unsigned int base, long long lo, long long hi, long long *res)
{
	unsigned long long tmp;
	long long value;
	int rv;

	if (s[0] == '-') {
		rv = _kstrtoull(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		// A magnitude of 2^63 becomes the lowest long long and passes; 2^63 + 1 wraps to a
		// positive value and is caught by the sign test.
		value = (long long)(0 - tmp);
		if (value >= 0)
			return -ERANGE;
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		value = (long long)tmp;
		// Values from 2^63 up turn negative in the cast, so the sign shows that they did not fit.
		if (value < 0)
			return -ERANGE;
	}
	if (value < lo || value > hi)
		return -ERANGE;
	*res = value;
	return 0;
}

int kstrtoull_max(const char *s, unsigned int base, unsigned long long max, unsigned long long *res)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp > max)
		return -ERANGE;
	*res = tmp;
	return 0;
}

} // namespace

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return _kstrtoull(s, base, res);
}

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	// The lowest value is written as a subtraction because 2^63 does not fit a long long literal.
	return kstrtoll_range(s, base, -0x7fffffffffffffffll - 1, 0x7fffffffffffffffll, res);
}

// The bound is checked on the 64-bit value, so the cast cannot lose bits: for u8, "255" passes and
// "256" is -ERANGE. *res changes only on success.
#define KSTRTO_UNSIGNED(name, type, max)                                     \
	int name(const char *s, unsigned int base, type *res)               \
	{                                                                   \
		unsigned long long tmp;                                     \
		int rv = kstrtoull_max(s, base, max, &tmp);                 \
		if (rv == 0)                                                \
			*res = (type)tmp;                                   \
		return rv;                                                  \
	}

// The same for signed types: for s8, "-128" passes and "-129" is -ERANGE.
#define KSTRTO_SIGNED(name, type, lo, hi)                                    \
	int name(const char *s, unsigned int base, type *res)               \
	{                                                                   \
		long long tmp;                                              \
		int rv = kstrtoll_range(s, base, lo, hi, &tmp);             \
		if (rv == 0)                                                \
			*res = (type)tmp;                                   \
		return rv;                                                  \
	}

KSTRTO_UNSIGNED(_kstrtoul, unsigned long, 0xffffffffull)
KSTRTO_UNSIGNED(kstrtouint, unsigned int, 0xffffffffull)
KSTRTO_UNSIGNED(kstrtou16, u16, 0xffffull)
KSTRTO_UNSIGNED(kstrtou8, u8, 0xffull)
KSTRTO_SIGNED(_kstrtol, long, -0x80000000ll, 0x7fffffffll)
KSTRTO_SIGNED(kstrtoint, int, -0x80000000ll, 0x7fffffffll)
KSTRTO_SIGNED(kstrtos16, s16, -0x8000ll, 0x7fffll)
KSTRTO_SIGNED(kstrtos8, s8, -0x80ll, 0x7fll)

/*
 * User text: room for a sign, the type's digits in base 2 and a newline;
 * longer counts are cut to that.
 */
#define KSTRTO_FROM_USER(name, strict, type)                                 \
	int name(const char *s, size_t count, unsigned int base, type *res) \
	{                                                                   \
		char buf[1 + sizeof(type) * 8 + 1 + 1];                     \
		count = min(count, sizeof(buf) - 1);                        \
		if (user_read_block(buf, s, count))                         \
			return -EFAULT;                                     \
		buf[count] = '\0';                                          \
		return strict(buf, base, res);                              \
	}

KSTRTO_FROM_USER(kstrtoull_from_user, kstrtoull, unsigned long long)
KSTRTO_FROM_USER(kstrtoll_from_user, kstrtoll, long long)
KSTRTO_FROM_USER(kstrtoul_from_user, _kstrtoul, unsigned long)
KSTRTO_FROM_USER(kstrtol_from_user, _kstrtol, long)
KSTRTO_FROM_USER(kstrtouint_from_user, kstrtouint, unsigned int)
KSTRTO_FROM_USER(kstrtoint_from_user, kstrtoint, int)
KSTRTO_FROM_USER(kstrtou16_from_user, kstrtou16, u16)
KSTRTO_FROM_USER(kstrtos16_from_user, kstrtos16, s16)
KSTRTO_FROM_USER(kstrtou8_from_user, kstrtou8, u8)
KSTRTO_FROM_USER(kstrtos8_from_user, kstrtos8, s8)
