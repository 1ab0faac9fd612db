/*
 * The exception entry and return paths: what the general vector and the
 * handlers do with a context the simulated processor interrupts, and the
 * order of the pending work on the way back. The return path's schedule
 * and the notify-resume work (signal delivery) are replaced by hooks that
 * record each call.
 */
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/mipsregs.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include "sim/exception.h"
#include "sim/usermem.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/notify_resume_hook.h"

extern unsigned long kernelsp;

namespace {

constexpr u32 USER_PC = 0x00400000;
constexpr u32 USER_STATUS = KSU_USER | ST0_IE;

thread_info *ti() { return current_thread_info(); }

/* The calls the return path made: 'S' schedule, 'N' do_notify_resume; and what each saw. */
char calls[16];
int ncalls;
u32 notify_flags[4];
bool irqs_on_at_schedule;
/* Requests to raise from inside the calls: flag bits for the first schedule and the first notify. */
unsigned long raise_in_schedule, raise_in_notify;

void note(char c)
{
	if (ncalls < (int)sizeof(calls) - 1)
		calls[ncalls++] = c;
	calls[ncalls] = 0;
}

void on_schedule()
{
	irqs_on_at_schedule = !irqs_disabled();
	note('S');
	ti()->flags &= ~_TIF_NEED_RESCHED; /* as schedule would */
	ti()->flags |= raise_in_schedule;
	raise_in_schedule = 0;
}

void on_notify(ptregs *, u32 flags)
{
	if (ncalls < 8)
		notify_flags[ncalls % 4] = flags;
	note('N');
	ti()->flags &= ~(_TIF_SIGPENDING | _TIF_NOTIFY_RESUME);
	ti()->flags |= raise_in_notify;
	raise_in_notify = 0;
}

struct recorder {
	recorder()
	{
		ncalls = 0;
		calls[0] = 0;
		raise_in_schedule = raise_in_notify = 0;
		sim::return_path_schedule = on_schedule;
		notify_resume_hook = on_notify;
		ti()->flags = 0;
	}
	~recorder()
	{
		sim::return_path_schedule = schedule;
		notify_resume_hook = nullptr;
		ti()->flags = 0;
	}
};

/* A frame as an entry from user (or kernel) mode leaves it, EPC at USER_PC. */
void build_frame(ptregs *regs, bool user)
{
	memset(regs, 0, sizeof(*regs));
	regs->cp0_status = (user ? USER_STATUS : ST0_CU0 | ST0_IE) | ST0_EXL;
	regs->cp0_epc = USER_PC;
	for (unsigned r = 1; r < 32; r++)
		regs->regs[r] = 0x100 + r;
}

/* The processor as an exception leaves it: EXL set, in kernel mode. */
void as_after_exception() { write_c0_status((read_c0_status() | ST0_EXL) & ~ST0_IE); }

} // namespace

/* Reschedule while requested, then signals and notify work, then the whole check again. */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, return_to_user_reschedules_first_and_repeats)
{
	recorder r;
	ptregs frame;
	build_frame(&frame, true);
	u32 status = read_c0_status();
	ti()->flags = _TIF_NEED_RESCHED | _TIF_SIGPENDING;
	raise_in_schedule = _TIF_NEED_RESCHED; /* a request raised while schedule runs */
	raise_in_notify = _TIF_NEED_RESCHED;   /* and one by the signal work */
	as_after_exception();
	sim::exception_return(&frame);
	KT_EXPECT_STREQ(calls, "SSNS");
	KT_EXPECT_EQ(notify_flags[2] & _TIF_WORK_MASK, (u32)_TIF_SIGPENDING);
	KT_EXPECT_FALSE(irqs_on_at_schedule);
	KT_EXPECT_EQ(ti()->flags & _TIF_WORK_MASK, 0ul);
	/* The ERET resumes the frame's context. */
	KT_EXPECT_EQ(sim::last_eret_pc, USER_PC);
	KT_EXPECT_EQ(sim::live.gpr[16], 0x110u);
	KT_EXPECT_EQ(read_c0_status() & 0x1f, USER_STATUS);
	write_c0_status(status);
}

