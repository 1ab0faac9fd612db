/*
 * Task creation: copy_process duplicates the current task's record and
 * stack, then copies or shares its records one at a time in a fixed
 * order; a failure unwinds exactly the steps already done, in reverse.
 * The boot-time set-up of the task caches and limits lives here too.
 */
#include <qarno/aio.h>
#include <qarno/binfmts.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/completion.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/futex.h>
#include <qarno/init.h>
#include <qarno/ipc.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/mmzone.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/nsproxy.h>
#include <qarno/personality.h>
#include <qarno/pid.h>
#include <qarno/ptrace.h>
#include <qarno/rbtree.h>
#include <qarno/rmap.h>
#include <qarno/iocontext.h>
#include <qarno/ioprio.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/signal.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/tty.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include <asm/atomic.h>
#include <asm/page.h>
#include <asm/switch_to.h>
#include <asm/tlbflush.h>

// Creates tasks, and later lets them split off or give up what they share. sys_fork, sys_clone and
// kernel_thread go through do_fork, which has copy_process build a child that is linked but not
// yet running, and then wakes it. fork_init and proc_caches_init must run before the first fork,
// because the copy steps allocate from the caches they create. The unshare calls swap a private
// copy in for a shared record of the running task, while mmput and mm_release are the giving-up
// side. Task counts and family links change with interrupts off, after the last point where a fork
// can fail.
constinit int max_threads = 0;
constinit int nr_threads = 0;
constinit unsigned long total_forks = 0;
static constinit kmem_cache *task_struct_cachep = nullptr;

extern int nr_process_count;

// Order 1 is two contiguous pages; the assertion keeps allocation and freeing in step with
// THREAD_SIZE.
static constexpr unsigned THREAD_ORDER = 1;
static_assert(THREAD_SIZE == PAGE_SIZE << THREAD_ORDER);

// mempages is a count of pages. With two-page stacks the divisor is 16, so 65536 pages give 4096
// threads, whose stacks fill 8192 pages, and a per-user limit of 2048.
void __init fork_init(unsigned long mempages)
{
	task_struct_cachep = kmem_cache_create("task_struct", sizeof(task_struct), 8, SLAB_PANIC, nullptr);
	/* One eighth of memory at most in 8 KB stacks. */
	max_threads = (int)(mempages / (8 * THREAD_SIZE / PAGE_SIZE));
	// Fewer than 320 pages would compute to less than 20 threads, so a floor applies.
	if (max_threads < 20)
		max_threads = 20;
	// Soft and hard limit are both half the maximum, so one ordinary user cannot take all the task
	// slots. Later thread groups inherit the values through the rlim copy in copy_signal.
	rlimit half = { (unsigned long)max_threads / 2, (unsigned long)max_threads / 2 };
	init_task.signal->rlim[RLIMIT_NPROC] = half;
	init_task.signal->rlim[RLIMIT_SIGPENDING] = half;
	itimer_boot_group_init();
}

