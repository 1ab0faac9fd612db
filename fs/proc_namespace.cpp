/*
 * The mount tables of a process's namespace: "mounts", "mountinfo" and
 * "mountstats", one line per mount in namespace order. A reader polling
 * "mounts" or "mountinfo" learns of each change of the namespace once.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs_struct.h>
#include <qarno/kdev_t.h>
#include <qarno/nsproxy.h>
#include <qarno/path.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include "mount.h"
#include "proc/internal.h"

static const char ESCAPED[] = " \t\n\\";

struct proc_mounts {
	seq_file m; /* first: the seq file's record is the open state */
	mount_namespace *ns;
	path root;
	int (*show)(seq_file *m, vfsmount *mnt);
};

static proc_mounts *state_of(seq_file *m) { return container_of(m, proc_mounts, m); }

struct flag_word {
	int flag;
	const char *word;
};

static void show_words(seq_file *m, int flags, const flag_word *words)
{
	for (const flag_word *w = words; w->word; w++)
		if (flags & w->flag)
			seq_puts(m, w->word);
}

static const flag_word sb_words[] = {
	{ int(MS_SYNCHRONOUS), ",sync" }, { int(MS_DIRSYNC), ",dirsync" }, { int(MS_MANDLOCK), ",mand" }, { 0, nullptr },
};

static const flag_word mnt_words[] = {
	{ MNT_NOSUID, ",nosuid" },	   { MNT_NODEV, ",nodev" },	  { MNT_NOEXEC, ",noexec" },
	{ MNT_NOATIME, ",noatime" },   { MNT_NODIRATIME, ",nodiratime" }, { MNT_RELATIME, ",relatime" },
	{ 0, nullptr },
};

static void show_type(seq_file *m, super_block *sb)
{
	seq_escape(m, sb->s_type->name, ESCAPED);
	if (sb->s_subtype && sb->s_subtype[0]) {
		seq_putc(m, '.');
		seq_escape(m, sb->s_subtype, ESCAPED);
	}
}

/* The device column: the filesystem's own text, or the name it was mounted from. */
static int show_devname(seq_file *m, mount_record *r, const char *none)
{
	super_block *sb = r->mnt.mnt_sb;
	if (sb->s_op->show_devname)
		return sb->s_op->show_devname(m, r->mnt.mnt_root);
	if (r->mnt_devname)
		seq_escape(m, r->mnt_devname, ESCAPED);
	else
		seq_puts(m, none); /* "no device" keeps its blank */
	return 0;
}

static int show_sb_options(seq_file *m, vfsmount *mnt)
{
	super_block *sb = mnt->mnt_sb;
	return sb->s_op->show_options ? sb->s_op->show_options(m, mnt->mnt_root) : 0;
}

static int show_vfsmnt(seq_file *m, vfsmount *mnt)
{
	mount_record *r = real_mount(mnt);
	super_block *sb = mnt->mnt_sb;
	int err = show_devname(m, r, "none");
	if (err)
		return err;
	seq_putc(m, ' ');
	path mnt_path = { mnt, mnt->mnt_root };
	seq_path(m, &mnt_path, ESCAPED);
	seq_putc(m, ' ');
	show_type(m, sb);
	seq_puts(m, (mnt->mnt_flags & MNT_READONLY) || (sb->s_flags & MS_RDONLY) ? " ro" : " rw");
	show_words(m, int(sb->s_flags), sb_words);
	show_words(m, mnt->mnt_flags, mnt_words);
	err = show_sb_options(m, mnt);
	seq_puts(m, " 0 0\n");
	return err;
}

static int show_mountinfo(seq_file *m, vfsmount *mnt)
{
	proc_mounts *p = state_of(m);
	mount_record *r = real_mount(mnt);
	super_block *sb = mnt->mnt_sb;
	seq_printf(m, "%i %i %u:%u ", r->mnt_id, r->mnt_parent->mnt_id, MAJOR(sb->s_dev), MINOR(sb->s_dev));
	int err;
	if (sb->s_op->show_path) {
		if ((err = sb->s_op->show_path(m, mnt->mnt_root)))
			return err;
	} else {
		seq_dentry(m, mnt->mnt_root, ESCAPED);
	}
	seq_putc(m, ' ');
	path mnt_path = { mnt, mnt->mnt_root };
	err = seq_path_root(m, &mnt_path, &p->root, ESCAPED);
	if (err)
		return err;
	seq_puts(m, mnt->mnt_flags & MNT_READONLY ? " ro" : " rw");
	show_words(m, mnt->mnt_flags, mnt_words);
	if (IS_MNT_SHARED(r))
		seq_printf(m, " shared:%i", r->mnt_group_id);
	if (IS_MNT_SLAVE(r)) {
		int master = r->mnt_master->mnt_group_id;
		int dom = get_dominating_id(r, &p->root);
		seq_printf(m, " master:%i", master);
		if (dom && dom != master)
			seq_printf(m, " propagate_from:%i", dom);
	}
	if (IS_MNT_UNBINDABLE(r))
		seq_puts(m, " unbindable");
	seq_puts(m, " - ");
	show_type(m, sb);
	seq_putc(m, ' ');
	if ((err = show_devname(m, r, "none")))
		return err;
	seq_puts(m, sb->s_flags & MS_RDONLY ? " ro" : " rw");
	show_words(m, int(sb->s_flags), sb_words);
	err = show_sb_options(m, mnt);
	seq_putc(m, '\n');
	return err;
}

