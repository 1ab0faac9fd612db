/*
 * Program execution. An exec builds the new program in a parameter block
 * (binprm): a fresh address space with one stack page at the top of user
 * space, the file name, environment and arguments copied below its end,
 * then offers the block to each executable format in turn. The format
 * that takes it passes the point of no return (flush_old_exec installs the
 * new address space), moves the stack to its final place, maps the program
 * and commits the new credentials. Before that point every failure leaves
 * the caller's program as it was; after it the caller is killed.
 */
#include <qarno/binfmts.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/coredump.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/fsnotify.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/kmod.h>
#include <qarno/mm.h>
#include <qarno/mmu_gather.h>
#include <qarno/module.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/pid.h>
#include <qarno/posix-timers.h>
#include <qarno/ptrace.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/security.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <asm/cacheflush.h>
#include <asm/mmu_context.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/switch_to.h>

namespace {

// Formats are tried in list order, both when a program is executed and when sys_uselib loads a
// library.
constinit list_head formats = LIST_HEAD_INIT(formats);

constexpr unsigned long STACK_TOP_MAX = TASK_SIZE;
/* The strings may always take this much stack; beyond it a quarter of the stack limit. */
constexpr unsigned long ARG_MAX = 32 * PAGE_SIZE;
/* read, write, exec, the may-bits, grows-down, accounted */
constexpr unsigned long VM_STACK_FLAGS = 0x100177;
constexpr unsigned long VM_EXEC_BIT = 0x4;
// Set on the stack area from its creation in bprm_mm_init until setup_arg_pages has moved it to
// its final place.
constexpr unsigned long VM_STACK_INCOMPLETE_SETUP = 0x18000;
/* Task flags an exec clears. */
constexpr unsigned int PF_EXEC_CLEAR = PF_RANDOMIZE | PF_FORKNOEXEC | PF_KTHREAD | PF_NOFREEZE;

// Charges the growing argument pages to the caller's current address space, since the new one is
// not in use yet. Only the difference from the last call is added: going from 3 pages to 5 adds 2,
// and passing 0 takes the whole charge back. That must happen before exec_mmap, after which
// current_mm() is a different address space.
void acct_arg_size(binprm *bprm, unsigned long pages)
{
	mm_struct *mm = current_mm();
	long diff = (long)(pages - bprm->vma_pages);
	if (!mm || !diff)
		return;
	bprm->vma_pages = pages;
	__atomic_fetch_add(&mm->rss_stat[MM_ANONPAGES], diff, __ATOMIC_RELAXED);
}

/*
 * The page of the new stack at pos, faulted in; with write the stack
 * area's size is charged and held to the argument limits.
 */
page *get_arg_page(binprm *bprm, unsigned long pos, bool write)
{
	vm_area_struct *vma = bprm->vma;
	// The area starts as a single page, so strings that run below it grow it downwards here. Reads
	// do not grow it.
	if (write && pos < vma->vm_start && expand_stack(vma, pos))
		return nullptr;
	page *pg;
	if (get_user_pages(get_current(), bprm->mm, pos, 1, write, 1, &pg, nullptr) <= 0)
		return nullptr;
	if (write) {
		unsigned long size = vma->vm_end - vma->vm_start;
		acct_arg_size(bprm, size / PAGE_SIZE);
		// Both limits must be exceeded to fail. With an 8 MiB stack limit the strings may take 2
		// MiB; with a tiny limit they still get ARG_MAX.
		if (size > ARG_MAX && size > task_rlimit(get_current(), RLIMIT_STACK) / 4) {
			put_page(pg);
			return nullptr;
		}
	}
	return pg;
}

void flush_arg_page(binprm *bprm, unsigned long pos, page *pg)
{
	flush_cache_page(bprm->vma, pos, page_to_pfn(pg));
}

// Creates the new address space and its one-page stack area. On failure bprm->mm may already be
// set; the caller's error path drops it.
int bprm_mm_init(binprm *bprm)
{
	mm_struct *mm = bprm->mm = mm_alloc();
	if (!mm)
		return -ENOMEM;
	vm_area_struct *vma = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL | __GFP_ZERO));
	if (!vma)
		return -ENOMEM;
	bprm->vma = vma;
	vma->vm_mm = mm;
	vma->vm_end = STACK_TOP_MAX;
	vma->vm_start = vma->vm_end - PAGE_SIZE;
	vma->vm_flags = VM_STACK_FLAGS | VM_STACK_INCOMPLETE_SETUP;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	int err = insert_vm_struct(mm, vma);
	if (err) {
		// The area was not linked into the address space, so dropping mm later would not free it.
		kmem_cache_free(vm_area_cachep, vma);
		bprm->vma = nullptr;
		return err;
	}
	mm->stack_vm = mm->total_vm = 1;
	// One zero pointer-sized word stays unused at the very top; the strings are copied below it.
	bprm->p = vma->vm_end - sizeof(void *);
	return 0;
}

