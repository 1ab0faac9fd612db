/*
 * Division by a fixed divisor as a multiplication: compute R =
 * reciprocal_value(k) once, then a / k is reciprocal_divide(a, R). Exact
 * for divisors of at least 2; a caller that may divide by 1 handles it
 * itself (R is 0 there).
 */
#pragma once

#include <qarno/types.h>

/* The low 32 bits of (2^32 + k - 1) / k. */
u32 reciprocal_value(u32 k);

inline u32 reciprocal_divide(u32 a, u32 r) { return (u32)(((u64)a * r) >> 32); }
