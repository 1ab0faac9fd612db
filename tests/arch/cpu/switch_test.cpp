/*
 * The context switch, thread set-up and the hosted idle wait: tasks built
 * here by copy_thread switch among themselves through switch_to alone (no
 * run queue involved), so each switch's order, its returned task and the
 * lazy FP hand-over are seen exactly. The DSP, user-local and watch state
 * switches go on through finish_task_switch, as the scheduler ends each
 * switch. The watch-register routines are tested here too.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <asm/bitops.h>
#include <asm/cpu-features.h>
#include <asm/dsp.h>
#include <qarno/bitops.h>
#include <qarno/sched/core.h>
#include <qarno/interrupt.h>
#include <asm/irq.h>
#include <asm/irq_cpu.h>
#include <asm/time.h>
#include "sim/sim.h"
#include "sim/stop.h"
#include "sim/timers.h"
#include "sim/usermem.h"
#include "tests/ktest/console_text.h"
#include "cevt_fixture.h"
#include "die_fixture.h"
#include "tests/ktest/random_int_recorder.h"
#include "dsp_values.h"

extern unsigned long kernelsp;

namespace {

/* The test's own task, process 1: the tasks made here switch back to it. */
task_struct *home() { return find_task_by_pid_ns(1, &init_pid_ns); }

alignas(THREAD_SIZE) thread_union stacks[2];
task_struct tasks[2];
task_struct *const A = &tasks[0], *const B = &tasks[1];

char order[32];
int norder;
task_struct *last_seen[8];
int nlast;

void note(char c)
{
	if (norder < (int)sizeof(order) - 1)
		order[norder++] = c;
}

/* switch_to as the scheduler calls it: interrupts off. */
task_struct *go(task_struct *from, task_struct *to)
{
	local_irq_disable();
	task_struct *last = switch_to(from, to);
	if (nlast < 8)
		last_seen[nlast++] = last;
	return last;
}

void make_task(task_struct *p, thread_union *st, unsigned int flags, int pid)
{
	if (p == A)
		norder = nlast = 0;
	memset(p, 0, sizeof(*p));
	memset(st, 0, sizeof(*st));
	p->stack = st;
	p->flags = flags;
	p->pid = pid;
	strcpy(p->comm, pid == 1 ? "ping" : "pong");
	p->state = TASK_RUNNING;
	st->info.task = p;
}

u32 status_in_a;

int ping(void *arg)
{
	note('a');
	status_in_a = read_c0_status();
	KT_EXPECT_EQ(get_current(), A);
	KT_EXPECT_EQ((unsigned long)arg, 0x1234ul);
	go(A, B);
	note('a');
	KT_EXPECT_EQ(get_current(), A);
	go(A, home());
	for (;;)
		go(A, home());
}

int pong(void *)
{
	note('b');
	KT_EXPECT_EQ(get_current(), B);
	go(B, A);
	note('b');
	go(B, home());
	for (;;)
		go(B, home());
}

void make_pair()
{
	make_task(A, &stacks[0], PF_KTHREAD, 1);
	make_task(B, &stacks[1], PF_KTHREAD, 2);
	KT_EXPECT_EQ(copy_thread(0, (unsigned long)ping, 0x1234, A), 0);
	KT_EXPECT_EQ(copy_thread(0, (unsigned long)pong, 0, B), 0);
}

} // namespace

KTEST(arch_switch, two_tasks_switch_back_and_forth)
{
	make_pair();
	task_struct *last = go(home(), A); /* test -> a -> b -> a -> test */
	note('0');
	KT_EXPECT_EQ(last, A);
	KT_EXPECT_EQ(get_current(), home());
	KT_EXPECT_EQ(kernelsp, (unsigned long)home()->stack + THREAD_SIZE - 32);
	go(home(), B); /* b resumes after its switch to a, then back here */
	note('0');
	order[norder] = 0;
	KT_EXPECT_STREQ(order, "aba0b0");
	/* What each resumed switch_to returned: the task that switched to it. */
	KT_ASSERT_EQ(nlast, 4);
	KT_EXPECT_EQ(last_seen[0], B);  /* a, back from b */
	KT_EXPECT_EQ(last_seen[1], A);  /* the test task, back from a */
	KT_EXPECT_EQ(last_seen[2], home()); /* b, resumed by the test task */
	KT_EXPECT_EQ(last_seen[3], B);  /* the test task, back from b */
	local_irq_enable();
}

