/*
 * The out-of-memory killer: when reclaim has made no progress, the process
 * whose death frees the most memory is killed and may use the reserves so
 * that it can exit. The zones' out-of-memory lock keeps two kills on the
 * same zones from overlapping; a victim that has not exited yet makes
 * later calls wait for it instead of killing another.
 */
#include <qarno/oom.h>
#include <qarno/bitops.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/ptrace.h>
#include <qarno/ratelimit.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/swap.h>
#include <qarno/wait.h>
#include <asm/bitops.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

constinit int sysctl_panic_on_oom;
constinit int sysctl_oom_kill_allocating_task;
constinit int sysctl_oom_dump_tasks = 1;

namespace {

BLOCKING_NOTIFIER_HEAD(oom_notify_list);
DEFINE_RATELIMIT_STATE(oom_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

constexpr short OOM_SCORE_ADJ_MIN = -1000;

bool exempt(const task_struct *p) { return p->pid == 1 || (p->flags & PF_KTHREAD); }

task_struct *next_thread(task_struct *t) { return container_of(t->thread_group.next, task_struct, thread_group); }

/* The next thread-group leader of the task list after p, or null at its end. */
task_struct *next_process(task_struct *p)
{
	list_head *n = p->tasks.next;
	return n == &init_task.tasks ? nullptr : container_of(n, task_struct, tasks);
}

void memdie(task_struct *p) { set_bit(TIF_MEMDIE, &task_thread_info(p)->flags); }
bool has_memdie(task_struct *p) { return test_bit(TIF_MEMDIE, &task_thread_info(p)->flags); }

bool kill_pending(task_struct *p)
{
	return signal_pending(p) && sigismember(&p->pending.signal, SIGKILL);
}

void dump_header(gfp_t gfp, int order)
{
	task_struct *cur = get_current();
	printk(KERN_WARNING "%s invoked oom-killer: gfp_mask=0x%x, order=%d, oom_score_adj=%hd\n", cur->comm, gfp,
	       order, cur->signal->oom_score_adj);
	dump_stack();
	show_mem(1);
	if (sysctl_oom_dump_tasks)
		dump_tasks();
}

enum oom_scan_t { OOM_SCAN_OK, OOM_SCAN_CONTINUE, OOM_SCAN_ABORT, OOM_SCAN_SELECT };

void kill_sharers(mm_struct *mm, task_struct *victim)
{
	for (task_struct *p = &init_task; p; p = next_process(p)) {
		if (p->signal == victim->signal || (p->flags & PF_KTHREAD))
			continue;
		if (p->mm != mm || p->signal->oom_score_adj == OOM_SCORE_ADJ_MIN)
			continue;
		printk(KERN_ERR "Kill process %d (%s) sharing same memory\n", p->pid, p->comm);
		do_send_sig_info(SIGKILL, SEND_SIG_FORCED, p, true);
	}
}

/* The highest scoring child of p's group with memory of its own, or p. */
task_struct *sacrifice_child(task_struct *p, unsigned long totalpages)
{
	task_struct *victim = p;
	unsigned long victim_points = 0;
	task_struct *t = p;
	do {
		task_struct *c;
		list_for_each_entry(c, &t->children, sibling) {
			if (c->mm == p->mm)
				continue;
			unsigned long points = oom_badness(c, nullptr, nullptr, totalpages);
			if (points > victim_points) {
				victim = c;
				victim_points = points;
			}
		}
	} while ((t = next_thread(t)) != p);
	return victim;
}

} // namespace

void set_current_oom_origin() { get_current()->signal->oom_flags |= OOM_FLAG_ORIGIN; }
void clear_current_oom_origin() { get_current()->signal->oom_flags &= ~OOM_FLAG_ORIGIN; }

unsigned long oom_total_pages() { return totalram_pages + (unsigned long)total_swap_pages; }

int register_oom_notifier(notifier_block *nb) { return blocking_notifier_chain_register(&oom_notify_list, nb); }
int unregister_oom_notifier(notifier_block *nb) { return blocking_notifier_chain_unregister(&oom_notify_list, nb); }

task_struct *find_lock_task_mm(task_struct *p)
{
	task_struct *t = p;
	do {
		if (t->mm)
			return t;
	} while ((t = next_thread(t)) != p);
	return nullptr;
}

unsigned long oom_badness(task_struct *p, void *, const unsigned long *, unsigned long totalpages)
{
	if (exempt(p))
		return 0;
	task_struct *t = find_lock_task_mm(p);
	if (!t)
		return 0;
	long adj = p->signal->oom_score_adj;
	if (adj == OOM_SCORE_ADJ_MIN)
		return 0;
	mm_struct *mm = t->mm;
	long points = long(get_mm_rss(mm) + mm->nr_ptes + get_mm_counter(mm, MM_SWAPENTS));
	if (has_capability_noaudit(p, CAP_SYS_ADMIN))
		adj -= 30;
	points += adj * long(totalpages / 1000);
	return points > 0 ? (unsigned long)points : 1;
}

static int oom_scan_process_thread(task_struct *t, unsigned long, const unsigned long *, bool force_kill)
{
	if (t->exit_state || exempt(t))
		return OOM_SCAN_CONTINUE;
	if (has_memdie(t) && !force_kill)
		return OOM_SCAN_ABORT;
	if (!t->mm)
		return OOM_SCAN_CONTINUE;
	if (t->signal->oom_flags & OOM_FLAG_ORIGIN)
		return OOM_SCAN_SELECT;
	/* An exiting task frees its memory soon, unless a tracer holds it at its exit. */
	if ((t->flags & PF_EXITING) && !force_kill && !(t->group_leader->ptrace & PT_TRACE_EXIT))
		return OOM_SCAN_ABORT;
	return OOM_SCAN_OK;
}

static void oom_kill_process(task_struct *p, gfp_t gfp, int order, unsigned points, unsigned long totalpages,
			     void *, unsigned long *, const char *message)
{
	if (p->flags & PF_EXITING) {
		memdie(p);
		put_task_struct(p);
		return;
	}
	if (__ratelimit(&oom_rs))
		dump_header(gfp, order);
	printk(KERN_ERR "%s: Kill process %d (%s) score %d or sacrifice child\n", message, p->pid, p->comm,
	       (int)points);

	task_struct *victim = sacrifice_child(p, totalpages);
	if (victim != p) {
		get_task_struct(victim);
		put_task_struct(p);
	}
	task_struct *t = find_lock_task_mm(victim);
	if (!t) {
		put_task_struct(victim);
		return;
	}
	if (t != victim) {
		get_task_struct(t);
		put_task_struct(victim);
		victim = t;
	}
	mm_struct *mm = victim->mm;
	printk(KERN_ERR "Killed process %d (%s) total-vm:%lukB, anon-rss:%lukB, file-rss:%lukB\n", victim->pid,
	       victim->comm, mm->total_vm * 4, get_mm_counter(mm, MM_ANONPAGES) * 4,
	       get_mm_counter(mm, MM_FILEPAGES) * 4);
	kill_sharers(mm, victim);
	memdie(victim);
	do_send_sig_info(SIGKILL, SEND_SIG_FORCED, victim, true);
	put_task_struct(victim);
}

static void check_panic_on_oom(int, gfp_t gfp, int order, const unsigned long *)
{
	if (!sysctl_panic_on_oom)
		return;
	dump_header(gfp, order);
	panic("Out of memory: %s panic_on_oom is enabled\n", sysctl_panic_on_oom == 2 ? "compulsory" : "system-wide");
}

/* The best candidate with a reference held, null when none; *aborted when a kill is under way. */
static task_struct *select_bad_process(unsigned *ppoints, unsigned long totalpages, const unsigned long *nodemask,
				       bool force_kill, bool *aborted)
{
	task_struct *chosen = nullptr;
	unsigned long chosen_points = 0;
	*aborted = false;
	rcu_read_lock();
	for (task_struct *p = &init_task; p; p = next_process(p)) {
		task_struct *t = p;
		do {
			switch (oom_scan_process_thread(t, totalpages, nodemask, force_kill)) {
			case OOM_SCAN_SELECT:
				chosen = t;
				chosen_points = ~0u;
				continue;
			case OOM_SCAN_CONTINUE:
				continue;
			case OOM_SCAN_ABORT:
				rcu_read_unlock();
				*aborted = true;
				return nullptr;
			case OOM_SCAN_OK:
				break;
			}
			unsigned long points = oom_badness(t, nullptr, nodemask, totalpages);
			if (points > chosen_points) {
				chosen = t;
				chosen_points = points;
			}
		} while ((t = next_thread(t)) != p);
	}
	if (chosen)
		get_task_struct(chosen);
	rcu_read_unlock();
	*ppoints = u32(chosen_points) * 1000u / u32(totalpages);
	return chosen;
}

void out_of_memory(zonelist *, gfp_t gfp, int order, unsigned long *nodemask, bool force_kill)
{
	unsigned long freed = 0;
	blocking_notifier_call_chain(&oom_notify_list, 0, &freed);
	if (freed > 0)
		return;
	task_struct *cur = get_current();
	if (kill_pending(cur) || (cur->flags & PF_EXITING)) {
		memdie(cur);
		return;
	}
	unsigned long totalpages = oom_total_pages();
	check_panic_on_oom(0, gfp, order, nodemask);

	if (sysctl_oom_kill_allocating_task && cur->mm && !exempt(cur) &&
	    cur->signal->oom_score_adj != OOM_SCORE_ADJ_MIN) {
		get_task_struct(cur);
		oom_kill_process(cur, gfp, order, 0, totalpages, nullptr, nodemask,
				 "Out of memory (oom_kill_allocating_task)");
		return;
	}
	unsigned points = 0;
	bool aborted;
	task_struct *p = select_bad_process(&points, totalpages, nodemask, force_kill, &aborted);
	if (aborted)
		return;
	if (!p) {
		dump_header(gfp, order);
		panic("Out of memory and no killable processes...\n");
	}
	oom_kill_process(p, gfp, order, points, totalpages, nullptr, nodemask, "Out of memory");
	schedule_timeout_killable(1);
}

void dump_tasks()
{
	printk(KERN_INFO "[ pid ]   uid  tgid total_vm      rss nr_ptes swapents oom_score_adj name\n");
	for (task_struct *p = &init_task; p; p = next_process(p)) {
		if (exempt(p))
			continue;
		task_struct *t = find_lock_task_mm(p);
		if (!t)
			continue;
		mm_struct *mm = t->mm;
		printk(KERN_INFO "[%5d] %5d %5d %8lu %8lu %7lu %8lu         %5hd %s\n", t->pid, t->real_cred->uid,
		       t->tgid, mm->total_vm, get_mm_rss(mm), mm->nr_ptes, get_mm_counter(mm, MM_SWAPENTS),
		       t->signal->oom_score_adj, t->comm);
	}
}

int try_set_zonelist_oom(zonelist *zl, gfp_t gfp)
{
	zoneref *zr;
	zone *z;
	for_each_zone_zonelist(z, zr, zl, gfp_zone(gfp))
		if (test_bit(ZONE_OOM_LOCKED, &z->flags))
			return 0;
	for_each_zone_zonelist(z, zr, zl, gfp_zone(gfp))
		set_bit(ZONE_OOM_LOCKED, &z->flags);
	return 1;
}

void clear_zonelist_oom(zonelist *zl, gfp_t gfp)
{
	zoneref *zr;
	zone *z;
	for_each_zone_zonelist(z, zr, zl, gfp_zone(gfp))
		clear_bit(ZONE_OOM_LOCKED, &z->flags);
}

void pagefault_out_of_memory()
{
	zonelist *zl = node_zonelist(0, GFP_KERNEL);
	if (!try_set_zonelist_oom(zl, GFP_KERNEL))
		return;
	out_of_memory(nullptr, 0, 0, nullptr, false);
	clear_zonelist_oom(zl, GFP_KERNEL);
}
