/*
 * Filesystem contexts: a task's root, working directory and umask,
 * shared by CLONE_FS tasks and counted by users. Changes of root or pwd
 * move seq around them, for the lock-free walk's readers.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/init.h>
#include <qarno/sched.h>
#include <qarno/slab.h>

// root and pwd start out empty, which is why replace_path and free_fs_struct test dentry before
// dropping a path. The umask 022 turns a mode of 0666 into 0644.
constinit fs_struct init_fs = {
	.users = 1,
	.seq = {},
	.umask = 022,
	.in_exec = 0,
	.root = {},
	.pwd = {},
};

static constinit kmem_cache *fs_cachep = nullptr;

void __init fs_cache_init()
{
	fs_cachep = kmem_cache_create("fs_cache", sizeof(fs_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}

// The new reference is taken before the slot shows the path, and the old one is dropped after the
// slot has let go of it, so the slot never names an uncounted path.
static void replace_path(fs_struct *fs, path *slot, const path *p)
{
	path_get(p);
	path old = *slot;
	write_seqcount_begin(&fs->seq);
	*slot = *p;
	write_seqcount_end(&fs->seq);
	if (old.dentry)
		path_put(&old);
}

void set_fs_root(fs_struct *fs, const path *p) { replace_path(fs, &fs->root, p); }
void set_fs_pwd(fs_struct *fs, const path *p) { replace_path(fs, &fs->pwd, p); }

// The caller receives a reference of its own and has to drop it with path_put.
void get_fs_root(fs_struct *fs, path *root)
{
	*root = fs->root;
	path_get(root);
}

void get_fs_pwd(fs_struct *fs, path *pwd)
{
	*pwd = fs->pwd;
	path_get(pwd);
}

// Leaves the reference counts alone; the returned 1 lets chroot_fs_refs settle them at the end.
static int replace_if_old(path *slot, const path *old_root, const path *new_root)
{
	if (!path_equal(slot, old_root))
		return 0;
	*slot = *new_root;
	return 1;
}

static int chroot_task(task_struct *t, const path *old_root, const path *new_root)
{
	fs_struct *fs = t->fs;
	if (!fs)
		return 0;
	// One section covers both slots, so a reader sees both changes or retries. An fs_struct shared
	// by several tasks is counted once, as later visits no longer find the old path.
	write_seqcount_begin(&fs->seq);
	int n = replace_if_old(&fs->root, old_root, new_root);
	n += replace_if_old(&fs->pwd, old_root, new_root);
	write_seqcount_end(&fs->seq);
	return n;
}

static int chroot_group(task_struct *leader, const path *old_root, const path *new_root)
{
	// The list walk doesn't visit its own head, so the leader is handled separately.
	int n = chroot_task(leader, old_root, new_root);
	task_struct *t;
	list_for_each_entry(t, &leader->thread_group, thread_group)
		n += chroot_task(t, old_root, new_root);
	return n;
}

void chroot_fs_refs(const path *old_root, const path *new_root)
{
	int count = chroot_group(&init_task, old_root, new_root);
	task_struct *p;
	list_for_each_entry(p, &init_task.tasks, tasks)
		count += chroot_group(p, old_root, new_root);
	// Three replaced slots, for example, need three references to the new path and give up three
	// to the old.
	for (int i = 0; i < count; i++)
		path_get(new_root);
	while (count--)
		path_put(old_root);
}

fs_struct *copy_fs_struct(fs_struct *old)
{
	auto *fs = static_cast<fs_struct *>(kmem_cache_alloc(fs_cachep, GFP_KERNEL));
	if (!fs)
		return nullptr;
	fs->users = 1;
	fs->in_exec = 0;
	fs->seq = {};
	fs->umask = old->umask;
	fs->root = old->root;
	path_get(&fs->root);
	fs->pwd = old->pwd;
	path_get(&fs->pwd);
	return fs;
}

void free_fs_struct(fs_struct *fs)
{
	if (fs->root.dentry)
		path_put(&fs->root);
	if (fs->pwd.dentry)
		path_put(&fs->pwd);
	kmem_cache_free(fs_cachep, fs);
}

void exit_fs(task_struct *tsk)
{
	fs_struct *fs = tsk->fs;
	if (!fs)
		return;
	tsk->fs = nullptr;
	if (--fs->users == 0)
		free_fs_struct(fs);
}

// With CLONE_FS the task becomes one more user of the same context, and its fs pointer must
// already be set, as it isn't assigned here. A context in the middle of an exec refuses new users
// with -EAGAIN.
int copy_fs(unsigned long clone_flags, task_struct *tsk)
{
	fs_struct *fs = current->fs;
	if (!fs) {
		tsk->fs = nullptr;
		return 0;
	}
	if (clone_flags & CLONE_FS) {
		if (fs->in_exec)
			return -EAGAIN;
		fs->users++;
		return 0;
	}
	tsk->fs = copy_fs_struct(fs);
	return tsk->fs ? 0 : -ENOMEM;
}

int unshare_fs_struct()
{
	fs_struct *fs = current->fs;
	// The copy is made first, so a failure leaves the task with its old context. Other users keep
	// the old one.
	fs_struct *copy = copy_fs_struct(fs);
	if (!copy)
		return -ENOMEM;
	current->fs = copy;
	if (--fs->users == 0)
		free_fs_struct(fs);
	return 0;
}

int current_umask() { return current->fs->umask; }