/* Entries before the NULL of a vector of user pointers (a NULL vector is empty). */
int count(const char *const *argv, int max)
{
	int i = 0;
	if (!argv)
		return 0;
	for (;;) {
		const char *p;
		if (user_read_value(p, argv + i))
			return -EFAULT;
		if (!p)
			break;
		// Tested after the NULL check, so exactly max entries are accepted. With max 2, two
		// strings and a NULL give 2, while a third string gives -E2BIG.
		if (i >= max)
			return -E2BIG;
		++i;
		// The vector's length is up to the caller, so a long walk has to stay killable and let
		// others run.
		if (fatal_signal_pending(get_current()))
			return -ERESTARTNOHAND;
		_cond_resched();
	}
	return i;
}

/*
 * Copies the strings from the last to the first, each below the one
 * before, in pieces that stay within a page of the new stack. Kernel
 * strings are read as kernel memory: the hosted build's user-access path
 * does not reach kernel stacks.
 */
int copy_strings(int argc, const char *const *argv, binprm *bprm, bool kernel = false)
{
	// The last page used stays referenced across strings, because neighbouring short strings
	// usually share it. It is released when another page is needed or at out.
	page *kmapped_page = nullptr;
	char *kaddr = nullptr;
	unsigned long kpos = 0;
	int ret = 0;
	while (argc-- > 0) {
		const char *str;
		if (kernel) {
			str = argv[argc];
		} else if (user_read_value(str, argv + argc)) {
			ret = -EFAULT;
			goto out;
		}
		// The length includes the terminating zero in both cases, so even an empty string has
		// length 1 and 0 can stand for an unreadable string.
		long len = kernel ? (long)strnlen(str, MAX_ARG_STRLEN) + 1 : user_string_length(str, MAX_ARG_STRLEN + 1);
		if (!len) {
			ret = -EFAULT;
			goto out;
		}
		if ((unsigned long)len > MAX_ARG_STRLEN) {
			ret = -E2BIG;
			goto out;
		}
		unsigned long pos = bprm->p;
		// Both pointers start at the end of the string and move down, so the highest stack page is
		// filled first and the area grows downwards steadily.
		str += len;
		bprm->p -= len;
		while (len > 0) {
			if (fatal_signal_pending(get_current())) {
				ret = -ERESTARTNOHAND;
				goto out;
			}
			_cond_resched();
			unsigned long offset = pos % PAGE_SIZE;
			// A position on a page boundary is the end of the page below. For example, 0x20 bytes
			// ending at page offset 0x10 are copied as 0x10 bytes down to offset 0; then offset
			// becomes PAGE_SIZE and the other 0x10 bytes go to the end of the lower page.
			if (offset == 0)
				offset = PAGE_SIZE;
			unsigned long bytes = (unsigned long)len < offset ? (unsigned long)len : offset;
			offset -= bytes;
			pos -= bytes;
			str -= bytes;
			len -= bytes;
			if (!kmapped_page || kpos != (pos & PAGE_MASK)) {
				page *pg = get_arg_page(bprm, pos, true);
				if (!pg) {
					ret = -E2BIG;
					goto out;
				}
				if (kmapped_page) {
					flush_dcache_page(kmapped_page);
					put_page(kmapped_page);
				}
				kmapped_page = pg;
				kaddr = static_cast<char *>(page_address(pg));
				kpos = pos & PAGE_MASK;
				flush_arg_page(bprm, kpos, pg);
			}
			if (kernel)
				memcpy(kaddr + offset, str, bytes);
			else if (user_read_block(kaddr + offset, str, bytes)) {
				ret = -EFAULT;
				goto out;
			}
		}
	}
out:
	if (kmapped_page) {
		flush_dcache_page(kmapped_page);
		put_page(kmapped_page);
	}
	return ret;
}

// A non-null cred also means that cred_guard_mutex is held, so both are let go together.
// install_exec_creds clears the pointer once it has done its own unlock. interp is freed only when
// bprm_change_interp replaced it, as it otherwise aliases the caller's filename.
void free_bprm(binprm *bprm)
{
	if (bprm->cred) {
		mutex_unlock(&get_current()->signal->cred_guard_mutex);
		abort_creds(bprm->cred);
	}
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	kfree(bprm);
}

