/*
 * A swap area in memory for the tmpfs swap tests (hosted only): the
 * hosted program wraps the swap slot and swap cache calls that tmpfs
 * makes (tests/ktest/swap_recorder.cpp). While a test's swap_scope lives,
 * slots are handed out from a few pages of the test's own, the swap
 * cache is the first swap mapping, writes copy into the slot and reads
 * copy back out; otherwise every call goes to the real one.
 */
#pragma once

#include <qarno/types.h>
#include "sim/host.h" /* the wraps are in the hosted program only */

struct page;

namespace swapt {

constexpr int SLOTS = 8;

struct state {
	bool active;
	bool used[SLOTS];
	int writes, reads, frees;
	alignas(4096) char data[SLOTS][4096];
};
extern state area;

/* The entry of slot k: swap area 0, offset k + 1. */
inline unsigned long entry_of(int k) { return (unsigned long)(k + 1); }
inline int slot_of(unsigned long entry) { return (int)entry - 1; }

struct swap_scope {
	long saved_total;
	swap_scope();
	~swap_scope();
};

/* What reclaim does after the write: the page leaves the swap cache and goes. */
void drop_from_swap_cache(unsigned long entry);
/* The swap-cache page of entry with a reference, or null. */
page *cached(unsigned long entry);

} // namespace swapt
