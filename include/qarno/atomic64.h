/*
 * 64-bit atomic counters. The processor has no 64-bit atomic instructions;
 * on the one processor, masking interrupts around the two-word update makes
 * it one operation. Any context may call them.
 */
#pragma once

#include <qarno/types.h>

struct atomic64 {
	s64 counter;
};
static_assert(sizeof(atomic64) == 8 && alignof(atomic64) == 8);

#define ATOMIC64_INIT(i) { (i) }

s64 atomic64_read(const atomic64 *v);
void atomic64_set(atomic64 *v, s64 i);
void atomic64_add(s64 a, atomic64 *v);
void atomic64_sub(s64 a, atomic64 *v);
s64 atomic64_add_return(s64 a, atomic64 *v);
s64 atomic64_sub_return(s64 a, atomic64 *v);
/* Returns the value minus 1, stored only if that is not negative. */
s64 atomic64_dec_if_positive(atomic64 *v);
/* Returns the old value; new is stored only if the old value was expected. */
s64 atomic64_cmpxchg(atomic64 *v, s64 expected, s64 new_value);
s64 atomic64_xchg(atomic64 *v, s64 new_value);
/* Adds a and returns 1 unless the value is u; else returns 0, no change. */
int atomic64_add_unless(atomic64 *v, s64 a, s64 u);

inline void atomic64_inc(atomic64 *v) { atomic64_add(1, v); }
inline void atomic64_dec(atomic64 *v) { atomic64_sub(1, v); }
inline s64 atomic64_inc_return(atomic64 *v) { return atomic64_add_return(1, v); }
inline s64 atomic64_dec_return(atomic64 *v) { return atomic64_sub_return(1, v); }
inline bool atomic64_dec_and_test(atomic64 *v) { return atomic64_sub_return(1, v) == 0; }
inline int atomic64_inc_not_zero(atomic64 *v) { return atomic64_add_unless(v, 1, 0); }