/* Fills the unsafe bits and claims the filesystem context; -EAGAIN when a sharer is already exec'ing. */
int check_unsafe_exec(binprm *bprm)
{
	task_struct *p = get_current();
	if (p->ptrace)
		bprm->unsafe |= (p->ptrace & PT_PTRACE_CAP) ? LSM_UNSAFE_PTRACE_CAP : LSM_UNSAFE_PTRACE;
	if (p->no_new_privs)
		bprm->unsafe |= LSM_UNSAFE_NO_NEW_PRIVS;
	int n_fs = 1;
	guard<irqsave> g;
	for (task_struct *t = container_of(p->thread_group.next, task_struct, thread_group); t != p;
	     t = container_of(t->thread_group.next, task_struct, thread_group))
		if (t->fs == p->fs)
			n_fs++;
	// Users beyond the threads of this group mean that another process shares the filesystem
	// context. Three threads sharing it with users at 3 claim in_exec and get 1; with users at 4
	// the exec is marked unsafe, nothing is claimed and 0 is returned.
	if (p->fs->users > n_fs) {
		bprm->unsafe |= LSM_UNSAFE_SHARE;
		return 0;
	}
	if (p->fs->in_exec)
		return -EAGAIN;
	p->fs->in_exec = 1;
	return 1;
}

bool printable(unsigned char c) { return c == '\t' || c == '\n' || (c >= 0x20 && c < 0x7f); }

/* new takes old's place in its list; old is left out of any. */
void list_replace_init(list_head *old, list_head *n)
{
	// The neighbours are read from old before it is reinitialised, otherwise its links would be
	// lost.
	n->next = old->next;
	n->next->prev = n;
	n->prev = old->prev;
	n->prev->next = n;
	INIT_LIST_HEAD(old);
}

/* Sleeps killably, interrupts masked around the test; false when a fatal signal came. */
bool exec_wait(task_struct *tsk)
{
	tsk->state = TASK_KILLABLE;
	local_irq_enable();
	schedule();
	local_irq_disable();
	tsk->state = TASK_RUNNING;
	return !fatal_signal_pending(tsk);
}

/*
 * Makes the caller the only thread of its group: the others are killed
 * and waited for; a caller that is not the leader waits for the leader
 * to be a zombie too and then takes over its process number and place.
 */
int de_thread(task_struct *tsk)
{
	group_signal_struct *sig = tsk->signal;
	task_struct *old_leader = nullptr;
	if (list_empty(&tsk->thread_group))
		goto no_thread_group;
	{
		guard<irqsave> g;
		// Another thread is already ending the group or exec'ing, and only one of them can win;
		// this caller gives up.
		if ((sig->flags & SIGNAL_GROUP_EXIT) || sig->group_exit_task)
			return -EAGAIN;
		sig->group_exit_task = tsk;
		// For a non-leader in a group of four, three others are killed but only two are counted;
		// the leader is awaited separately below.
		sig->notify_count = zap_other_threads(tsk);
		/* A zombie leader is released below, not counted down by its exit. */
		if (!thread_group_leader(tsk))
			sig->notify_count--;
		while (sig->notify_count)
			if (!exec_wait(tsk))
				goto killed;
		if (!thread_group_leader(tsk)) {
			task_struct *leader = tsk->group_leader;
			sig->notify_count = -1; /* exit_notify wakes us when the leader is a zombie */
			while (!leader->exit_state)
				if (!exec_wait(tsk))
					goto killed;
			// The process must look unchanged from outside, so the caller inherits the leader's
			// start times, number, process group, session and places in the task and child lists.
			tsk->start_time = leader->start_time;
			tsk->real_start_time = leader->real_start_time;
			tsk->pid = leader->pid;
			change_pid(tsk, PIDTYPE_PID, leader->pids[PIDTYPE_PID].pid);
			transfer_pid(leader, tsk, PIDTYPE_PGID);
			transfer_pid(leader, tsk, PIDTYPE_SID);
			list_replace_init(&leader->tasks, &tsk->tasks);
			list_replace_init(&leader->sibling, &tsk->sibling);
			tsk->group_leader = tsk;
			leader->group_leader = tsk;
			tsk->exit_signal = SIGCHLD;
			leader->exit_signal = -1;
			BUG_ON(leader->exit_state != EXIT_ZOMBIE);
			// The caller has taken the leader's identity, so no parent may reap it as a zombie; it
			// is released here once interrupts are restored.
			leader->exit_state = EXIT_DEAD;
			if (leader->ptrace)
				wake_up_interruptible(&leader->parent->signal->wait_chldexit);
			old_leader = leader;
		}
		sig->group_exit_task = nullptr;
		sig->notify_count = 0;
	}
	if (old_leader)
		release_task(old_leader);
no_thread_group:
	// The surviving thread now stands for the process and must report its exit to the parent,
	// whatever signal it was created with.
	tsk->exit_signal = SIGCHLD;
	exit_itimers(sig);
	flush_itimer_signals();
	return 0;
killed:
	sig->group_exit_task = nullptr;
	sig->notify_count = 0;
	return -EAGAIN;
}

