/*
 * devpts: one instance, mounted inside the kernel at boot and shared by
 * every user mount (which applies its options as a remount). A number is
 * free, then handed out (counted in pty_count), given a node named after
 * it when its master opens, loses the node when the master closes, and
 * returns to the allocator when the pair is shut down.
 */
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/devpts_fs.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/fsnotify.h>
#include <qarno/idr.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/parser.h>
#include <qarno/printk.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/time.h>

static constexpr u16 DEVPTS_DEFAULT_MODE = 0600;
static constexpr int PTMX_MINOR = 2;
static constexpr int NR_UNIX98_PTY_MAX = 1 << 20;

struct pts_mount_opts {
	int setuid, setgid;
	u32 uid, gid;
	u16 mode;        /* permission bits of new nodes */
	u16 ptmxmode;    /* not consulted */
	int newinstance; /* always 0: there is one instance */
	int max;         /* the largest number + 1 */
};

struct pts_fs_info {
	ida allocated_ptys;
	pts_mount_opts mount_opts;
};

DEFINE_MUTEX(devpts_mutex);
vfsmount *devpts_mnt;

static DEFINE_MUTEX(allocated_ptys_lock);
int pty_count;
int pty_limit = 4096;
int pty_reserve = 1024;
static int pty_limit_min = 0;
static int pty_limit_max = 0x7fffffff;

static ctl_table pty_table[] = {
	{ .procname = "max", .data = &pty_limit, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = &pty_limit_min, .extra2 = &pty_limit_max },
	{ .procname = "reserve", .data = &pty_reserve, .maxlen = sizeof(int), .mode = 0644,
	  .proc_handler = proc_dointvec_minmax, .extra1 = &pty_limit_min, .extra2 = &pty_limit_max },
	{ .procname = "nr", .data = &pty_count, .maxlen = sizeof(int), .mode = 0444, .proc_handler = proc_dointvec },
	{},
};

static ctl_table pty_kern_table[] = {
	{ .procname = "pty", .mode = 0555, .child = pty_table },
	{},
};

static ctl_table pty_root_table[] = {
	{ .procname = "kernel", .mode = 0555, .child = pty_kern_table },
	{},
};

static pts_fs_info *devpts_sb_info() { return static_cast<pts_fs_info *>(devpts_mnt->mnt_sb->s_fs_info); }

static void default_options(pts_mount_opts *opts)
{
	*opts = {};
	opts->mode = DEVPTS_DEFAULT_MODE;
	opts->max = NR_UNIX98_PTY_MAX;
}

enum { Opt_uid, Opt_gid, Opt_mode, Opt_err = 6 };

static const match_pattern tokens[] = {
	{ Opt_uid, "uid=%u" },
	{ Opt_gid, "gid=%u" },
	{ Opt_mode, "mode=%o" },
	{ Opt_err, nullptr },
};

/* An id other than -1, which means none: 0 with the id set, or -EINVAL. */
static int parse_id(const substring *arg, u32 *id, int *set)
{
	int option;
	if (match_int(arg, &option) || option == -1)
		return -EINVAL;
	*id = (u32)option;
	*set = 1;
	return 0;
}

/* Every mount starts from the defaults, so options left out are reset. */
static int parse_mount_options(char *data, pts_mount_opts *opts)
{
	default_options(opts);
	char *p;
	while (data && (p = strsep(&data, ","))) {
		if (!*p)
			continue;
		substring args[MAX_OPT_ARGS];
		int option;
		switch (match_token(p, tokens, args)) {
		case Opt_uid:
			if (parse_id(&args[0], &opts->uid, &opts->setuid))
				return -EINVAL;
			break;
		case Opt_gid:
			if (parse_id(&args[0], &opts->gid, &opts->setgid))
				return -EINVAL;
			break;
		case Opt_mode:
			if (match_octal(&args[0], &option))
				return -EINVAL;
			opts->mode = (u16)(option & 07777);
			break;
		default:
			printk(KERN_ERR "devpts: called with bogus options\n");
			return -EINVAL;
		}
	}
	return 0;
}

static int devpts_remount(super_block *sb, int *, char *data)
{
	auto *fsi = static_cast<pts_fs_info *>(sb->s_fs_info);
	return parse_mount_options(data, &fsi->mount_opts);
}

static int devpts_show_options(seq_file *seq, dentry *root)
{
	pts_mount_opts *opts = &static_cast<pts_fs_info *>(root->d_sb->s_fs_info)->mount_opts;
	if (opts->setuid)
		seq_printf(seq, ",uid=%u", uid_out(opts->uid));
	if (opts->setgid)
		seq_printf(seq, ",gid=%u", uid_out(opts->gid));
	seq_printf(seq, ",mode=%03o", opts->mode);
	return 0;
}

static const super_operations devpts_sops = {
	.statfs = simple_statfs,
	.remount_fs = devpts_remount,
	.show_options = devpts_show_options,
};

