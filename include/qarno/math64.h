/*
 * 64-bit division on a processor whose divider takes 32 bits. A zero
 * divisor is a caller error and is not checked: the result is undefined.
 */
#pragma once

#include <qarno/compiler.h>

/* *dividend becomes the quotient; returns the remainder (below divisor). */
u32 __div64_32(u64 *dividend, u32 divisor);

/* Quotient by repeated subtraction: for quotients known to be small. */
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);

/* Truncates toward zero; the remainder has the dividend's sign. */
s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder);

u64 div64_u64(u64 dividend, u64 divisor);
/* Truncates toward zero. */
s64 div64_s64(s64 dividend, s64 divisor);

inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	if (likely((dividend >> 32) == 0)) {
		*remainder = (u32)dividend % divisor;
		return (u32)dividend / divisor;
	}
	*remainder = __div64_32(&dividend, divisor);
	return dividend;
}

inline u64 div_u64(u64 dividend, u32 divisor)
{
	u32 remainder;
	return div_u64_rem(dividend, divisor, &remainder);
}

inline s64 div_s64(s64 dividend, s32 divisor)
{
	s32 remainder;
	return div_s64_rem(dividend, divisor, &remainder);
}

/* n becomes n / base; returns n % base. */
inline u32 do_div(u64 &n, u32 base)
{
	u32 remainder;
	n = div_u64_rem(n, base, &remainder);
	return remainder;
}