/* The live IM/IE bits carry over; the rest of Status is the next task's. */
KTEST(arch_switch, status_keeps_live_interrupt_mask)
{
	make_pair();
	const u32 a_status = (A->thread.cp0_status & ~0xff01u) | 0x0000aa00u | ST0_CU2;
	A->thread.cp0_status = a_status;
	local_irq_disable();
	u32 before = read_c0_status();
	go(home(), A);
	/* a ran with the switching task's mask, the rest of Status its own. */
	KT_EXPECT_EQ(status_in_a & 0xff00u, before & 0xff00u);
	KT_EXPECT_EQ(status_in_a & ~0xff01u, a_status & ~0xff01u);
	/* The test task's own saved Status came back with the live mask of the switch from a. */
	KT_EXPECT_EQ(read_c0_status() & 0xff01u, before & 0xff01u);
	KT_EXPECT_EQ(home()->thread.cp0_status, before);
	local_irq_enable();
}

namespace {

constexpr u64 FP_A = 0x1111222233334444ull, FP_B = 0x5555666677778888ull;

void fill_fpu(u64 v, u32 fcsr)
{
	for (int i = 0; i < 32; i += 2)
		sim_fpu_file.fpr[i] = v + i;
	sim_fpu_file.fcr31 = fcsr;
}

bool ctx_is(const mips_fpu_struct &c, u64 v, u32 fcsr)
{
	for (int i = 0; i < 32; i += 2)
		if (c.fpr[i] != v + i)
			return false;
	return c.fcr31 == fcsr;
}

ptregs *frame(task_struct *t) { return task_user_frame(t); }

int fp_owner(void *)
{
	/* Takes the FPU as the coprocessor-unusable handler would give it. */
	set_bit(TIF_USEDFPU, &current_thread_info()->flags);
	frame(A)->cp0_status |= ST0_CU1;
	fill_fpu(FP_A, 0x3);
	go(A, B);
	/* Back without the FPU: nothing was loaded for this task. */
	KT_EXPECT_FALSE(test_bit(TIF_USEDFPU, &current_thread_info()->flags));
	KT_EXPECT_TRUE(ctx_is(sim_fpu_file, FP_B, 0x2));
	_restore_fp(A);
	KT_EXPECT_TRUE(ctx_is(sim_fpu_file, FP_A, 0x3));
	note('A');
	for (;;)
		go(A, home());
}

int fp_other(void *)
{
	/* a's registers went to its record and its next FP instruction traps. */
	KT_EXPECT_TRUE(ctx_is(A->thread.fpu, FP_A, 0x3));
	KT_EXPECT_EQ(frame(A)->cp0_status & ST0_CU1, 0u);
	KT_EXPECT_FALSE(test_bit(TIF_USEDFPU, &static_cast<thread_info *>(A->stack)->flags));
	/* b uses the FPU without owning it (as if it were not lazy): no save on the way out. */
	fill_fpu(FP_B, 0x2);
	go(B, A);
	for (;;)
		go(B, home());
}

} // namespace

KTEST(arch_switch, fpu_saved_lazily_only_for_its_owner)
{
	make_task(A, &stacks[0], PF_KTHREAD, 1);
	make_task(B, &stacks[1], PF_KTHREAD, 2);
	copy_thread(0, (unsigned long)fp_owner, 0, A);
	copy_thread(0, (unsigned long)fp_other, 0, B);
	memset(&B->thread.fpu, 0xa5, sizeof(B->thread.fpu));
	go(home(), A);
	order[norder] = 0;
	KT_EXPECT_STREQ(order, "A");
	/* b never owned the FPU: its record is untouched. */
	KT_EXPECT_EQ(B->thread.fpu.fpr[0], 0xa5a5a5a5a5a5a5a5ull);
	local_irq_enable();
}

KTEST(arch_switch, copy_thread_kernel_thread)
{
	make_task(A, &stacks[0], PF_KTHREAD, 1);
	memset(frame(A), 0x5a, sizeof(ptregs));
	static_cast<thread_info *>(A->stack)->addr_limit = 0x80000000;
	write_c0_status(read_c0_status() | ST0_CU1);
	KT_EXPECT_EQ(copy_thread(0, 0x80123450, 77, A), 0);
	write_c0_status(read_c0_status() & ~ST0_CU1);
	ptregs *f = frame(A);
	KT_EXPECT_EQ((unsigned long)f, (unsigned long)A->stack + THREAD_SIZE - 32 - PT_SIZE);
	KT_EXPECT_EQ(f->regs[2], 0u);
	KT_EXPECT_EQ(f->cp0_epc, 0u);
	KT_EXPECT_EQ(f->cp0_status, A->thread.cp0_status | ST0_EXL);
	KT_EXPECT_EQ(A->thread.cp0_status & (ST0_CU1 | ST0_CU2), 0u);
	KT_EXPECT_EQ(A->thread.reg16, 0x80123450ul);
	KT_EXPECT_EQ(A->thread.reg17, 77ul);
	KT_EXPECT_EQ(A->thread.reg29, (unsigned long)f);
	KT_EXPECT_EQ(A->thread.reg31, ret_from_kernel_thread_pc());
	KT_EXPECT_EQ(static_cast<thread_info *>(A->stack)->addr_limit, 0ul);
}

