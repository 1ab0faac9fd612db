/*
 * Exception vectors, the handler table the general vector jumps through,
 * and the trap set-up that installs them (arch/mips/cpu/traps.cpp).
 *
 * Every entry into the kernel after start-up goes through a handler of
 * exception_handlers: the general vector at ebase + 0x180 reads Cause and
 * jumps to the entry of its exception code. In the image the handlers and
 * the vector code are assembly (genex.S, entry.S, scall32-o32.S); in the
 * hosted build sim/exception.cpp supplies handlers of the same names that
 * do the same in C++ (build the frame, call the routine, run the return
 * path), and the simulated processor dispatches through the same table.
 *
 * The vectors and the table are written once by trap_init during start-up
 * (boot task, interrupts off); afterwards the table changes only through
 * set_except_vector.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/types.h>
#include <asm/bug.h> /* BRK_BUG */
#include <asm/processor.h>

struct ptregs;

/* Exception codes (Cause bits 2-6). */
enum : unsigned {
	EXCCODE_INT = 0,
	EXCCODE_MOD = 1,
	EXCCODE_TLBL = 2,
	EXCCODE_TLBS = 3,
	EXCCODE_ADEL = 4,
	EXCCODE_ADES = 5,
	EXCCODE_IBE = 6,
	EXCCODE_DBE = 7,
	EXCCODE_SYS = 8,
	EXCCODE_BP = 9,
	EXCCODE_RI = 10,
	EXCCODE_CPU = 11,
	EXCCODE_OV = 12,
	EXCCODE_TR = 13,
	EXCCODE_VCEI = 14,
	EXCCODE_FPE = 15,
	EXCCODE_MDMX = 22,
	EXCCODE_WATCH = 23,
	EXCCODE_MCHECK = 24,
	EXCCODE_THREAD = 25,
	EXCCODE_DSPDIS = 26,
	EXCCODE_VCED = 31,
};

/* The base of the vectors (0x80000000 here) and the 32 handler addresses, by exception code. */
extern unsigned long ebase;
extern "C" unsigned long exception_handlers[32]; /* read by the general vector */

/* Counters of the virtual-coherency vector (processors with that exception only; proc.cpp shows them). */
extern unsigned int vced_count, vcei_count;

/* Timer and performance-counter interrupt lines, from IntCtl (per_cpu_trap_init). */
extern int cp0_compare_irq;
extern int cp0_perfcount_irq;      /* -1: shared with the timer's */
extern int cp0_compare_irq_shift;  /* Cause.TI onto the first IP bit */

/*
 * Options the trap set-up reads (defined with their options in
 * trap-handlers.cpp): cache parity (both 1 unless "nol1par"/"nol2par"),
 * "noulri", and "rdhwr_noopt" (RDHWR $29 goes through do_ri too).
 */
extern int l1parity, l2parity;
extern int noulri;
extern int rdhwr_noopt;

/* Board hooks, called only when set; all empty on this board but the cache-error one. */
extern void (*board_ebase_setup)();
extern void (*board_be_init)();
extern void (*board_nmi_handler_setup)();
extern void (*board_ejtag_handler_setup)();

/*
 * Store handler addr for exception code n and return the old one. For n = 0
 * with a dedicated interrupt vector also write the jump at ebase + 0x200:
 * "j addr; nop" when addr lies in the vector's 256 MB region, else
 * "lui k0, hi; ori k0, lo; jr k0; nop".
 */
void *set_except_vector(int n, void *addr);
/* Copy size bytes of vector code to ebase + offset (cached) and make them fetchable. */
void set_handler(unsigned long offset, const void *addr, unsigned long size);
/* The same at the uncached alias of ebase; a NULL addr panics. */
void set_uncached_handler(unsigned long offset, const void *addr, unsigned long size);
/* Vectored interrupts are not supported here: a call is the fatal trap. */
void set_vi_handler(int n, void (*addr)());

