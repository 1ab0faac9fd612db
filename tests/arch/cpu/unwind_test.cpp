/*
 * The kernel stack unwinder: frames read from hand-built prologues on a
 * task's stack block, exception frames, and the wait channel of sleeping
 * tasks (hand-built and real kernel threads under the scheduler).
 */
#include <qarno/delay.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/sched/core.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include "tests/mm/slab_reaper_fixture.h"
#include "sim/exception.h"
#include "sim/sim.h"
#include "sim/stop.h"
#include "sim/timers.h"
#include "tests/kernel/sleep_fixture.h"

namespace {

constexpr u32 ADDIU_SP_M32 = 0x27bdffe0, ADDIU_SP_P32 = 0x27bd0020, ADDIU_SP_M8 = 0x27bdfff8;
constexpr u32 SW_RA_28 = 0xafbf001c, SW_RA_60 = 0xafbf003c, NOP = 0, JAL = 0x0c000000;

/* Return addresses that lie in kernel text, and one that does not. */
unsigned long text1() { return reinterpret_cast<unsigned long>(&get_wchan) + 4; }
unsigned long text2() { return reinterpret_cast<unsigned long>(&unwind_stack) + 8; }
constexpr unsigned long NOT_TEXT = 0x1234;

alignas(THREAD_SIZE) thread_union stack;
unsigned long base() { return reinterpret_cast<unsigned long>(&stack); }

const u32 nonleaf[] = { ADDIU_SP_M32, SW_RA_28, NOP, JAL, NOP };
const u32 leaf[] = { ADDIU_SP_M8, NOP, NOP, NOP };
const u32 pops_first[] = { ADDIU_SP_P32, SW_RA_28, NOP, NOP };
const u32 slot_far[] = { ADDIU_SP_M8, SW_RA_60, NOP, NOP };

} // namespace

KTEST(arch_unwind, frames_from_prologues)
{
	enum { SAME_PC = 1 }; /* ra in is the pc itself */
	struct {
		const u32 *code;
		unsigned long ofs, sp;    /* offset into code; sp relative to the stack block */
		int ra_kind;              /* 0: text2, SAME_PC, 2: not text */
		long slot;                /* word index at sp that holds text1, -1 none */
		bool slot_text;
		unsigned long want_pc;    /* 1: text1, 2: text2, 3: not text, 0: none */
		long want_dsp;            /* sp moved by */
		bool ra_cleared;
	} cases[] = {
		/* non-leaf: the saved ra in its slot */
		{ nonleaf, 8, 0x1000, 0, 7, true, 1, 32, true },
		/* the saved word is no kernel text: the trace ends */
		{ nonleaf, 8, 0x1000, 0, 7, false, 0, 32, true },
		/* pc before the store: a leaf so far, the caller is in ra */
		{ nonleaf, 4, 0x1000, 0, -1, false, 2, 32, true },
		/* first instruction: ra, whatever it is, and sp stays */
		{ nonleaf, 0, 0x1000, 2, -1, false, 3, 0, true },
		/* leaf */
		{ leaf, 8, 0x1000, 0, -1, false, 2, 8, true },
		/* leaf whose ra is pc: no progress, no caller */
		{ leaf, 8, 0x1000, SAME_PC, -1, false, 0, 8, true },
		/* a frame that would cross the top of the stack */
		{ nonleaf, 8, THREAD_SIZE - 16, 0, -1, false, 0, 0, false },
		/* a frame exactly up to the top */
		{ nonleaf, 8, THREAD_SIZE - 32, 0, 7, true, 1, 32, true },
		/* sp below the stack block */
		{ nonleaf, 8, (unsigned long)-64, 0, -1, false, 0, 0, false },
		/* a misaligned sp */
		{ nonleaf, 8, 0x1002, 0, -1, false, 0, 0, false },
		/* code that pops sp first is no frame */
		{ pops_first, 8, 0x1000, 0, -1, false, 0, 0, false },
		/* the ra slot beyond the top of the stack */
		{ slot_far, 8, THREAD_SIZE - 8, 0, -1, false, 0, 0, false },
	};
	for (auto &c : cases) {
		memset(&stack, 0, sizeof(stack));
		unsigned long sp = base() + c.sp, pc = reinterpret_cast<unsigned long>(c.code) + c.ofs;
		unsigned long ra = c.ra_kind == 0 ? text2() : c.ra_kind == SAME_PC ? pc : NOT_TEXT;
		if (c.slot >= 0)
			reinterpret_cast<unsigned long *>(sp)[c.slot] = c.slot_text ? text1() : NOT_TEXT;
		unsigned long want = c.want_pc == 1 ? text1() : c.want_pc == 2 ? text2() : c.want_pc == 3 ? NOT_TEXT : 0;
		unsigned long ra_in = ra;
		KT_EXPECT_EQ(unwind_known_function(base(), &sp, pc, &ra, c.ofs), want);
		KT_EXPECT_EQ(sp, base() + c.sp + c.want_dsp);
		KT_EXPECT_EQ(ra, c.ra_cleared ? 0ul : ra_in);
	}
}