KTEST(arch_switch, copy_thread_user_task)
{
	ptregs *parent = task_user_frame(home());
	for (int i = 0; i < 32; i++)
		parent->regs[i] = 0x100 + i;
	parent->cp0_status = ST0_CU1 | ST0_CU2 | KSU_USER | ST0_IE;
	parent->cp0_epc = 0x00400100;

	struct {
		unsigned long flags, usp;
		u32 sp, tp;
	} cases[] = {
		{ 0, 0, 0x100 + 29, 0 },                     /* fork: the parent's stack */
		{ 0x80000, 0x7ff00000, 0x7ff00000, 0x100 + 7 }, /* new stack, TLS from the parent's a3 */
	};
	for (auto &c : cases) {
		make_task(B, &stacks[1], 0, 2);
		set_bit(TIF_USEDFPU, &static_cast<thread_info *>(B->stack)->flags);
		KT_EXPECT_EQ(copy_thread(c.flags, c.usp, 0, B), 0);
		ptregs *f = frame(B);
		KT_EXPECT_EQ(f->regs[2], 0u);
		KT_EXPECT_EQ(f->regs[7], 0u);
		KT_EXPECT_EQ(f->regs[29], c.sp);
		KT_EXPECT_EQ(f->regs[4], 0x104u);
		KT_EXPECT_EQ(f->regs[31], 0x11fu);
		KT_EXPECT_EQ(f->cp0_epc, 0x00400100u);
		KT_EXPECT_EQ(f->cp0_status, (u32)(KSU_USER | ST0_IE));
		KT_EXPECT_EQ(B->thread.reg31, ret_from_fork_pc());
		KT_EXPECT_EQ(B->thread.reg29, (unsigned long)f);
		thread_info *ti = static_cast<thread_info *>(B->stack);
		KT_EXPECT_EQ(ti->addr_limit, 0x80000000ul);
		KT_EXPECT_EQ(ti->tp_value, (unsigned long)c.tp);
		KT_EXPECT_FALSE(test_bit(TIF_USEDFPU, &ti->flags));
		KT_EXPECT_EQ(B->set_child_tid, nullptr);
	}
}

/* A child forked while the parent owns the FPU gets the live registers. */
KTEST(arch_switch, copy_thread_takes_parents_live_fpu)
{
	make_task(B, &stacks[1], 0, 2);
	fill_fpu(FP_A, 0x7c);
	memset(&home()->thread.fpu, 0, sizeof(home()->thread.fpu));
	set_bit(TIF_USEDFPU, &current_thread_info()->flags);
	copy_thread(0, 0, 0, B);
	clear_bit(TIF_USEDFPU, &current_thread_info()->flags);
	KT_EXPECT_TRUE(ctx_is(B->thread.fpu, FP_A, 0x7c));
	KT_EXPECT_EQ(frame(B)->cp0_status & ST0_CU1, 0u);
}

namespace {

using namespace dspt;

mips_dsp_state live_dsp()
{
	mips_dsp_state s;
	dsp_save_regs(&s);
	return s;
}

bool dsp_is(const mips_dsp_state &s, const mips_dsp_state &want) { return !memcmp(&s, &want, sizeof(s)); }

/* A whole switch as the scheduler makes it: switch_to, then finish_task_switch. */
void go_finish(task_struct *from, task_struct *to) { finish_task_switch(go(from, to)); }

bool a_found_own_dsp, a_found_changed_dsp, b_found_own_dsp, b_found_a_saved;

int dsp_a(void *)
{
	/* Loaded by the first switch's finish step (schedule_tail). */
	a_found_own_dsp = dsp_is(live_dsp(), DSP_A);
	dsp_restore_regs(&DSP_A2);
	go_finish(A, B);
	a_found_changed_dsp = dsp_is(live_dsp(), DSP_A2);
	note('a');
	for (;;)
		go_finish(A, home());
}

int dsp_b(void *)
{
	b_found_own_dsp = dsp_is(live_dsp(), DSP_B);
	b_found_a_saved = dsp_is(A->thread.dsp, DSP_A2);
	note('b');
	go_finish(B, A);
	for (;;)
		go_finish(B, home());
}

} // namespace