/* A private copy of a shared handler table; -ENOMEM. */
int unshare_sighand(task_struct *me)
{
	::sighand *oldsh = me->sighand;
	if (oldsh->count == 1)
		return 0;
	::sighand *newsh = static_cast<::sighand *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));
	if (!newsh)
		return -ENOMEM;
	newsh->count = 1;
	{
		guard<irqsave> g;
		memcpy(newsh->action, oldsh->action, sizeof(newsh->action));
		me->sighand = newsh;
	}
	__cleanup_sighand(oldsh);
	return 0;
}

/* The new address space becomes the task's; the old one is dropped. */
int exec_mmap(mm_struct *mm)
{
	task_struct *tsk = get_current();
	mm_struct *old_mm = tsk->mm;
	mm_release(tsk, old_mm);
	// A core dump of the old address space is under way and still needs it, so the switch is
	// refused before anything is replaced.
	if (old_mm && old_mm->core_state)
		return -EINTR;
	mm_struct *active_mm;
	{
		// mm, active_mm and the hardware's address space change together, with interrupts masked
		// so that no switch sees them half done.
		guard<irqsave> g;
		active_mm = tsk->active_mm;
		tsk->mm = mm;
		tsk->active_mm = mm;
		activate_mm(active_mm, mm);
	}
	arch_pick_mmap_layout(mm);
	if (old_mm) {
		// The old program's peak memory use is saved in the signal structure before its address
		// space goes away.
		setmax_mm_hiwater_rss(&tsk->signal->maxrss, old_mm);
		mmput(old_mm);
		return 0;
	}
	/* A kernel thread borrowed active_mm: give it back. */
	if (__atomic_sub_fetch(&active_mm->mm_count, 1, __ATOMIC_ACQ_REL) == 0)
		__mmdrop(active_mm);
	return 0;
}


// Runs the whole exec and undoes it in reverse order on failure. filename must stay valid until
// the return, because the block keeps the pointer and not a copy.
int do_execve_common(const char *filename, const char *const *argv, const char *const *envp)
{
	task_struct *me = get_current();
	const cred *cur = me->cred;
	if ((me->flags & PF_NPROC_EXCEEDED) &&
	    (unsigned long)cur->user->processes > task_rlimit(me, RLIMIT_NPROC))
		return -EAGAIN;
	me->flags &= ~PF_NPROC_EXCEEDED;

	files_struct *displaced;
	// The exec works on a private descriptor table, so closing descriptors does not affect other
	// sharers. The displaced table is kept until the outcome is known: it is dropped on success
	// and put back on failure.
	int retval = unshare_files(&displaced);
	if (retval)
		return retval;
	retval = -ENOMEM;
	bool clear_in_exec = false;
	file *f = nullptr;
	binprm *bprm = static_cast<binprm *>(kmalloc(sizeof(*bprm), GFP_KERNEL | __GFP_ZERO));
	if (!bprm)
		goto out_files;
	// Held from here until install_exec_creds or free_bprm, so that the credentials computed for
	// the new program stay valid until they are committed.
	retval = mutex_lock_interruptible(&me->signal->cred_guard_mutex);
	if (retval) {
		retval = -ERESTARTNOINTR;
		goto out_free_alone;
	}
	bprm->cred = prepare_exec_creds();
	if (!bprm->cred) {
		mutex_unlock(&me->signal->cred_guard_mutex);
		retval = -ENOMEM;
		goto out_free_alone;
	}
	retval = check_unsafe_exec(bprm);
	if (retval < 0)
		goto out_free;
	// Remembers whether this call made the claim, so that the error path does not clear in_exec on
	// a context it never claimed.
	clear_in_exec = retval;
	me->in_execve = 1;

	f = open_exec(filename);
	retval = PTR_ERR(f);
	if (IS_ERR(f))
		goto out_unmark;
	bprm->file = f;
	bprm->filename = bprm->interp = filename;

	retval = bprm_mm_init(bprm);
	if (retval)
		goto out;
	bprm->argc = count(argv, MAX_ARG_STRINGS);
	if ((retval = bprm->argc) < 0)
		goto out;
	bprm->envc = count(envp, MAX_ARG_STRINGS);
	if ((retval = bprm->envc) < 0)
		goto out;
	retval = prepare_binprm(bprm);
	if (retval < 0)
		goto out;
	// Strings are laid out downwards: file name, then environment, then arguments. bprm->p
	// therefore ends at the first argument, which remove_arg_zero and setup_arg_pages rely on, and
	// bprm->exec records where the file name starts.
	retval = copy_strings_kernel(1, &bprm->filename, bprm);
	if (retval < 0)
		goto out;
	bprm->exec = bprm->p;
	retval = copy_strings(bprm->envc, envp, bprm);
	if (retval < 0)
		goto out;
	retval = copy_strings(bprm->argc, argv, bprm);
	if (retval < 0)
		goto out;

	retval = search_binary_handler(bprm);
	if (retval < 0)
		goto out;

	/* The program is started. */
	me->fs->in_exec = 0;
	me->in_execve = 0;
	free_bprm(bprm);
	if (displaced)
		put_files_struct(displaced);
	return retval;

out:
	// mm is null once flush_old_exec has handed it to the task, so only an address space that was
	// never installed is dropped here.
	if (bprm->mm) {
		acct_arg_size(bprm, 0);
		mmput(bprm->mm);
	}
	if (bprm->file) {
		allow_write_access(bprm->file);
		fput(bprm->file);
	}
out_unmark:
	if (clear_in_exec)
		me->fs->in_exec = 0;
	me->in_execve = 0;
out_free:
	free_bprm(bprm);
	goto out_files;
out_free_alone:
	kfree(bprm);
out_files:
	if (displaced) {
		files_struct *copy;
		{
			guard<irqsave> g;
			copy = me->files;
			me->files = displaced;
		}
		put_files_struct(copy);
	}
	return retval;
}

} // namespace