/* Start-up: once, after the processor probe and the cache set-up, interrupts off. */
void per_cpu_trap_init(bool is_boot_cpu);
void trap_init();

/*
 * The idle wait routine check_wait chose (null: the idle loop spins).
 * r4k_wait tests TIF_NEED_RESCHED and executes WAIT at the end of one
 * 32-byte block; an interrupt taken inside that block resumes at its start
 * (rollback_handle_int), so a reschedule request is never slept through.
 */
extern void (*cpu_wait)();
extern "C" void r4k_wait();
void r4k_wait_irqoff();

/*
 * The entry points and vector code, as addresses for the table and the
 * copies (never called from C++). The handle_* family: full save, the
 * row's extra step and interrupt state, then the routine below with the
 * frame; each handle_X has a second entry handle_X_int just after the
 * save, for code that has saved the frame already.
 */
extern "C" {
void handle_int();
void rollback_handle_int();
void handle_adel();
void handle_ades();
void handle_ibe();
void handle_dbe();
void handle_sys();
void handle_bp();
void handle_ri();
void handle_ri_rdhwr();
void handle_cpu();
void handle_ov();
void handle_tr();
void handle_fpe();
void handle_mdmx();
void handle_watch();
void handle_mcheck();
void handle_mt();
void handle_dsp();
void handle_reserved();
void nmi_handler();
void ejtag_debug_handler();

/*
 * The return paths' labels (entry.S), entered with sp at the frame: a
 * handler returns through ret_from_exception, the interrupt entry through
 * ret_from_irq (with s0 the current-frame pointer it kept), and the
 * unwinder knows an exception frame by either; a new task's first switch
 * lands in ret_from_fork or ret_from_kernel_thread, the saved ra
 * copy_thread writes.
 */
void ret_from_exception();
void ret_from_irq();
void ret_from_fork();
void ret_from_kernel_thread();

/* Vector code copied into place: the general vector (0x80 and 0x100 bytes), the 0x200 placeholder (8). */
extern const u32 except_vec3_generic[];
extern const u32 except_vec3_r4000[];
extern const u32 except_vec4[];
/* One-jump stubs to nmi_handler and ejtag_debug_handler for the firmware's vectors (unused here). */
extern const u32 except_vec_nmi[];
extern const u32 except_vec_ejtag_debug[];

/*
 * The routines the handlers call with the frame (trap-handlers.cpp); each
 * returns through the exception return path. do_fpe also gets the FCSR as
 * it was before the handler cleared its cause bits.
 */
void do_ade(ptregs *regs);
void do_be(ptregs *regs);
void do_bp(ptregs *regs);
void do_ri(ptregs *regs);
void do_cpu(ptregs *regs);
void do_ov(ptregs *regs);
void do_tr(ptregs *regs);
void do_fpe(ptregs *regs, unsigned long fcr31);
void do_mdmx(ptregs *regs);
void do_watch(ptregs *regs);
void do_mcheck(ptregs *regs);
void do_mt(ptregs *regs);
void do_dsp(ptregs *regs);
void do_reserved(ptregs *regs);

/* The debug and NMI entries' routines (traps.cpp); nmi_chain runs first on an NMI. */
void ejtag_exception_handler(ptregs *regs);
__noreturn void nmi_exception_handler(ptregs *regs);
/* The word where the debug entry parks k1. */
extern unsigned long ejtag_debug_buffer;

/* Returns through a hazard barrier: after changing instructions or CP0 state. */
void mips_ihb();

/*
 * What the return to user mode calls with interrupts disabled, after any
 * rescheduling: signal delivery and notify-resume work for the frame
 * (thread_info_flags: the flags as the return path sampled them).
 */
void do_notify_resume(ptregs *regs, void *unused, u32 thread_info_flags);
}

struct notifier_block;
struct raw_notifier_head;
extern raw_notifier_head nmi_chain;
int register_nmi_notifier(notifier_block *nb);