/* test -> a -> b -> a -> test: each task finds its own accumulators and DSPControl. */
KTEST(arch_switch, dsp_state_follows_each_task)
{
	KT_ASSERT_TRUE(cpu_has_dsp());
	make_task(A, &stacks[0], PF_KTHREAD, 1);
	make_task(B, &stacks[1], PF_KTHREAD, 2);
	copy_thread(0, (unsigned long)dsp_a, 0, A);
	copy_thread(0, (unsigned long)dsp_b, 0, B);
	A->thread.dsp = DSP_A;
	B->thread.dsp = DSP_B;
	dsp_restore_regs(&DSP_BOOT);
	go_finish(home(), A);
	order[norder] = 0;
	KT_EXPECT_STREQ(order, "ba");
	KT_EXPECT_TRUE(a_found_own_dsp);
	KT_EXPECT_TRUE(b_found_own_dsp);
	KT_EXPECT_TRUE(b_found_a_saved);
	KT_EXPECT_TRUE(a_found_changed_dsp);
	KT_EXPECT_TRUE(dsp_is(live_dsp(), DSP_BOOT));
	KT_EXPECT_TRUE(dsp_is(home()->thread.dsp, DSP_BOOT));
	KT_EXPECT_TRUE(dsp_is(B->thread.dsp, DSP_B));
	__init_dsp();
}

/*
 * A child gets the parent's live accumulators and the position field of its
 * DSPControl, whatever its record held; without the extension nothing moves.
 */
KTEST(arch_switch, copy_thread_takes_parents_live_dsp)
{
	u32 ases = cpu_data[0].ases;
	static const bool with_dsp[] = { true, false };
	for (bool dsp : with_dsp) {
		make_task(B, &stacks[1], 0, 2);
		memset(&B->thread.dsp, 0x5a, sizeof(B->thread.dsp));
		home()->thread.dsp = DSP_B;
		dsp_restore_regs(&DSP_A);
		if (!dsp)
			cpu_data[0].ases &= ~MIPS_ASE_DSP;
		copy_thread(0, 0, 0, B);
		cpu_data[0].ases = ases;
		if (dsp) {
			mips_dsp_state want = DSP_A;
			want.dspcontrol &= 0x3f;
			KT_EXPECT_TRUE(dsp_is(B->thread.dsp, want));
			KT_EXPECT_EQ(B->thread.dsp.dspcontrol, 0x2au);
		} else {
			KT_EXPECT_EQ(B->thread.dsp.dspr[0], 0x5a5a5a5au);
			KT_EXPECT_EQ(B->thread.dsp.dspcontrol, 0x5a5a5a5au);
		}
	}
	__init_dsp();
}

KTEST(arch_switch, start_thread_enters_user_mode_without_fp)
{
	ptregs r = {};
	r.cp0_status = 0xffffffff;
	current_task_flags() |= PF_USED_MATH;
	set_bit(TIF_USEDFPU, &current_thread_info()->flags);
	dsp_restore_regs(&DSP_A);
	start_thread(&r, 0x00400000, 0x7fff0000);
	KT_EXPECT_EQ(r.cp0_status, 0xcbfffff7u);
	KT_EXPECT_EQ(r.cp0_epc, 0x00400000u);
	KT_EXPECT_EQ(r.regs[29], 0x7fff0000u);
	KT_EXPECT_FALSE(current_task_flags() & PF_USED_MATH);
	KT_EXPECT_FALSE(test_bit(TIF_USEDFPU, &current_thread_info()->flags));
	/* The new program starts with the DSP state zeroed. */
	KT_EXPECT_TRUE(dsp_is(live_dsp(), mips_dsp_state{}));
}

namespace {

struct cp0_snap {
	u32 watchlo[4], watchhi[4], userlocal;
};
cp0_snap snaps[2];

/* Notes what the finish step left live each time the task is switched in. */
int snap_regs(void *arg)
{
	int i = (int)(unsigned long)arg;
	task_struct *self = &tasks[i];
	for (;;) {
		for (unsigned n = 0; n < 4; n++) {
			snaps[i].watchlo[n] = read_c0_watchlo(n);
			snaps[i].watchhi[n] = read_c0_watchhi(n);
		}
		snaps[i].userlocal = read_c0_userlocal();
		go_finish(self, home());
	}
}

} // namespace