KTEST(arch_unwind, two_frames_then_the_end)
{
	/* A non-leaf called from a non-leaf: each step climbs one frame. */
	memset(&stack, 0, sizeof(stack));
	unsigned long sp = base() + 0x800, ra = 0;
	unsigned long *w = reinterpret_cast<unsigned long *>(sp);
	w[7] = text1();
	w[8 + 7] = text2();
	unsigned long pc = reinterpret_cast<unsigned long>(nonleaf) + 12;
	KT_EXPECT_EQ(unwind_known_function(base(), &sp, pc, &ra, 12), text1());
	KT_EXPECT_EQ(sp, base() + 0x820);
	KT_EXPECT_EQ(unwind_known_function(base(), &sp, pc, &ra, 12), text2());
	KT_EXPECT_EQ(sp, base() + 0x840);
	/* An empty function address: the scan refuses, nothing moves. */
	KT_EXPECT_EQ(unwind_known_function(base(), &sp, 12, &ra, 12), 0ul);
	KT_EXPECT_EQ(sp, base() + 0x840);
}

KTEST(arch_unwind, exception_frames_and_unknown_functions)
{
	memset(&stack, 0, sizeof(stack));
	unsigned long irq = reinterpret_cast<unsigned long>(&ret_from_irq);
	unsigned long exc = reinterpret_cast<unsigned long>(&ret_from_exception);
	unsigned long frame_at = base() + THREAD_SIZE - 32 - sizeof(ptregs) - 0x100;
	ptregs *regs = reinterpret_cast<ptregs *>(frame_at);
	regs->cp0_epc = text1();
	regs->regs[29] = frame_at + sizeof(ptregs) + 0x40;
	regs->regs[31] = text2();

	const unsigned long returns[] = { irq, exc };
	for (unsigned long pc : returns) {
		unsigned long sp = frame_at, ra = 0;
		KT_EXPECT_EQ(unwind_stack_by_address(base(), &sp, pc, &ra), text1());
		KT_EXPECT_EQ(sp, frame_at + sizeof(ptregs) + 0x40);
		KT_EXPECT_EQ(ra, text2());
	}

	struct {
		unsigned long sp, epc, r29;
	} refused[] = {
		{ frame_at, NOT_TEXT, frame_at + 0x200 },                        /* EPC outside the kernel */
		{ frame_at, text1(), frame_at },                                 /* sp would not climb */
		{ base() + THREAD_SIZE - 32 - sizeof(ptregs) + 4, text1(), 0 }, /* frame over the top - 32 */
		{ base() - 8, text1(), base() + 0x100 },                          /* below the stack block */
	};
	for (auto &c : refused) {
		if (c.sp >= base() && c.sp + sizeof(ptregs) <= base() + THREAD_SIZE) {
			ptregs *r = reinterpret_cast<ptregs *>(c.sp);
			r->cp0_epc = c.epc;
			r->regs[29] = c.r29 ? c.r29 : c.sp + sizeof(ptregs);
		}
		unsigned long sp = c.sp, ra = 5;
		KT_EXPECT_EQ(unwind_stack_by_address(base(), &sp, irq, &ra), 0ul);
		KT_EXPECT_EQ(sp, c.sp);
		KT_EXPECT_EQ(ra, 5ul);
	}

	/* No stack block; and a function the symbol table does not know. */
	unsigned long sp = frame_at, ra = text2();
	KT_EXPECT_EQ(unwind_stack_by_address(0, &sp, irq, &ra), 0ul);
	KT_EXPECT_EQ(unwind_stack_by_address(base(), &sp, text1(), &ra), 0ul);
	KT_EXPECT_EQ(sp, frame_at);

	/* unwind_stack uses the task's own stack block. */
	task_struct t;
	memset(&t, 0, sizeof(t));
	t.stack = &stack;
	regs->cp0_epc = text1();
	regs->regs[29] = frame_at + sizeof(ptregs) + 0x40;
	sp = frame_at;
	KT_EXPECT_EQ(unwind_stack(&t, &sp, exc, &ra), text1());
}

