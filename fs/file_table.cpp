/*
 * Open-file records: allocation under fs.file-max, the super blocks' lists
 * of open files, and the final release when the last reference goes. The
 * release may sleep, so it never runs where fput is called: a task runs it
 * as task work on its way back to user mode (or at exit); kernel threads
 * and interrupt handlers hand it to the system work queue.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/eventpoll.h>
#include <qarno/syscalls.h>
#include <qarno/cdev.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fsnotify.h>
#include <qarno/guard.h>
#include <qarno/hardirq.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/locks.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/sysctl.h>
#include <qarno/task_work.h>
#include <qarno/workqueue.h>
#include "file_internal.h"

constinit files_stat_struct files_stat = { 0, 0, 8192 };

static constinit kmem_cache *filp_cachep;
static constinit long long nr_files;
static constinit long long old_max;

/* Newest first; the links are the files' own f_u. */
static constinit rcu_callback *delayed_fput_list;
static void delayed_fput(work_item *);
static constinit DECLARE_WORK(delayed_fput_work, delayed_fput);

long long get_nr_files() { return nr_files; }
unsigned long get_max_files() { return files_stat.max_files; }

int proc_nr_files(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	files_stat.nr_files = nr_files < 0 ? 0 : (unsigned long)nr_files;
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

static bool special_inode(const inode *i)
{
	return S_ISCHR(i->i_mode) || S_ISBLK(i->i_mode) || S_ISFIFO(i->i_mode) || S_ISSOCK(i->i_mode);
}

file *get_empty_filp()
{
	if (nr_files >= (long long)files_stat.max_files && !capable(CAP_SYS_ADMIN)) {
		if (nr_files > old_max) {
			pr_info("VFS: file-max limit %lu reached\n", get_max_files());
			old_max = nr_files;
		}
		return (file *)ERR_PTR(-ENFILE);
	}
	file *f = static_cast<file *>(kmem_cache_alloc(filp_cachep, GFP_KERNEL | __GFP_ZERO));
	if (!f)
		return (file *)ERR_PTR(-ENOMEM);
	nr_files++;
	f->f_cred = get_cred(current_cred());
	f->f_count = 1;
	INIT_LIST_HEAD(&f->f_list);
	INIT_LIST_HEAD(&f->f_ep_links);
	INIT_LIST_HEAD(&f->f_tfile_llink);
	return f;
}

file *alloc_file(const path *p, unsigned mode, const file_operations *fop)
{
	file *f = get_empty_filp();
	if (IS_ERR(f))
		return f;
	f->f_path = *p;
	f->f_inode = p->dentry->d_inode;
	f->f_mapping = f->f_inode->i_mapping;
	f->f_mode = mode;
	f->f_op = fop;
	/*
	 * A write reference that cannot be had is not taken, and the mode
	 * loses its write bit so that the release gives back nothing it
	 * never got.
	 */
	if ((mode & FMODE_WRITE) && !special_inode(f->f_inode) && WARN_ON(mnt_clone_write(p->mnt)))
		f->f_mode &= ~FMODE_WRITE;
	return f;
}

static void file_free_rcu(rcu_callback *head)
{
	file *f = container_of(head, file, f_u);
	put_cred(f->f_cred);
	kmem_cache_free(filp_cachep, f);
}

/* The release steps, in process context. */
static void __fput(file *f)
{
	dentry *d = f->f_path.dentry;
	vfsmount *mnt = f->f_path.mnt;
	inode *i = f->f_inode;

	if (!(f->f_mode & FMODE_NONOTIFY))
		fsnotify_close(f);
	eventpoll_release(f);
	locks_remove_flock(f);
	if (f->f_op) {
		if ((f->f_flags & FASYNC) && f->f_op->fasync)
			f->f_op->fasync(-1, f, 0);
		if (f->f_op->release)
			f->f_op->release(i, f);
	}
	if (i && S_ISCHR(i->i_mode) && i->i_cdev && !(f->f_mode & FMODE_PATH))
		cdev_put(i->i_cdev);
	if (f->f_op)
		module_put(f->f_op->owner);
	put_pid(f->f_owner.pid);
	if (i && (f->f_mode & FMODE_WRITE)) {
		put_write_access(i);
		if (!special_inode(i))
			__mnt_drop_write(mnt);
	}
	f->f_path.dentry = nullptr;
	f->f_path.mnt = nullptr;
	f->f_inode = nullptr;
	nr_files--;
	call_rcu_sched(&f->f_u, file_free_rcu);
	dput(d);
	mntput(mnt);
}

static void ____fput(rcu_callback *work) { __fput(container_of(work, file, f_u)); }

static void delayed_fput(work_item *)
{
	rcu_callback *list;
	{
		guard<irqsave> g;
		list = delayed_fput_list;
		delayed_fput_list = nullptr;
	}
	while (list) {
		rcu_callback *next = list->next;
		__fput(container_of(list, file, f_u));
		list = next;
	}
}

void flush_delayed_fput() { delayed_fput(nullptr); }

static void queue_delayed_fput(file *f)
{
	{
		guard<irqsave> g;
		f->f_u.next = delayed_fput_list;
		delayed_fput_list = &f->f_u;
	}
	schedule_work(&delayed_fput_work);
}

void fput(file *f)
{
	if (__atomic_sub_fetch(&f->f_count, 1, __ATOMIC_ACQ_REL))
		return;
	file_sb_list_del(f);
	task_struct *task = get_current();
	if (!in_interrupt() && !(task->flags & PF_KTHREAD)) {
		init_task_work(&f->f_u, ____fput);
		/* A task past its exit work takes no more: the work queue does it instead. */
		if (!task_work_add(task, &f->f_u, true))
			return;
	}
	queue_delayed_fput(f);
}

void __fput_sync(file *f)
{
	BUG_ON(!(get_current()->flags & PF_KTHREAD));
	if (__atomic_sub_fetch(&f->f_count, 1, __ATOMIC_ACQ_REL))
		return;
	file_sb_list_del(f);
	__fput(f);
}

void put_filp(file *f)
{
	if (__atomic_sub_fetch(&f->f_count, 1, __ATOMIC_ACQ_REL))
		return;
	file_sb_list_del(f);
	nr_files--;
	call_rcu_sched(&f->f_u, file_free_rcu);
}

void file_sb_list_add(file *f, super_block *sb) { list_add(&f->f_list, &sb->s_files); }

void file_sb_list_del(file *f)
{
	if (!list_empty(&f->f_list))
		list_del_init(&f->f_list);
}

void mark_files_ro(super_block *sb)
{
	file *f;
	list_for_each_entry(f, &sb->s_files, f_list) {
		if (!S_ISREG(f->f_inode->i_mode) || !__atomic_load_n(&f->f_count, __ATOMIC_RELAXED) ||
		    !(f->f_mode & FMODE_WRITE))
			continue;
		f->f_mode &= ~FMODE_WRITE;
		__mnt_drop_write(f->f_path.mnt);
	}
}

void files_init(unsigned long mempages)
{
	filp_cachep = kmem_cache_create("filp", sizeof(file), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	unsigned long n = mempages * 4 / 10;
	files_stat.max_files = n > 8192 ? n : 8192;
	files_defer_init();
	nr_files = 0;
}
