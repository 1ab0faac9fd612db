/*
 * The context switch on the emulated processor: two kernel threads built
 * by copy_thread switch back and forth through switch_to (no run queue
 * involved), and the FPU (the 34Kf has one) is handed over lazily: only
 * the task that owned it has its registers stored by the switch, nothing
 * is loaded for the next, and the owner gets its values back on request.
 * The DSP accumulators and DSPControl follow each task through the whole
 * switch (switch_to, then finish_task_switch), and a task's watch
 * registers are loaded only for the task that has them.
 */
#include <qarno/bitops.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <asm/bitops.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/dsp.h>
#include <asm/fpu.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include "tests/arch/cpu/dsp_values.h"

namespace {

/* The test's own task, process 1: the tasks made here switch back to it. */
task_struct *home() { return find_task_by_pid_ns(1, &init_pid_ns); }

alignas(THREAD_SIZE) thread_union stacks[2];
task_struct tasks[2];
task_struct *const A = &tasks[0], *const B = &tasks[1];

char order[16];
int norder;
task_struct *last_in_a, *last_in_test;
mips_fpu_struct pattern_a, pattern_b, seen;
bool a_ctx_saved, a_frame_cu1_off, b_started_without_cu1, b_ctx_saved, a_got_back, a_cu1_back;

void note(char c)
{
	if (norder < (int)sizeof(order) - 1)
		order[norder++] = c;
}

task_struct *go(task_struct *from, task_struct *to)
{
	local_irq_disable();
	return switch_to(from, to);
}


void make_task(task_struct *p, thread_union *st, int (*fn)(void *), int pid)
{
	memset(p, 0, sizeof(*p));
	memset(st, 0, sizeof(*st));
	p->stack = st;
	p->flags = PF_KTHREAD;
	p->pid = pid;
	p->state = TASK_RUNNING;
	/* finish_task_switch unmasks interrupts: a tick in here charges the test's group. */
	p->signal = home()->signal;
	p->sighand = home()->sighand;
	st->info.task = p;
	copy_thread(0, (unsigned long)fn, 0, p);
}

void fill(mips_fpu_struct *c, u32 seed)
{
	for (int i = 0; i < 32; i++)
		c->fpr[i] = (i & 1) ? 0 : ((u64)(seed + i) << 32 | (seed ^ (u32)i));
	c->fcr31 = seed & 3; /* a rounding mode: no enables, no trap */
}

bool same(const mips_fpu_struct &x, const mips_fpu_struct &y)
{
	for (int i = 0; i < 32; i += 2)
		if (x.fpr[i] != y.fpr[i])
			return false;
	return x.fcr31 == y.fcr31;
}

int task_a(void *)
{
	note('a');
	/* Take the FPU as the coprocessor-unusable handler gives it. */
	write_c0_status(read_c0_status() | ST0_CU1);
	set_bit(TIF_USEDFPU, &task_thread_info(A)->flags);
	task_user_frame(A)->cp0_status |= ST0_CU1;
	fpu_restore_regs(&pattern_a);
	last_in_a = go(A, B);
	note('a');
	a_cu1_back = read_c0_status() & ST0_CU1;
	b_ctx_saved = same(B->thread.fpu, pattern_b);
	_restore_fp(A);
	fpu_save_regs(&seen);
	a_got_back = same(seen, pattern_a);
	write_c0_status(read_c0_status() & ~ST0_CU1);
	for (;;)
		go(A, home());
}

int task_b(void *)
{
	note('b');
	a_ctx_saved = same(A->thread.fpu, pattern_a);
	a_frame_cu1_off = !(task_user_frame(A)->cp0_status & ST0_CU1);
	b_started_without_cu1 = !(read_c0_status() & ST0_CU1);
	write_c0_status(read_c0_status() | ST0_CU1);
	set_bit(TIF_USEDFPU, &task_thread_info(B)->flags);
	fpu_restore_regs(&pattern_b);
	go(B, A);
	for (;;)
		go(B, home());
}

} // namespace

KTEST(emul_switch, two_tasks_switch_back_and_forth_with_lazy_fpu)
{
	if (!cpu_has_fpu())
		KT_SKIP_LACKING("no FPU");
	fill(&pattern_a, 0x1000);
	fill(&pattern_b, 0x7702);
	make_task(A, &stacks[0], task_a, 1);
	make_task(B, &stacks[1], task_b, 2);
	guard<irqsave> g;
	u32 status = read_c0_status();
	last_in_test = go(home(), A);
	note('0');
	order[norder] = 0;
	KT_EXPECT_STREQ(order, "aba0");
	KT_EXPECT_EQ(last_in_test, A);
	KT_EXPECT_EQ(last_in_a, B);
	KT_EXPECT_EQ(get_current(), home());
	KT_EXPECT_EQ(read_c0_status() & ~0xff01u, status & ~0xff01u);
	KT_EXPECT_TRUE(a_ctx_saved);
	KT_EXPECT_TRUE(a_frame_cu1_off);
	KT_EXPECT_TRUE(b_started_without_cu1);
	KT_EXPECT_TRUE(b_ctx_saved);
	KT_EXPECT_TRUE(a_cu1_back);
	KT_EXPECT_TRUE(a_got_back);
}