/* The kernel is not preemptible: a return to kernel mode does no work, whatever is pending. */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, return_to_kernel_never_reschedules)
{
	recorder r;
	u32 status = read_c0_status();
	void (*const paths[])(ptregs *) = { sim::exception_return, sim::syscall_exit, sim::syscall_exit_partial };
	for (auto path : paths) {
		ptregs frame;
		build_frame(&frame, false);
		ti()->flags = _TIF_NEED_RESCHED | _TIF_SIGPENDING | _TIF_NOTIFY_RESUME | _TIF_SYSCALL_TRACE;
		as_after_exception();
		path(&frame);
		KT_EXPECT_EQ(ncalls, 0);
		KT_EXPECT_EQ(sim::last_eret_pc, USER_PC);
		KT_EXPECT_EQ(read_c0_status() & (ST0_EXL | ST0_CU0), ST0_CU0);
	}
	write_c0_status(status);
}

/* Interrupt masks changed while in the kernel survive the restore of an older frame. */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, interrupt_masks_changed_by_a_handler_persist)
{
	recorder r;
	u32 status = read_c0_status();
	ptregs frame;
	build_frame(&frame, false);
	frame.cp0_status |= STATUSF_IP2;
	as_after_exception();
	write_c0_status((read_c0_status() & ~ST0_IM) | STATUSF_IP7);
	sim::exception_return(&frame);
	KT_EXPECT_EQ(read_c0_status() & ST0_IM, STATUSF_IP7);
	KT_EXPECT_TRUE(read_c0_status() & ST0_IE);
	write_c0_status(status);
}

/* The labels take their frame at sp, and ret_from_irq the kept current-frame pointer in s0, as entry.S does. */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, return_labels_take_the_frame_at_sp)
{
	recorder r;
	u32 status = read_c0_status();
	ptregs *kept = ti()->regs;
	ptregs frame, outer;
	void (*const labels[])() = { ret_from_exception, ret_from_irq };
	for (auto label : labels) {
		build_frame(&frame, false);
		frame.cp0_epc = USER_PC + 8;
		ti()->regs = kept;
		as_after_exception();
		sim::live.gpr[29] = (u32)(uintptr_t)&frame;
		sim::live.gpr[16] = (u32)(uintptr_t)&outer;
		label();
		KT_EXPECT_EQ(sim::last_eret_pc, USER_PC + 8);
		KT_EXPECT_EQ(sim::live.gpr[29], 0x11du);
		KT_EXPECT_EQ(sim::live.gpr[16], 0x110u);
	}
	KT_EXPECT_EQ(ti()->regs, &outer);
	ti()->regs = kept;
	write_c0_status(status);
}

namespace {

/* A handler of the test's own, entered through the vector: saves the frame and returns as the family does. */
ptregs seen;
ptregs *seen_at;
u32 status_in_handler;

void test_entry()
{
	ptregs local;
	ptregs *regs = sim::save_all(&local);
	seen = *regs;
	seen_at = regs;
	sim::enter_kernel_mode(sim::irq_state::keep);
	status_in_handler = read_c0_status();
	regs->cp0_epc += 4;
	sim::exception_return(regs);
}

struct vector_override {
	unsigned code;
	void *old;
	explicit vector_override(unsigned c, void (*fn)()) : code(c)
	{
		sim::register_hosted_entry((const void *)fn, fn);
		old = set_except_vector(c, (void *)fn);
	}
	~vector_override() { set_except_vector(code, old); }
};

sim::cpu_context user_context()
{
	sim::cpu_context ctx = {};
	for (unsigned r = 1; r < 32; r++)
		ctx.r.gpr[r] = 0x200 + r;
	ctx.r.hi = 0x1111;
	ctx.r.lo = 0x2222;
	ctx.status = USER_STATUS;
	ctx.pc = USER_PC;
	return ctx;
}

} // namespace