static int devpts_fill_super(super_block *sb, void *, int)
{
	sb->s_blocksize = 1024;
	sb->s_blocksize_bits = 10;
	sb->s_magic = DEVPTS_SUPER_MAGIC;
	sb->s_op = &devpts_sops;
	sb->s_time_gran = 1;
	auto *fsi = static_cast<pts_fs_info *>(kmalloc(sizeof(pts_fs_info), GFP_KERNEL | __GFP_ZERO));
	if (!fsi)
		return -ENOMEM;
	ida_init(&fsi->allocated_ptys);
	default_options(&fsi->mount_opts);
	sb->s_fs_info = fsi;
	inode *root = new_inode(sb);
	if (!root)
		goto fail;
	root->i_ino = 1;
	root->i_mtime = root->i_atime = root->i_ctime = current_kernel_time();
	root->i_mode = S_IFDIR | 0755;
	root->i_op = &simple_dir_inode_operations;
	root->i_fop = &simple_dir_operations;
	set_nlink(root, 2);
	sb->s_root = d_make_root(root);
	if (sb->s_root)
		return 0;
fail:
	printk(KERN_ERR "devpts: get root dentry failed\n");
	return -ENOMEM;
}

static dentry *devpts_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_single(type, flags, data, devpts_fill_super);
}

static void devpts_kill_sb(super_block *sb)
{
	auto *fsi = static_cast<pts_fs_info *>(sb->s_fs_info);
	if (fsi)
		ida_destroy(&fsi->allocated_ptys);
	kfree(fsi);
	kill_litter_super(sb);
}

static constinit fs_type devpts_fs_type = {
	.name = "devpts",
	.mount = devpts_mount,
	.kill_sb = devpts_kill_sb,
};

int devpts_new_index(inode *)
{
	pts_fs_info *fsi = devpts_sb_info();
	int index, ida_ret;
retry:
	if (!ida_pre_get(&fsi->allocated_ptys, GFP_KERNEL))
		return -ENOMEM;
	mutex_lock(&allocated_ptys_lock);
	if (pty_count >= pty_limit - (fsi->mount_opts.newinstance ? pty_reserve : 0)) {
		mutex_unlock(&allocated_ptys_lock);
		return -ENOSPC;
	}
	ida_ret = ida_get_new(&fsi->allocated_ptys, &index);
	if (ida_ret < 0) {
		mutex_unlock(&allocated_ptys_lock);
		if (ida_ret == -EAGAIN)
			goto retry;
		return -EIO;
	}
	if (index >= fsi->mount_opts.max) {
		ida_remove(&fsi->allocated_ptys, index);
		mutex_unlock(&allocated_ptys_lock);
		return -ENOSPC;
	}
	pty_count++;
	mutex_unlock(&allocated_ptys_lock);
	return index;
}

/* The inode is not looked at: a slave's node may be gone by the time its pair is shut down. */
void devpts_kill_index(inode *, int idx)
{
	pts_fs_info *fsi = devpts_sb_info();
	mutex_lock(&allocated_ptys_lock);
	ida_remove(&fsi->allocated_ptys, idx);
	pty_count--;
	mutex_unlock(&allocated_ptys_lock);
}

inode *devpts_pty_new(inode *, dev_t device, int idx, void *priv)
{
	super_block *sb = devpts_mnt->mnt_sb;
	pts_mount_opts *opts = &devpts_sb_info()->mount_opts;
	dentry *root = sb->s_root;
	inode *i = new_inode(sb);
	if (!i)
		return ERR_PTR<inode>(-ENOMEM);
	const cred *c = current_cred();
	i->i_ino = (unsigned long)idx + 3;
	i->i_uid = opts->setuid ? opts->uid : c->fsuid;
	i->i_gid = opts->setgid ? opts->gid : c->fsgid;
	i->i_mtime = i->i_atime = i->i_ctime = current_kernel_time();
	init_special_inode(i, S_IFCHR | opts->mode, device);
	i->i_private = priv;

	char s[12];
	snprintf(s, sizeof(s), "%d", idx);
	mutex_lock(&root->d_inode->i_mutex);
	dentry *d = d_alloc_name(root, s);
	if (d) {
		/* The creation's reference keeps the node until devpts_pty_kill. */
		d_add(d, i);
		fsnotify_create(root->d_inode, d);
	} else {
		iput(i);
		i = ERR_PTR<inode>(-ENOMEM);
	}
	mutex_unlock(&root->d_inode->i_mutex);
	return i;
}

void *devpts_get_priv(inode *pts_inode)
{
	BUG_ON(pts_inode->i_rdev == MKDEV(5, PTMX_MINOR));
	if (pts_inode->i_sb->s_magic != DEVPTS_SUPER_MAGIC)
		return nullptr;
	return pts_inode->i_private;
}

void devpts_pty_kill(inode *pts_inode)
{
	BUG_ON(pts_inode->i_rdev == MKDEV(5, PTMX_MINOR));
	dentry *root = devpts_mnt->mnt_sb->s_root;
	mutex_lock(&root->d_inode->i_mutex);
	dentry *d = d_find_alias(pts_inode);
	/* The node is gone for lookups, even through a file still open on it. */
	pts_inode->i_private = nullptr;
	if (d) {
		drop_nlink(pts_inode);
		d_delete(d);
		dput(d); /* the creation's */
		dput(d); /* d_find_alias's */
	}
	mutex_unlock(&root->d_inode->i_mutex);
}

int __init init_devpts_fs()
{
	int err = register_filesystem(&devpts_fs_type);
	if (err)
		return err;
	ctl_table_header *table = register_sysctl_table(pty_root_table);
	devpts_mnt = kern_mount(&devpts_fs_type);
	if (IS_ERR(devpts_mnt)) {
		err = (int)PTR_ERR(devpts_mnt);
		devpts_mnt = nullptr;
		unregister_filesystem(&devpts_fs_type);
		unregister_sysctl_table(table);
	}
	return err;
}
device_initcall(init_devpts_fs, 225);