/*
 * Trap handlers and crash reports (trap-handlers.cpp, crash.cpp): the
 * events offered to the die chain, the oops and the register dump, and
 * the coprocessor-2 chain whose default block trap_init registers.
 */
enum : int {
	DIE_OOPS = 1,
	DIE_FP = 2,
	DIE_TRAP = 3,
	DIE_RI = 4,
	DIE_PAGE_FAULT = 5,
	DIE_BREAK = 6,
	DIE_SSTEPBP = 7,
};
__noreturn void die(const char *str, ptregs *regs);
void show_regs(ptregs *regs);
void show_registers(ptregs *regs);
int register_cu2_notifier(notifier_block *nb);
int cu2_notifier_call_chain(unsigned long val, void *v);
int default_cu2_call(notifier_block *nb, unsigned long action, void *data);

/*
 * The rest of the trap handlers' and crash reports' interface.
 *
 * Handlers run in the context of the interrupted task, in the interrupt
 * state of their entry's flavour. A fault caused by user code becomes a
 * signal to the current task; one in kernel code without a fix-up ends in
 * die, which prints the crash report and kills the task or panics.
 *
 * Locks: one processor, no kernel preemption. The emulated LL/SC
 * reservation is changed only by its own task (the context switch clears
 * ll_bit); cu2_chain is changed with interrupts in the caller's state.
 */
struct task_struct;
struct extable_entry;

/* Break and trap codes with a meaning of their own. */
constexpr unsigned BRK_OVERFLOW = 6;
constexpr unsigned BRK_DIVZERO = 7;
constexpr unsigned BRK_MEMU = 514;       /* return from an emulated delay slot */
constexpr unsigned BRK_KPROBE_BP = 515;
constexpr unsigned BRK_KPROBE_SSTEPBP = 516;

/* The common end of do_bp and do_tr: word is "Break" or "Trap". */
void do_trap_or_bp(ptregs *regs, unsigned int code, const char *word);
/* The cache-error report, from the cache-error vector; panics. */
extern "C" void cache_parity_error();

/* Coprocessor-2 events (value 0: coprocessor 2 unusable; 1-4: misaligned LWC2, LDC2, SWC2, SDC2). */
extern raw_notifier_head cu2_chain;

/* Emulated LL/SC reservation (processors without LL/SC): valid while its holder keeps running. */
extern unsigned int ll_bit;
extern task_struct *ll_task;

/* Bus errors: the board's hook (none here) gets the frame and whether a fix-up exists, and decides. */
enum { MIPS_BE_DISCARD = 0, MIPS_BE_FIXUP = 1, MIPS_BE_FATAL = 2 };
extern int (*board_be_handler)(ptregs *regs, int is_fixup);
/*
 * The kernel image's bus-error fix-up table, which trap_init sorts: the
 * section __dbe_table. No code of this image fills it; when it is absent
 * both bounds are 0.
 */
extern "C" extable_entry __start___dbe_table[] __weak, __stop___dbe_table[] __weak;
/* The entry of a loaded module's bus-error table for addr, or NULL. */
const extable_entry *search_module_dbetables(unsigned long addr);

/* The processor-specific emulation tried before RDHWR: 0 when it emulated insn, -1 when not its own. */
int brcm_simulate_opcode(ptregs *regs, unsigned int insn);
/* A misaligned LWC1, LDC1, SWC1 or SDC1 at address: 0, -EINVAL outside the address limit, -EFAULT. */
int brcm_unaligned_fp(void *address, u32 insn, ptregs *regs);
/* Counts of those two emulations (changed atomically), shown by the board's sysfs files. */
extern int brcm_unaligned_fp_count, brcm_rdhwr_count;

/* Oopses so far; each report shows the count incremented. */
extern int die_counter;
/* Option "raw_show_trace": the call trace lists every kernel-text word of the stack. */
extern int raw_show_trace;

