/*
 * The generated TLB exception handlers (arch/mips/mm/tlbex.cpp).
 *
 * The refill handler is written at start-up to the exception base (offset
 * 0, the refill vector); the load, store and modify fast paths stay in
 * their arrays, which the trap set-up installs as the handlers of exception
 * codes 2, 3 and 1. A fast path sets the accessed/valid (load) or
 * accessed/modified/valid/dirty (store, modify) bits of the page-table entry
 * and rewrites the TLB entry; an access the entry does not allow leaves
 * through tlb_do_page_fault_0 (load) or tlb_do_page_fault_1 (store and
 * modify), which build the register frame and call do_page_fault.
 *
 * The handlers use k0, k1 and the saved $1 and $2 only; every address they
 * touch (directory, tables, the save area) lies in unmapped KSEG0.
 */
#pragma once

#include <qarno/types.h>

constexpr unsigned TLB_FASTPATH_WORDS = 128;
constexpr unsigned TLB_REFILL_WORDS = 64; /* 256 bytes copied to the exception base */
constexpr unsigned TLB_WORK_WORDS = 128;

/* The fast paths: code, kernel data, for the life of the system. */
extern "C" u32 handle_tlbl[TLB_FASTPATH_WORDS];
extern "C" u32 handle_tlbs[TLB_FASTPATH_WORDS];
extern "C" u32 handle_tlbm[TLB_FASTPATH_WORDS];

/*
 * The slow paths the fast paths jump to (with j: they lie in the fast
 * paths' 256 MB segment). They save the whole frame, store BadVAddr in it,
 * enter kernel mode keeping the interrupt enable and call do_page_fault
 * (frame, write 0 / 1, BadVAddr), returning through ret_from_exception.
 * In the hosted build the simulated MMU (sim/mmu.cpp) takes these steps.
 */
extern "C" void tlb_do_page_fault_0();
extern "C" void tlb_do_page_fault_1();

/* Where a fast path saves $1 and $2 when no KScratch register is free. */
extern u32 handler_reg_save[2];

/* The KScratch select kept for the handlers, or -1; the selects already taken. */
extern int scratch_reg;
extern unsigned kscratch_used_mask;

/* Takes the lowest KScratch select of cpu_data's mask not yet used: its number, or -1. */
int allocate_kscratch();

/* Makes the instruction fetch see the three fast paths (after trap set-up). */
void flush_tlb_handlers();

/*
 * The generator's steps, for tests: each builds one handler for the
 * processor cpu_data describes. The refill builders leave the finished
 * code in final_handler (R4000 style) or tlb_handler (R3000 style) and copy
 * it to the exception base.
 */
extern u32 tlb_handler[TLB_WORK_WORDS];
extern u32 final_handler[TLB_REFILL_WORDS];
void build_r4000_tlb_refill_handler();
void build_r4000_tlb_load_handler();
void build_r4000_tlb_store_handler();
void build_r4000_tlb_modify_handler();
void build_r3000_tlb_refill_handler();
void build_r3000_tlb_load_handler();
void build_r3000_tlb_store_handler();
void build_r3000_tlb_modify_handler();
