/*
 * The process directories of /proc: /proc/PID and /proc/PID/task/TID,
 * made on demand from two fixed tables, owned as their task's credentials
 * say, checked again at every revalidation and forgotten when the task is
 * reaped.
 */
#include <qarno/attr.h>
#include <qarno/dirent.h>
#include <qarno/binfmts.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs_struct.h>
#include <qarno/gfp.h>
#include <qarno/kallsyms.h>
#include <qarno/printk.h>
#include <qarno/proc_net.h>
#include <qarno/capability.h>
#include <asm/switch_to.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/oom.h>
#include <qarno/pid.h>
#include <qarno/ptrace.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "internal.h"

// Serves the per-process part of /proc: lookups and listings create inodes that hold a counted
// pid, and reads, writes and links turn that pid back into a task. A table row supplies mode and
// operations and, for generated text and links, the routine that op_of later fetches from the
// inode. Handlers take the task with get_proc_task, treat null as a process that is gone, and drop
// the reference with put_task_struct. A new name is hashed first and only then passed through
// pid_revalidate, so a task that exits meanwhile is still noticed.
constexpr loff_t FIRST_PROCESS_ENTRY = 256;
// End-of-listing position, 256 + 32768 = 33024. proc_pid_readdir parks the file here when no
// process is left, so the next call returns at once.
constexpr loff_t PID_MAX_POSITION = FIRST_PROCESS_ENTRY + 32768;
constexpr unsigned LOOKUP_RCU = 0x40;
// Room for the longest int with its newline and terminator: "-2147483648" is 11 characters, plus 2
// makes 13.
constexpr int PROC_NUMBUF = 13;

// One name in a process or thread directory. A null iop or fop leaves whatever the new inode
// already has, and op must carry the routine that the chosen operations will call.
struct pid_entry {
	const char *name;
	unsigned len;
	u16 mode;
	const inode_operations *iop;
	const file_operations *fop;
	proc_op op;
};

// Holds the RCU read lock for a scope, so early returns release it too. Nothing that may sleep
// belongs inside that scope.
struct rcu_reader {
	rcu_reader() { rcu_read_lock(); }
	~rcu_reader() { rcu_read_unlock(); }
};

static unsigned long parent_ino(const dentry *d) { return d->d_parent->d_inode->i_ino; }
// The pid link is cleared when the task is unhashed; after that its place in the thread list can
// no longer be followed, so walkers test this first under RCU.
static bool pid_alive(const task_struct *t) { return t->pids[PIDTYPE_PID].pid; }
static int get_nr_threads(const task_struct *t) { return t->signal->nr_threads; }
// The thread list is a ring and never yields null; callers detect the end by comparing with the
// thread they started from.
static task_struct *next_thread(const task_struct *t)
{
	return container_of(t->thread_group.next, task_struct, thread_group);
}
static pid_t task_pid_nr_ns(task_struct *t, pid_ns *ns) { return __task_pid_nr_ns(t, PIDTYPE_PID, ns); }

/* The routine of the inode's row. */
static const proc_op *op_of(const inode *i) { return static_cast<const proc_op *>(PROC_I(i)->op); }

// The namespace belongs to the mounted proc instance, not to the caller, so numbers shown and
// looked up are those of the mount.
static pid_ns *sb_ns(const super_block *sb) { return static_cast<pid_ns *>(sb->s_fs_info); }

/* The number a name stands for: 0 for "", ~0u for anything that is not a plain decimal number. */
unsigned name_to_int(const dentry *d)
{
	const char *name = (const char *)d->d_name.name;
	unsigned len = d->d_name.len;
	unsigned n = 0;
	// "0" alone passes but "007" does not, which leaves each number exactly one spelling and so
	// one cached name.
	if (len > 1 && *name == '0')
		return ~0u;
	while (len-- > 0) {
		unsigned c = unsigned(*name++ - '0');
		// Characters below '0' wrap to large unsigned values, so one comparison rejects every
		// non-digit. The bound on n stops before overflow: the largest result is 4294967279, which
		// can never be mistaken for the ~0u error value.
		if (c > 9 || n >= 429496728u)
			return ~0u;
		n = n * 10 + c;
	}
	return n;
}

// Returns a counted task, or null once the pid has no task left. The caller must pair it with
// put_task_struct.
task_struct *get_proc_task(inode *i)
{
	return get_pid_task(PROC_I(i)->pid, PIDTYPE_PID);
}

// A task without an mm, such as a kernel thread, counts as not dumpable, and so does any dumpable
// setting other than exactly 1.
bool task_dumpable(task_struct *task)
{
	mm_struct *mm = task->mm;
	return mm && get_dumpable(mm) == 1;
}

// Files of a task that is not dumpable go to root, so that the user it runs as cannot open them
// through plain mode bits. With always set, the effective ids are used regardless.
static void task_owner(inode *i, task_struct *task, bool always)
{
	if (always || task_dumpable(task)) {
		const cred *c = task->real_cred;
		i->i_uid = c->euid;
		i->i_gid = c->egid;
	} else {
		i->i_uid = 0;
		i->i_gid = 0;
	}
}

/* Whether the caller may see task under hide mode min or above. */
static bool may_see_process(pid_ns *ns, task_struct *task, int min)
{
	// Callers pass min 1 for entering a directory and 2 for listing it or reading its attributes.
	// With hide_pid 1 a foreign process is therefore still listed but cannot be entered; with 2 it
	// disappears from both. Members of pid_gid are exempt, and others need ptrace read access.
	if (ns->hide_pid < min)
		return true;
	if (in_group_p(ns->pid_gid))
		return true;
	return ptrace_may_access(task, PTRACE_MODE_READ);
}

static constinit const inode_operations proc_def_inode_operations = { .setattr = proc_setattr };

// Makes an inode tied to the task's pid rather than to the task, so a cached inode does not pin a
// dead task. The mode is still unset here; callers fill it in before the name is added.
inode *proc_pid_make_inode(super_block *sb, task_struct *task)
{
	inode *i = new_inode(sb);
	if (!i)
		return nullptr;
	i->i_ino = get_next_ino();
	i->i_mtime = i->i_atime = i->i_ctime = current_kernel_time();
	i->i_op = &proc_def_inode_operations;
	PROC_I(i)->pid = get_task_pid(task, PIDTYPE_PID);
	if (!PROC_I(i)->pid) {
		// The inode is already complete enough for iput to dispose of it; a task whose pid is
		// detached gets no inode.
		iput(i);
		return nullptr;
	}
	// A first guess at the owner, since the mode is not known yet; the pid_revalidate call in
	// proc_add_checked settles it.
	task_owner(i, task, false);
	return i;
}

int pid_revalidate(dentry *d, unsigned flags)
{
	// Taking a task reference and rewriting the inode are not done in the lockless walk; -ECHILD
	// makes the caller repeat the step in reference mode.
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	inode *i = d->d_inode;
	task_struct *task = get_proc_task(i);
	if (!task) {
		d_drop(d);
		return 0;
	}
	// Ids may have changed since the last walk, for example through a setuid exec, so they are
	// copied afresh. Directories with mode exactly 0555 show the effective ids even for a task
	// that is not dumpable; other entries then fall to root.
	task_owner(i, task, i->i_mode == (S_IFDIR | 0555));
	// Set-id bits must not survive an owner that can change under the inode.
	i->i_mode &= u16(~(S_ISUID | S_ISGID));
	put_task_struct(task);
	return 1;
}

