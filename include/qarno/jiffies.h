/*
 * The tick counter: the low 32 bits of the 64-bit count of ticks (1000 a
 * second), starting 300000 ticks before the 32-bit wrap so that wrap-around
 * bugs show within minutes. Read without a lock. Stand-in
 * (kernel/standins-core.cpp) until the tick runs: the value stands still.
 */
#pragma once

#include <qarno/types.h>

extern volatile unsigned long jiffies;

/* Compare by signed difference so that wrap-around is harmless. */
inline bool time_after(unsigned long a, unsigned long b) { return (long)(b - a) < 0; }
inline bool time_before(unsigned long a, unsigned long b) { return time_after(b, a); }
inline bool time_after_eq(unsigned long a, unsigned long b) { return (long)(a - b) >= 0; }
inline bool time_before_eq(unsigned long a, unsigned long b) { return time_after_eq(b, a); }
