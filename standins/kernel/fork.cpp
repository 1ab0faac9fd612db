/*
 * Task creation, until it exists: a copy of the current task's record and
 * thread record on a stack of its own, with the scheduler's and the
 * architecture's set-up. Nothing else is copied or shared, and the copy
 * is linked nowhere. Nothing frees task records yet, so a record's last
 * reference only counts down.
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/sched/core.h>
#include <asm/atomic.h>
#include <asm/page.h>
#include <asm/switch_to.h>

static constexpr unsigned STANDIN_THREAD_ORDER = 1; /* two pages: THREAD_SIZE */
static_assert(THREAD_SIZE == PAGE_SIZE << STANDIN_THREAD_ORDER);

task_struct *copy_process(unsigned long clone_flags, unsigned long stack_start, unsigned long stack_size,
			  int *, pid *pid, int)
{
	task_struct *p = static_cast<task_struct *>(kmalloc(sizeof(task_struct), GFP_KERNEL));
	auto *ti = reinterpret_cast<thread_info *>(__get_free_pages(GFP_KERNEL, STANDIN_THREAD_ORDER));
	if (!p || !ti) {
		kfree(p);
		if (ti)
			free_pages(reinterpret_cast<unsigned long>(ti), STANDIN_THREAD_ORDER);
		return static_cast<task_struct *>(ERR_PTR(-ENOMEM));
	}
	arch_dup_task_struct(p, get_current());
	*ti = *current_thread_info();
	ti->task = p;
	p->stack = ti;
	p->usage = 2;
	if (!pid)
		pid = alloc_pid(task_active_pid_ns(get_current()));
	if (!pid) {
		free_pages(reinterpret_cast<unsigned long>(ti), STANDIN_THREAD_ORDER);
		kfree(p);
		return static_cast<task_struct *>(ERR_PTR(-ENOMEM));
	}
	p->pid = pid_nr(pid);
	p->pids[PIDTYPE_PID].pid = pid;
	sched_fork(p);
	copy_thread(clone_flags, stack_start, stack_size, p);
	return p;
}

void put_task_struct(task_struct *p) { (void)atomic_sub_return(1, &p->usage); }