// Nonzero tells the dentry cache not to keep the name after its last user leaves, which is wanted
// as soon as the pid has no task.
int pid_delete_dentry(const dentry *d)
{
	return !pid_task(PROC_I(d->d_inode)->pid, PIDTYPE_PID);
}

constinit const dentry_operations pid_dentry_operations = {
	.d_revalidate = pid_revalidate,
	.d_delete = pid_delete_dentry,
};

int pid_getattr(vfsmount *, dentry *d, kstat *stat)
{
	inode *i = d->d_inode;
	generic_fillattr(i, stat);
	// Root is the answer unless a live task says otherwise, so a process that has just exited
	// still gives a successful stat with ids 0.
	stat->uid = 0;
	stat->gid = 0;
	task_struct *task = get_proc_task(i);
	if (!task)
		return 0;
	int rv = 0;
	if (!may_see_process(sb_ns(i->i_sb), task, 2))
		rv = -ENOENT;
	else if (i->i_mode == (S_IFDIR | 0555) || task_dumpable(task)) {
		stat->uid = task->real_cred->euid;
		stat->gid = task->real_cred->egid;
	}
	put_task_struct(task);
	return rv;
}

int proc_setattr(dentry *d, attr_change *attr)
{
	inode *i = d->d_inode;
	// Modes come from the tables and pid_revalidate compares them exactly, so chmod is refused
	// before any other attribute is looked at.
	if (attr->valid & ATTR_MODE)
		return -EPERM;
	int err = inode_change_ok(i, attr);
	if (err)
		return err;
	setattr_copy(i, attr);
	mark_inode_dirty(i);
	return 0;
}

static int proc_pid_permission(inode *i, int mask)
{
	task_struct *task = get_proc_task(i);
	if (!task)
		return -ESRCH;
	pid_ns *ns = sb_ns(i->i_sb);
	bool seen = may_see_process(ns, task, 1);
	put_task_struct(task);
	// Under hide mode 2 the refusal must look like a missing process, or the error code would
	// reveal that it exists; mode 1 hides only the contents, so -EPERM will do.
	if (!seen)
		return ns->hide_pid == 2 ? -ENOENT : -EPERM;
	return generic_permission(i, mask);
}

// Asked again at each readlink and each walk through a link, because the right to inspect the task
// can change while the inode stays cached.
bool proc_fd_access_allowed(inode *i)
{
	task_struct *task = get_proc_task(i);
	if (!task)
		return false;
	bool allowed = ptrace_may_access(task, PTRACE_MODE_READ);
	put_task_struct(task);
	return allowed;
}


/* The per-process links: readlink renders the path, follow continues the walk there. */
static void *proc_pid_follow_link(dentry *d, walk_state *nd)
{
	inode *i = d->d_inode;
	if (!proc_fd_access_allowed(i))
		return ERR_PTR<void>(-EACCES);
	path p;
	int err = op_of(i)->proc_get_link(d, &p);
	if (err)
		return ERR_PTR<void>(err);
	// The references in p pass to the walk here, which is why there is no path_put as in
	// proc_pid_readlink.
	nd_jump_link(nd, &p);
	return nullptr;
}

static int do_proc_readlink(path *p, char *buffer, int buflen)
{
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	// d_path builds the text from the end of the page backwards, so name points somewhere inside
	// it; page is the pointer that must be freed. An error pointer becomes a negative len and
	// skips the copy.
	char *name = d_path(p, page, PAGE_SIZE);
	int len = IS_ERR(name) ? int(PTR_ERR(name)) : int(strlen(name));
	if (len >= 0) {
		// As with any readlink, a short buffer gets a cut-off path without terminator and the
		// number of bytes stored.
		if (len > buflen)
			len = buflen;
		if (user_write_block(buffer, name, unsigned(len)))
			len = -EFAULT;
	}
	free_page((unsigned long)page);
	return len;
}

static int proc_pid_readlink(dentry *d, char *buffer, int buflen)
{
	inode *i = d->d_inode;
	if (!proc_fd_access_allowed(i))
		return -EACCES;
	path p;
	int err = op_of(i)->proc_get_link(d, &p);
	if (err)
		return err;
	err = do_proc_readlink(&p, buffer, buflen);
	path_put(&p);
	return err;
}

constinit const inode_operations proc_pid_link_inode_operations = {
	.follow_link = proc_pid_follow_link,
	.readlink = proc_pid_readlink,
	.setattr = proc_setattr,
};

/* Page text: the row's routine writes the whole text into one page at every read. */
constexpr size_t PROC_BLOCK_SIZE = 3 * 1024;

// The position only selects a slice of freshly made text, so two partial reads may see two
// different states of the task. A reader that wants a consistent view should take it all in one
// call.
static ssize_t proc_info_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	inode *i = file_inode(f);
	task_struct *task = get_proc_task(i);
	if (!task)
		return -ESRCH;
	if (count > PROC_BLOCK_SIZE)
		count = PROC_BLOCK_SIZE;
	ssize_t length = -ENOMEM;
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (page) {
		// The routine has one page to write into and returns the length of its text or a negative
		// error, which is handed on unchanged.
		length = op_of(i)->proc_read(task, page);
		if (length >= 0)
			length = simple_read_from_buffer(buf, count, ppos, page, size_t(length));
		free_page((unsigned long)page);
	}
	put_task_struct(task);
	return length;
}

static constinit const file_operations proc_info_file_operations = {
	.llseek = generic_file_llseek,
	.read = proc_info_read,
};

/* Seq text: the row's routine prints into a single-record seq file. */
static int proc_single_show(seq_file *m, void *)
{
	// proc_single_open stored the inode, not the task: the task is looked up at show time and may
	// be gone by then although the file is still open.
	inode *i = static_cast<inode *>(m->private_data);
	task_struct *task = get_proc_task(i);
	if (!task)
		return -ESRCH;
	int rv = op_of(i)->proc_show(m, sb_ns(i->i_sb), PROC_I(i)->pid, task);
	put_task_struct(task);
	return rv;
}

static int proc_single_open(inode *i, file *f) { return single_open(f, proc_single_show, i); }

static constinit const file_operations proc_single_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_single_open,
	.release = single_release,
};

constexpr size_t CMDLINE_MAX = PAGE_SIZE;

// Returns the raw argument area, with its NUL separators, cut to one page. No mm, as for kernel
// threads, or an argument area not yet set up gives an empty file.
static int proc_pid_cmdline(task_struct *task, char *buffer)
{
	mm_struct *mm = get_task_mm(task);
	if (!mm)
		return 0;
	int res = 0;
	if (mm->arg_end) {
		size_t len = mm->arg_end - mm->arg_start;
		if (len > CMDLINE_MAX)
			len = CMDLINE_MAX;
		res = access_process_vm(task, mm->arg_start, buffer, int(len), 0);
		/* Arguments rewritten past their terminator run on into the environment. */
		if (res > 0 && buffer[res - 1] != '\0' && len < CMDLINE_MAX) {
			// A NUL inside the area ends the text there: if 10 bytes are read, the last is not NUL
			// and strnlen finds 6, the result is 6. With no NUL at all the title continues into
			// the environment, which is appended as far as the page has room and then cut at its
			// first NUL.
			size_t n = strnlen(buffer, size_t(res));
			if (n < size_t(res)) {
				res = int(n);
			} else {
				len = mm->env_end - mm->env_start;
				if (len > CMDLINE_MAX - size_t(res))
					len = CMDLINE_MAX - size_t(res);
				res += access_process_vm(task, mm->env_start, buffer + res, int(len), 0);
				res = int(strnlen(buffer, size_t(res)));
			}
		}
	}
	mmput(mm);
	return res;
}

