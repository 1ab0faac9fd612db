/*
 * The out-of-memory killer over running programs: each holds a number of
 * touched anonymous pages with its own score adjustment and waits; the
 * killer's choice, its messages, the task table, the wait for a victim
 * still dying, the preference for a child or for the allocating task, the
 * memory coming back, and the score file.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/oom.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/syscalls.h>
#include <qarno/sysinfo.h>
#include <qarno/irqflags.h>
#include "sim/stop.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/kernel/settle.h"
#include "tests/kernel/sysctl_fixture.h"
#include "tests/ktest/log_text.h"
#include "oom_fixture.h"
#include "program_calls.h"

using namespace execctx;
using namespace progcalls;

namespace {

constexpr u32 NR_PAUSE = 4029, NR_SETUID = 4023;
constexpr int MAX_HOGS = 4;

struct hog {
	u32 pages;
	short adj;
	int child_pages; /* a child program of its own with this many pages */
	bool allocates;  /* calls the killer itself once its pages are in */
	bool root;       /* keeps the start's root rights; else runs as user 1000 */
	int pid;
	mm_struct *mm;
};

hog *starting;
detail::run_args hog_args[MAX_HOGS + 1];
hog child_hog;

void hog_program(program &p);

/* Each under a name of its own: a running program's file cannot be written again. */
const char *const hog_names[MAX_HOGS + 1] = { "/e/hog0", "/e/hog1", "/e/hog2", "/e/hog3", "/e/child" };

int start_hog(hog *h, int slot)
{
	starting = h;
	hog_args[slot] = { hog_names[slot], hog_program, 0 };
	return start_program(&hog_args[slot]);
}

void hog_program(program &p)
{
	hog *h = starting;
	task_struct *me = get_current();
	h->pid = me->pid;
	h->mm = me->mm;
	me->signal->oom_score_adj = h->adj;
	/* Started while this one may still write its file, as a kernel thread starts programs. */
	if (h->child_pages) {
		child_hog = { (u32)h->child_pages, 0, 0, false, false, 0, nullptr };
		me->flags |= PF_KTHREAD;
		start_hog(&child_hog, MAX_HOGS);
		me->flags &= ~PF_KTHREAD;
	}
	if (!h->root)
		sys(p, NR_SETUID, 1000);
	u32 at = (u32)sys(p, NR_MMAP, 0, h->pages * PG, RW, ANON, NOFD, 0);
	for (u32 i = 0; i < h->pages; i++)
		store(at + i * PG, i);
	if (h->allocates)
		out_of_memory(nullptr, GFP_KERNEL, 0, nullptr, false);
	for (;;)
		p.call(NR_PAUSE);
}

unsigned long points_of(const hog &h)
{
	return get_mm_rss(h.mm) + h.mm->nr_ptes + get_mm_counter(h.mm, MM_SWAPENTS);
}

/* The score file of the program, as read. */
const char *score_file(int pid)
{
	static char text[24];
	char path[32];
	snprintf(path, sizeof(path), "/proc/%d/oom_score", pid);
	memset(text, 0, sizeof(text));
	if (proct::read_file(path, text, sizeof(text) - 1) < 0)
		strcpy(text, "(unreadable)");
	return text;
}

/* The programs of a case, started and settled; at the end every one left is killed and reaped. */
struct hogs {
	hog h[MAX_HOGS];
	int n;
	hogs(const hog *list, int count) : h(), n(count)
	{
		for (int i = 0; i < n; i++)
			h[i] = list[i];
		for (int i = 0; i < n; i++) {
			start_hog(&h[i], i);
			sleept::settle();
		}
	}
	/* Whether the program was killed and is gone, reaped now. */
	static bool killed(int pid)
	{
		int st = 0;
		return pid > 0 && sys_wait4(pid, &st, WNOHANG, nullptr) == pid && st == SIGKILL;
	}
	~hogs()
	{
		for (int i = 0; i < n; i++)
			sys_kill(h[i].pid, SIGKILL);
		if (child_hog.pid)
			sys_kill(child_hog.pid, SIGKILL);
		sleept::settle();
		for (int i = 0; i < n; i++)
			sys_wait4(h[i].pid, nullptr, WNOHANG, nullptr);
		if (child_hog.pid)
			sys_wait4(child_hog.pid, nullptr, WNOHANG, nullptr);
		child_hog = {};
	}
};

