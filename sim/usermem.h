/*
 * The hosted build's user memory, until the simulated MMU exists: a few
 * windows of user addresses, each backed by a kernel buffer. Every user
 * access of the hosted user-copy routines (sim/usercopy.cpp) goes through
 * here; an access to a user address outside the windows, or at or above a
 * window's first faulting address, faults and continues at its
 * exception-table fix-up, as on the processor.
 *
 * The model's pages are words: window bases, lengths and fault addresses
 * are multiples of 4, so an aligned word (the unit a partial access stays
 * within) is wholly present or wholly absent, as a page is on the board.
 * Addresses with the top bit set are kernel addresses, reached directly
 * where something is mapped (RAM and the layer's own area); the rest of the
 * kernel half faults like an unmapped user address.
 */
#pragma once

#include <qarno/types.h>

/* Test hooks. */

/*
 * Map user addresses [base, base + len) onto backing; accesses at or above
 * fault (pass ~0ul for none) fault. 0, or -1 for bad arguments or when
 * every window is in use.
 */
int usermem_map(unsigned long base, void *backing, size_t len, unsigned long fault);
/* Move the first faulting address of the window at base: 0, or -1 when there is none. */
int usermem_set_fault(unsigned long base, unsigned long fault);
/* Unmap every window and clear the fault count. */
void usermem_reset();
/* Faults resumed at a fix-up since the last reset. */
unsigned long usermem_faults();

/* The layer's own use (sim/usercopy.cpp). */

/* The host address of the n bytes at addr, or NULL when any of them would fault. */
void *usermem_translate(unsigned long addr, size_t n);
/*
 * The fault path of a kernel access to user memory: looks the access (its
 * site stands for the instruction's address) up in the exception table,
 * records bad as the current task's bad user address and returns the
 * fix-up's address. A site without an entry is a kernel crash.
 */
const void *usermem_fault(const void *site, unsigned long bad);