// The permission check happens once, here; later reads use the mm kept in private_data, even if
// the task has since exec'd or exited. A task without an mm stores null, which environ_read treats
// as end of file.
static int environ_open(inode *i, file *f)
{
	task_struct *task = get_proc_task(i);
	if (!task)
		return -ESRCH;
	mm_struct *mm = mm_access(task, PTRACE_MODE_READ);
	put_task_struct(task);
	if (IS_ERR(mm))
		return int(PTR_ERR(mm));
	if (mm) {
		/* Keep the record, not the address space. */
		atomic_add_return(1, &mm->mm_count);
		mmput(mm);
	}
	f->private_data = mm;
	return 0;
}

// Gives back the mm_count reference taken at open, for both environ and mem; the last holder frees
// the structure.
static int mem_release(inode *, file *f)
{
	auto *mm = static_cast<mm_struct *>(f->private_data);
	if (mm && atomic_sub_return(1, &mm->mm_count) == 0)
		__mmdrop(mm);
	return 0;
}

static ssize_t environ_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	auto *mm = static_cast<mm_struct *>(f->private_data);
	if (!mm)
		return 0;
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ssize_t ret = 0;
	/* The whole position is compared: its low 32 bits alone could fall back inside the area. */
	loff_t src = *ppos;
	// Open kept only the mm structure, so every read must first gain a user of the address space.
	// When the user count is already zero the mappings are gone and the read returns 0.
	if (atomic_add_unless(&mm->mm_users, 1, 0)) {
		while (count > 0 && src < loff_t(mm->env_end - mm->env_start)) {
			// Each round moves the smallest of three amounts: what is left of the area, one page,
			// and what the caller still wants. With 5000 bytes left, 4096-byte pages and a count
			// of 6000, the rounds take 4096 and then 904.
			size_t this_len = size_t(loff_t(mm->env_end - mm->env_start) - src);
			if (this_len > PAGE_SIZE)
				this_len = PAGE_SIZE;
			if (this_len > count)
				this_len = count;
			int got = access_remote_vm(mm, mm->env_start + (unsigned long)src, page, int(this_len), 0);
			if (got <= 0) {
				// An error counts only if nothing has been copied yet; otherwise the bytes already
				// delivered are reported.
				if (!ret)
					ret = got;
				break;
			}
			if (user_write_block(buf, page, unsigned(got))) {
				ret = -EFAULT;
				break;
			}
			ret += got;
			buf += got;
			src += got;
			count -= unsigned(got);
		}
		*ppos = src;
		mmput(mm);
	}
	free_page((unsigned long)page);
	return ret;
}

static constinit const file_operations proc_environ_operations = {
	.llseek = generic_file_llseek,
	.read = environ_read,
	.open = environ_open,
	.release = mem_release,
};

static int comm_show(seq_file *m, void *)
{
	task_struct *task = get_proc_task(static_cast<inode *>(m->private_data));
	if (!task)
		return -ESRCH;
	char comm[sizeof(task->comm)];
	seq_printf(m, "%s\n", get_task_comm(comm, task));
	put_task_struct(task);
	return 0;
}

static int comm_open(inode *i, file *f) { return single_open(f, comm_show, i); }

static ssize_t comm_write(file *f, const char *buf, size_t count, loff_t *)
{
	char buffer[16] = {};
	// Fifteen characters at most, so the zeroed buffer always stays terminated. A longer name is
	// cut and the writer is told that 15 bytes were taken.
	if (count > sizeof(buffer) - 1)
		count = sizeof(buffer) - 1;
	if (user_read_block(buffer, buf, unsigned(count)))
		return -EFAULT;
	task_struct *p = get_proc_task(file_inode(f));
	if (!p)
		return -ESRCH;
	// Threads may rename one another within a process, but no other process may, whatever the file
	// mode allows.
	if (p->tgid == get_current()->tgid)
		set_task_comm(p, buffer);
	else
		count = size_t(-EINVAL);
	put_task_struct(p);
	return ssize_t(count);
}

static constinit const file_operations proc_pid_set_comm_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = comm_write,
	.open = comm_open,
	.release = single_release,
};

// Row i is printed beside rlim[i]; position alone ties a label to its limit. A null unit leaves
// the last column empty.
static const struct {
	const char *name;
	const char *unit;
} lnames[RLIM_NLIMITS] = {
	{ "Max cpu time", "seconds" },   { "Max file size", "bytes" },   { "Max data size", "bytes" },
	{ "Max stack size", "bytes" },   { "Max core file size", "bytes" }, { "Max open files", "files" },
	{ "Max address space", "bytes" }, { "Max resident set", "bytes" }, { "Max processes", "processes" },
	{ "Max locked memory", "bytes" }, { "Max file locks", "locks" }, { "Max pending signals", "signals" },
	{ "Max msgqueue size", "bytes" }, { "Max nice priority", nullptr }, { "Max realtime priority", nullptr },
	{ "Max realtime timeout", "us" },
};

static int print_limit(char *buf, unsigned long v, bool last)
{
	if (v == RLIM_INFINITY)
		return sprintf(buf, last ? "%-20s " : "%-20s ", "unlimited");
	return sprintf(buf, "%-20lu ", v);
}

static int proc_pid_limits(task_struct *task, char *buffer)
{
	rlimit rlim[RLIM_NLIMITS];
	unsigned long flags;
	// Locking fails once an exiting task has given up its signal handling, and the file then reads
	// as empty.
	if (!__lock_task_sighand(task, &flags))
		return 0;
	// Copied under the lock and printed after it, so the soft and hard values come from one moment
	// and interrupts are not held off while formatting.
	memcpy(rlim, task->signal->rlim, sizeof(rlim));
	unlock_task_sighand(task, &flags);
	int count = sprintf(buffer, "%-25s %-20s %-20s %-10s\n", "Limit", "Soft Limit", "Hard Limit", "Units");
	for (unsigned i = 0; i < RLIM_NLIMITS; i++) {
		count += sprintf(buffer + count, "%-25s ", lnames[i].name);
		count += print_limit(buffer + count, rlim[i].rlim_cur, false);
		count += print_limit(buffer + count, rlim[i].rlim_max, true);
		if (lnames[i].unit)
			count += sprintf(buffer + count, "%-10s\n", lnames[i].unit);
		else
			count += sprintf(buffer + count, "\n");
	}
	return count;
}

static int proc_pid_personality(seq_file *m, pid_ns *, pid *, task_struct *task)
{
	// Exec takes the same mutex while it changes credentials, so the access check and the value
	// printed belong to the same program. A fatal signal ends the wait with an error.
	int err = mutex_lock_killable(&task->signal->cred_guard_mutex);
	if (err)
		return err;
	if (!ptrace_may_access(task, PTRACE_MODE_ATTACH))
		err = -EPERM;
	else
		seq_printf(m, "%08x\n", task->personality);
	mutex_unlock(&task->signal->cred_guard_mutex);
	return err;
}

/* cwd and root: the task's file-system context, with a reference. */
static int fs_link(dentry *d, path *p, void (*get)(fs_struct *, path *))
{
	task_struct *task = get_proc_task(d->d_inode);
	if (!task)
		return -ENOENT;
	int rv = -ENOENT;
	// An exiting task loses its fs before its pid, so a task that can still be found may have no
	// cwd or root to show.
	if (task->fs) {
		get(task->fs, p);
		rv = 0;
	}
	put_task_struct(task);
	return rv;
}