void __init proc_caches_init()
{
	// With SLAB_DESTROY_BY_RCU a reader under RCU may still look at a table that was freed and
	// reused. What must stay valid across reuse is therefore set up by the constructor, and
	// copy_sighand fills in just the count and the actions.
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(sighand), 0,
					   SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_DESTROY_BY_RCU, sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(group_signal_struct), 0,
					  SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	files_cachep = kmem_cache_create("files_cache", sizeof(files_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
					 nullptr);
	fs_cache_init();
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(vm_area_struct), 0, SLAB_PANIC, nullptr);
	// The cache may exist already; a second one would replace the pointer while records from the
	// first are in use.
	if (!mm_cachep)
		mm_cachep = kmem_cache_create("mm_struct", sizeof(mm_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
					      nullptr);
	nsproxy_cache_init();
}

/* The record and its stack. */

/* A stack block counts in its zone's kernel stacks (the boot task's, never freed, does not). */
static void account_kernel_stack(thread_info *ti, int delta)
{
	mod_zone_page_state(page_zone(virt_to_page(ti)), NR_KERNEL_STACK, delta);
}

// Serves both the last put and a failed fork. The thread_info sits at the base of the stack block,
// so it is released and accounted before the pages go, and the record goes last because it holds
// the stack pointer.
static void free_task(task_struct *tsk)
{
	arch_release_thread_info(task_thread_info(tsk));
	account_kernel_stack(task_thread_info(tsk), -1);
	free_pages(reinterpret_cast<unsigned long>(tsk->stack), THREAD_ORDER);
	arch_release_task_struct(tsk);
	kmem_cache_free(task_struct_cachep, tsk);
}

// Gives the child its own record and stack, or null with nothing left allocated. The pointers in
// the copy still name the parent's records and hold no references, so copy_process must replace,
// count or clear each one that matters.
static task_struct *dup_task_struct(task_struct *orig)
{
	auto *tsk = static_cast<task_struct *>(kmem_cache_alloc(task_struct_cachep, GFP_KERNEL));
	if (!tsk)
		return nullptr;
	auto *ti = reinterpret_cast<thread_info *>(__get_free_pages(GFP_KERNEL, THREAD_ORDER));
	if (!ti) {
		kmem_cache_free(task_struct_cachep, tsk);
		return nullptr;
	}
	arch_dup_task_struct(tsk, orig);
	*ti = *task_thread_info(orig);
	ti->task = tsk;
	// A pending reschedule request was meant for the parent.
	ti->flags &= ~_TIF_NEED_RESCHED;
	tsk->stack = ti;
	// The pipe and the page fragment belong to the parent; a child that kept the pointers would
	// release them a second time.
	tsk->splice_pipe = nullptr;
	tsk->task_frag.page = nullptr;
	// Two references: the record outlives the first put_task_struct and is freed by the second. A
	// failed copy_process ignores the count and calls free_task directly.
	tsk->usage = 2;
	account_kernel_stack(ti, 1);
	return tsk;
}

// The warnings do not stop the release. The task should have exited, have no references left and
// not be the one running, since its own stack is freed here.
void __put_task_struct(task_struct *tsk)
{
	WARN_ON(!tsk->exit_state);
	WARN_ON(tsk->usage);
	WARN_ON(tsk == get_current());
	exit_creds(tsk);
	put_signal_struct(tsk->signal);
	free_task(tsk);
}

void put_task_struct(task_struct *t)
{
	if (atomic_sub_return(1, &t->usage) == 0)
		__put_task_struct(t);
}

/* The records copied or shared. */

static int copy_sighand(unsigned long clone_flags, task_struct *tsk)
{
	// The record copy already points at the caller's table, so sharing needs just one more count.
	if (clone_flags & CLONE_SIGHAND) {
		(void)atomic_add_return(1, &get_current()->sighand->count);
		return 0;
	}
	auto *sh = static_cast<sighand *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));
	if (!sh)
		return -ENOMEM;
	sh->count = 1;
	memcpy(sh->action, get_current()->sighand->action, sizeof(sh->action));
	tsk->sighand = sh;
	return 0;
}