/*
 * With TIF_LOAD_WATCH the usable pairs (2 here) take the task's values,
 * WatchHi with G and its hit bits cleared; a task without the flag leaves
 * them as they were. UserLocal takes the TLS value only on a processor
 * that has the register.
 */
KTEST(arch_switch, finish_step_loads_watch_registers_and_tls_by_flag)
{
	u32 options = cpu_data[0].options;
	int use = cpu_data[0].watch_reg_use_cnt;
	cpu_data[0].watch_reg_use_cnt = 2;
	cpu_data[0].options |= MIPS_CPU_ULRI;
	make_task(A, &stacks[0], PF_KTHREAD, 1);
	make_task(B, &stacks[1], PF_KTHREAD, 2);
	copy_thread(0, (unsigned long)snap_regs, 0, A);
	copy_thread(0, (unsigned long)snap_regs, 1, B);
	A->thread.watch = { { 0x00401003, 0x00402004, 0x00403001, 0x00404002 }, { 0x0ff8, 0x0008, 0x0ff8, 0x0ff8 } };
	B->thread.watch = { { 0x00501001, 0x00502001, 0x00503001, 0x00504001 }, { 0x0ff8, 0x0ff8, 0x0ff8, 0x0ff8 } };
	set_bit(TIF_LOAD_WATCH, &static_cast<thread_info *>(A->stack)->flags);
	static_cast<thread_info *>(A->stack)->tp_value = 0x7ff11000;
	static_cast<thread_info *>(B->stack)->tp_value = 0x7ff22000;
	for (unsigned n = 0; n < 4; n++) {
		write_c0_watchlo(n, 0x00777000 + (n << 12));
		write_c0_watchhi(n, 0x0108);
	}
	sim::cp0_poke(CP0_WATCHHI, 1, MIPS_WATCHHI_M | 0x5); /* hits left from before */

	go_finish(home(), A);
	go_finish(home(), B);
	/* The sim's WatchLo keeps no I/R/W enables, as the emulated 34Kf's. */
	const cp0_snap want = { { 0x00401000, 0x00402000, 0x00779000, 0x0077a000 },
				{ 0xc0000ff8, 0xc0000008, MIPS_WATCHHI_M | 0x0108, MIPS_WATCHHI_M | 0x0108 },
				0x7ff11000 };
	KT_EXPECT_MEMEQ(snaps[0].watchlo, want.watchlo, sizeof(want.watchlo));
	KT_EXPECT_MEMEQ(snaps[0].watchhi, want.watchhi, sizeof(want.watchhi));
	KT_EXPECT_EQ(snaps[0].userlocal, 0x7ff11000u);
	KT_EXPECT_MEMEQ(snaps[1].watchlo, want.watchlo, sizeof(want.watchlo));
	KT_EXPECT_MEMEQ(snaps[1].watchhi, want.watchhi, sizeof(want.watchhi));
	KT_EXPECT_EQ(snaps[1].userlocal, 0x7ff22000u);
	/* Back in the test's task: its own TLS value. */
	KT_EXPECT_EQ(read_c0_userlocal(), static_cast<thread_info *>(home()->stack)->tp_value);

	/* Without the register UserLocal is never written. */
	cpu_data[0].options &= ~MIPS_CPU_ULRI;
	write_c0_userlocal(0x1234);
	go_finish(home(), A);
	KT_EXPECT_EQ(snaps[0].userlocal, 0x1234u);
	KT_EXPECT_EQ(read_c0_userlocal(), 0x1234u);

	cpu_data[0].options = options;
	cpu_data[0].watch_reg_use_cnt = use;
	for (unsigned n = 0; n < 4; n++)
		write_c0_watchlo(n, 0);
	local_irq_enable();
}

/* The hit bits (0-2) and mask (3-11) of WatchHi go to the task; one pair alone takes the hit from its enables. */
KTEST(arch_watch, read_copies_hit_bits)
{
	int use = cpu_data[0].watch_reg_use_cnt;
	mips3264_watch_reg_state *w = &get_current()->thread.watch;
	static const struct {
		int use;
		u32 hi0, hi1;
		u16 want0, want1;
	} cases[] = {
		{ 2, MIPS_WATCHHI_M | 0x40000008, MIPS_WATCHHI_M | 0x40ff0ff8 | 0x2, 0x0008, 0x0ffa },
		{ 1, MIPS_WATCHHI_M | 0x0008, 0, 0x000d, 0xeeee },        /* no hit bit: WatchLo's I and W */
		{ 1, MIPS_WATCHHI_M | 0x0008 | 0x2, 0, 0x000a, 0xeeee },  /* a hit bit: as read */
	};
	for (auto &c : cases) {
		cpu_data[0].watch_reg_use_cnt = c.use;
		*w = { { 0x00401005, 0x00402002, 0, 0 }, { 0xeeee, 0xeeee, 0xeeee, 0xeeee } };
		sim::cp0_poke(CP0_WATCHHI, 0, c.hi0);
		sim::cp0_poke(CP0_WATCHHI, 1, c.hi1);
		mips_read_watch_registers();
		KT_EXPECT_EQ(w->watchhi[0], c.want0);
		KT_EXPECT_EQ(w->watchhi[1], c.want1);
		KT_EXPECT_EQ(w->watchhi[2], 0xeeeeu);
	}
	cpu_data[0].watch_reg_use_cnt = use;
}