static int proc_cwd_link(dentry *d, path *p) { return fs_link(d, p, get_fs_pwd); }
static int proc_root_link(dentry *d, path *p) { return fs_link(d, p, get_fs_root); }

static int proc_exe_link(dentry *d, path *p)
{
	task_struct *task = get_proc_task(d->d_inode);
	if (!task)
		return -ENOENT;
	mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return -ENOENT;
	file *exe = get_mm_exe_file(mm);
	mmput(mm);
	if (!exe)
		return -ENOENT;
	*p = exe->f_path;
	// The path is borrowed from the file until this point; its own references must be taken before
	// fput, which may be the last one on the file.
	path_get(p);
	fput(exe);
	return 0;
}


static int proc_pid_auxv(task_struct *task, char *buffer)
{
	mm_struct *mm = mm_access(task, PTRACE_MODE_READ);
	if (IS_ERR(mm))
		return int(PTR_ERR(mm));
	if (!mm)
		return 0;
	unsigned n = 0;
	// Entries are pairs of words, and the loop stops after the pair whose first word is 0, so the
	// terminator is included: two entries and the terminator give n = 6. AT_VECTOR_SIZE bounds the
	// scan should no terminator turn up.
	do
		n += 2;
	while (n < AT_VECTOR_SIZE && mm->saved_auxv[n - 2]);
	memcpy(buffer, mm->saved_auxv, n * sizeof(mm->saved_auxv[0]));
	mmput(mm);
	return int(n * sizeof(mm->saved_auxv[0]));
}

static int proc_pid_wchan(task_struct *task, char *buffer)
{
	unsigned long wchan = get_wchan(task);
	char symname[KSYM_NAME_LEN];
	// Without a symbol the bare address is shown only to callers with ptrace read access; others
	// get an empty file.
	if (lookup_symbol_name(wchan, symname) < 0)
		return ptrace_may_access(task, PTRACE_MODE_READ) ? sprintf(buffer, "%lu", wchan) : 0;
	return sprintf(buffer, "%s", symname);
}

static int proc_oom_score(task_struct *task, char *buffer)
{
	unsigned long total = oom_total_pages();
	bool alive = task->pids[PIDTYPE_PID].pid;
	// The badness, in pages, becomes thousandths of all pages: 250000 out of 1000000 gives 250. A
	// task that has already lost its pid scores 0.
	return sprintf(buffer, "%lu\n", alive ? oom_badness(task, nullptr, nullptr, total) * 1000 / total : 0);
}

/* At most 12 bytes of a number written to a control file, trimmed. */
static int take_number(char *buffer, const char *buf, size_t *count)
{
	// Callers pass a zeroed buffer of PROC_NUMBUF bytes, so 12 bytes of input always leave a
	// terminator. The count is cut in place and becomes the writer's return value in the oom
	// handlers.
	if (*count > 12)
		*count = 12;
	if (user_read_block(buffer, buf, *count))
		return -EFAULT;
	return 0;
}

constexpr int OOM_SCORE_ADJ_MIN = -1000, OOM_SCORE_ADJ_MAX = 1000;
// The old scale. OOM_DISABLE lies one below the ordinary minimum and is accepted as a value of its
// own.
constexpr int OOM_DISABLE = -17, OOM_ADJUST_MIN = -16, OOM_ADJUST_MAX = 15;

static ssize_t oom_score_adj_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file_inode(f));
	if (!task)
		return -ESRCH;
	// Reported when the signal lock cannot be had because the task is exiting.
	short adj = OOM_SCORE_ADJ_MIN;
	unsigned long flags;
	if (__lock_task_sighand(task, &flags)) {
		adj = task->signal->oom_score_adj;
		unlock_task_sighand(task, &flags);
	}
	put_task_struct(task);
	char buffer[PROC_NUMBUF];
	int len = snprintf(buffer, sizeof(buffer), "%hd\n", adj);
	return simple_read_from_buffer(buf, count, ppos, buffer, size_t(len));
}

/* Tells, once per boot, a writer of the old scale about the new file, just before its value is stored. */
static void warn_oom_adj(file *f)
{
	static bool warned;
	if (warned)
		return;
	warned = true;
	task_struct *me = get_current();
	// The number is the target's as seen from this proc mount, so it matches the path the writer
	// used.
	int target = pid_nr_ns(PROC_I(file_inode(f))->pid, sb_ns(file_inode(f)->i_sb));
	printk(KERN_WARNING "%s (%d): /proc/%d/oom_adj is deprecated, please use /proc/%d/oom_score_adj instead.\n",
	       me->comm, task_pid_nr(me), target, target);
}

/*
 * Stores adj for the task of f. On the new scale only CAP_SYS_RESOURCE goes below the floor, and then
 * moves it; on the old one (legacy) lowering the value at all needs it, and the floor stays.
 */
static int store_oom_score_adj(file *f, int adj, bool legacy)
{
	task_struct *task = get_proc_task(file_inode(f));
	if (!task)
		return -ESRCH;
	int err = 0;
	unsigned long flags;
	// Kernel threads, and tasks that have already dropped their memory, have nothing for the
	// setting to act on.
	if (!task->mm) {
		err = -EINVAL;
	} else if (!__lock_task_sighand(task, &flags)) {
		err = -ESRCH;
	} else {
		// Take an unprivileged writer, with floor 0 and value 300. On the new scale 0 is accepted
		// and -1 refused; on the old scale anything below 300 is refused, even though the floor is
		// 0.
		group_signal_struct *sig = task->signal;
		/* Only a value below the floor uses the privilege; moving the floor merely asks for it. */
		if (adj < (legacy ? sig->oom_score_adj : sig->oom_score_adj_min) && !capable(CAP_SYS_RESOURCE)) {
			err = -EACCES;
		} else {
			if (legacy)
				warn_oom_adj(f);
			sig->oom_score_adj = s16(adj);
			if (!legacy && has_capability_noaudit(get_current(), CAP_SYS_RESOURCE))
				sig->oom_score_adj_min = s16(adj);
		}
		unlock_task_sighand(task, &flags);
	}
	put_task_struct(task);
	return err;
}

static ssize_t oom_score_adj_write(file *f, const char *buf, size_t count, loff_t *)
{
	char buffer[PROC_NUMBUF] = {};
	int err = take_number(buffer, buf, &count);
	int adj;
	// strim removes the newline that echo adds, and base 0 accepts decimal, octal and hexadecimal,
	// so 500 and 0x1f4 mean the same.
	if (!err)
		err = kstrtoint(strim(buffer), 0, &adj);
	if (!err && (adj < OOM_SCORE_ADJ_MIN || adj > OOM_SCORE_ADJ_MAX))
		err = -EINVAL;
	if (!err)
		err = store_oom_score_adj(f, adj, false);
	return err ? err : ssize_t(count);
}

static constinit const file_operations proc_oom_score_adj_operations = {
	.llseek = default_llseek,
	.read = oom_score_adj_read,
	.write = oom_score_adj_write,
};