/*
 * A user-mode exception dispatches through the general vector and the
 * table; its frame lies just below kernelsp and holds the interrupted
 * registers, Status (EXL set), Cause and EPC, and r0 = 0.
 */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, user_exception_frame_at_the_top_of_the_kernel_stack)
{
	recorder r;
	vector_override v(EXCCODE_TR, test_entry);
	sim::cpu_context ctx = user_context();
	sim::take_exception(ctx, { .code = EXCCODE_TR });
	KT_EXPECT_EQ((unsigned long)seen_at, kernelsp - PT_SIZE);
	KT_EXPECT_EQ(seen.regs[0], 0u);
	for (unsigned reg = 1; reg < 32; reg++)
		if (reg != 26 && reg != 27)
			KT_EXPECT_EQ(seen.regs[reg], 0x200 + reg);
	KT_EXPECT_EQ(seen.hi, 0x1111u);
	KT_EXPECT_EQ(seen.lo, 0x2222u);
	KT_EXPECT_EQ(seen.cp0_status & 0x1f, USER_STATUS | ST0_EXL);
	KT_EXPECT_EQ((seen.cp0_cause & CAUSEF_EXCCODE) >> 2, (u32)EXCCODE_TR);
	KT_EXPECT_EQ(seen.cp0_epc, USER_PC);
	/* Kernel mode, CU0 set, the interrupt state of before (on). */
	KT_EXPECT_EQ(status_in_handler & (ST0_CU0 | 0x1f), ST0_CU0 | ST0_IE);
	/* The ERET resumes after the instruction with the registers as they were. */
	KT_EXPECT_EQ(ctx.pc, USER_PC + 4);
	KT_EXPECT_EQ(ctx.r.gpr[4], 0x204u);
	KT_EXPECT_EQ(ctx.status & 0x1f, USER_STATUS);

	/* From kernel mode the frame goes below the interrupted stack, not at kernelsp. */
	ctx = user_context();
	ctx.status = ST0_CU0;
	ctx.pc = 0x80100000;
	sim::take_exception(ctx, { .code = EXCCODE_TR });
	KT_EXPECT_NE((unsigned long)seen_at, kernelsp - PT_SIZE);
	KT_EXPECT_EQ(seen.cp0_status & (ST0_CU0 | ST0_KSU), ST0_CU0);
	KT_EXPECT_EQ(ctx.pc, 0x80100004u);
}

/* Address errors keep BadVAddr in the frame. */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, address_error_saves_badvaddr)
{
	recorder r;
	sim::cpu_context ctx = user_context();
	sim::take_exception(ctx, { .code = EXCCODE_ADEL, .set_badvaddr = true, .badvaddr = 0x00400123 });
	KT_EXPECT_EQ(sim::last_return_frame.cp0_badvaddr, 0x00400123u);
	KT_EXPECT_EQ(sim::last_return_frame.cp0_epc, USER_PC);
}

namespace {

void interrupt_entry()
{
	ptregs local;
	ptregs *regs = sim::save_all(&local);
	seen = *regs;
	sim::exception_return(regs);
}

} // namespace

/* With Cause.IV the interrupt follows the jump at ebase + 0x200, in either encoding. */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, interrupts_take_the_dedicated_vector)
{
	recorder r;
	KT_ASSERT_TRUE(read_c0_cause() & CAUSEF_IV);
	/* Kernel text: in the vector's 256 MB region, a direct jump. */
	vector_override v(EXCCODE_INT, interrupt_entry);
	u32 *vec = reinterpret_cast<u32 *>(ebase + 0x200);
	KT_EXPECT_EQ(vec[0] >> 26, 2u);
	/* The general vector's table entry must not be what leads there. */
	exception_handlers[EXCCODE_INT] = (unsigned long)handle_reserved;
	sim::cpu_context ctx = user_context();
	memset(&seen, 0, sizeof(seen));
	sim::take_exception(ctx, { .code = EXCCODE_INT });
	KT_EXPECT_EQ(seen.cp0_epc, USER_PC);
	KT_EXPECT_EQ(ctx.pc, USER_PC);
}

namespace {

u32 frame_area[PT_SIZE / 4];
constexpr u32 PATTERN = 0xdeadbeef;
alignas(4) u32 user_code[4];

void fill_frame_area()
{
	u32 *f = reinterpret_cast<u32 *>(kernelsp - PT_SIZE);
	for (unsigned i = 0; i < PT_SIZE / 4; i++)
		f[i] = PATTERN;
	memcpy(frame_area, f, sizeof(frame_area));
}

bool frame_area_untouched() { return !memcmp(frame_area, (void *)(kernelsp - PT_SIZE), sizeof(frame_area)); }

} // namespace

/* RDHWR v1, $29 gets the TLS value and the next instruction without building a frame. */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, rdhwr_tls_fast_path_builds_no_frame)
{
	recorder r;
	KT_ASSERT_EQ(exception_handlers[EXCCODE_RI], (unsigned long)handle_ri_rdhwr);
	usermem_reset();
	usermem_map(USER_PC, user_code, sizeof(user_code), ~0ul);
	unsigned long tp = ti()->tp_value;
	ti()->tp_value = 0x2ab0c0d0;

	user_code[0] = 0x7c03e83b;
	fill_frame_area();
	sim::cpu_context ctx = user_context();
	sim::take_exception(ctx, { .code = EXCCODE_RI });
	KT_EXPECT_EQ(ctx.r.gpr[3], 0x2ab0c0d0u);
	KT_EXPECT_EQ(ctx.pc, USER_PC + 4);
	KT_EXPECT_EQ(ctx.r.gpr[2], 0x202u);
	KT_EXPECT_TRUE(frame_area_untouched());

	/* RDHWR v0, $29 is not the fast path's: it goes through the frame to do_ri. */
	user_code[0] = 0x7c02e83b;
	fill_frame_area();
	ctx = user_context();
	sim::take_exception(ctx, { .code = EXCCODE_RI });
	KT_EXPECT_FALSE(frame_area_untouched());
	KT_EXPECT_EQ(sim::last_return_frame.cp0_epc & ~4u, USER_PC);

	ti()->tp_value = tp;
	usermem_reset();
}