/* The index of the one program killed by a call of the killer from the test, -1 for none; -2 when more died. */
int victim_of(hogs &hs)
{
	out_of_memory(nullptr, GFP_KERNEL, 0, nullptr, false);
	sleept::settle();
	int victim = -1;
	for (int i = 0; i < hs.n; i++)
		if (hogs::killed(hs.h[i].pid))
			victim = victim == -1 ? i : -2;
	return victim;
}

struct choice_case {
	const char *what;
	hog h[3];
	int victim;
};
const choice_case choices[] = {
	{ "the most pages", { { 40, 0 }, { 160, 0 }, { 80, 0 } }, 1 },
	/* At -1000 never a candidate, not even against -999, whose score is the least there is (1). */
	{ "never one at -1000", { { 160, -1000 }, { 40, -999 }, { 80, -1000 } }, 1 },
	{ "the adjustment outweighs pages", { { 160, 0 }, { 40, 500 }, { 80, 0 } }, 1 },
	{ "a negative adjustment lowers", { { 160, -500 }, { 40, 0 }, { 80, 0 } }, 2 },
	{ "of equal scores the first met", { { 80, 0 }, { 80, 0 }, { 40, 0 } }, 0 },
	/* The administrator's programs count 3 % of all pages less. */
	{ "a user's before root's", { { 200, 0, 0, false, true }, { 150, 0 }, { 40, 0 } }, 1 },
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mm_oom_kill, the_highest_score_is_killed)
{
	for (const choice_case &c : choices) {
		hogs hs(c.h, 3);
		int victim = victim_of(hs);
		KT_EXPECT_EQ(victim, c.victim);
		if (victim != c.victim)
			printk("case: %s\n", c.what);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, mm_oom_kill, messages_table_and_the_memory_coming_back)
{
	const hog plan[3] = { { 60, 0 }, { 300, 0 }, { 30, -1000 } };
	hogs hs(plan, 3);
	const hog &v = hs.h[1];
	KT_ASSERT_GT(v.pid, 0);
	unsigned long T = oom_total_pages();
	char rows[3][96], kill[96], killed[128];
	for (int i = 0; i < 3; i++) {
		const hog &h = hs.h[i];
		snprintf(rows[i], sizeof(rows[i]), "[%5d]  1000 %5d %8lu %8lu %7lu        0         %5d hog%d\n", h.pid,
			 h.pid, h.mm->total_vm, get_mm_rss(h.mm), h.mm->nr_ptes, h.adj, i);
	}
	snprintf(kill, sizeof(kill), "Out of memory: Kill process %d (hog1) score %lu or sacrifice child\n", v.pid,
		 points_of(v) * 1000 / T);
	snprintf(killed, sizeof(killed), "Killed process %d (hog1) total-vm:%lukB, anon-rss:%lukB, file-rss:0kB\n",
		 v.pid, v.mm->total_vm * 4, get_mm_counter(v.mm, MM_ANONPAGES) * 4);
	KT_EXPECT_GE(get_mm_counter(v.mm, MM_ANONPAGES), 300ul);

	drain_all_pages();
	unsigned long free_before = nr_free_pages();
	u64 mark = ring_mark();
	KT_EXPECT_EQ(victim_of(hs), 1);
	drain_all_pages();
	KT_EXPECT_GE(nr_free_pages(), free_before + 300);

	size_t len;
	const char *log = ring_text_since(mark, &len);
	KT_EXPECT_TRUE(strstr(log, "swapper invoked oom-killer: gfp_mask=0xd0, order=0, oom_score_adj=0\n"));
	const char *table = strstr(log, "[ pid ]   uid  tgid total_vm      rss nr_ptes swapents oom_score_adj name\n");
	KT_ASSERT_NOT_NULL(table);
	/* The rows in the order of the task list, kernel threads and process 1 left out. */
	const char *next = strchr(table, '\n') + 1;
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(strncmp(next, rows[i], strlen(rows[i])), 0);
		next += strlen(rows[i]);
	}
	KT_EXPECT_EQ(strncmp(next, kill, strlen(kill)), 0);
	KT_EXPECT_TRUE(strstr(log, killed));
	KT_EXPECT_FALSE(strstr(log, "sharing same memory"));
}