namespace {

using namespace dspt;

mips_dsp_state dsp_in_a, dsp_in_b, dsp_a_back, dsp_inherited;
u32 watch_in_a[2][2], watch_in_b[2][2]; /* [pair][WatchLo, WatchHi] */

bool dsp_is(const mips_dsp_state &s, const mips_dsp_state &want) { return !memcmp(&s, &want, sizeof(s)); }

void go_finish(task_struct *from, task_struct *to) { finish_task_switch(go(from, to)); }

void snap_watch(u32 w[2][2])
{
	for (unsigned n = 0; n < 2; n++) {
		w[n][0] = read_c0_watchlo(n);
		w[n][1] = read_c0_watchhi(n);
	}
}

int dsp_task_a(void *)
{
	dsp_save_regs(&dsp_in_a);
	snap_watch(watch_in_a);
	dsp_restore_regs(&DSP_A2);
	go_finish(A, B);
	dsp_save_regs(&dsp_a_back);
	for (;;)
		go_finish(A, home());
}

int dsp_task_b(void *)
{
	dsp_save_regs(&dsp_in_b);
	snap_watch(watch_in_b);
	go_finish(B, A);
	for (;;)
		go_finish(B, home());
}

} // namespace

KTEST(emul_switch, dsp_and_watch_state_follow_the_switch)
{
	if (!cpu_has_dsp())
		KT_SKIP_LACKING("no DSP");
	KT_ASSERT_GE(cpu_data[0].watch_reg_use_cnt, 2);
	guard<irqsave> g;
	dsp_restore_regs(&DSP_BOOT);
	make_task(A, &stacks[0], dsp_task_a, 1);
	make_task(B, &stacks[1], dsp_task_b, 2);
	/* copy_thread took the live registers. */
	dsp_inherited = A->thread.dsp;
	A->thread.dsp = DSP_A;
	B->thread.dsp = DSP_B;
	A->thread.watch = { { 0x00401003, 0x00402004, 0, 0 }, { 0x0ff8, 0x0008, 0, 0 } };
	set_bit(TIF_LOAD_WATCH, &task_thread_info(A)->flags);
	for (unsigned n = 0; n < 2; n++) {
		write_c0_watchlo(n, 0);
		write_c0_watchhi(n, 0);
	}

	go_finish(home(), A); /* test -> a -> b -> a -> test */
	local_irq_disable();
	mips_dsp_state live;
	dsp_save_regs(&live);
	mips_dsp_state boot_pos = DSP_BOOT; /* of DSPControl a child keeps the position field */
	boot_pos.dspcontrol &= 0x3f;
	KT_EXPECT_TRUE(dsp_is(dsp_inherited, boot_pos));
	KT_EXPECT_TRUE(dsp_is(dsp_in_a, DSP_A));
	KT_EXPECT_TRUE(dsp_is(dsp_in_b, DSP_B));
	KT_EXPECT_TRUE(dsp_is(dsp_a_back, DSP_A2));
	KT_EXPECT_TRUE(dsp_is(live, DSP_BOOT));
	/* a's pairs: the address (the emulator keeps no enables), its mask with G; b left them. */
	KT_EXPECT_EQ(watch_in_a[0][0] & ~7u, 0x00401000u);
	KT_EXPECT_EQ(watch_in_a[1][0] & ~7u, 0x00402000u);
	KT_EXPECT_EQ(watch_in_a[0][1] & 0x40000fffu, 0x40000ff8u);
	KT_EXPECT_EQ(watch_in_a[1][1] & 0x40000fffu, 0x40000008u);
	KT_EXPECT_EQ(watch_in_b[0][0], watch_in_a[0][0]);
	KT_EXPECT_EQ(watch_in_b[0][1], watch_in_a[0][1]);
	KT_EXPECT_EQ(watch_in_b[1][0], watch_in_a[1][0]);
	KT_EXPECT_EQ(watch_in_b[1][1], watch_in_a[1][1]);

	/* A new program starts with the DSP state zeroed. */
	unsigned int task_flags = get_current()->flags;
	unsigned long ti_flags = current_thread_info()->flags;
	ptregs r = {};
	dsp_restore_regs(&DSP_A);
	start_thread(&r, 0x00400000, 0x7fff0000);
	dsp_save_regs(&live);
	KT_EXPECT_TRUE(dsp_is(live, mips_dsp_state{}));
	get_current()->flags = task_flags;
	current_thread_info()->flags = ti_flags;

	mips_clear_watch_registers();
	for (unsigned n = 0; n < 2; n++)
		write_c0_watchhi(n, 0);
	clear_bit(TIF_LOAD_WATCH, &task_thread_info(A)->flags);
}
