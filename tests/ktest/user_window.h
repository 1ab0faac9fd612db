/*
 * A window of user addresses over a kernel buffer, for tests of code that
 * reaches user memory: through the window and through the buffer the same
 * bytes are seen. Both builds: a window of the user-memory model in the
 * hosted build (tests that fault inside a page use sim/usermem.h itself),
 * wired TLB entries on the board. What the board's MMU can map: base and
 * backing page-aligned, len a multiple of the page size, at most 32 KB.
 * Other user addresses fault. One window at a time.
 */
#pragma once

#include <qarno/types.h>

/* 0, or -1 for arguments the board could not map or a window already mapped. */
int ktest_map_user(unsigned long base, void *backing, size_t len);
/* Unmaps the window, if any. */
void ktest_unmap_user();