KTEST_AT(KT_STAGE_MOUNTS, mm_oom_kill, the_score_file)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	const hog plan[2] = { { 100, 500 }, { 100, -1000 } };
	hogs hs(plan, 2);
	unsigned long T = oom_total_pages();
	char want[24];
	snprintf(want, sizeof(want), "%lu\n", (points_of(hs.h[0]) + 500 * (T / 1000)) * 1000 / T);
	KT_EXPECT_STREQ(score_file(hs.h[0].pid), want);
	KT_EXPECT_STREQ(score_file(hs.h[1].pid), "0\n");
	/* Kernel threads and process 1 are never scored. */
	KT_EXPECT_STREQ(score_file(2), "0\n");
	KT_EXPECT_STREQ(score_file(1), "0\n");
}

KTEST_AT(KT_STAGE_MOUNTS, mm_oom_kill, nothing_is_killed_while_a_victim_dies_or_memory_was_freed)
{
	const hog plan[2] = { { 50, 0 }, { 100, 0 } };
	hogs hs(plan, 2);
	{
		/* A notifier that frees a page prevents the kill. */
		oom_counter freed;
		KT_EXPECT_EQ(victim_of(hs), -1);
		KT_EXPECT_EQ(freed.calls, 1u);
	}
	/* The victim of an earlier kill, not gone yet, is waited for. */
	task_struct *t = find_task_by_vpid(hs.h[0].pid);
	KT_ASSERT_NOT_NULL(t);
	set_bit(TIF_MEMDIE, &task_thread_info(t)->flags);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(victim_of(hs), -1);
	KT_EXPECT_FALSE(ring_logged_since(mark, "Kill process"));
	clear_bit(TIF_MEMDIE, &task_thread_info(t)->flags);
	KT_EXPECT_EQ(victim_of(hs), 1);
}

/* Scores are shares of memory and the usable swap: an area being turned off no longer counts. */
KTEST(mm_oom_kill, the_total_leaves_out_swap_being_turned_off)
{
	swap_area going;
	memset(static_cast<void *>(&going), 0, sizeof(going));
	going.flags = SWAP_AREA_USED;
	going.inuse_pages = 5;
	int type = nr_swapfiles;
	KT_ASSERT_LT(type, MAX_SWAPFILES);
	KT_ASSERT_NULL(swap_info[type]);
	swap_info[type] = &going;
	nr_swapfiles++;
	unsigned long total = oom_total_pages();
	nr_swapfiles--;
	swap_info[type] = nullptr;
	KT_EXPECT_EQ(total, totalram_pages + (unsigned long)total_swap_pages);
}

KTEST(mm_oom_kill, the_zone_lock_keeps_a_second_call_out)
{
	zonelist *zl = node_zonelist(0, GFP_KERNEL);
	oom_counter oom;
	KT_ASSERT_EQ(try_set_zonelist_oom(zl, GFP_KERNEL), 1);
	KT_EXPECT_EQ(try_set_zonelist_oom(zl, GFP_KERNEL), 0);
	/* A page fault that finds the zones locked returns at once. */
	pagefault_out_of_memory();
	KT_EXPECT_EQ(oom.calls, 0u);
	clear_zonelist_oom(zl, GFP_KERNEL);
	pagefault_out_of_memory();
	KT_EXPECT_EQ(oom.calls, 1u);
	KT_EXPECT_EQ(try_set_zonelist_oom(zl, GFP_KERNEL), 1);
	clear_zonelist_oom(zl, GFP_KERNEL);
}