// A thread keeps the caller's signal record, and the counters in it are raised near the end of
// copy_process, once nothing can fail. A new process gets a zeroed record, in which the fields
// that cannot start at zero are then set.
static int copy_signal(unsigned long clone_flags, task_struct *tsk)
{
	if (clone_flags & CLONE_THREAD)
		return 0;
	auto *sig = static_cast<group_signal_struct *>(kmem_cache_alloc(signal_cachep, GFP_KERNEL));
	if (!sig)
		return -ENOMEM;
	memset(sig, 0, sizeof(*sig));
	group_signal_struct *cur = get_current()->signal;
	sig->nr_threads = 1;
	sig->live = 1;
	sig->sigcnt = 1;
	__init_waitqueue_head(&sig->wait_chldexit, "&sig->wait_chldexit", nullptr);
	sig->curr_target = tsk;
	INIT_LIST_HEAD(&sig->shared_pending.list);
	INIT_LIST_HEAD(&sig->posix_timers);
	// The timer is prepared but not started: a pending alarm of the parent is not inherited.
	hrtimer_init(&sig->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	sig->real_timer.function = it_real_fn;
	memcpy(sig->rlim, cur->rlim, sizeof(sig->rlim));
	// A limit of 10 seconds becomes an expiry of 10000 ticks, and the group's CPU timer is
	// switched on so that the expiry can be noticed. Without a limit both stay zero.
	unsigned long cpu_limit = sig->rlim[RLIMIT_CPU].rlim_cur;
	if (cpu_limit != RLIM_INFINITY) {
		sig->cputime_expires.stime = cpu_limit * 1000; /* the profiling expiry: seconds in ticks */
		sig->cputimer.running = 1;
	}
	for (list_head &l : sig->cpu_timers)
		INIT_LIST_HEAD(&l);
	sig->oom_score_adj = cur->oom_score_adj;
	sig->oom_score_adj_min = cur->oom_score_adj_min;
	// The mark means that some ancestor is a subreaper, so it passes down from either field. Being
	// a subreaper oneself is not inherited.
	sig->has_child_subreaper = cur->has_child_subreaper || cur->is_child_subreaper;
	__mutex_init(&sig->cred_guard_mutex, "&sig->cred_guard_mutex", nullptr);
	tsk->signal = sig;
	return 0;
}

/*
 * The current address space's mappings into mm, with their page tables.
 * Both mmap_sems are held. 0 or -ENOMEM; the mappings copied so far stay
 * in mm for mmput to tear down.
 */
static int dup_mmap(mm_struct *mm, mm_struct *oldmm)
{
	vm_area_struct *prev = nullptr;
	rb_node **link = &mm->mm_rb.node, *parent = nullptr;
	for (vm_area_struct *mpnt = oldmm->mmap; mpnt; mpnt = mpnt->vm_next) {
		long pages = (long)((mpnt->vm_end - mpnt->vm_start) >> PAGE_SHIFT);
		if (mpnt->vm_flags & VM_DONTCOPY) {
			// The totals came over with the parent's record and still include this mapping, so its
			// pages are taken off again.
			vm_stat_account(mm, mpnt->vm_flags, mpnt->vm_file, -pages);
			continue;
		}
		// The charge is made before the copy exists. Until the copy is linked, a failure must hand
		// the charge back here; afterwards it belongs to the mapping.
		if ((mpnt->vm_flags & VM_ACCOUNT) && cap_vm_enough_memory(oldmm, pages))
			return -ENOMEM;
		auto *tmp = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
		if (tmp) {
			*tmp = *mpnt;
			// The structure copy left this list head pointing into the parent's chain, so it must
			// be emptied before anon_vma_fork adds to it.
			INIT_LIST_HEAD(&tmp->anon_vma_chain);
			tmp->vm_mm = mm;
			if (anon_vma_fork(tmp, mpnt)) {
				kmem_cache_free(vm_area_cachep, tmp);
				tmp = nullptr;
			}
		}
		if (!tmp) {
			if (mpnt->vm_flags & VM_ACCOUNT)
				vm_unacct_memory(pages);
			return -ENOMEM;
		}
		// Memory locks are not inherited, which agrees with the zero locked_vm set in dup_mm.
		tmp->vm_flags &= ~VM_LOCKED;
		tmp->vm_next = tmp->vm_prev = nullptr;
		if (file *f = tmp->vm_file) {
			address_space *mapping = f->f_mapping;
			get_file(f);
			// A mapping that denies writes holds the inode's write count down by one, so the copy
			// takes its own share.
			if (tmp->vm_flags & VM_DENYWRITE)
				(void)atomic_sub_return(1, &file_inode(f)->i_writecount);
			mutex_lock(&mapping->i_mmap_mutex);
			if (tmp->vm_flags & VM_SHARED)
				mapping->i_mmap_writable++;
			if (tmp->vm_flags & VM_NONLINEAR)
				list_add_tail(&tmp->shared.nonlinear, &mapping->i_mmap_nonlinear);
			else
				vma_interval_tree_insert_after(tmp, mpnt, &mapping->i_mmap);
			mutex_unlock(&mapping->i_mmap_mutex);
		}
		/* In address order: each copy goes last in the list and rightmost in the tree. */
		__vma_link_list(mm, tmp, prev, nullptr);
		__vma_link_rb(mm, tmp, link, parent);
		link = &tmp->vm_rb.right;
		parent = &tmp->vm_rb;
		prev = tmp;
		mm->map_count++;
		// An error is kept until open has run. The mapping is already linked by then, and mmput
		// will tear it down like a complete one, so the driver must have seen it opened.
		int err = copy_page_range(mm, oldmm, mpnt);
		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);
		if (err)
			return err;
	}
	return 0;
}

// Starts from a byte copy of the parent's record, then resets what must not be shared and rebuilds
// the mappings. Returns null on failure; the caller owns the one user reference on success.
mm_struct *dup_mm(task_struct *tsk)
{
	mm_struct *oldmm = get_current()->mm;
	auto *mm = static_cast<mm_struct *>(kmem_cache_alloc(mm_cachep, GFP_KERNEL));
	if (!mm)
		return nullptr;
	memcpy(mm, oldmm, sizeof(*mm));
	if (!mm_init(mm, tsk))
		return nullptr;
	// Must come before mmap_sem is taken for writing, because get_mm_exe_file takes the same
	// semaphore for reading and would deadlock.
	mm->exe_file = get_mm_exe_file(oldmm);
	mm->cpu_vm_mask = 0;
	mm->context.asid[0] = 0;
	down_write(&oldmm->mmap_sem);
	down_write(&mm->mmap_sem);
	mm->locked_vm = 0;
	// The copied list and tree pointers lead to the parent's mappings; dup_mmap has to start from
	// an empty set.
	mm->mmap = nullptr;
	mm->mmap_cache = nullptr;
	mm->mm_rb = RB_ROOT;
	mm->map_count = 0;
	mm->cached_hole_size = ~0ul;
	mm->free_area_cache = oldmm->mmap_base;
	int err = dup_mmap(mm, oldmm);
	up_write(&mm->mmap_sem);
	/* The parent's copy-on-write pages were write-protected. */
	flush_tlb_mm(oldmm);
	up_write(&oldmm->mmap_sem);
	if (err) {
		mm->binfmt = nullptr; /* not pinned yet */
		mmput(mm);
		return nullptr;
	}
	mm->hiwater_vm = mm->total_vm;
	mm->hiwater_rss = get_mm_rss(mm);
	// mmput drops a module reference whenever binfmt is set, so the pointer may stay only if the
	// module was pinned.
	if (mm->binfmt && !try_module_get(mm->binfmt->module)) {
		mm->binfmt = nullptr;
		mmput(mm);
		return nullptr;
	}
	return mm;
}