void set_mm_exe_file(mm_struct *mm, file *f)
{
	// The new reference is taken before the old one is dropped, so passing the file that is
	// already set cannot free it.
	if (f)
		get_file(f);
	if (mm->exe_file)
		fput(mm->exe_file);
	mm->exe_file = f;
}

// A nonzero insert puts the format at the head, so it is tried before those already registered;
// otherwise it goes last.
void __register_binfmt(binfmt *fmt, int insert)
{
	BUG_ON(!fmt);
	guard<irqsave> g;
	if (insert)
		list_add(&fmt->lh, &formats);
	else
		list_add_tail(&fmt->lh, &formats);
}

void unregister_binfmt(binfmt *fmt)
{
	guard<irqsave> g;
	list_del(&fmt->lh);
}

// On success the caller owns a file reference and a write denial, and must undo both with
// allow_write_access and fput. Only regular files on mounts that permit execution are accepted.
file *open_exec(const char *name)
{
	open_params op = { .open_flag = (int)(O_LARGEFILE | __FMODE_EXEC), .mode = 0,
			   .acc_mode = PERM_EXEC | PERM_OPEN, .intent = WALK_OPEN };
	filename fn = { .name = name, .uptr = nullptr, .separate = false };
	file *f = do_filp_open(AT_FDCWD, &fn, &op, WALK_FOLLOW);
	if (IS_ERR(f))
		return f;
	int err = -EACCES;
	if (!S_ISREG(file_inode(f)->i_mode) || (f->f_path.mnt->mnt_flags & MNT_NOEXEC))
		goto exit;
	fsnotify_open(f);
	err = deny_write_access(f);
	if (err)
		goto exit;
	return f;
exit:
	fput(f);
	return ERR_PTR<file>(err);
}

int kernel_read(file *f, loff_t offset, char *addr, unsigned long count)
{
	unsigned long old = get_addr_limit();
	// vfs_read checks its buffer against the address limit, which has to be widened for a kernel
	// buffer and restored afterwards. The local pos leaves the file's own position alone.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	loff_t pos = offset;
	int result = (int)vfs_read(f, addr, count, &pos);
	set_addr_limit(old);
	return result;
}

int copy_strings_kernel(int argc, const char *const *argv, binprm *bprm)
{
	return copy_strings(argc, argv, bprm, true);
}

// Drops the first argument by moving bprm->p past its terminating zero: removing "sh" advances it
// by 3. If a page ends before the zero is found, the loop goes on at the start of the next page.
int remove_arg_zero(binprm *bprm)
{
	if (!bprm->argc)
		return 0;
	unsigned long offset;
	do {
		offset = bprm->p & ~PAGE_MASK;
		page *pg = get_arg_page(bprm, bprm->p, false);
		if (!pg)
			return -EFAULT;
		const char *kaddr = static_cast<const char *>(page_address(pg));
		for (; offset < PAGE_SIZE && kaddr[offset]; offset++, bprm->p++)
			;
		put_page(pg);
	} while (offset == PAGE_SIZE);
	bprm->p++;
	bprm->argc--;
	return 0;
}