/* An interrupt between the flag test and the wait resumes at the test; elsewhere EPC stays. */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, interrupt_inside_r4k_wait_rolls_back)
{
	recorder r;
	u32 status = read_c0_status();
	KT_ASSERT_EQ(exception_handlers[EXCCODE_INT], (unsigned long)rollback_handle_int);
	u32 start = (u32)(uintptr_t)&r4k_wait;
	KT_ASSERT_EQ(start & 31, 0u);
	struct { u32 pc, resumes; } cases[] = {
		{ start + 12, start }, { start + 28, start }, { start, start }, { start + 32, start + 32 },
		{ start - 4, start - 4 },
	};
	for (auto &c : cases) {
		sim::cpu_context ctx = {};
		ctx.status = ST0_CU0 | ST0_IE;
		ctx.pc = c.pc;
		sim::take_exception(ctx, { .code = EXCCODE_INT });
		KT_EXPECT_EQ(ctx.pc, c.resumes);
	}
	write_c0_status(status);
}

/* The interrupt entry names its frame as the current one during dispatch, and gives the old one back. */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, interrupt_frame_pointer_is_restored)
{
	recorder r;
	ptregs *old = ti()->regs;
	ti()->regs = reinterpret_cast<ptregs *>(0x80001230);
	sim::cpu_context ctx = user_context();
	sim::take_exception(ctx, { .code = EXCCODE_INT });
	KT_EXPECT_EQ((unsigned long)ti()->regs, 0x80001230ul);
	KT_EXPECT_EQ(sim::last_return_frame.cp0_epc, USER_PC);
	ti()->regs = old;
}

namespace {

/* "b . + 16": an SDBBP in its delay slot resumes at the branch target. */
const u32 branch_before_sdbbp[4] = { 0x10000003, 0, 0, 0 };

} // namespace

/*
 * The debug entry reports an SDBBP and resumes past it (past the branch
 * when it sits in a delay slot), with k0 and k1 as they were; any other
 * debug exception returns at once, unreported.
 */
KTEST_AT(KT_STAGE_CMDLINE, arch_entry, ejtag_sdbbp_is_reported_and_skipped)
{
	const u32 branch = (u32)(uintptr_t)branch_before_sdbbp;
	struct { u32 debug, depc, resumes; const char *report; } cases[] = {
		{ DEBUG_DM | DEBUG_DBP, 0x80123450, 0x80123454, "c0_depc = 80123450, DEBUG = 40000002\n" },
		{ DEBUG_DM | DEBUG_DBP | DEBUG_DBD, branch, branch + 16, "DEBUG = c0000002\n" },
		{ DEBUG_DM, 0x80123450, 0x80123450, nullptr },
	};
	sim::cpu_regs saved = sim::live;
	for (auto &c : cases) {
		sim::live.gpr[26] = 0x1111;
		sim::live.gpr[27] = 0x2222;
		write_c0_debug(c.debug);
		write_c0_depc(c.depc);
		u64 mark = ring_mark();
		ejtag_debug_handler();
		KT_EXPECT_EQ(sim::last_eret_pc, c.resumes);
		KT_EXPECT_EQ(sim::live.gpr[26], 0x1111u);
		KT_EXPECT_EQ(sim::live.gpr[27], 0x2222u);
		KT_EXPECT_EQ(read_c0_debug() & DEBUG_DM, 0u);
		bool reported = ring_logged_since(mark, "SDBBP EJTAG debug exception - not handled yet, just ignored!\n");
		KT_EXPECT_EQ(reported, c.report != nullptr);
		if (c.report)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.report));
		if (ktest_current.failed) {
			printk(KERN_ERR "  with Debug %08x\n", c.debug);
			break;
		}
	}
	sim::live = saved;
}