static ssize_t oom_adj_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file_inode(f));
	if (!task)
		return -ESRCH;
	int adj = OOM_ADJUST_MIN;
	unsigned long flags;
	if (__lock_task_sighand(task, &flags)) {
		int v = task->signal->oom_score_adj;
		// Scales by 17/1000 and truncates toward zero: 500 reads as 8 and -1000 as -17. The top is
		// handled apart because 1000 would otherwise give 17, which is outside the old range.
		adj = v == OOM_SCORE_ADJ_MAX ? OOM_ADJUST_MAX : v * -OOM_DISABLE / OOM_SCORE_ADJ_MAX;
		unlock_task_sighand(task, &flags);
	}
	put_task_struct(task);
	char buffer[PROC_NUMBUF];
	int len = snprintf(buffer, sizeof(buffer), "%d\n", adj);
	return simple_read_from_buffer(buf, count, ppos, buffer, size_t(len));
}

static ssize_t oom_adj_write(file *f, const char *buf, size_t count, loff_t *)
{
	char buffer[PROC_NUMBUF] = {};
	int err = take_number(buffer, buf, &count);
	int adj;
	if (!err)
		err = kstrtoint(strim(buffer), 0, &adj);
	if (!err && (adj < OOM_ADJUST_MIN || adj > OOM_ADJUST_MAX) && adj != OOM_DISABLE)
		err = -EINVAL;
	if (!err) {
		// The inverse, 1000/17: writing 8 stores 470 and -17 stores -1000. The maximum is again a
		// special case, since 15 would otherwise reach only 882 and not the full 1000.
		adj = adj == OOM_ADJUST_MAX ? OOM_SCORE_ADJ_MAX : adj * OOM_SCORE_ADJ_MAX / -OOM_DISABLE;
		err = store_oom_score_adj(f, adj, true);
	}
	return err ? err : ssize_t(count);
}

static constinit const file_operations proc_oom_adj_operations = {
	.llseek = generic_file_llseek,
	.read = oom_adj_read,
	.write = oom_adj_write,
};

constexpr unsigned MMF_DUMP_FILTER_SHIFT = 2, MMF_DUMP_FILTER_BITS = 7;

static ssize_t proc_coredump_filter_read(file *f, char *buf, size_t count, loff_t *ppos)
{
	task_struct *task = get_proc_task(file_inode(f));
	if (!task)
		return -ESRCH;
	ssize_t ret = 0;
	if (mm_struct *mm = get_task_mm(task)) {
		char buffer[PROC_NUMBUF];
		// The filter is the seven flag bits starting at bit 2. Flags of 0xcd, for example, shift
		// to 0x33 and print as 00000033.
		unsigned long filter = (mm->flags >> MMF_DUMP_FILTER_SHIFT) & ((1ul << MMF_DUMP_FILTER_BITS) - 1);
		int len = snprintf(buffer, sizeof(buffer), "%08lx\n", filter);
		mmput(mm);
		ret = simple_read_from_buffer(buf, count, ppos, buffer, size_t(len));
	}
	put_task_struct(task);
	return ret;
}

static ssize_t proc_coredump_filter_write(file *f, const char *buf, size_t count, loff_t *)
{
	char buffer[PROC_NUMBUF] = {};
	if (int err = take_number(buffer, buf, &count))
		return err;
	char *end;
	unsigned long val = simple_strtoul(buffer, &end, 0);
	if (*end == '\n')
		end++;
	if (end == buffer)
		return -EINVAL;
	task_struct *task = get_proc_task(file_inode(f));
	if (!task)
		return -ESRCH;
	if (mm_struct *mm = get_task_mm(task)) {
		// Other bits of the flags word may change at the same moment, so each bit is set or
		// cleared atomically instead of storing the whole word. Writing 0x33 sets flag bits 2, 3,
		// 6 and 7 and clears 4, 5 and 8; higher bits of the value are ignored.
		for (unsigned i = 0; i < MMF_DUMP_FILTER_BITS; i++) {
			unsigned long bit = 1ul << (i + MMF_DUMP_FILTER_SHIFT);
			if (val & (1ul << i))
				__atomic_fetch_or(&mm->flags, bit, __ATOMIC_SEQ_CST);
			else
				__atomic_fetch_and(&mm->flags, ~bit, __ATOMIC_SEQ_CST);
		}
		mmput(mm);
	}
	put_task_struct(task);
	// Only the digits parsed and one newline count as written: "0x33\n" returns 5.
	return end - buffer;
}

static constinit const file_operations proc_coredump_filter_operations = {
	.llseek = generic_file_llseek,
	.read = proc_coredump_filter_read,
	.write = proc_coredump_filter_write,
};

// Needs the stronger attach right, since the file can also write memory. The check is made once;
// the descriptor then stays bound to this mm and does not follow the task through a later exec.
static int mem_open(inode *i, file *f)
{
	task_struct *task = get_proc_task(i);
	if (!task)
		return -ESRCH;
	mm_struct *mm = mm_access(task, PTRACE_MODE_ATTACH);
	put_task_struct(task);
	if (IS_ERR(mm))
		return int(PTR_ERR(mm));
	if (mm) {
		atomic_add_return(1, &mm->mm_count);
		mmput(mm);
	}
	f->private_data = mm;
	// The position is an address, and addresses in the upper half look negative as loff_t; this
	// flag lets such offsets through.
	f->f_mode |= FMODE_UNSIGNED_OFFSET;
	return 0;
}

// Copies through a kernel page in steps, because the target's pages and the caller's buffer belong
// to different address spaces. A write fills the page from the caller before touching the target,
// and a read does the reverse.
static ssize_t mem_rw(file *f, char *buf, size_t count, loff_t *ppos, int write)
{
	auto *mm = static_cast<mm_struct *>(f->private_data);
	if (!mm)
		return 0;
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ssize_t copied = 0;
	unsigned long addr = (unsigned long)*ppos;
	// Fails when the address space has been torn down; the call then returns 0 and leaves the
	// position alone.
	if (atomic_add_unless(&mm->mm_users, 1, 0)) {
		while (count > 0) {
			size_t this_len = count < PAGE_SIZE ? count : PAGE_SIZE;
			if (write && user_read_block(page, buf, this_len)) {
				copied = -EFAULT;
				break;
			}
			int done = access_remote_vm(mm, addr, page, int(this_len), write);
			// A hole in the target ends the transfer: bytes moved before it are reported, and -EIO
			// appears only if there were none. A short but positive result just continues from the
			// new address.
			if (done <= 0) {
				if (!copied)
					copied = -EIO;
				break;
			}
			if (!write && user_write_block(buf, page, size_t(done))) {
				copied = -EFAULT;
				break;
			}
			buf += done;
			addr += unsigned(done);
			copied += done;
			count -= unsigned(done);
		}
		*ppos = loff_t(addr);
		mmput(mm);
	}
	free_page((unsigned long)page);
	return copied;
}

static ssize_t mem_read(file *f, char *buf, size_t count, loff_t *ppos) { return mem_rw(f, buf, count, ppos, 0); }
// Dropping const is harmless because mem_rw only reads from buf when write is set.
static ssize_t mem_write(file *f, const char *buf, size_t count, loff_t *ppos)
{
	return mem_rw(f, const_cast<char *>(buf), count, ppos, 1);
}

// Any offset is taken as an address without a range check. Seeking relative to the end is refused,
// as an address space has no file size.
loff_t mem_lseek(file *f, loff_t offset, int orig)
{
	switch (orig) {
	case 0:
		f->f_pos = offset;
		break;
	case 1:
		f->f_pos += offset;
		break;
	default:
		return -EINVAL;
	}
	return f->f_pos;
}