int prepare_binprm(binprm *bprm)
{
	inode *i = file_inode(bprm->file);
	if (!bprm->file->f_op)
		return -EACCES;
	const cred *cur = get_current()->cred;
	// Starting from the caller's ids each time means that a second call for another file does not
	// keep set-id effects of the first.
	bprm->cred->euid = cur->euid;
	bprm->cred->egid = cur->egid;
	u16 mode = i->i_mode;
	if (!(bprm->file->f_path.mnt->mnt_flags & MNT_NOSUID) && !get_current()->no_new_privs) {
		if (mode & S_ISUID) {
			bprm->per_clear |= PER_CLEAR_ON_SETID;
			bprm->cred->euid = i->i_uid;
		}
		// Set-group-id counts only together with group execute: mode 02755 changes the group,
		// 02745 does not.
		if ((mode & (S_ISGID | 0010)) == (S_ISGID | 0010)) {
			bprm->per_clear |= PER_CLEAR_ON_SETID;
			bprm->cred->egid = i->i_gid;
		}
	}
	int retval = cap_bprm_set_creds(bprm);
	if (retval)
		return retval;
	bprm->cred_prepared = 1;
	// A file shorter than the buffer leaves zeros behind it, not bytes of a previously read file.
	// The return value is the number of bytes read, so callers test only for negative.
	memset(bprm->buf, 0, BINPRM_BUF_SIZE);
	return kernel_read(bprm->file, 0, bprm->buf, BINPRM_BUF_SIZE);
}

// A format may replace the file in the block and call this again; recursion_depth bounds such
// chains. -ENOEXEC moves on to the next format, while any other error, or a block that has lost
// its address space or file, ends the search.
int search_binary_handler(binprm *bprm)
{
	if (bprm->recursion_depth > BINPRM_MAX_RECURSION)
		return -ELOOP;
	task_struct *me = get_current();
	// Taken before loading, because de_thread may give the caller the leader's number and the
	// tracer is told the earlier one.
	pid_t old_pid = task_pid_nr(me);
	int retval = -ENOENT;
	for (int attempt = 0; attempt < 2; attempt++) {
		binfmt *fmt;
		list_for_each_entry(fmt, &formats, lh) {
			if (!fmt->load_binary || !try_module_get(fmt->module))
				continue;
			bprm->recursion_depth++;
			retval = fmt->load_binary(bprm);
			bprm->recursion_depth--;
			if (retval >= 0) {
				// Only the outermost call reports the exec, so a chain of nested handlers gives
				// the tracer one event.
				if (bprm->recursion_depth == 0) {
					if (me->ptrace & PT_TRACE_EXEC) {
						me->ptrace_message = (unsigned long)old_pid;
						ptrace_notify((PTRACE_EVENT_EXEC << 8) | SIGTRAP);
					} else if ((me->ptrace & (PT_PTRACED | PT_SEIZED)) == PT_PTRACED) {
						send_sig(SIGTRAP, me, 0);
					}
				}
				module_put(fmt->module);
				if (bprm->file) {
					allow_write_access(bprm->file);
					fput(bprm->file);
				}
				bprm->file = nullptr;
				me->did_exec = 1;
				return retval;
			}
			module_put(fmt->module);
			if (retval != -ENOEXEC || !bprm->mm)
				return retval;
			if (!bprm->file)
				return retval;
		}
		if (retval != -ENOEXEC || !bprm->mm || attempt)
			break;
		// Four printable bytes suggest a text file, for which no module is requested. Otherwise
		// bytes 2 and 3 name the module: 0xab and 0xab ask for binfmt-abab, and the list is walked
		// once more.
		if (printable(bprm->buf[0]) && printable(bprm->buf[1]) && printable(bprm->buf[2]) &&
		    printable(bprm->buf[3]))
			break;
		request_module("binfmt-%04x", *reinterpret_cast<u16 *>(bprm->buf + 2));
	}
	return retval;
}

int flush_old_exec(binprm *bprm)
{
	task_struct *me = get_current();
	int retval = de_thread(me);
	if (retval)
		return retval;
	retval = unshare_sighand(me);
	if (retval)
		return retval;
	// Done while the block still has its file; the address space takes its own reference.
	set_mm_exe_file(bprm->mm, bprm->file);

	const char *name = bprm->filename, *last = name;
	// Keeps what follows the last slash, so "/bin/sh" becomes "sh"; strlcpy cuts it to the size of
	// tcomm.
	for (const char *c = name; *c; c++)
		if (*c == '/')
			last = c + 1;
	strlcpy(bprm->tcomm, last, sizeof(bprm->tcomm));

	acct_arg_size(bprm, 0);
	retval = exec_mmap(bprm->mm);
	if (retval)
		return retval;
	/* Point of no return: the block no longer owns an address space. */
	bprm->mm = nullptr;

	set_addr_limit(USER_ADDR_LIMIT);
	me->flags &= ~PF_EXEC_CLEAR;
	flush_thread();
	me->personality &= ~bprm->per_clear;
	return 0;
}