KTEST(arch_watch, clear_zeroes_every_pair_the_processor_has)
{
	KT_ASSERT_EQ(cpu_data[0].watch_reg_count, 8);
	for (unsigned n = 0; n < 8; n++)
		write_c0_watchlo(n, 0x00401000 + (n << 12));
	mips_clear_watch_registers();
	for (unsigned n = 0; n < 8; n++)
		KT_EXPECT_EQ(read_c0_watchlo(n), 0u);
}

namespace {
void install(void *) { mips_install_watch_registers(); }
void read_back(void *) { mips_read_watch_registers(); }
void clear(void *) { mips_clear_watch_registers(); }
} // namespace

/* Pair counts the routines cannot serve stop the kernel. */
KTEST(arch_watch, impossible_pair_counts_are_kernel_bugs)
{
	kt_expect_taint(TAINT_DIE);
	int count = cpu_data[0].watch_reg_count, use = cpu_data[0].watch_reg_use_cnt;
	static const struct {
		void (*fn)(void *);
		int count, use;
	} cases[] = {
		{ install, 8, 0 }, { install, 8, 5 }, { read_back, 8, 0 },
		{ read_back, 8, 5 }, { clear, 0, 0 }, { clear, 9, 4 },
	};
	for (auto &c : cases) {
		cpu_data[0].watch_reg_count = c.count;
		cpu_data[0].watch_reg_use_cnt = c.use;
		ends_in_kernel_bug(c.fn, nullptr, "/arch/mips/cpu/watch.cpp");
	}
	cpu_data[0].watch_reg_count = count;
	cpu_data[0].watch_reg_use_cnt = use;
}

KTEST(arch_switch, init_fpu_sets_all_ones)
{
	fill_fpu(FP_A, 0x3);
	_init_fpu();
	KT_EXPECT_TRUE(read_c0_status() & ST0_CU1);
	for (int i = 0; i < 32; i += 2)
		KT_EXPECT_EQ(sim_fpu_file.fpr[i], ~0ull);
	KT_EXPECT_EQ(read_fpu_fcsr(), 0u);
	write_c0_status(read_c0_status() & ~ST0_CU1);
}

namespace {

/* A signal context in user memory: FP slots at 272, FCSR at 532. */
constexpr unsigned long SC_USER = 0x00400000;
constexpr unsigned long NO_FAULT = ~0ul;
alignas(8) u8 sc_mem[544];

u64 sc_slot(int n)
{
	u64 v;
	memcpy(&v, sc_mem + 272 + 8 * n, 8);
	return v;
}

u32 sc_fcsr()
{
	u32 v;
	memcpy(&v, sc_mem + 532, 4);
	return v;
}

} // namespace

/* The FPU to and from a user signal context; a fault ends the move with -EFAULT. */
KTEST(arch_switch, fp_context_moves_to_and_from_a_signal_context)
{
	sigcontext *sc = reinterpret_cast<sigcontext *>(SC_USER);
	usermem_reset();
	memset(sc_mem, 0xee, sizeof(sc_mem));
	usermem_map(SC_USER, sc_mem, sizeof(sc_mem), NO_FAULT);
	fill_fpu(FP_A, 0x00800003);
	KT_EXPECT_EQ(_save_fp_context(sc), 0);
	for (int i = 0; i < 32; i += 2)
		KT_EXPECT_EQ(sc_slot(i), FP_A + i);
	KT_EXPECT_EQ(sc_fcsr(), 0x00800003u);
	KT_EXPECT_EQ(sc_mem[528], 0xee); /* the word before the FCSR is not FP state */
	KT_EXPECT_EQ(sc_mem[271], 0xee);

	fill_fpu(FP_B, 0x5);
	KT_EXPECT_EQ(_restore_fp_context(sc), 0);
	KT_EXPECT_TRUE(ctx_is(sim_fpu_file, FP_A, 0x00800003));

	/* A save cut short at f6's slot: f0-f4 written, nothing after. */
	memset(sc_mem, 0xee, sizeof(sc_mem));
	usermem_set_fault(SC_USER, SC_USER + 272 + 8 * 6);
	KT_EXPECT_EQ(_save_fp_context(sc), -EFAULT);
	KT_EXPECT_EQ(sc_slot(4), FP_A + 4);
	KT_EXPECT_EQ(sc_slot(6), 0xeeeeeeeeeeeeeeeeull);

	/* A context whose FCSR cannot be read loads nothing. */
	usermem_set_fault(SC_USER, SC_USER + 532);
	fill_fpu(FP_B, 0x5);
	KT_EXPECT_EQ(_restore_fp_context(sc), -EFAULT);
	KT_EXPECT_TRUE(ctx_is(sim_fpu_file, FP_B, 0x5));
	KT_EXPECT_GT(usermem_faults(), 0u);
	usermem_reset();
}

