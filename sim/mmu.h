/*
 * The simulated MMU: how an access to a mapped address (user space, and
 * the kernel's mapped area from 0xC0000000) reaches memory.
 *
 * An access is looked up in the software TLB (tlb.h) under EntryHi's ASID.
 * A miss, an invalid entry, a store to a clean entry or an inhibited read
 * is an exception, and the kernel's own generated code handles it,
 * interpreted instruction by instruction: a miss enters the refill handler
 * at the exception base (BadVAddr, Context, EntryHi, EPC and Cause set as
 * the processor sets them); the others are taken through the general
 * vector (exception.h: take_exception), whose table leads to
 * handle_tlbl/handle_tlbs/handle_tlbm, registered here as hosted entries
 * that interpret those arrays. A handler that ends in ERET has made the
 * access possible and it is retried; one that jumps to
 * tlb_do_page_fault_0/1 continues in that stub: the register frame is
 * saved, do_page_fault runs and the exception return path follows. So the
 * young/dirty bits the memory manager sees are set exactly where the board
 * sets them, by the same instructions.
 *
 * The whole path needs the trap set-up done (trap_init: the handlers
 * generated and installed, pgd_current set).
 *
 * The kernel's own tables for 0xC0000000 and up are also mirrored as host
 * mappings of the RAM frames they map (set_pte's hook), so kernel code
 * reaches vmalloc and I/O mappings directly; the coherent mappings below
 * 0xFF200000, written straight into the TLB, are mirrored by theirs. A
 * cleared entry removes the host mapping and any TLB entry of the page,
 * so a use after vfree faults at once both ways.
 */
#pragma once

#include <qarno/types.h>

struct ptregs;

namespace sim {

enum mmu_mode : u8 { MMU_KERNEL, MMU_USER };

/* How an access ended. */
enum mmu_outcome : u8 {
	MMU_DONE,     /* translated: *host is where the bytes are */
	MMU_FIXUP,    /* a kernel access that faulted: continue at *resume_epc (its fix-up) */
	MMU_SIGNALLED, /* a user access that faulted and got a signal instead */
	MMU_BUS_ERROR, /* translated to a physical address outside RAM */
};

struct mmu_access {
	u32 addr;
	u32 len;        /* bytes, within one page */
	bool write;
	mmu_mode mode;
	u32 epc;        /* the accessing instruction (a user-copy site, or a user pc) */
	/* results */
	void *host;
	u32 resume_epc;
	unsigned exceptions; /* TLB exceptions taken */
	unsigned slow_paths; /* of them, those that reached do_page_fault */
};

/* Performs the translation part of an access (see above). */
mmu_outcome mmu_translate(mmu_access *a);

/* Counters since the last reset, for tests. */
struct mmu_counts {
	unsigned refills;      /* refill handler runs */
	unsigned tlbl, tlbs, tlbm; /* fast-path runs */
	unsigned slow_paths;   /* do_page_fault calls */
	unsigned insns;        /* handler instructions interpreted */
};
extern mmu_counts mmu_stats;
void mmu_reset_stats();

/* The frame of the last slow path (for tests of what do_page_fault was given). */
const ptregs &mmu_last_frame();

/*
 * Interprets generated handler code from entry with the exception's CP0
 * state already set: returns 0 when it ended in ERET (or the R3000 style
 * jr/rfe, which then returns to EPC), 1 or 2 when it jumped to
 * tlb_do_page_fault_0 / _1 (the caller continues there). gpr holds the
 * general registers, updated as the code leaves them. A word the
 * interpreter does not know, or a load or store outside unmapped RAM,
 * stops the machine.
 */
int mmu_run_handler(const u32 *entry, u32 gpr[32]);

/* Host mappings of RAM frames at kernel virtual addresses (sim/ram.cpp). */
void ram_mirror(unsigned long vaddr, unsigned long pfn);
void ram_unmirror(unsigned long vaddr);
/* The frame mirrored at vaddr, or ~0ul. */
unsigned long ram_mirrored_pfn(unsigned long vaddr);
/* Whether the host maps the page at vaddr: a direct access there does not fault. */
bool host_page_mapped(unsigned long vaddr);

} // namespace sim