// A program file the caller may not read must not become readable through a dump of the process's
// memory.
void would_dump(binprm *bprm, file *f)
{
	if (inode_permission(file_inode(f), PERM_READ) < 0)
		bprm->interp_flags |= BINPRM_FLAGS_ENFORCE_NONDUMP;
}

// Must run after flush_old_exec, since it changes the new address space, and before
// install_exec_creds, since it still compares bprm->cred with the old credentials.
void setup_new_exec(binprm *bprm)
{
	task_struct *me = get_current();
	arch_pick_mmap_layout(me->mm);
	// The alternate signal stack lay in the old address space.
	me->sas_ss_sp = me->sas_ss_size = 0;
	const cred *c = me->cred;
	if (c->uid == c->euid && c->gid == c->egid)
		set_dumpable(me->mm, SUID_DUMP_USER);
	else
		set_dumpable(me->mm, suid_dumpable);
	set_task_comm(me, bprm->tcomm);
	me->mm->task_size = TASK_SIZE;
	if (bprm->cred->uid != c->euid || bprm->cred->gid != c->egid) {
		me->pdeath_signal = 0;
	} else {
		would_dump(bprm, bprm->file);
		if (bprm->interp_flags & BINPRM_FLAGS_ENFORCE_NONDUMP)
			set_dumpable(me->mm, suid_dumpable);
	}
	me->self_exec_id++;
	flush_signal_handlers(me, false);
	do_close_on_exec(me->files);
}

int setup_arg_pages(binprm *bprm, unsigned long stack_top, int executable_stack)
{
	mm_struct *mm = get_current()->mm;
	vm_area_struct *vma = bprm->vma;
	stack_top = arch_align_stack(stack_top);
	stack_top = (stack_top + PAGE_SIZE - 1) & PAGE_MASK;
	// The whole area has to fit between mmap_min_addr and the new top.
	if (stack_top < mmap_min_addr || vma->vm_end - vma->vm_start >= stack_top - mmap_min_addr)
		return -ENOMEM;
	// Every address already recorded in the stack moves by the same distance. With the end at
	// 0x80000000 and a new top of 0x7fff0000 the shift is 0x10000, so a p of 0x7fffe100 becomes
	// 0x7ffee100.
	unsigned long stack_shift = vma->vm_end - stack_top;
	bprm->p -= stack_shift;
	mm->arg_start = bprm->p;
	if (bprm->loader)
		bprm->loader -= stack_shift;
	bprm->exec -= stack_shift;

	unsigned long vm_flags = VM_STACK_FLAGS;
	// VM_STACK_FLAGS includes the exec bit, so every other value leaves the stack executable.
	if (executable_stack == EXSTACK_DISABLE_X)
		vm_flags &= ~VM_EXEC_BIT;
	vm_flags |= mm->def_flags | VM_STACK_INCOMPLETE_SETUP;
	int ret = 0;
	down_write(&mm->mmap_sem);
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	if (stack_shift) {
		unsigned long old_start = vma->vm_start, old_end = vma->vm_end;
		unsigned long length = old_end - old_start;
		unsigned long new_start = old_start - stack_shift, new_end = old_end - stack_shift;
		vm_area_struct *prev = nullptr;
		// The first area ending above new_start must be the stack itself; anything else would be
		// in the way of the move.
		if (find_vma_prev(mm, new_start, &prev) != vma) {
			ret = -EFAULT;
			goto out;
		}
		// The area is first stretched over both the old and the new range, so the page tables move
		// within one valid area, and is cut back to the new range once the old tables are freed.
		if (vma_adjust(vma, new_start, old_end, vma->vm_pgoff, nullptr)) {
			ret = -ENOMEM;
			goto out;
		}
		if (length != move_page_tables(vma, old_start, vma, new_start, length, false)) {
			ret = -ENOMEM;
			goto out;
		}
		/* The tables of the vacated part, from the new end on when the two overlap. */
		mmu_gather tlb;
		tlb_gather_mmu(&tlb, mm, false);
		unsigned long ceiling = vma->vm_next ? vma->vm_next->vm_start : 0;
		free_pgd_range(&tlb, new_end > old_start ? new_end : old_start, old_end, new_end, ceiling);
		tlb_finish_mmu(&tlb, new_end, old_end);
		vma_adjust(vma, new_start, new_end, vma->vm_pgoff, nullptr);
	}
	vma->vm_flags &= ~VM_STACK_INCOMPLETE_SETUP;
	{
		unsigned long stack_expand = 131072;
		unsigned long stack_size = vma->vm_end - vma->vm_start;
		unsigned long rlim_stack = task_rlimit(get_current(), RLIMIT_STACK) & PAGE_MASK;
		unsigned long stack_base =
			stack_size + stack_expand > rlim_stack ? vma->vm_end - rlim_stack : vma->vm_start - stack_expand;
		mm->start_stack = bprm->p;
		if (expand_stack(vma, stack_base))
			ret = -EFAULT;
	}
out:
	up_write(&mm->mmap_sem);
	return ret;
}