/* The new program's stack: random drop below 4096 unless forbidden, then 8-byte aligned. */
KTEST(arch_switch, align_stack_randomises_unless_forbidden)
{
	static const struct {
		unsigned int personality;
		int randomize;
		unsigned int rnd;
		unsigned long sp, want;
	} cases[] = {
		{ 0, 1, 0x12345, 0x7fff0000, 0x7ffefcb8 },
		{ 0, 2, 0xfff, 0x7fff0000, 0x7ffef000 },
		{ 0, 1, 0x1000, 0x7fff0007, 0x7fff0000 },
		{ ADDR_NO_RANDOMIZE, 1, 0x345, 0x7fff0007, 0x7fff0000 },
		{ 0, 0, 0x345, 0x7fff0007, 0x7fff0000 },
	};
	unsigned int pers = current_personality();
	random_int_fixed = true;
	for (const auto &c : cases) {
		current_personality() = c.personality;
		randomize_va_space = c.randomize;
		random_int_value = c.rnd;
		KT_EXPECT_EQ(arch_align_stack(c.sp), c.want);
	}
	random_int_fixed = false;
	current_personality() = pers;
	randomize_va_space = 1;
}

namespace {

int timer_events;
void count_event(clock_event_device *) { timer_events++; }

void timer_fixture()
{
	cevt_fixture();
	timer_events = 0;
}

} // namespace

/* The idle wait: the clock jumps to the next timer event and the interrupt is taken there. */
KTEST(arch_idle, wait_advances_to_next_timer_event)
{
	timer_fixture();
	KT_ASSERT_EQ(r4k_clockevent_init(), 0);
	mips_clockevent_device.event_handler = count_event;
	KT_ASSERT_EQ(mips_next_event(200000, &mips_clockevent_device), 0);
	u64 t0 = sim::clock_ns();
	write_c0_status(read_c0_status() | ST0_IE);
	wait_instruction();
	write_c0_status(read_c0_status() & ~ST0_IE);
	KT_EXPECT_EQ(timer_events, 1);
	KT_EXPECT_EQ(sim::clock_ns() - t0, 1000000ull);
}

namespace {
void wait_forever(void *)
{
	timer_fixture();
	sim::cp0_set_timer_dead(true);
	local_irq_enable();
	wait_instruction();
}
} // namespace

KTEST(arch_idle, wait_nothing_can_end_reports_deadlock)
{
	make_task(A, &stacks[0], PF_KTHREAD, 1);
	A->state = TASK_UNINTERRUPTIBLE;
	list_add_tail(&A->tasks, &init_task.tasks);
	KT_EXPECT_EQ(sim::run_until_stop(wait_forever, nullptr), sim::STOP_HALT);
	sim::cp0_set_timer_dead(false);
	list_del(&A->tasks);
	size_t len;
	const char *log = sim::console_capture(&len);
	/* The idle task and the test's process 1 first, start-up's threads after them, the sleeper last. */
	const char *report = strstr(log, "sim: deadlock: no task can run and no interrupt can come; tasks:\n"
					 "sim:   pid 0 \"swapper\" running\n"
					 "sim:   pid 1 \"swapper\" running (current)\n");
	KT_ASSERT_NOT_NULL(report);
	KT_EXPECT_NOT_NULL(strstr(report, "\"deferwq\" interruptible\n"
					  "sim:   pid 1 \"ping\" uninterruptible\n"));
}