namespace {

/* A switched-out task whose saved sp is a frame of schedule with the caller's ra in slot 7. */
void make_sleeper(task_struct *t, long state)
{
	memset(t, 0, sizeof(*t));
	memset(&stack, 0, sizeof(stack));
	t->stack = &stack;
	t->state = state;
	t->thread.reg29 = base() + 0x1000;
	t->thread.reg31 = text2();
	reinterpret_cast<unsigned long *>(t->thread.reg29)[7] = text1();
	schedule_mfi = { reinterpret_cast<void *>(&schedule), 0, 32, 7 };
}

} // namespace

KTEST(arch_unwind, thread_saved_pc_and_wchan)
{
	task_struct t;
	make_sleeper(&t, TASK_INTERRUPTIBLE);
	KT_EXPECT_EQ(thread_saved_pc(&t), text1());
	KT_EXPECT_EQ(get_wchan(&t), text1());

	/* Not asleep, or nothing to read. */
	KT_EXPECT_EQ(get_wchan(nullptr), 0ul);
	KT_EXPECT_EQ(get_wchan(get_current()), 0ul);
	t.state = TASK_RUNNING;
	KT_EXPECT_EQ(get_wchan(&t), 0ul);
	t.state = TASK_UNINTERRUPTIBLE;
	t.stack = nullptr;
	KT_EXPECT_EQ(get_wchan(&t), 0ul);

	/* Never run: it would start in ret_from_fork. */
	make_sleeper(&t, TASK_INTERRUPTIBLE);
	t.thread.reg31 = ret_from_fork_pc();
	KT_EXPECT_EQ(thread_saved_pc(&t), ret_from_fork_pc());
	KT_EXPECT_EQ(get_wchan(&t), ret_from_fork_pc());

	/* schedule's prologue not understood: no saved pc, no wait channel. */
	make_sleeper(&t, TASK_INTERRUPTIBLE);
	schedule_mfi.pc_offset = -1;
	KT_EXPECT_EQ(thread_saved_pc(&t), 0ul);
	KT_EXPECT_EQ(get_wchan(&t), 0ul);
}

namespace {
long sleep_for_good(void *)
{
	get_current()->state = TASK_UNINTERRUPTIBLE;
	schedule();
	return 0;
}
} // namespace

KTEST(arch_unwind, wchan_of_a_sleeping_kernel_thread)
{
	sleept::thread *th = sleept::spawn(sleep_for_good);
	KT_ASSERT_NOT_NULL(th);
	task_struct *p = th->task;
	KT_ASSERT_EQ(p->state, (long)TASK_UNINTERRUPTIBLE);
	/* The word schedule's frame keeps at the sleeper's saved sp names the wait. */
	schedule_mfi = { reinterpret_cast<void *>(&schedule), 0, 32, 3 };
	unsigned long *slot = reinterpret_cast<unsigned long *>(p->thread.reg29) + 3;
	unsigned long keep = *slot;
	*slot = text1();
	KT_EXPECT_EQ(get_wchan(p), text1());
	wake_up_process(p);
	KT_EXPECT_EQ(get_wchan(p), 0ul); /* runnable again */
	*slot = keep;
	sleept::settle();
	KT_EXPECT_EQ(p->state, (long)TASK_UNINTERRUPTIBLE);
}

