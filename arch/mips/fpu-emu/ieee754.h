/*
 * Software IEEE 754 single (ieee754sp) and double (ieee754dp) arithmetic
 * for the FPU emulator. Values are the packed formats; NaNs use the
 * processor's encoding (top fraction bit set: signalling). The status word
 * is the current thread's FCSR: rounding mode in bits 0-1 in the library's
 * numbering (IEEE754_RN/RZ/RD/RU), exceptions ORed into the cause (bits
 * 12-16) and flag (bits 2-6) fields, enables in bits 7-11, flush to zero
 * in bit 24.
 */
#pragma once

#include <qarno/types.h>

typedef u32 ieee754sp;
typedef u64 ieee754dp;

/* Exception bits, in the order of the FCSR's fields. */
enum : u32 {
	IEEE754_INEXACT = 0x01,
	IEEE754_UNDERFLOW = 0x02,
	IEEE754_OVERFLOW = 0x04,
	IEEE754_ZERO_DIVIDE = 0x08,
	IEEE754_INVALID_OPERATION = 0x10,
};

/* Rounding modes in the library's numbering. */
enum : unsigned { IEEE754_RN = 0, IEEE754_RZ = 1, IEEE754_RD = 2, IEEE754_RU = 3 };

/* Compare relations. */
enum : int { IEEE754_CLT = 0x01, IEEE754_CEQ = 0x02, IEEE754_CGT = 0x04, IEEE754_CUN = 0x08 };

/* Value classes. */
enum : int {
	IEEE754_CLASS_NORM = 0,
	IEEE754_CLASS_ZERO = 1,
	IEEE754_CLASS_DNORM = 2,
	IEEE754_CLASS_INF = 3,
	IEEE754_CLASS_SNAN = 4,
	IEEE754_CLASS_QNAN = 5,
};

constexpr u32 IEEE754_FS = 1u << 24; /* flush to zero */
constexpr ieee754sp IEEE754SP_INDEF = 0x7fbfffff;
constexpr ieee754dp IEEE754DP_INDEF = 0x7ff7ffffffffffffull;
constexpr s32 IEEE754SI_INDEF = 0x7fffffff;
constexpr s64 IEEE754DI_INDEF = 0x7fffffffffffffffll;

/* The status word the library works on: the current thread's FCSR. */
u32 &ieee754_csr();

/* Special values: +0 -0 +1 -1 +10 -10 +inf -inf NaN +max -max +min -min +denorm_min -denorm_min 2^31 2^63. */
extern const ieee754sp __ieee754sp_spcvals[17];
extern const ieee754dp __ieee754dp_spcvals[17];

ieee754sp ieee754sp_add(ieee754sp x, ieee754sp y);
ieee754sp ieee754sp_sub(ieee754sp x, ieee754sp y);
ieee754sp ieee754sp_mul(ieee754sp x, ieee754sp y);
ieee754sp ieee754sp_div(ieee754sp x, ieee754sp y);
ieee754sp ieee754sp_sqrt(ieee754sp x);
int ieee754sp_cmp(ieee754sp x, ieee754sp y, int cmask, int sig);
ieee754sp ieee754sp_neg(ieee754sp x);
ieee754sp ieee754sp_abs(ieee754sp x);
ieee754sp ieee754sp_copysign(ieee754sp x, ieee754sp y);
int ieee754sp_finite(ieee754sp x);
int ieee754sp_class(ieee754sp x);
int ieee754sp_isnan(ieee754sp x);
int ieee754sp_issnan(ieee754sp x);
ieee754sp ieee754sp_bestnan(ieee754sp x, ieee754sp y);
s32 ieee754sp_tint(ieee754sp x);
s64 ieee754sp_tlong(ieee754sp x);
u32 ieee754sp_tuns(ieee754sp x);
u64 ieee754sp_tulong(ieee754sp x);
ieee754sp ieee754sp_fint(s32 i);
ieee754sp ieee754sp_flong(s64 i);
ieee754sp ieee754sp_funs(u32 u);
ieee754sp ieee754sp_fulong(u64 u);
ieee754sp ieee754sp_fdp(ieee754dp x);
ieee754sp ieee754sp_logb(ieee754sp x);
ieee754sp ieee754sp_scalb(ieee754sp x, int n);
ieee754sp ieee754sp_ldexp(ieee754sp x, int n);
ieee754sp ieee754sp_frexp(ieee754sp x, int *exp);
ieee754sp ieee754sp_modf(ieee754sp x, ieee754sp *ip);
ieee754sp ieee754sp_xcpt(ieee754sp r, const char *op, ...);
ieee754sp ieee754sp_nanxcpt(ieee754sp r, const char *op, ...);
ieee754sp ieee754sp_dump(const char *tag, ieee754sp x);

ieee754dp ieee754dp_add(ieee754dp x, ieee754dp y);
ieee754dp ieee754dp_sub(ieee754dp x, ieee754dp y);
ieee754dp ieee754dp_mul(ieee754dp x, ieee754dp y);
ieee754dp ieee754dp_div(ieee754dp x, ieee754dp y);
ieee754dp ieee754dp_sqrt(ieee754dp x);
int ieee754dp_cmp(ieee754dp x, ieee754dp y, int cmask, int sig);
ieee754dp ieee754dp_neg(ieee754dp x);
ieee754dp ieee754dp_abs(ieee754dp x);
ieee754dp ieee754dp_copysign(ieee754dp x, ieee754dp y);
int ieee754dp_finite(ieee754dp x);
int ieee754dp_class(ieee754dp x);
int ieee754dp_isnan(ieee754dp x);
int ieee754dp_issnan(ieee754dp x);
ieee754dp ieee754dp_bestnan(ieee754dp x, ieee754dp y);
s32 ieee754dp_tint(ieee754dp x);
s64 ieee754dp_tlong(ieee754dp x);
u32 ieee754dp_tuns(ieee754dp x);
u64 ieee754dp_tulong(ieee754dp x);
ieee754dp ieee754dp_fint(s32 i);
ieee754dp ieee754dp_flong(s64 i);
ieee754dp ieee754dp_funs(u32 u);
ieee754dp ieee754dp_fulong(u64 u);
ieee754dp ieee754dp_fsp(ieee754sp x);
ieee754dp ieee754dp_logb(ieee754dp x);
ieee754dp ieee754dp_scalb(ieee754dp x, int n);
ieee754dp ieee754dp_ldexp(ieee754dp x, int n);
ieee754dp ieee754dp_frexp(ieee754dp x, int *exp);
ieee754dp ieee754dp_modf(ieee754dp x, ieee754dp *ip);
ieee754dp ieee754dp_floor(ieee754dp x);
ieee754dp ieee754dp_ceil(ieee754dp x);
ieee754dp ieee754dp_trunc(ieee754dp x);
ieee754dp ieee754dp_xcpt(ieee754dp r, const char *op, ...);
ieee754dp ieee754dp_nanxcpt(ieee754dp r, const char *op, ...);
ieee754dp ieee754dp_dump(const char *tag, ieee754dp x);

s32 ieee754si_xcpt(s32 r, const char *op, ...);
s64 ieee754di_xcpt(s64 r, const char *op, ...);
/* Prints the debug line for an enabled exception of op's result type (0 sp, 1 dp, 2 xp, 3 si, 4 di). */
void ieee754_xcpt(const char *op, int rtype);