static constinit const file_operations proc_mem_operations = {
	.llseek = mem_lseek,
	.read = mem_read,
	.write = mem_write,
	.open = mem_open,
	.release = mem_release,
};

/* The rows of a process or thread directory. */
extern const inode_operations proc_task_inode_operations;
extern const file_operations proc_task_operations;

// The length comes from sizeof, so NAME must be a string literal. The helpers below pair
// operations with the matching op member: a link row must set proc_get_link, an INF row proc_read
// and an ONE row proc_show, because the shared handlers call that member without testing it.
#define ROW(NAME, MODE, IOP, FOP, OP) { NAME, sizeof(NAME) - 1, MODE, IOP, FOP, OP }
#define DIR(NAME, MODE, IOP, FOP) ROW(NAME, S_IFDIR | (MODE), IOP, FOP, {})
#define REG(NAME, MODE, FOP) ROW(NAME, S_IFREG | (MODE), nullptr, FOP, {})
#define LNK(NAME, GET) ROW(NAME, S_IFLNK | 0777, &proc_pid_link_inode_operations, nullptr, { .proc_get_link = GET })
#define INF(NAME, MODE, READ) ROW(NAME, S_IFREG | (MODE), nullptr, &proc_info_file_operations, { .proc_read = READ })
#define ONE(NAME, MODE, SHOW) ROW(NAME, S_IFREG | (MODE), nullptr, &proc_single_file_operations, { .proc_show = SHOW })

// The order matters to readers: a row's index plus 2 is its directory position, and the rows are
// listed in this order.
static const pid_entry tgid_base_stuff[] = {
	DIR("task", 0555, &proc_task_inode_operations, &proc_task_operations),
	DIR("fd", 0500, &proc_fd_inode_operations, &proc_fd_operations),
	DIR("fdinfo", 0500, &proc_fdinfo_inode_operations, &proc_fdinfo_operations),
	DIR("ns", 0511, &proc_ns_dir_inode_operations, &proc_ns_dir_operations),
	DIR("net", 0555, &proc_net_inode_operations, &proc_net_operations),
	REG("environ", 0400, &proc_environ_operations),
	INF("auxv", 0400, proc_pid_auxv),
	ONE("status", 0444, proc_pid_status),
	ONE("personality", 0444, proc_pid_personality),
	INF("limits", 0444, proc_pid_limits),
	REG("comm", 0644, &proc_pid_set_comm_operations),
	INF("cmdline", 0444, proc_pid_cmdline),
	ONE("stat", 0444, proc_tgid_stat),
	ONE("statm", 0444, proc_pid_statm),
	REG("maps", 0444, &proc_pid_maps_operations),
	REG("mem", 0600, &proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", 0444, &proc_mounts_operations),
	REG("mountinfo", 0444, &proc_mountinfo_operations),
	REG("mountstats", 0400, &proc_mountstats_operations),
	REG("clear_refs", 0200, &proc_clear_refs_operations),
	REG("smaps", 0444, &proc_pid_smaps_operations),
	REG("pagemap", 0444, &proc_pagemap_operations),
	INF("wchan", 0444, proc_pid_wchan),
	INF("oom_score", 0444, proc_oom_score),
	REG("oom_adj", 0644, &proc_oom_adj_operations),
	REG("oom_score_adj", 0644, &proc_oom_score_adj_operations),
	REG("coredump_filter", 0644, &proc_coredump_filter_operations),
};

// Leaves out what is offered only per process: task, net, mountstats and coredump_filter. The
// stat, maps and smaps rows use the thread variants.
static const pid_entry tid_base_stuff[] = {
	DIR("fd", 0500, &proc_fd_inode_operations, &proc_fd_operations),
	DIR("fdinfo", 0500, &proc_fdinfo_inode_operations, &proc_fdinfo_operations),
	DIR("ns", 0511, &proc_ns_dir_inode_operations, &proc_ns_dir_operations),
	REG("environ", 0400, &proc_environ_operations),
	INF("auxv", 0400, proc_pid_auxv),
	ONE("status", 0444, proc_pid_status),
	ONE("personality", 0444, proc_pid_personality),
	INF("limits", 0444, proc_pid_limits),
	REG("comm", 0644, &proc_pid_set_comm_operations),
	INF("cmdline", 0444, proc_pid_cmdline),
	ONE("stat", 0444, proc_tid_stat),
	ONE("statm", 0444, proc_pid_statm),
	REG("maps", 0444, &proc_tid_maps_operations),
	REG("mem", 0600, &proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", 0444, &proc_mounts_operations),
	REG("mountinfo", 0444, &proc_mountinfo_operations),
	REG("clear_refs", 0200, &proc_clear_refs_operations),
	REG("smaps", 0444, &proc_tid_smaps_operations),
	REG("pagemap", 0444, &proc_pagemap_operations),
	INF("wchan", 0444, proc_pid_wchan),
	INF("oom_score", 0444, proc_oom_score),
	REG("oom_adj", 0644, &proc_oom_adj_operations),
	REG("oom_score_adj", 0644, &proc_oom_score_adj_operations),
};

// Counts the subdirectories of a table for the link count, so adding a DIR row needs no other
// change.
template <size_t N> static unsigned dir_rows(const pid_entry (&table)[N])
{
	unsigned n = 0;
	for (const pid_entry &e : table)
		n += S_ISDIR(e.mode);
	return n;
}

// The name is hashed before the check on purpose. A task exiting before d_add may have had its
// cached names flushed already; revalidating afterwards catches that and drops the name. Null
// means success, as lookup methods expect.
dentry *proc_add_checked(dentry *d, inode *i, const dentry_operations *ops)
{
	d_set_d_op(d, ops);
	d_add(d, i);
	return ops->d_revalidate(d, 0) > 0 ? nullptr : ERR_PTR<dentry>(-ENOENT);
}

static dentry *proc_pident_instantiate(inode *dir, dentry *d, task_struct *task, const void *ptr)
{
	const auto *p = static_cast<const pid_entry *>(ptr);
	inode *i = proc_pid_make_inode(dir->i_sb, task);
	if (!i)
		return ERR_PTR<dentry>(-ENOENT);
	i->i_mode = p->mode;
	if (S_ISDIR(i->i_mode))
		set_nlink(i, 2);
	if (p->iop)
		i->i_op = p->iop;
	if (p->fop)
		i->i_fop = p->fop;
	// Points into the static table, so it needs no release and outlives the inode.
	PROC_I(i)->op = const_cast<proc_op *>(&p->op);
	return proc_add_checked(d, i, &pid_dentry_operations);
}

static dentry *proc_pident_lookup(inode *dir, dentry *d, const pid_entry *ents, unsigned nents)
{
	task_struct *task = get_proc_task(dir);
	if (!task)
		return ERR_PTR<dentry>(-ENOENT);
	dentry *error = ERR_PTR<dentry>(-ENOENT);
	for (const pid_entry *p = ents; p < ents + nents; p++) {
		if (p->len == d->d_name.len && !memcmp(d->d_name.name, p->name, p->len)) {
			error = proc_pident_instantiate(dir, d, task, p);
			break;
		}
	}
	put_task_struct(task);
	return error;
}

// Lists one name and, on the way, creates its dentry and inode if they are not cached, so the
// number and type reported agree with a later stat. Failure to create them does not lose the
// entry; it is listed with a stand-by number and an unknown type.
int proc_fill_cache(file *f, void *cookie, filldir_t fill, const char *name, int len, instantiate_t *instantiate,
		    task_struct *task, const void *ptr)
{
	dentry *dir = f->f_path.dentry;
	hashed_name qname = { full_name_hash((const unsigned char *)name, unsigned(len)), unsigned(len),
			      (const unsigned char *)name };
	dentry *child = d_lookup(dir, &qname);
	if (!child) {
		dentry *n = d_alloc(dir, &qname);
		if (n) {
			dentry *res = instantiate(dir->d_inode, n, task, ptr);
			if (IS_ERR(res)) {
				// A failed revalidation can come after d_add, so the dentry may already be hashed
				// and must be unhashed before its reference is dropped.
				d_drop(n);
				dput(n);
			} else {
				child = n;
			}
		}
	}
	u64 ino = 0;
	unsigned type = DT_UNKNOWN;
	if (child && child->d_inode) {
		ino = child->d_inode->i_ino;
		// The top four mode bits are the directory entry type: a directory, 0040000, shifts down
		// to 4, which is DT_DIR.
		type = child->d_inode->i_mode >> 12;
	}
	if (child)
		dput(child);
	if (!ino)
		ino = find_inode_number(dir, &qname);
	// Inode number 0 traditionally marks an empty directory slot and readers may skip it, so any
	// nonzero number is better.
	if (!ino)
		ino = 1;
	return fill(cookie, name, len, f->f_pos, ino, type);
}

// Handles positions 0 and 1. The position advances only after an entry is accepted, so a full
// buffer makes the next call offer the same entry again; false tells the caller to stop.
bool proc_fill_dots(file *f, void *cookie, filldir_t fill)
{
	dentry *d = f->f_path.dentry;
	if (f->f_pos == 0) {
		if (fill(cookie, ".", 1, 0, d->d_inode->i_ino, DT_DIR) < 0)
			return false;
		f->f_pos++;
	}
	if (f->f_pos == 1) {
		if (fill(cookie, "..", 2, 1, parent_ino(d), DT_DIR) < 0)
			return false;
		f->f_pos++;
	}
	return true;
}

static int proc_pident_readdir(file *f, void *cookie, filldir_t fill, const pid_entry *ents, unsigned nents)
{
	dentry *d = f->f_path.dentry;
	task_struct *task = get_proc_task(d->d_inode);
	if (!task)
		return -ENOENT;
	int ret = 0;
	if (!proc_fill_dots(f, cookie, fill))
		goto out;
	// Positions 0 and 1 are the dots, so position 5 resumes at row 3. As above, a refused row
	// keeps its position.
	for (loff_t n = f->f_pos - 2; n < loff_t(nents); n++) {
		const pid_entry *p = ents + n;
		if (proc_fill_cache(f, cookie, fill, p->name, int(p->len), proc_pident_instantiate, task, p) < 0)
			goto out;
		f->f_pos++;
	}
	ret = 1;
out:
	put_task_struct(task);
	return ret;
}

static int proc_tgid_base_readdir(file *f, void *cookie, filldir_t fill)
{
	return proc_pident_readdir(f, cookie, fill, tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff));
}

static dentry *proc_tgid_base_lookup(inode *dir, dentry *d, unsigned)
{
	return proc_pident_lookup(dir, d, tgid_base_stuff, ARRAY_SIZE(tgid_base_stuff));
}

static int proc_tid_base_readdir(file *f, void *cookie, filldir_t fill)
{
	return proc_pident_readdir(f, cookie, fill, tid_base_stuff, ARRAY_SIZE(tid_base_stuff));
}

static dentry *proc_tid_base_lookup(inode *dir, dentry *d, unsigned)
{
	return proc_pident_lookup(dir, d, tid_base_stuff, ARRAY_SIZE(tid_base_stuff));
}

static constinit const file_operations proc_tgid_base_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.readdir = proc_tgid_base_readdir,
};