KTEST_AT(KT_STAGE_MOUNTS, mm_oom_kill, a_child_with_memory_of_its_own_goes_first)
{
	/* hog0 scores highest; its child, with more than the others, dies in its place. */
	const hog plan[2] = { { 300, 0, 120 }, { 200, 0 } };
	hogs hs(plan, 2);
	KT_ASSERT_GT(child_hog.pid, 0);
	u64 mark = ring_mark();
	out_of_memory(nullptr, GFP_KERNEL, 0, nullptr, false);
	sleept::settle();
	/* Not the test's child: it waits for its parent as a zombie. */
	task_struct *c = find_task_by_vpid(child_hog.pid);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(c->exit_state, EXIT_ZOMBIE);
	KT_EXPECT_EQ(c->exit_code, SIGKILL);
	KT_EXPECT_FALSE(hogs::killed(hs.h[0].pid));
	KT_EXPECT_FALSE(hogs::killed(hs.h[1].pid));
	char kill[80];
	snprintf(kill, sizeof(kill), "Kill process %d (hog0) score", hs.h[0].pid);
	KT_EXPECT_TRUE(ring_logged_since(mark, kill));
	snprintf(kill, sizeof(kill), "Killed process %d (child)", child_hog.pid);
	KT_EXPECT_TRUE(ring_logged_since(mark, kill));
}

KTEST_AT(KT_STAGE_MOUNTS, mm_oom_kill, the_allocating_task_when_asked)
{
	sysctl_oom_kill_allocating_task = 1;
	sysctl_oom_dump_tasks = 0;
	/* hog1, the smaller, calls the killer itself and is its victim. */
	const hog plan[2] = { { 200, 0 }, { 40, 0, 0, true } };
	u64 mark = ring_mark();
	{
		hogs hs(plan, 2);
		KT_EXPECT_TRUE(hogs::killed(hs.h[1].pid));
		KT_EXPECT_FALSE(hogs::killed(hs.h[0].pid));
		char kill[96];
		snprintf(kill, sizeof(kill),
			 "Out of memory (oom_kill_allocating_task): Kill process %d (hog1) score 0 or sacrifice child\n",
			 hs.h[1].pid);
		KT_EXPECT_TRUE(ring_logged_since(mark, kill));
		KT_EXPECT_TRUE(ring_logged_since(mark, "hog1 invoked oom-killer: gfp_mask=0xd0, order=0, oom_score_adj=0\n"));
		KT_EXPECT_FALSE(ring_logged_since(mark, "[ pid ]"));
	}
	sysctl_oom_kill_allocating_task = 0;
	sysctl_oom_dump_tasks = 1;
}

KTEST(mm_oom_kill, its_settings)
{
	using namespace sysctlt;
	sysctl_user u;
	ctl_table *panic = find_in(vm_table, "panic_on_oom");
	KT_ASSERT_NOT_NULL(panic);
	KT_EXPECT_STREQ(read_all(panic), "0\n");
	KT_EXPECT_EQ(write_at(panic, "3"), -EINVAL);
	KT_EXPECT_EQ(write_at(panic, "-1"), -EINVAL);
	KT_EXPECT_EQ(write_at(panic, "2"), 0);
	KT_EXPECT_EQ(sysctl_panic_on_oom, 2);
	sysctl_panic_on_oom = 0;
	KT_EXPECT_STREQ(read_all(find_in(vm_table, "oom_dump_tasks")), "1\n");
	KT_EXPECT_STREQ(read_all(find_in(vm_table, "oom_kill_allocating_task")), "0\n");
}

namespace {
void call_the_killer(void *) { out_of_memory(nullptr, GFP_KERNEL, 0, nullptr, false); }
} // namespace

KTEST(mm_oom_kill, the_panics)
{
	struct {
		int panic_on_oom;
		const char *message;
	} const cases[] = {
		{ 1, "Kernel panic - not syncing: Out of memory: system-wide panic_on_oom is enabled\n" },
		{ 2, "Kernel panic - not syncing: Out of memory: compulsory panic_on_oom is enabled\n" },
		/* Nothing but kernel threads and process 1 to kill. */
		{ 0, "Kernel panic - not syncing: Out of memory and no killable processes...\n" },
	};
	for (const auto &c : cases) {
		sysctl_panic_on_oom = c.panic_on_oom;
		u64 mark = ring_mark();
		unsigned long flags = local_irq_save();
		sim::stop_reason why = sim::run_until_stop(call_the_killer, nullptr);
		local_irq_restore(flags);
		KT_EXPECT_EQ(why, sim::STOP_RESET);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		KT_EXPECT_TRUE(ring_logged_since(mark, "swapper invoked oom-killer: gfp_mask=0xd0, order=0, oom_score_adj=0\n"));
	}
	sysctl_panic_on_oom = 0;
}