static int show_vfsstat(seq_file *m, vfsmount *mnt)
{
	mount_record *r = real_mount(mnt);
	super_block *sb = mnt->mnt_sb;
	seq_puts(m, "device ");
	int err = show_devname(m, r, "no device");
	seq_puts(m, " mounted on ");
	path mnt_path = { mnt, mnt->mnt_root };
	seq_path(m, &mnt_path, ESCAPED);
	seq_puts(m, " with fstype ");
	show_type(m, sb);
	if (sb->s_op->show_stats) {
		seq_putc(m, ' ');
		if (!err)
			err = sb->s_op->show_stats(m, mnt->mnt_root);
	}
	seq_putc(m, '\n');
	return err;
}

static void *m_start(seq_file *m, loff_t *pos)
{
	down_read(&namespace_sem);
	return seq_list_start(&state_of(m)->ns->list, *pos);
}

static void *m_next(seq_file *m, void *v, loff_t *pos) { return seq_list_next(v, &state_of(m)->ns->list, pos); }

static void m_stop(seq_file *, void *) { up_read(&namespace_sem); }

static int m_show(seq_file *m, void *v)
{
	mount_record *r = list_entry(static_cast<list_head *>(v), mount_record, mnt_list);
	return state_of(m)->show(m, &r->mnt);
}

static const seq_operations mounts_op = { .start = m_start, .stop = m_stop, .next = m_next, .show = m_show };

static int mounts_open_common(inode *i, file *f, int (*show)(seq_file *, vfsmount *))
{
	task_struct *task = get_proc_task(i);
	if (!task)
		return -EINVAL;
	mount_namespace *ns = nullptr;
	if (task->nsproxy && (ns = task->nsproxy->mnt_ns))
		get_mnt_ns(ns);
	path root;
	bool has_root = false;
	if (ns && task->fs) {
		get_fs_root(task->fs, &root);
		has_root = true;
	}
	put_task_struct(task);
	if (!ns)
		return -EINVAL;
	int ret = -ENOENT;
	if (!has_root)
		goto err_put_ns;
	{
		auto *p = static_cast<proc_mounts *>(kmalloc(sizeof(proc_mounts), GFP_KERNEL));
		ret = -ENOMEM;
		if (!p)
			goto err_put_path;
		f->private_data = &p->m;
		ret = seq_open(f, &mounts_op);
		if (ret) {
			kfree(p);
			goto err_put_path;
		}
		p->ns = ns;
		p->root = root;
		p->show = show;
		p->m.poll_event = ns->event;
		return 0;
	}
err_put_path:
	path_put(&root);
err_put_ns:
	put_mnt_ns(ns);
	return ret;
}

static int mounts_release(inode *i, file *f)
{
	proc_mounts *p = state_of(static_cast<seq_file *>(f->private_data));
	path_put(&p->root);
	put_mnt_ns(p->ns);
	return seq_release(i, f);
}

static unsigned mounts_poll(file *f, poll_table *wait)
{
	proc_mounts *p = state_of(static_cast<seq_file *>(f->private_data));
	mount_namespace *ns = p->ns;
	unsigned res = POLLIN | POLLRDNORM;
	poll_wait(f, &ns->poll, wait);
	int event = __atomic_load_n(&ns->event, __ATOMIC_RELAXED);
	if (p->m.poll_event != event) {
		p->m.poll_event = event;
		res |= POLLERR | POLLPRI;
	}
	return res;
}

static int mounts_open(inode *i, file *f) { return mounts_open_common(i, f, show_vfsmnt); }
static int mountinfo_open(inode *i, file *f) { return mounts_open_common(i, f, show_mountinfo); }
static int mountstats_open(inode *i, file *f) { return mounts_open_common(i, f, show_vfsstat); }

constinit const file_operations proc_mounts_operations = {
	.llseek = seq_lseek, .read = seq_read, .poll = mounts_poll, .open = mounts_open, .release = mounts_release,
};

constinit const file_operations proc_mountinfo_operations = {
	.llseek = seq_lseek, .read = seq_read, .poll = mounts_poll, .open = mountinfo_open, .release = mounts_release,
};

constinit const file_operations proc_mountstats_operations = {
	.llseek = seq_lseek, .read = seq_read, .open = mountstats_open, .release = mounts_release,
};