static constinit const inode_operations proc_tgid_base_inode_operations = {
	.lookup = proc_tgid_base_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

static constinit const file_operations proc_tid_base_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.readdir = proc_tid_base_readdir,
};

static constinit const inode_operations proc_tid_base_inode_operations = {
	.lookup = proc_tid_base_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

static dentry *instantiate_dir(inode *dir, dentry *d, task_struct *task, const inode_operations *iop,
			       const file_operations *fop, unsigned rows)
{
	inode *i = proc_pid_make_inode(dir->i_sb, task);
	if (!i)
		return ERR_PTR<dentry>(-ENOENT);
	i->i_mode = S_IFDIR | 0555;
	i->i_op = iop;
	i->i_fop = fop;
	// Makes the VFS refuse to create, remove or rename anything in here.
	i->i_flags |= S_IMMUTABLE;
	// Two for the directory itself plus one per subdirectory: a process directory has five and
	// shows 7, a thread directory has three and shows 5.
	set_nlink(i, 2 + rows);
	return proc_add_checked(d, i, &pid_dentry_operations);
}

static dentry *proc_pid_instantiate(inode *dir, dentry *d, task_struct *task, const void *)
{
	return instantiate_dir(dir, d, task, &proc_tgid_base_inode_operations, &proc_tgid_base_operations,
			       dir_rows(tgid_base_stuff));
}

static dentry *proc_task_instantiate(inode *dir, dentry *d, task_struct *task, const void *)
{
	return instantiate_dir(dir, d, task, &proc_tid_base_inode_operations, &proc_tid_base_operations,
			       dir_rows(tid_base_stuff));
}

/* No such process is no error: the name is simply absent, as any other would be. */
dentry *proc_pid_lookup(inode *dir, dentry *d, unsigned)
{
	unsigned tgid = name_to_int(d);
	if (tgid == ~0u)
		return nullptr;
	task_struct *task;
	{
		// RCU keeps the task from being freed between finding it and counting it. The scope closes
		// before instantiation, which allocates and may sleep.
		rcu_reader g;
		task = find_task_by_pid_ns(int(tgid), sb_ns(dir->i_sb));
		if (task)
			get_task_struct(task);
	}
	if (!task)
		return nullptr;
	dentry *result = proc_pid_instantiate(dir, d, task, nullptr);
	put_task_struct(task);
	return result;
}

/* The first group leader numbered nr or above in ns, with a reference; its number in *nr. */
static task_struct *next_tgid(pid_ns *ns, int *nr)
{
	rcu_reader g;
	for (;;) {
		pid *p = find_ge_pid(*nr, ns);
		if (!p)
			return nullptr;
		*nr = pid_nr_ns(p, ns);
		task_struct *task = pid_task(p, PIDTYPE_PID);
		// Numbers that belong to non-leading threads are stepped over. With process 100, its
		// threads 101 and 102, and process 200, a search from 101 returns 200.
		if (task && task->group_leader == task) {
			get_task_struct(task);
			return task;
		}
		(*nr)++;
	}
}

// Accepts every entry and stores nothing, so a hidden process neither shows up nor stops the walk.
static int fake_filldir(void *, const char *, int, loff_t, u64, unsigned) { return 0; }

int proc_pid_readdir(file *f, void *cookie, filldir_t fill)
{
	if (f->f_pos >= PID_MAX_POSITION)
		return 0;
	pid_ns *ns = sb_ns(f->f_path.dentry->d_sb);
	// Position 256 + n stands for process number n, which lets a listing resume by number even
	// when processes have come and gone in between.
	int nr = int(f->f_pos - FIRST_PROCESS_ENTRY);
	while (task_struct *task = next_tgid(ns, &nr)) {
		filldir_t filler = may_see_process(ns, task, 2) ? fill : fake_filldir;
		// Set before the entry is offered, so that after a refusal the next call starts with this
		// same process.
		f->f_pos = FIRST_PROCESS_ENTRY + nr;
		char name[PROC_NUMBUF];
		int len = snprintf(name, sizeof(name), "%d", nr);
		int refused = proc_fill_cache(f, cookie, filler, name, len, proc_pid_instantiate, task, nullptr) < 0;
		put_task_struct(task);
		if (refused)
			return 0;
		nr++;
	}
	f->f_pos = PID_MAX_POSITION;
	return 0;
}

/* The thread directory "task". */
static int proc_task_readdir(file *f, void *cookie, filldir_t fill)
{
	dentry *d = f->f_path.dentry;
	task_struct *task = get_proc_task(d->d_inode);
	if (!task)
		return -ENOENT;
	// The listing starts from the group leader, counted under RCU, because the directory's own
	// task may be reaped while entries are copied out.
	task_struct *leader = nullptr;
	{
		rcu_reader g;
		if (pid_alive(task)) {
			leader = task->group_leader;
			get_task_struct(leader);
		}
	}
	put_task_struct(task);
	if (!leader)
		return -ENOENT;
	if (proc_fill_dots(f, cookie, fill)) {
		pid_ns *ns = sb_ns(d->d_sb);
		// f_version holds the number of the thread refused last time. Resuming there is exact,
		// whereas a position alone shifts when earlier threads exit. It is cleared at once, so
		// each saved number is used only once.
		int tid = int(f->f_version);
		f->f_version = 0;
		loff_t n = f->f_pos - 2;
		task_struct *t = nullptr;
		{
			rcu_reader g;
			if (tid && n > 0) {
				task_struct *p = find_task_by_pid_ns(tid, ns);
				if (p && p->group_leader == leader)
					t = p;
			}
			// Without a usable saved thread, count n steps from the leader. With three threads, n
			// = 2 lands on the third, while n = 3 is past the end and lists nothing. Coming round
			// to the leader also means the end.
			if (!t && !(n && n >= get_nr_threads(leader))) {
				t = leader;
				for (; n > 0 && t; n--) {
					t = next_thread(t);
					if (t == leader)
						t = nullptr;
				}
			}
			if (t)
				get_task_struct(t);
		}
		while (t) {
			tid = task_pid_nr_ns(t, ns);
			char name[PROC_NUMBUF];
			int len = snprintf(name, sizeof(name), "%d", tid);
			if (proc_fill_cache(f, cookie, fill, name, len, proc_task_instantiate, t, nullptr) < 0) {
				f->f_version = u64(tid);
				put_task_struct(t);
				break;
			}
			task_struct *next = nullptr;
			{
				rcu_reader g;
				// If t was reaped while its entry was being copied out, its list link is stale, so
				// the listing ends here instead of following it. The reference on t is kept until
				// next has its own.
				if (pid_alive(t)) {
					next = next_thread(t);
					if (next == leader)
						next = nullptr;
					else
						get_task_struct(next);
				}
			}
			put_task_struct(t);
			t = next;
			f->f_pos++;
		}
	}
	put_task_struct(leader);
	return 0;
}

static dentry *proc_task_lookup(inode *dir, dentry *d, unsigned)
{
	task_struct *leader = get_proc_task(dir);
	if (!leader)
		return ERR_PTR<dentry>(-ENOENT);
	dentry *result = ERR_PTR<dentry>(-ENOENT);
	unsigned tid = name_to_int(d);
	if (tid != ~0u) {
		task_struct *task;
		{
			rcu_reader g;
			task = find_task_by_pid_ns(int(tid), sb_ns(dir->i_sb));
			if (task)
				get_task_struct(task);
		}
		if (task) {
			// Any thread number can be found in the namespace, so membership is checked: task/200
			// under process 100 exists only if thread 200 belongs to that process.
			if (task->tgid == leader->tgid)
				result = proc_task_instantiate(dir, d, task, nullptr);
			put_task_struct(task);
		}
	}
	put_task_struct(leader);
	return result;
}

static int proc_task_getattr(vfsmount *mnt, dentry *d, kstat *stat)
{
	inode *i = d->d_inode;
	generic_fillattr(i, stat);
	task_struct *p = get_proc_task(i);
	if (p) {
		// Each thread is a subdirectory, and the count changes constantly, so it is added at stat
		// time: 2 from the inode and four threads give 6.
		stat->nlink += unsigned(get_nr_threads(p));
		put_task_struct(p);
	}
	(void)mnt;
	return 0;
}

constinit const inode_operations proc_task_inode_operations = {
	.lookup = proc_task_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = proc_task_getattr,
};

constinit const file_operations proc_task_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.readdir = proc_task_readdir,
};

