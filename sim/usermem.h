/*
 * The hosted build's user memory. Every user access of the hosted
 * user-copy routines (sim/usercopy.cpp) goes through here.
 *
 * Addresses below 0x80000000, and the kernel's mapped area from 0xC0000000,
 * are translated by the simulated MMU (mmu.h): through the software TLB and
 * the page tables of the running address space (pgd_current), a miss or a
 * forbidden access raising the TLB exception through the kernel's own
 * handlers and, when those cannot resolve it, do_page_fault; an access
 * that do_page_fault cannot make possible continues at its exception-table
 * fix-up, as on the processor.
 *
 * Before that, tests may lay a few windows over user addresses, each
 * backed by a kernel buffer: an access inside a window below its first
 * faulting address is served from the buffer, one at or above it faults
 * straight to the fix-up. The windows' pages are words: window bases,
 * lengths and fault addresses are multiples of 4, so an aligned word (the
 * unit a partial access stays within) is wholly present or wholly absent,
 * as a page is on the board. Until the TLB handlers are generated and
 * pgd_current is set, a mapped address outside the windows faults to the
 * fix-up the same way. The direct maps of RAM and the layer's own area
 * above 0xFF200000 are reached directly.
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

/*
 * The host address of the n bytes at addr for a load (or a store), or NULL
 * when the access faults; the fault is then taken by usermem_fault.
 */
void *usermem_translate(unsigned long addr, size_t n, bool write = false);
/*
 * The fault of the last access that usermem_translate refused, taken by a
 * kernel access to user memory (its site stands for the instruction's
 * address): NULL when the fault was resolved and the access is to be
 * retried; otherwise the exception-table fix-up where the access continues,
 * the current task's bad user address recorded. A site without an entry is
 * a kernel crash.
 */
const void *usermem_fault(const void *site, unsigned long bad);