void install_exec_creds(binprm *bprm)
{
	commit_creds(bprm->cred);
	// Tells free_bprm that neither credentials nor the mutex are left to release.
	bprm->cred = nullptr;
	mutex_unlock(&get_current()->signal->cred_guard_mutex);
}

void set_binfmt(binfmt *fmt)
{
	// The address space holds a module reference for its format, which is exchanged together with
	// the pointer.
	mm_struct *mm = get_current()->mm;
	if (mm->binfmt)
		module_put(mm->binfmt->module);
	mm->binfmt = fmt;
	if (fmt)
		try_module_get(fmt->module);
}

int bprm_change_interp(const char *interp, binprm *bprm)
{
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	bprm->interp = kstrdup(interp, GFP_KERNEL);
	return bprm->interp ? 0 : -ENOMEM;
}

// The two bits change in separate steps, ordered so that a reader in between sees the old or the
// new setting. Going from 0 to SUID_DUMP_ROOT, bit 1 is set first; setting bit 0 first would
// briefly read as SUID_DUMP_USER. Other values change nothing.
void set_dumpable(mm_struct *mm, int value)
{
	switch (value) {
	case SUID_DUMP_DISABLE:
		__atomic_fetch_and(&mm->flags, ~1ul, __ATOMIC_SEQ_CST);
		__atomic_fetch_and(&mm->flags, ~2ul, __ATOMIC_SEQ_CST);
		break;
	case SUID_DUMP_USER:
		__atomic_fetch_or(&mm->flags, 1ul, __ATOMIC_SEQ_CST);
		__atomic_fetch_and(&mm->flags, ~2ul, __ATOMIC_SEQ_CST);
		break;
	case SUID_DUMP_ROOT:
		__atomic_fetch_or(&mm->flags, 2ul, __ATOMIC_SEQ_CST);
		__atomic_fetch_or(&mm->flags, 1ul, __ATOMIC_SEQ_CST);
		break;
	}
}

/* set_dumpable leaves both bits set for SUID_DUMP_ROOT. */
int __get_dumpable(unsigned long mm_flags)
{
	int ret = (int)(mm_flags & 3);
	return ret > SUID_DUMP_ROOT ? SUID_DUMP_ROOT : ret;
}

int get_dumpable(mm_struct *mm) { return __get_dumpable(mm->flags); }

void set_task_comm(task_struct *tsk, const char *name)
{
	memset(tsk->comm, 0, TASK_COMM_LEN);
	strlcpy(tsk->comm, name, TASK_COMM_LEN);
}

int do_execve(const char *filename, const char *const *argv, const char *const *envp)
{
	return do_execve_common(filename, argv, envp);
}

long sys_uselib(const char *library)
{
	filename *name = getname(library);
	if (IS_ERR(name))
		return PTR_ERR(name);
	open_params op = { .open_flag = (int)(O_LARGEFILE | __FMODE_EXEC), .mode = 0, .acc_mode = PERM_READ | PERM_EXEC | PERM_OPEN,
			   .intent = WALK_OPEN };
	file *f = do_filp_open(AT_FDCWD, name, &op, WALK_FOLLOW);
	final_putname(name);
	if (IS_ERR(f))
		return PTR_ERR(f);
	long error = -EINVAL;
	if (!S_ISREG(file_inode(f)->i_mode))
		goto exit;
	error = -EACCES;
	if (f->f_path.mnt->mnt_flags & MNT_NOEXEC)
		goto exit;
	fsnotify_open(f);
	error = -ENOEXEC;
	if (f->f_op) {
		binfmt *fmt;
		// Stops at the first format that does not answer -ENOEXEC, whether it loaded the library
		// or failed. If none takes the file, -ENOEXEC is returned.
		list_for_each_entry(fmt, &formats, lh) {
			if (!fmt->load_shlib || !try_module_get(fmt->module))
				continue;
			error = fmt->load_shlib(f);
			module_put(fmt->module);
			if (error != -ENOEXEC)
				break;
		}
	}
exit:
	fput(f);
	return error;
}

long sys_execve(const char *ufilename, const char *const *argv, const char *const *envp)
{
	filename *path = getname(ufilename);
	if (IS_ERR(path))
		return PTR_ERR(path);
	long error = do_execve_common(path->name, argv, envp);
	// Released only now, because the parameter block pointed into this name during the exec.
	final_putname(path);
	return error;
}