/* Drops name under parent and everything cached below it. */
static dentry *flush_name(dentry *parent, const char *name)
{
	hashed_name q = { full_name_hash((const unsigned char *)name, unsigned(strlen(name))), unsigned(strlen(name)),
			  (const unsigned char *)name };
	// Returns the cached dentry with a reference, or null if the name is not cached; nothing is
	// removed here, and the caller must prune or dput the result.
	return d_hash_and_lookup(parent, &q);
}

// Children go first, since each one pins its parent; then the name is unhashed and the lookup's
// reference dropped. Null is accepted so a lookup result can be passed straight in.
static void prune(dentry *d)
{
	if (!d)
		return;
	shrink_dcache_parent(d);
	d_drop(d);
	dput(d);
}

/* A process directory's name: the number in decimal, without the formatter (every reaped task comes here). */
static void pid_name(char (&buf)[PROC_NUMBUF], int nr)
{
	// num_to_str returns the length and writes no terminator; the size passed keeps one byte free
	// for it.
	buf[num_to_str(buf, sizeof(buf) - 1, (unsigned)nr)] = '\0';
}

// Must run while the task still has its pid, from which the names are built. It frees cache
// entries early; a name that reappears afterwards is still rejected by pid_revalidate.
void proc_flush_task(task_struct *task)
{
	pid *p = task->pids[PIDTYPE_PID].pid;
	if (!p)
		return;
	pid *tgid = task->group_leader->pids[PIDTYPE_PID].pid;
	// A task has one number in each namespace from the outermost down to its own, and may be
	// cached under each. A task that is 1234 outside and 5 inside has both names dropped, each
	// from its own mount.
	for (unsigned level = 0; level <= p->level; level++) {
		pid_ns *ns = p->numbers[level].ns;
		if (!ns->proc_mnt)
			continue;
		dentry *root = ns->proc_mnt->mnt_root;
		char buf[PROC_NUMBUF];
		pid_name(buf, p->numbers[level].nr);
		prune(flush_name(root, buf));
		// Guards the index below: the leader's numbers reach only up to its own level.
		if (!tgid || tgid->level < level)
			continue;
		pid_name(buf, tgid->numbers[level].nr);
		// For a group leader this is the directory just pruned, so the lookup normally finds
		// nothing and the thread step is skipped.
		dentry *leader = flush_name(root, buf);
		if (!leader)
			continue;
		dentry *dir = flush_name(leader, "task");
		if (dir) {
			// buf holds the leader's number by now, so the thread's own has to be written again.
			pid_name(buf, p->numbers[level].nr);
			prune(flush_name(dir, buf));
			dput(dir);
		}
		dput(leader);
	}
}