KTEST(arch_switch, core_dump_register_set)
{
	make_task(B, &stacks[1], 0, 2);
	ptregs *f = frame(B);
	for (int i = 0; i < 32; i++)
		f->regs[i] = 0x1000 + i;
	f->lo = 0x2001;
	f->hi = 0x2002;
	f->cp0_epc = 0x2003;
	f->cp0_badvaddr = 0x2004;
	f->cp0_status = 0x2005;
	f->cp0_cause = 0x2006;
	u32 buf[46];
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(dump_task_regs(B, buf), 1);
	u32 want[46];
	memset(want, 0, sizeof(want));
	for (int i = 1; i < 32; i++)
		want[6 + i] = 0x1000 + i;
	want[6 + 26] = want[6 + 27] = 0;
	want[38] = 0x2001;
	want[39] = 0x2002;
	want[40] = 0x2003;
	want[41] = 0x2004;
	want[42] = 0x2005;
	want[43] = 0x2006;
	want[45] = 0xeeeeeeee; /* nothing past the 45 words */
	KT_EXPECT_MEMEQ(buf, want, sizeof(want));

	u8 fp[265];
	fp[264] = 0x77;
	fill_fpu(FP_B, 0x5);
	fpu_save_regs(&B->thread.fpu);
	KT_EXPECT_EQ(dump_task_fpu(B, fp), 1);
	KT_EXPECT_MEMEQ(fp, &B->thread.fpu, 264);
	KT_EXPECT_EQ(fp[264], 0x77);
}

namespace {
int idle_waits;
void counting_wait()
{
	idle_waits++;
	KT_EXPECT_FALSE(test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags));
	if (idle_waits == 3)
		sim::stop_catch_return(sim::STOP_HALT);
}
/* The idle loop as the idle task runs it: as number 0, which the read-copy update checks. */
void run_idle(void *)
{
	get_current()->pid = 0;
	cpu_idle();
}
} // namespace

/* While no reschedule is asked for, the idle loop only waits, through the probe's routine. */
KTEST(arch_idle, idle_loop_waits_through_cpu_wait)
{
	void (*saved)() = cpu_wait;
	cpu_wait = counting_wait;
	idle_waits = 0;
	clear_bit(TIF_NEED_RESCHED, &current_thread_info()->flags);
	pid_t saved_pid = get_current()->pid;
	KT_EXPECT_EQ(sim::run_until_stop(run_idle, nullptr), sim::STOP_HALT);
	get_current()->pid = saved_pid;
	KT_EXPECT_EQ(idle_waits, 3);
	cpu_wait = saved;
}

/* Prologues as the compiler lays them out; each ends at its first jump. */
KTEST(arch_switch, frame_info_from_prologue)
{
	constexpr u32 NOP = 0, ADDIU_SP_M32 = 0x27bdffe0, SW_RA_28 = 0xafbf001c, SW_S0_24 = 0xafb00018,
		      JAL = 0x0c000000, JR_RA = 0x03e00008, ADDIU_SP_P32 = 0x27bd0020, SD_RA_40 = 0xffbf0028;
	static const struct {
		u32 code[5];
		unsigned long size;
		int result, frame_size, pc_offset;
	} cases[] = {
		{ { ADDIU_SP_M32, SW_S0_24, SW_RA_28, JAL, NOP }, 20, 0, 32, 7 },
		{ { ADDIU_SP_M32, SD_RA_40, JAL, NOP, NOP }, 20, 0, 32, 10 },
		/* ra stored before the frame is made is not the frame's slot. */
		{ { SW_RA_28, ADDIU_SP_M32, JR_RA, NOP, NOP }, 20, 1, 32, -1 },
		/* a leaf: no frame, return at once */
		{ { JR_RA, ADDIU_SP_M32, SW_RA_28, NOP, NOP }, 20, 1, 0, -1 },
		/* the scan stops at the size: the ra save after it is not seen */
		{ { ADDIU_SP_M32, NOP, SW_RA_28, NOP, NOP }, 8, 1, 32, -1 },
		/* the first sp move fixes the size, even an epilogue's */
		{ { ADDIU_SP_P32, ADDIU_SP_M32, SW_RA_28, JR_RA, NOP }, 20, 0, -32, 7 },
	};
	for (auto &c : cases) {
		mips_frame_info fi = { (void *)c.code, c.size, 99, 99 };
		KT_EXPECT_EQ(get_frame_info(&fi), c.result);
		KT_EXPECT_EQ(fi.frame_size, c.frame_size);
		KT_EXPECT_EQ(fi.pc_offset, c.pc_offset);
	}
	mips_frame_info none = { nullptr, 0, 99, 99 };
	KT_EXPECT_EQ(get_frame_info(&none), -1);
	KT_EXPECT_EQ(none.pc_offset, -1);
}
