/*
 * What the number parsers promise, written apart from their code, for the
 * generated-input suites of the parsers and of their callers: digits,
 * base detection, the digit loop with its exact overflow, the lenient
 * reading and the strict one.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/types.h>

namespace number_model {

inline int model_digit(u8 c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

inline bool is_x(char c) { return c == 'x' || c == 'X'; }

inline const char *model_radix(const char *s, unsigned *base)
{
	if (*base == 0) {
		if (s[0] != '0')
			*base = 10;
		else if (is_x(s[1]) && model_digit(s[2]) >= 0)
			*base = 16;
		else
			*base = 8;
	}
	if (*base == 16 && s[0] == '0' && is_x(s[1]))
		s += 2;
	return s;
}

struct model_digits {
	u64 value;
	int count;
	bool overflow; /* the exact value passed 2^64 - 1 */
};

inline model_digits model_read(const char *s, unsigned base)
{
	model_digits r = { 0, 0, false };
	for (;; s++, r.count++) {
		int d = model_digit(*s);
		if (d < 0 || (unsigned)d >= base)
			return r;
		if (r.value > (~0ull - d) / base)
			r.overflow = true;
		r.value = r.value * base + d;
	}
}

/* simple_strtoull: the value (wrapping) and the characters used. */
inline u64 model_lenient(const char *s, unsigned base, int *used)
{
	const char *p = model_radix(s, &base);
	model_digits r = model_read(p, base);
	*used = (int)(p - s) + r.count;
	return r.value;
}

/* simple_strtoll: a leading '-' negates the reading of the rest. */
inline u64 model_lenient_signed(const char *s, unsigned base, int *used)
{
	if (*s != '-')
		return model_lenient(s, base, used);
	u64 v = model_lenient(s + 1, base, used);
	++*used;
	return 0 - v;
}

/* kstrtoull after the sign: 0 and the value, or the error. */
inline int model_strict_magnitude(const char *s, unsigned base, u64 *value)
{
	const char *p = model_radix(s, &base);
	model_digits r = model_read(p, base);
	if (r.overflow)
		return -ERANGE;
	if (r.count == 0)
		return -EINVAL;
	p += r.count;
	if (*p == '\n')
		p++;
	if (*p)
		return -EINVAL;
	*value = r.value;
	return 0;
}

/*
 * A strict parser of a type holding lo .. hi: an optional sign ('-' only
 * when is_signed), the magnitude, and the value's fit; 0 and *v, or the
 * error with *v untouched.
 */
inline int model_strict_value(const char *s, unsigned base, bool is_signed, s64 lo, u64 hi, s64 *v)
{
	u64 mag;
	int err;
	if (is_signed && s[0] == '-') {
		err = model_strict_magnitude(s + 1, base, &mag);
		if (err)
			return err;
		s64 neg = (s64)(0 - mag);
		if (neg >= 0 || neg < lo)
			return -ERANGE;
		*v = neg;
		return 0;
	}
	if (s[0] == '+')
		s++;
	err = model_strict_magnitude(s, base, &mag);
	if (err)
		return err;
	if (mag > hi)
		return -ERANGE;
	*v = (s64)mag;
	return 0;
}

/* memparse: a lenient base-0 number and one optional K, M or G (either case), shifting silently. */
inline u64 model_memparse(const char *s, int *used)
{
	u64 v = model_lenient(s, 0, used);
	switch (s[*used]) {
	case 'G': case 'g': v <<= 30; break;
	case 'M': case 'm': v <<= 20; break;
	case 'K': case 'k': v <<= 10; break;
	default: return v;
	}
	++*used;
	return v;
}

} // namespace number_model
