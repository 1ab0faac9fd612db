/*
 * Core dumps: the dying task names the file from core_pattern, opens it
 * (or starts the pattern's helper with a pipe on its standard input) and
 * has the format that loaded the program write the image.
 */
#include <qarno/binfmts.h>
#include <qarno/coredump.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/pipe.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/utsname.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>

constinit char core_pattern[CORENAME_MAX_SIZE] = "core";
constinit int core_uses_pid;
constinit unsigned int core_pipe_limit;
constinit int suid_dumpable;
constinit int call_count = 1;
static constinit int core_dump_count; /* pipe dumps in progress */

/* The size is taken before the allocation sleeps: another dump may raise call_count meanwhile. */
static int expand_corename(core_name *cn)
{
	int size = CORENAME_MAX_SIZE * __atomic_add_fetch(&call_count, 1, __ATOMIC_SEQ_CST);
	char *p = static_cast<char *>(krealloc(cn->corename, size, GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	cn->size = size;
	cn->corename = p;
	return 0;
}

static int __printf(2, 3) cn_printf(core_name *cn, const char *fmt, ...)
{
	for (;;) {
		va_list ap;
		va_start(ap, fmt);
		int need = vsnprintf(cn->corename + cn->used, cn->size - cn->used, fmt, ap);
		va_end(ap);
		if (need < cn->size - cn->used - 1) {
			cn->used += need;
			return 0;
		}
		if (expand_corename(cn))
			return -ENOMEM;
	}
}

/* A text that names one component: a '/' in it would change the directory. */
static int cn_esc_printf(core_name *cn, const char *fmt, const char *s)
{
	int from = cn->used;
	int err = cn_printf(cn, fmt, s);
	for (int i = from; !err && i < cn->used; i++)
		if (cn->corename[i] == '/')
			cn->corename[i] = '!';
	return err;
}

static int cn_print_exe_file(core_name *cn)
{
	mm_struct *mm = get_current()->mm;
	if (!mm->exe_file)
		return cn_esc_printf(cn, "%s (path unknown)", get_current()->comm);
	char *buf = static_cast<char *>(kmalloc(4096, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	char *path = d_path(&mm->exe_file->f_path, buf, 4096);
	int err = IS_ERR(path) ? (int)PTR_ERR(path) : cn_esc_printf(cn, "%s", path);
	kfree(buf);
	return err;
}

static int cn_specifier(core_name *cn, char c, long signr, bool *pid_in_pattern)
{
	task_struct *me = get_current();
	const cred *cr = me->cred;
	switch (c) {
	case '%':
		return cn_printf(cn, "%c", '%');
	case 'p':
		*pid_in_pattern = true;
		return cn_printf(cn, "%d", task_tgid_vnr(me));
	case 'u':
		return cn_printf(cn, "%d", (int)cr->uid);
	case 'g':
		return cn_printf(cn, "%d", (int)cr->gid);
	case 'd':
		return cn_printf(cn, "%d", __get_dumpable(me->mm->flags));
	case 's':
		return cn_printf(cn, "%ld", signr);
	case 't':
		return cn_printf(cn, "%lu", get_seconds());
	case 'h': {
		down_read(&uts_sem);
		int err = cn_esc_printf(cn, "%s", utsname()->nodename);
		up_read(&uts_sem);
		return err;
	}
	case 'e':
		return cn_esc_printf(cn, "%s", me->comm);
	case 'E':
		return cn_print_exe_file(cn);
	case 'c':
		return cn_printf(cn, "%lu", task_rlimit(me, RLIMIT_CORE));
	default:
		return 0; /* an unknown specifier is dropped with its '%' */
	}
}

/* Appends pattern[0, len) expanded; *pid_in_pattern set when it holds %p. */
static int cn_expand(core_name *cn, const char *pat, int len, long signr, bool *pid_in_pattern)
{
	for (int i = 0; i < len; i++) {
		int err;
		if (pat[i] != '%')
			err = cn_printf(cn, "%c", pat[i]);
		else if (++i < len)
			err = cn_specifier(cn, pat[i], signr, pid_in_pattern);
		else
			err = 0;
		if (err)
			return err;
	}
	return 0;
}

static int cn_start(core_name *cn)
{
	cn->used = 0;
	cn->size = CORENAME_MAX_SIZE * call_count;
	cn->corename = static_cast<char *>(kmalloc(cn->size, GFP_KERNEL));
	if (!cn->corename)
		return -ENOMEM;
	cn->corename[0] = 0;
	return 0;
}

int format_corename(core_name *cn, long signr)
{
	if (cn_start(cn))
		return -ENOMEM;
	bool pid_in_pattern = false;
	int err = cn_expand(cn, core_pattern, (int)strlen(core_pattern), signr, &pid_in_pattern);
	if (!err && core_pattern[0] != '|' && !pid_in_pattern && core_uses_pid)
		err = cn_printf(cn, ".%d", task_tgid_vnr(get_current()));
	return err;
}

/*
 * The helper's words: the pattern after '|' split at blanks first, then
 * each word expanded on its own, so that no expanded text (a command
 * name with blanks in it) can add words. A NULL-ended array of
 * allocations, or NULL.
 */
static char **corename_argv(long signr)
{
	const char *pat = core_pattern + 1;
	int words = 0;
	for (const char *s = pat; *s;) {
		while (*s == ' ')
			s++;
		if (*s)
			words++;
		while (*s && *s != ' ')
			s++;
	}
	char **argv = static_cast<char **>(kmalloc((words + 1) * sizeof(char *), GFP_KERNEL | __GFP_ZERO));
	if (!argv)
		return nullptr;
	int n = 0;
	for (const char *s = pat; *s;) {
		while (*s == ' ')
			s++;
		const char *start = s;
		while (*s && *s != ' ')
			s++;
		if (s == start)
			break;
		core_name cn;
		bool pid_in_pattern;
		if (cn_start(&cn) || cn_expand(&cn, start, (int)(s - start), signr, &pid_in_pattern)) {
			kfree(cn.corename);
			argv[n] = nullptr;
			for (int i = 0; i < n; i++)
				kfree(argv[i]);
			kfree(argv);
			return nullptr;
		}
		argv[n++] = cn.corename;
	}
	return argv;
}

static void free_argv(char **argv)
{
	for (int i = 0; argv && argv[i]; i++)
		kfree(argv[i]);
	kfree(argv);
}

static int zap_process(task_struct *start, int exit_code)
{
	start->signal->flags = SIGNAL_GROUP_EXIT;
	start->signal->group_exit_code = exit_code;
	start->signal->group_stop_count = 0;
	int nr = 0;
	task_struct *t = start;
	do {
		t->jobctl &= ~JOBCTL_PENDING_MASK;
		if (t != get_current() && t->mm) {
			sigaddset(&t->pending.signal, SIGKILL);
			signal_wake_up(t, true);
			nr++;
		}
		t = container_of(t->thread_group.next, task_struct, thread_group);
	} while (t != start);
	return nr;
}

/* Other processes on the same address space (made with CLONE_VM) die with it: how many threads were killed. */
static int zap_other_users(mm_struct *mm, int exit_code)
{
	int nr = 0;
	for (list_head *l = init_task.tasks.next; l != &init_task.tasks; l = l->next) {
		task_struct *g = container_of(l, task_struct, tasks);
		if (g->signal == get_current()->signal || (g->flags & PF_KTHREAD))
			continue;
		task_struct *t = g;
		do {
			if (t->mm == mm) {
				nr += zap_process(g, exit_code);
				break;
			}
			t = container_of(t->thread_group.next, task_struct, thread_group);
		} while (t != g);
	}
	return nr;
}

/*
 * The own group is told to exit and its other threads wait for the dump
 * at the rendezvous; false when the group already was exiting or
 * another dump of the space runs.
 */
static bool coredump_wait(int exit_code, core_state *cs)
{
	task_struct *me = get_current();
	mm_struct *mm = me->mm;
	init_completion(&cs->startup);
	cs->dumper = { me, nullptr };
	{
		guard<irqsave> g;
		/* An exec killing the other threads counts as exiting too. */
		if (mm->core_state || (me->signal->flags & SIGNAL_GROUP_EXIT) || me->signal->group_exit_task)
			return false;
		mm->core_state = cs;
		cs->nr_threads = zap_process(me, exit_code);
		if (mm->mm_users > cs->nr_threads + 1)
			cs->nr_threads += zap_other_users(mm, exit_code);
	}
	if (cs->nr_threads)
		wait_for_completion(&cs->startup);
	return true;
}

static void coredump_finish(mm_struct *mm)
{
	guard<irqsave> g;
	for (core_thread *t = mm->core_state->dumper.next; t;) {
		core_thread *next = t->next; /* t is on its waiter's stack */
		task_struct *task = t->task;
		t->task = nullptr;
		wake_up_process(task);
		t = next;
	}
	mm->core_state = nullptr;
}

void coredump_rendezvous(mm_struct *mm)
{
	core_thread self = { get_current(), nullptr };
	{
		guard<irqsave> g;
		core_state *cs = mm->core_state;
		if (!cs)
			return;
		self.next = cs->dumper.next;
		cs->dumper.next = &self;
		if (--cs->nr_threads == 0)
			complete(&cs->startup);
	}
	for (;;) {
		{
			guard<irqsave> g;
			if (!self.task)
				break;
			get_current()->state = TASK_UNINTERRUPTIBLE;
		}
		schedule();
	}
	get_current()->state = TASK_RUNNING;
}

/* Runs in the helper before it executes: a pipe's read end as its descriptor 0. */
static int umh_pipe_setup(subprocess_info *info, cred *)
{
	coredump_params *cp = static_cast<coredump_params *>(info->data);
	file *files[2];
	int err = create_pipe_files(files, 0);
	if (err)
		return err;
	cp->file = files[1];
	err = replace_fd(0, files[0], 0);
	fput(files[0]);
	/* A crash of the helper itself is then told apart. */
	get_current()->signal->rlim[RLIMIT_CORE] = { 1, 1 };
	return err < 0 ? err : 0;
}

static file *open_core_file(const char *name, bool need_nonrelative)
{
	unsigned flags = O_CREAT | O_RDWR | O_NOFOLLOW | O_LARGEFILE | (need_nonrelative ? O_EXCL : 0);
	file *f = filp_open(name, flags, 0600);
	if (IS_ERR(f))
		return nullptr;
	inode *in = f->f_path.dentry->d_inode;
	if (in->i_nlink > 1 || d_unhashed(f->f_path.dentry) || !S_ISREG(in->i_mode) ||
	    in->i_uid != get_current()->cred->fsuid || !f->f_op || !f->f_op->write ||
	    do_truncate(f->f_path.dentry, 0, 0, f)) {
		filp_close(f, nullptr);
		return nullptr;
	}
	return f;
}

/* Counted among the pipe dumps in progress (the caller lowers the count); true once the helper reads. */
static bool core_to_pipe(coredump_params *cp, const char *corename, long signr, char **argv_out)
{
	task_struct *me = get_current();
	int count = __atomic_add_fetch(&core_dump_count, 1, __ATOMIC_SEQ_CST);
	if (core_pipe_limit && (unsigned)count > core_pipe_limit) {
		printk(KERN_WARNING "Pid %d(%s) over core_pipe_limit\n", task_tgid_vnr(me), me->comm);
		printk(KERN_WARNING "Skipping core dump\n");
		return false;
	}
	char **argv = corename_argv(signr);
	*argv_out = reinterpret_cast<char *>(argv);
	if (!argv) {
		printk(KERN_WARNING "%s failed to allocate memory\n", "do_coredump");
		return false;
	}
	/* Not on this stack: the exec reads it through the user-access path. */
	static char *envp[] = { nullptr };
	/* A pattern of no words names no program: it cannot start. */
	int err = argv[0] ? call_usermodehelper_fns(argv[0], argv, envp, UMH_WAIT_EXEC, umh_pipe_setup, nullptr, cp)
			  : -EINVAL;
	if (err || !cp->file) {
		printk(KERN_INFO "Core dump to %s pipe failed\n", corename);
		return false;
	}
	return true;
}

/* With core_pipe_limit set, the helper has the whole dump read before the process goes. */
static void wait_for_dump_helpers(file *f)
{
	pipe_info *pipe = f->f_path.dentry->d_inode->i_pipe;
	pipe_lock(pipe);
	pipe->readers++;
	pipe->writers--;
	while (pipe->readers > 1 && !signal_pending(get_current())) {
		wake_up_interruptible_sync(&pipe->wait);
		kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
		pipe_wait(pipe);
	}
	pipe->readers--;
	pipe->writers++;
	pipe_unlock(pipe);
}

/* The format writes the image on a descriptor table of this task's own: false when none could be made. */
static bool write_core(binfmt *fmt, coredump_params *cp)
{
	files_struct *displaced;
	if (unshare_files(&displaced))
		return false;
	if (displaced)
		put_files_struct(displaced);
	if (fmt->core_dump(cp))
		get_current()->signal->group_exit_code |= 0x80;
	return true;
}

static void dump_to(binfmt *fmt, coredump_params *cp, long signr, bool need_nonrelative)
{
	task_struct *me = get_current();
	core_name cn = {};
	int err = format_corename(&cn, signr);
	/* The pattern's own text decides, not what a specifier expanded to (a command name may start with '|'). */
	bool ispipe = core_pattern[0] == '|';
	char *argv = nullptr;
	if (ispipe) {
		if (err) {
			printk(KERN_WARNING "format_corename failed\n");
			printk(KERN_WARNING "Aborting core\n");
		} else if (cp->limit == 1) {
			printk(KERN_WARNING "Process %d(%s) has RLIMIT_CORE set to 1\n", task_tgid_vnr(me), me->comm);
			printk(KERN_WARNING "Aborting core\n");
		} else {
			cp->limit = RLIM_INFINITY;
			if (core_to_pipe(cp, cn.corename, signr, &argv) && write_core(fmt, cp) && core_pipe_limit)
				wait_for_dump_helpers(cp->file);
			__atomic_sub_fetch(&core_dump_count, 1, __ATOMIC_SEQ_CST);
		}
	} else if (!err && cp->limit >= fmt->min_coredump) {
		if (need_nonrelative && cn.corename[0] != '/') {
			printk(KERN_WARNING "Pid %d(%s) can only dump core to fully qualified path!\n",
			       task_tgid_vnr(me), me->comm);
			printk(KERN_WARNING "Skipping core dump\n");
		} else if ((cp->file = open_core_file(cn.corename, need_nonrelative))) {
			write_core(fmt, cp);
		}
	}
	if (cp->file)
		filp_close(cp->file, nullptr);
	free_argv(reinterpret_cast<char **>(argv));
	kfree(cn.corename);
}

void do_coredump(siginfo *info)
{
	task_struct *me = get_current();
	mm_struct *mm = me->mm;
	binfmt *fmt = mm ? mm->binfmt : nullptr;
	if (!fmt || !fmt->core_dump || !__get_dumpable(mm->flags))
		return;
	cred *c = prepare_creds();
	if (!c)
		return;
	bool need_nonrelative = __get_dumpable(mm->flags) == SUID_DUMP_ROOT;
	if (need_nonrelative)
		c->fsuid = 0;
	core_state cs;
	if (!coredump_wait(info->si_signo, &cs)) {
		put_cred(c);
		return;
	}
	const cred *old = override_creds(c);
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	coredump_params cp = { info, task_user_frame(me), nullptr, task_rlimit(me, RLIMIT_CORE), mm->flags };
	dump_to(fmt, &cp, info->si_signo, need_nonrelative);
	coredump_finish(mm);
	revert_creds(old);
	put_cred(c);
}

bool dump_write(file *f, const void *addr, int nr)
{
	loff_t pos = f->f_pos;
	bool ok = __kernel_write(f, static_cast<const char *>(addr), nr, &pos) == nr;
	f->f_pos = pos;
	return ok;
}

bool dump_seek(file *f, loff_t off)
{
	if (f->f_op->llseek && (f->f_mode & FMODE_LSEEK))
		return f->f_op->llseek(f, off, SEEK_CUR) >= 0;
	void *zero = kmalloc(PAGE_SIZE, GFP_KERNEL | __GFP_ZERO);
	if (!zero)
		return false;
	bool ok = true;
	while (ok && off > 0) {
		int n = off > (loff_t)PAGE_SIZE ? (int)PAGE_SIZE : (int)off;
		ok = dump_write(f, zero, n);
		off -= n;
	}
	kfree(zero);
	return ok;
}

static int __init coredump_filter_setup(char *s)
{
	default_dump_filter = (simple_strtoul(s, nullptr, 0) << 2) & 0x1fc;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup, 034);