/* die when the frame is from kernel mode, else return. */
void die_if_kernel(const char *str, ptregs *regs);
/* The nine instruction words around pc; an odd pc shows 16-bit halfwords. */
void show_code(unsigned int *pc);
/* Stack words and call trace of task from sp; of the caller when both are NULL. */
void show_stack(task_struct *task, unsigned long *sp);
/* Call trace of the caller. */
void dump_stack();

/*
 * The kernel stack unwinder: the caller of pc, with sp and ra moved to its
 * frame, or 0 when there is none (arch/mips/cpu/unwind.cpp).
 */
unsigned long unwind_stack(task_struct *task, unsigned long *sp, unsigned long pc, unsigned long *ra);
/* The kernel sp and ra a task saved when it was last switched away. */
unsigned long task_saved_sp(task_struct *task);
unsigned long task_saved_ra(task_struct *task);

/* The FP context and FPU ownership as the handlers use them. */
constexpr u32 FPU_CSR_COND = 0x00800000;  /* condition code 0; codes 1-7 are bits 25-31 */
constexpr u32 FPU_CSR_UNI_X = 0x00020000; /* cause: unimplemented operation */
constexpr u32 FPU_CSR_INV_X = 0x00010000;
constexpr u32 FPU_CSR_DIV_X = 0x00008000;
constexpr u32 FPU_CSR_OVF_X = 0x00004000;
constexpr u32 FPU_CSR_UDF_X = 0x00002000;
constexpr u32 FPU_CSR_INE_X = 0x00001000;
constexpr u32 FPU_CSR_ALL_X = 0x0003f000; /* the six cause bits */

/* The current thread's FP context (mips_fpu_struct: asm/processor.h), in its task record. */
mips_fpu_struct *current_fpu_context();
/* Store the FPU into / load it from the task's FP context. */
void _save_fp(task_struct *t);
void _restore_fp(task_struct *t);
/* Status.CU1 on, FCSR 0, every FP register all ones. */
void _init_fpu();
/* The live FCSR, coprocessor 1 usable (hosted: the context's FCSR stands for it). */
u32 read_fpu_fcsr();
/* The current task's used-math flag: it has an FP context worth restoring. */
bool used_math();
void set_used_math();

/* The FPU emulator. */
/* Emulates at EPC on ctx: 0 or a signal number; for SIGSEGV and SIGBUS the address in *fault_addr. */
int fpu_emulator_cop1Handler(ptregs *regs, mips_fpu_struct *ctx, int has_fpu, void **fault_addr);
/* Resets the current thread's FP context for a processor without an FPU. */
void fpu_emulator_init_fpu();
/* 1 when the break at EPC returned from an emulated delay slot (EPC moved on), else 0. */
int do_dsemulret(ptregs *regs);
/*
 * Runs the non-FP instruction of an FP branch's delay slot, then goes on at
 * cpc: 0 (done in place), SIGILL (EPC at a trampoline on the user stack) or SIGBUS.
 */
int mips_dsemul(ptregs *regs, u32 insn, unsigned long cpc);
/* The emulator's context to and from a signal context's 32 FP slots and FCSR word: 0, or -EFAULT. */
int fpu_emulator_save_context(u64 *fpregs, u32 *fcsr);
int fpu_emulator_restore_context(const u64 *fpregs, const u32 *fcsr);

/*
 * Watch registers (arch/mips/cpu/watch.cpp), for the current task's state
 * (thread.watch): install loads the usable pairs (WatchHi with G and its
 * hit bits cleared), read copies the hit bits back after a watch
 * exception; clear zeroes every WatchLo the processor has. A usable count
 * outside 1-4 (install, read) or a count outside 1-8 (clear) is a BUG.
 */
void mips_install_watch_registers();
void mips_read_watch_registers();
void mips_clear_watch_registers();