// The copied mm pointers carry no reference, so they are cleared first. A caller without an
// address space, such as a kernel thread, leaves them null, and that counts as success.
static int copy_mm(unsigned long clone_flags, task_struct *tsk)
{
	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nvcsw = tsk->nivcsw = 0;
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;
	mm_struct *oldmm = get_current()->mm;
	if (!oldmm)
		return 0;
	mm_struct *mm = oldmm;
	if (clone_flags & CLONE_VM)
		(void)atomic_add_return(1, &oldmm->mm_users);
	else if (!(mm = dup_mm(tsk)))
		return -ENOMEM;
	tsk->mm = tsk->active_mm = mm;
	return 0;
}

// Returns the file with a reference the caller must drop, or null. The reference is taken before
// the semaphore is released, while the pointer still holds.
file *get_mm_exe_file(mm_struct *mm)
{
	down_read(&mm->mmap_sem);
	file *f = mm->exe_file;
	if (f)
		get_file(f);
	up_read(&mm->mmap_sem);
	return f;
}

// Returns null if the task has no address space, an error pointer if access is denied or the wait
// was killed, or else an mm that the caller must mmput. A caller's own address space needs no
// permission check.
mm_struct *mm_access(task_struct *task, unsigned int mode)
{
	/* Held across the check, so that an exec cannot change the credentials between the check and the use. */
	int err = mutex_lock_killable(&task->signal->cred_guard_mutex);
	if (err)
		return ERR_PTR<mm_struct>(err);
	mm_struct *mm = get_task_mm(task);
	if (mm && mm != get_current()->mm && !ptrace_may_access(task, mode)) {
		mmput(mm);
		mm = ERR_PTR<mm_struct>(-EACCES);
	}
	mutex_unlock(&task->signal->cred_guard_mutex);
	return mm;
}

/* The mappings go with the last user, the record with the last reference. */
void mmput(mm_struct *mm)
{
	// All the users together hold one mm_count reference, dropped at the end. Asynchronous I/O is
	// shut down first, since it may still use the mappings that exit_mmap removes.
	if (atomic_sub_return(1, &mm->mm_users) != 0)
		return;
	exit_aio(mm);
	exit_mmap(mm);
	set_mm_exe_file(mm, nullptr);
	if (!list_empty(&mm->mmlist))
		list_del(&mm->mmlist);
	if (mm->binfmt)
		module_put(mm->binfmt->module);
	if (atomic_sub_return(1, &mm->mm_count) == 0)
		__mmdrop(mm);
}

/* CLONE_IO shares the caller's context; otherwise only a set priority class is handed down. */
static int copy_io(unsigned long clone_flags, task_struct *p)
{
	io_context *ioc = current->io_context;
	if (!ioc)
		return 0;
	if (clone_flags & CLONE_IO) {
		ioc_task_link(ioc);
		p->io_context = ioc;
	} else if (IOPRIO_PRIO_CLASS(ioc->ioprio) != IOPRIO_CLASS_NONE) {
		io_context *new_ioc = get_task_io_context(p, GFP_KERNEL, -1);
		if (!new_ioc)
			return -ENOMEM;
		new_ioc->ioprio = ioc->ioprio;
		// Drops the reference taken for this function; the child keeps its own.
		put_io_context(new_ioc);
	}
	return 0;
}

/* The flag alone may be stale (another thread took the signal): recomputed first. */
static bool caller_has_pending_signal()
{
	recalc_sigpending();
	return signal_pending(get_current());
}