namespace {
u64 waited_from, waited_to;
void wait_under_the_tick(void *)
{
	waited_from = sim::clock_ns();
	local_irq_enable();
	for (;;) {
		wait_instruction();
		/* As the idle loop does, without waiting for a reschedule request. */
		schedule();
		waited_to = sim::clock_ns();
		if (waited_to - waited_from > 45ull * 1000 * 1000 * 1000)
			break;
	}
	local_irq_disable();
}
long nap_10_s(void *)
{
	for (;;)
		msleep(10000);
	return 0;
}

/*
 * A kernel thread asleep for good, listed as pid 7 "waiter", while wait
 * runs until the machine stops; the console then, and whether it shows
 * the report with head and the tasks with the waiter's wait channel.
 */
const char *deadlock_log(void (*wait)(void *))
{
	slab_reaper_paused quiet;
	task_struct *t = &sleept::tasks[0];
	make_sleeper(t, TASK_UNINTERRUPTIBLE);
	t->pid = 7;
	strcpy(t->comm, "waiter");
	INIT_LIST_HEAD(&t->tasks);
	list_add_tail(&t->tasks, &init_task.tasks);
	KT_EXPECT_EQ(sim::run_until_stop(wait, nullptr), sim::STOP_HALT);
	local_irq_disable();
	sim::cp0_set_timer_dead(false);
	list_del(&t->tasks);
	size_t len;
	return sim::console_capture(&len);
}

/* The idle task and the test's process 1 first, start-up's threads after them, the waiter last. */
bool reported(const char *log, const char *head)
{
	char want[200];
	snprintf(want, sizeof(want),
		 "%s"
		 "sim:   pid 0 \"swapper\" running\n"
		 "sim:   pid 1 \"swapper\" running (current)\n",
		 head);
	const char *report = strstr(log, want);
	if (!report || !(report = strstr(report, "\"deferwq\" interruptible\n")))
		return false;
	report = strchr(report, '\n') + 1;
	/* Workers a pool added later (the slab reaper's runs can make one) come before the waiter. */
	while (!strncmp(report, "sim:   pid ", 11) && strstr(report, "\"kworker/") == strchr(report + 11, '"'))
		report = strchr(report, '\n') + 1;
	/* The wait channel by the symbol table's name: text1 is 4 bytes into get_wchan. */
	snprintf(want, sizeof(want), "sim:   pid 7 \"waiter\" uninterruptible waiting in get_wchan+0x4/0x");
	return !strncmp(report, want, strlen(want));
}

} // namespace

/*
 * The tick always comes, so a wait always ends: a machine whose tasks
 * neither run nor wake for 30 s of virtual time while the test waits is
 * reported all the same, the tick having run on meanwhile. (Before the
 * test that kills the timer, whose missed Compare match would hold the
 * tick back until Count wraps.)
 */
KTEST(arch_unwind, a_stall_under_the_running_tick_is_reported_after_30_s)
{
	/* Start-up's last steps (the root hubs' power-on waits, 200 ms) are over before the stall begins. */
	local_irq_enable();
	msleep(1000);
	local_irq_disable();
	u64 j = get_jiffies_64();
	const char *log = deadlock_log(wait_under_the_tick);
	u64 waited = sim::clock_ns() - waited_from;
	KT_EXPECT_GE(waited, 30ull * 1000 * 1000 * 1000);
	KT_EXPECT_LT(waited, 30ull * 1000 * 1000 * 1000 + 2000000);
	KT_EXPECT_GE(get_jiffies_64() - j, 29999ull);
	KT_EXPECT_TRUE(reported(log, "sim: deadlock: no task has run or woken for 30 s; tasks:\n"));
}

/* A thread that wakes every 10 s is progress: 45 s of waiting end normally. */
KTEST(arch_unwind, a_thread_waking_within_30_s_keeps_the_wait_going)
{
	sleept::thread *th = sleept::spawn(nap_10_s);
	KT_ASSERT_NOT_NULL(th);
	KT_EXPECT_EQ(sim::run_until_stop(wait_under_the_tick, nullptr), sim::STOP_NONE);
	KT_EXPECT_GT(waited_to - waited_from, 45ull * 1000 * 1000 * 1000);
}

namespace {
void wait_forever(void *)
{
	write_c0_status(read_c0_status() & ~ST0_IE);
	sim::cp0_set_timer_dead(true);
	local_irq_enable();
	wait_instruction();
}
} // namespace

KTEST(arch_unwind, deadlock_report_names_the_wait)
{
	const char *log = deadlock_log(wait_forever);
	KT_EXPECT_TRUE(reported(log, "sim: deadlock: no task can run and no interrupt can come; tasks:\n"));
}

KTEST(arch_unwind, schedule_prologue_not_understood_is_reported)
{
	/* The hosted kernel is not MIPS code, so schedule's ra slot is never found. */
	schedule_mfi = { nullptr, 0, 32, 7 };
	sim::console_capture_begin();
	KT_EXPECT_EQ(frame_info_init(), 0);
	size_t len;
	const char *log = sim::console_capture(&len);
	char want[80];
	/* schedule jumps to __schedule, whose frame a sleeper's registers point into. */
	snprintf(want, sizeof(want), "Can't analyze schedule() prologue at %p\n", reinterpret_cast<void *>(&__schedule));
	KT_EXPECT_NOT_NULL(strstr(log, want));
	KT_EXPECT_EQ(schedule_mfi.func, reinterpret_cast<void *>(&__schedule));
	KT_EXPECT_EQ(schedule_mfi.pc_offset, -1);
	KT_EXPECT_EQ(schedule_mfi.frame_size, 0);
}