// Returns a child that has not run yet, or an error pointer. A null pid asks for a new number;
// &init_struct_pid is used as it is and never freed here.
task_struct *copy_process(unsigned long clone_flags, unsigned long stack_start, unsigned long stack_size,
			  int *child_tidptr, pid *pid, int trace)
{
	task_struct *cur = get_current();
	// The flags form a chain: a thread must share handlers, and shared handlers must share memory,
	// because a handler is an address in it. CLONE_THREAD | CLONE_SIGHAND passes this test and
	// fails the next.
	if ((clone_flags & CLONE_THREAD) && !(clone_flags & CLONE_SIGHAND))
		return ERR_PTR<task_struct>(-EINVAL);
	if ((clone_flags & CLONE_SIGHAND) && !(clone_flags & CLONE_VM))
		return ERR_PTR<task_struct>(-EINVAL);
	// The new task would be a sibling of an init process and so have init's own parent, which
	// cannot be relied on to reap it.
	if ((clone_flags & CLONE_PARENT) && (cur->signal->flags & SIGNAL_UNKILLABLE))
		return ERR_PTR<task_struct>(-EINVAL);
	/* A task whose bundle names another pid namespace than its own may not share its memory or nest one. */
	if ((clone_flags & (CLONE_VM | CLONE_NEWPID)) && task_active_pid_ns(cur) != cur->nsproxy->pid_ns)
		return ERR_PTR<task_struct>(-EINVAL);

	task_struct *p = dup_task_struct(cur);
	if (!p)
		return ERR_PTR<task_struct>(-ENOMEM);
	plist_head_init(&p->pi_waiters);
	p->pi_blocked_on = nullptr;

	int retval = -EAGAIN;
	user_record *user = p->real_cred->user;
	// The count does not include the child yet, so a user with 100 processes and a limit of 100 is
	// refused. The credentials are still the parent's at this point.
	if ((unsigned long)user->processes >= task_rlimit(p, RLIMIT_NPROC) && !capable(CAP_SYS_ADMIN) &&
	    !capable(CAP_SYS_RESOURCE) && user != &root_user)
		goto bad_fork_free;
	cur->flags &= ~PF_NPROC_EXCEEDED;

	retval = copy_creds(p, clone_flags);
	if (retval < 0)
		goto bad_fork_free;
	retval = -EAGAIN;
	if (nr_threads >= max_threads)
		goto bad_fork_cleanup_count;
	/* The child runs in its parent's execution domain: a module's may not go while it does. */
	if (!try_module_get(task_thread_info(p)->exec_domain->module))
		goto bad_fork_cleanup_count;

	p->did_exec = 0;
	p->flags &= ~(PF_SUPERPRIV | PF_WQ_WORKER);
	p->flags |= PF_FORKNOEXEC;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling);
	// If the caller is itself a vfork child, the copied pointer names its parent's completion, and
	// this child would wake that parent too early.
	p->vfork_done = nullptr;
	p->kthread_info = nullptr;
	// Signals pending for the parent are not delivered to the child as well.
	INIT_LIST_HEAD(&p->pending.list);
	memset(&p->pending.signal, 0, sizeof(p->pending.signal));
	p->utime = p->stime = p->gtime = p->utimescaled = p->stimescaled = 0;
	p->prev_cputime = {};
	p->default_timer_slack_ns = cur->timer_slack_ns;
	p->cputime_expires = {};
	for (list_head &l : p->cpu_timers)
		INIT_LIST_HEAD(&l);
	{
		// One clock reading gives both times: start_time on the monotonic clock, real_start_time
		// with suspended time added.
		timespec ts;
		ktime_get_ts(&ts);
		p->start_time = { ts.tv_sec, ts.tv_nsec };
		monotonic_to_bootbased(&ts);
		p->real_start_time = { ts.tv_sec, ts.tv_nsec };
	}
	// Must be null before copy_io, which may return without setting it; the unwinding takes a
	// non-null value as the child's own.
	p->io_context = nullptr;
	p->audit_context = nullptr;
	p->task_works = nullptr;

	sched_fork(p);

	// Each failure jumps to the label that undoes the step before it. If copy_fs fails, for
	// example, the jump to bad_fork_cleanup_files releases files, semaphore undo, execution domain
	// and credentials, but not fs.
	retval = copy_semundo(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_put_domain;
	retval = copy_files(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_semundo;
	retval = copy_fs(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_files;
	retval = copy_sighand(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_fs;
	retval = copy_signal(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_sighand;
	retval = copy_mm(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_signal;
	retval = copy_namespaces(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_mm;
	retval = copy_io(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_namespaces;
	retval = copy_thread(clone_flags, stack_start, stack_size, p);
	if (retval)
		goto bad_fork_cleanup_io;

	if (pid != &init_struct_pid) {
		retval = -ENOMEM;
		pid = alloc_pid(task_active_pid_ns(cur));
		if (!pid)
			goto bad_fork_cleanup_io;
	}
	p->pid = pid_nr(pid);
	// If process 100 creates a thread numbered 101, the thread has pid 101 and tgid 100; a new
	// process has the two equal.
	p->tgid = (clone_flags & CLONE_THREAD) ? cur->tgid : p->pid;
	p->set_child_tid = (clone_flags & CLONE_CHILD_SETTID) ? child_tidptr : nullptr;
	p->clear_child_tid = (clone_flags & CLONE_CHILD_CLEARTID) ? child_tidptr : nullptr;
	p->plug = nullptr;
	// The robust list and the priority-inheritance states describe futexes held by the parent, and
	// the child holds none of them.
	p->robust_list = nullptr;
	INIT_LIST_HEAD(&p->pi_state_list);
	p->pi_state_cache = nullptr;
	/* A thread must not inherit the alternate signal stack. */
	if ((clone_flags & (CLONE_VM | CLONE_VFORK)) == CLONE_VM)
		p->sas_ss_sp = p->sas_ss_size = 0;
	task_thread_info(p)->flags &= ~_TIF_SYSCALL_TRACE;

	// A thread's -1 means that its exit sends no signal to the parent. A sibling made with
	// CLONE_PARENT reports as the caller's group does; otherwise the signal is the low bits of the
	// flags.
	if (clone_flags & CLONE_THREAD)
		p->exit_signal = -1;
	else if (clone_flags & CLONE_PARENT)
		p->exit_signal = cur->group_leader->exit_signal;
	else
		p->exit_signal = (int)(clone_flags & CSIGNAL);
	p->pdeath_signal = 0;
	p->exit_state = 0;
	p->nr_dirtied = 0;
	p->nr_dirtied_pause = 32;
	p->dirty_paused_when = 0;
	p->group_leader = p;
	INIT_LIST_HEAD(&p->thread_group);

	{
		// Interrupts stay off from the signal check to the last link, so that an interrupt cannot
		// post a signal or see the task half linked in between.
		guard<irqsave> g;
		if (clone_flags & (CLONE_PARENT | CLONE_THREAD)) {
			p->real_parent = cur->real_parent;
			p->parent_exec_id = cur->parent_exec_id;
		} else {
			p->real_parent = cur;
			p->parent_exec_id = cur->self_exec_id;
		}
		/* A fork never completes across a signal: the call is restarted after it. */
		if (caller_has_pending_signal()) {
			retval = -ERESTARTNOINTR;
			goto bad_fork_free_pid;
		}
		// Nothing can fail from here on, which is why the unwinding never has to lower these
		// counters.
		if (clone_flags & CLONE_THREAD) {
			cur->signal->nr_threads++;
			(void)atomic_add_return(1, &cur->signal->live);
			(void)atomic_add_return(1, &cur->signal->sigcnt);
			p->group_leader = cur->group_leader;
			list_add_tail(&p->thread_group, &p->group_leader->thread_group);
		}
		// The task with pid 0 is not put in the lists or counted in nr_threads, though total_forks
		// includes it.
		if (p->pid) {
			ptrace_init_task(p, (clone_flags & CLONE_PTRACE) || trace);
			// Just group leaders become children of a parent, enter the global task list and count
			// as processes. Other threads are reached through thread_group.
			if (thread_group_leader(p)) {
				if (pid->numbers[0].nr == 1) {
					task_active_pid_ns(p)->child_reaper = p;
					p->signal->flags |= SIGNAL_UNKILLABLE;
				}
				p->signal->leader_pid = pid;
				p->signal->tty = tty_kref_get(cur->signal->tty);
				attach_pid(p, PIDTYPE_PGID, task_pgrp(cur));
				attach_pid(p, PIDTYPE_SID, task_session(cur));
				list_add_tail(&p->sibling, &p->real_parent->children);
				list_add_tail(&p->tasks, &init_task.tasks);
				nr_process_count++;
			}
			attach_pid(p, PIDTYPE_PID, pid);
			nr_threads++;
		}
		total_forks++;
	}
	return p;

bad_fork_free_pid:
	if (pid != &init_struct_pid)
		free_pid(pid);
bad_fork_cleanup_io:
	if (p->io_context)
		exit_io_context(p);
bad_fork_cleanup_namespaces:
	exit_task_namespaces(p);
bad_fork_cleanup_mm:
	if (p->mm)
		mmput(p->mm);
bad_fork_cleanup_signal:
	// A thread's signal pointer is the caller's record, which must survive. A new process's record
	// has no other holder yet, so it is freed without going through its counts.
	if (!(clone_flags & CLONE_THREAD))
		kmem_cache_free(signal_cachep, p->signal);
bad_fork_cleanup_sighand:
	__cleanup_sighand(p->sighand);
bad_fork_cleanup_fs:
	exit_fs(p);
bad_fork_cleanup_files:
	exit_files(p);
bad_fork_cleanup_semundo:
	exit_sem(p);
bad_fork_cleanup_put_domain:
	module_put(task_thread_info(p)->exec_domain->module);
// copy_creds counted the new process against its user. The count is lowered before exit_creds,
// which may release the credentials that lead to the user.
bad_fork_cleanup_count:
	(void)atomic_sub_return(1, &p->cred->user->processes);
	exit_creds(p);
bad_fork_free:
	free_task(p);
	return ERR_PTR<task_struct>(retval);
}

long do_fork(unsigned long clone_flags, unsigned long stack_start, unsigned long stack_size, int *parent_tidptr,
	     int *child_tidptr)
{
	if ((clone_flags & (CLONE_NEWUSER | CLONE_NEWPID)) && (clone_flags & (CLONE_THREAD | CLONE_PARENT)))
		return -EINVAL;
	// Tasks that share a root and working directory cannot be in different mount namespaces, since
	// those paths belong to one of them.
	if ((clone_flags & (CLONE_NEWNS | CLONE_NEWUSER)) && (clone_flags & CLONE_FS))
		return -EINVAL;

	int trace = 0;
	// Chooses the event to report to a tracer. CLONE_VFORK wins over the exit signal, and a clone
	// that sends SIGCHLD counts as a fork. The event's option bit is 3 plus its number, so
	// PTRACE_EVENT_FORK, which is 1, tests bit 4; if the tracer did not ask for it, trace falls
	// back to 0.
	if (!(clone_flags & CLONE_UNTRACED)) {
		if (clone_flags & CLONE_VFORK)
			trace = PTRACE_EVENT_VFORK;
		else if ((clone_flags & CSIGNAL) != SIGCHLD)
			trace = PTRACE_EVENT_CLONE;
		else
			trace = PTRACE_EVENT_FORK;
		if (!(get_current()->ptrace & (1ul << (3 + trace))))
			trace = 0;
	}

	task_struct *p = copy_process(clone_flags, stack_start, stack_size, child_tidptr, nullptr, trace);
	if (IS_ERR(p))
		return PTR_ERR(p);
	// Read before the wake-up, because a child that runs may exit and its record be freed.
	long nr = task_pid_vnr(p);
	if (clone_flags & CLONE_PARENT_SETTID)
		(void)user_write_value((int)nr, parent_tidptr);

	// The completion lives in this stack frame. It has to be in place before the child is woken,
	// and the extra reference keeps p valid through the wait.
	completion vfork;
	if (clone_flags & CLONE_VFORK) {
		p->vfork_done = &vfork;
		init_completion(&vfork);
		get_task_struct(p);
	}
	wake_up_new_task(p);
	// Tested again because the tracer may have gone or changed its options since the first test.
	if (trace && (get_current()->ptrace & (1ul << (3 + trace)))) {
		get_current()->ptrace_message = nr;
		ptrace_notify((trace << 8) | 5);
	}
	if (clone_flags & CLONE_VFORK) {
		bool done = !wait_for_completion_killable(&vfork);
		// The wait was cut short by a fatal signal, so the child's pointer into this stack frame
		// is cleared before the frame disappears.
		if (!done) {
			guard<irqsave> g;
			p->vfork_done = nullptr;
		}
		put_task_struct(p);
		if (done && (get_current()->ptrace & (1ul << (3 + PTRACE_EVENT_VFORK_DONE)))) {
			get_current()->ptrace_message = nr;
			ptrace_notify((PTRACE_EVENT_VFORK_DONE << 8) | SIGTRAP);
		}
	}
	return nr;
}

// The function and its argument travel in the stack_start and stack_size parameters, through which
// copy_thread receives them.
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	return (int)do_fork(flags | CLONE_VM | CLONE_UNTRACED, reinterpret_cast<unsigned long>(fn),
			    reinterpret_cast<unsigned long>(arg), nullptr, nullptr);
}

extern "C" long sys_fork() { return do_fork(SIGCHLD, 0, 0, nullptr, nullptr); }

/* The thread pointer (tls) reaches copy_thread through the saved frame. */
extern "C" long sys_clone(unsigned long clone_flags, unsigned long newsp, int *parent_tidptr, int, int *child_tidptr)
{
	return do_fork(clone_flags, newsp, 0, parent_tidptr, child_tidptr);
}

/* Refuses what unshare cannot do: shedding a shared address space or handler table. */
static int check_unshare_flags(unsigned long flags)
{
	if (flags & ~(CLONE_THREAD | CLONE_FS | CLONE_NEWNS | CLONE_SIGHAND | CLONE_VM | CLONE_FILES | CLONE_SYSVSEM |
		      CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWUSER | CLONE_NEWPID))
		return -EINVAL;
	mm_struct *mm = get_current()->mm;
	// A sole user of its address space passes even with these flags, as there is nothing to
	// separate from.
	if ((flags & (CLONE_THREAD | CLONE_SIGHAND | CLONE_VM)) && mm && mm->mm_users > 1)
		return -EINVAL;
	return 0;
}

// Flags are first widened to what they imply, and the order matters because each test reads bits
// set by earlier ones: CLONE_NEWPID adds CLONE_THREAD, then CLONE_VM, then CLONE_SIGHAND, so a
// caller with several threads gets -EINVAL. Copies are made before anything is switched, so a
// failure leaves the task as it was.
long sys_unshare(unsigned long unshare_flags)
{
	if (unshare_flags & CLONE_NEWUSER)
		unshare_flags |= CLONE_THREAD | CLONE_FS;
	if (unshare_flags & CLONE_NEWPID)
		unshare_flags |= CLONE_THREAD;
	if (unshare_flags & CLONE_THREAD)
		unshare_flags |= CLONE_VM;
	if (unshare_flags & CLONE_VM)
		unshare_flags |= CLONE_SIGHAND;
	if (unshare_flags & CLONE_NEWNS)
		unshare_flags |= CLONE_FS;
	int err = check_unshare_flags(unshare_flags);
	if (err)
		return err;

	task_struct *me = get_current();
	fs_struct *new_fs = nullptr;
	files_struct *new_fd = nullptr;
	nsproxy *new_nsproxy = nullptr;
	if ((unshare_flags & CLONE_FS) && me->fs && me->fs->users > 1) {
		new_fs = copy_fs_struct(me->fs);
		if (!new_fs)
			return -ENOMEM;
	}
	if ((unshare_flags & CLONE_FILES) && me->files && me->files->count > 1) {
		new_fd = dup_fd(me->files, &err);
		if (!new_fd)
			goto out_fs;
	}
	err = -EINVAL;
	if (unshare_flags & CLONE_NEWUSER)
		goto out_fd;
	err = unshare_nsproxy_namespaces(unshare_flags, &new_nsproxy, nullptr, new_fs);
	if (err)
		goto out_fd;

	/* What is left in new_fs and new_fd afterwards is the old records, to drop. */
	if (unshare_flags & (CLONE_NEWIPC | CLONE_SYSVSEM))
		exit_sem(me);
	// The semaphore undo was settled first, while the task was still in the IPC namespace that its
	// undo records refer to.
	if (new_nsproxy)
		switch_task_namespaces(me, new_nsproxy);
	if (new_fs) {
		fs_struct *fs = me->fs;
		me->fs = new_fs;
		// The old record is freed at the end only if this task was its last user; null makes the
		// clean-up skip it. The old file table needs no such test, because put_files_struct drops
		// a count itself.
		new_fs = --fs->users == 0 ? fs : nullptr;
	}
	if (new_fd) {
		files_struct *fd = me->files;
		me->files = new_fd;
		new_fd = fd;
	}
out_fd:
	if (new_fd)
		put_files_struct(new_fd);
out_fs:
	if (new_fs)
		free_fs_struct(new_fs);
	return err;
}

// On success *displaced is the old table, with its reference now held by the caller, or null if
// the table was not shared and nothing changed.
int unshare_files(files_struct **displaced)
{
	task_struct *me = get_current();
	*displaced = nullptr;
	if (!me->files || me->files->count <= 1)
		return 0;
	int err = 0;
	files_struct *copy = dup_fd(me->files, &err);
	if (!copy)
		return err;
	guard<irqsave> g;
	*displaced = me->files;
	me->files = copy;
	return 0;
}

// The address is stored unchecked; mm_release writes to it when the thread lets go of its memory.
long sys_set_tid_address(int *tidptr)
{
	get_current()->clear_child_tid = tidptr;
	return task_pid_vnr(get_current());
}

// Runs while the task can still reach its user memory, since the futex lists and the thread id
// word are there. Each pointer is cleared once handled, so a second call does not repeat the work.
void mm_release(task_struct *tsk, mm_struct *mm)
{
	if (tsk->robust_list) {
		exit_robust_list(tsk);
		tsk->robust_list = nullptr;
	}
	/* Waiters in other processes must not wait for a program that will never unlock. */
	if (!list_empty(&tsk->pi_state_list))
		exit_pi_state_list(tsk);
	if (tsk->clear_child_tid) {
		// Without another user of the memory there is nobody to see the word change, and a task
		// killed by a signal leaves it as it is.
		if (!(tsk->flags & PF_SIGNALED) && mm && mm->mm_users > 1) {
			/* A joiner sleeps on the word until it reads 0: wake it even when the word could not be cleared. */
			u32 *tid = reinterpret_cast<u32 *>(tsk->clear_child_tid);
			(void)user_write_value(0, tid);
			(void)sys_futex(tid, FUTEX_WAKE, 1, nullptr, nullptr, 0);
		}
		tsk->clear_child_tid = nullptr;
	}
	completion *vfork_done;
	{
		// Taken and cleared in one step with interrupts off, as do_fork does when it abandons its
		// wait, so the completion is signalled at most once.
		guard<irqsave> g;
		vfork_done = tsk->vfork_done;
		tsk->vfork_done = nullptr;
	}
	// Comes last, because a vfork parent that resumes may at once reuse the memory the child was
	// borrowing.
	if (vfork_done)
		complete(vfork_done);
}
