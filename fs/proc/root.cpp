/*
 * The "proc" filesystem: one instance per pid namespace, shared by every
 * mount of it, whose root directory shows the entries of /proc first and
 * the process directories after them; and the start-up of /proc.
 */
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/init.h>
#include <qarno/libfs.h>
#include <qarno/mount.h>
#include <qarno/parser.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/proc_net.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include "internal.h"


constexpr loff_t FIRST_PROCESS_ENTRY = 256;
constexpr unsigned long PROC_SUPER_MAGIC = 0x9fa0;
constexpr unsigned long SB_NOSUID = 0x2, SB_NOEXEC = 0x8; /* the mount call's values */

enum { Opt_gid, Opt_hidepid, Opt_err };

static const match_pattern tokens[] = {
	{ Opt_gid, "gid=%u" },
	{ Opt_hidepid, "hidepid=%u" },
	{ Opt_err, nullptr },
};

static bool has_value(const char *item, const char *key)
{
	size_t n = strlen(key);
	return !strncmp(item, key, n) && item[n];
}

/* Applies the options in order; those before a failing one stay applied. 1 on success, 0 on failure. */
static int proc_parse_options(char *options, pid_ns *ns)
{
	if (!options)
		return 1;
	char *p;
	while ((p = strsep(&options, ","))) {
		if (!*p)
			continue;
		substring args[MAX_OPT_ARGS];
		int option;
		switch (match_token(p, tokens, args)) {
		case Opt_gid:
			if (match_int(&args[0], &option))
				return 0;
			ns->pid_gid = u32(option);
			break;
		case Opt_hidepid:
			if (match_int(&args[0], &option))
				return 0;
			if (option < 0 || option > 2) {
				printk(KERN_ERR "proc: hidepid value must be between 0 and 2.\n");
				return 0;
			}
			ns->hide_pid = option;
			break;
		default:
			if (has_value(p, "gid=") || has_value(p, "hidepid="))
				return 0; /* a value that is not a number */
			printk(KERN_ERR "proc: unrecognized mount option \"%s\" or missing value\n", p);
			return 0;
		}
	}
	return 1;
}

int proc_remount(super_block *sb, int *, char *data)
{
	return proc_parse_options(data, (pid_ns *)sb->s_fs_info) ? 0 : -EINVAL;
}

int proc_show_options(seq_file *m, dentry *root)
{
	auto *ns = (pid_ns *)root->d_sb->s_fs_info;
	if (ns->pid_gid)
		seq_printf(m, ",gid=%u", gid_out(ns->pid_gid));
	if (ns->hide_pid)
		seq_printf(m, ",hidepid=%u", ns->hide_pid);
	return 0;
}

static int proc_fill_super(super_block *s)
{
	s->s_flags |= MS_NODIRATIME | SB_NOSUID | SB_NOEXEC;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = PROC_SUPER_MAGIC;
	s->s_op = &proc_sops;
	s->s_time_gran = 1;
	__atomic_add_fetch(&proc_root.count, 1, __ATOMIC_RELAXED);
	inode *root_inode = proc_get_inode(s, &proc_root);
	if (!root_inode) {
		printk(KERN_ERR "proc_fill_super: get root inode failed\n");
		return -ENOMEM;
	}
	s->s_root = d_make_root(root_inode);
	if (!s->s_root) {
		printk(KERN_ERR "proc_fill_super: allocate dentry failed\n");
		return -ENOMEM;
	}
	return 0;
}

static int proc_test_super(super_block *sb, void *data) { return sb->s_fs_info == data; }

static int proc_set_super(super_block *sb, void *data)
{
	int err = set_anon_super(sb, nullptr);
	if (!err)
		sb->s_fs_info = data;
	return err;
}

static dentry *proc_mount(fs_type *type, int flags, const char *, void *data)
{
	pid_ns *ns;
	char *options = nullptr;
	if (flags & MS_KERNMOUNT) {
		ns = (pid_ns *)data;
	} else {
		/* The system's one user namespace allows mounting proc. */
		ns = task_active_pid_ns(get_current());
		options = (char *)data;
	}
	super_block *sb = sget(type, proc_test_super, proc_set_super, flags, ns);
	if (IS_ERR(sb))
		return ERR_PTR<dentry>(PTR_ERR(sb));
	if (!proc_parse_options(options, ns)) {
		deactivate_locked_super(sb);
		return ERR_PTR<dentry>(-EINVAL);
	}
	if (!sb->s_root) {
		int err = proc_fill_super(sb);
		if (err) {
			deactivate_locked_super(sb);
			return ERR_PTR<dentry>(err);
		}
		sb->s_flags |= MS_ACTIVE;
	}
	return dget(sb->s_root);
}

static void proc_kill_sb(super_block *sb) { kill_anon_super(sb); }

static constinit fs_type proc_fs_type = {
	.name = "proc",
	.fs_flags = FS_USERNS_MOUNT,
	.mount = proc_mount,
	.kill_sb = proc_kill_sb,
};

static int proc_root_getattr(vfsmount *, dentry *d, kstat *stat)
{
	generic_fillattr(d->d_inode, stat);
	stat->nlink = proc_root.nlink + unsigned(nr_processes());
	return 0;
}

/* A tree entry hides the process of the same number. */
static dentry *proc_root_lookup(inode *dir, dentry *d, unsigned flags)
{
	if (!IS_ERR(proc_lookup(dir, d, flags)))
		return nullptr;
	return proc_pid_lookup(dir, d, flags);
}

static int proc_root_readdir(file *f, void *cookie, filldir_t fill)
{
	if (f->f_pos < FIRST_PROCESS_ENTRY) {
		int result = proc_readdir(f, cookie, fill);
		if (result <= 0)
			return result;
		f->f_pos = FIRST_PROCESS_ENTRY;
	}
	return proc_pid_readdir(f, cookie, fill);
}

constinit const file_operations proc_root_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.readdir = proc_root_readdir,
};

constinit const inode_operations proc_root_inode_operations = {
	.lookup = proc_root_lookup,
	.getattr = proc_root_getattr,
};

constinit proc_dir_entry proc_root = {
	.low_ino = 1,
	.mode = S_IFDIR | 0555,
	.nlink = 2,
	.uid = 0,
	.gid = 0,
	.size = 0,
	.proc_iops = &proc_root_inode_operations,
	.proc_fops = &proc_root_operations,
	.next = nullptr,
	.parent = &proc_root,
	.subdir = nullptr,
	.data = nullptr,
	.read_proc = nullptr,
	.write_proc = nullptr,
	.count = 1,
	.pde_users = 0,
	.pde_unload_completion = nullptr,
	.pde_openers = LIST_HEAD_INIT(proc_root.pde_openers),
	.namelen = 5,
	.name = "/proc",
};

int pid_ns_prepare_proc(pid_ns *ns)
{
	vfsmount *mnt = kern_mount_data(&proc_fs_type, ns);
	if (IS_ERR(mnt))
		return int(PTR_ERR(mnt));
	ns->proc_mnt = mnt;
	return 0;
}

void pid_ns_release_proc(pid_ns *ns)
{
	kern_unmount(ns->proc_mnt);
}

void __init proc_root_init()
{
	proc_init_inodecache();
	if (register_filesystem(&proc_fs_type))
		return;
	proc_self_init();
	proc_symlink("mounts", nullptr, "self/mounts");
	proc_net_init();
	proc_mkdir("sysvipc", nullptr);
	proc_mkdir("fs", nullptr);
	proc_mkdir("driver", nullptr);
	proc_mkdir("fs/nfsd", nullptr);
	proc_tty_init();
	proc_mkdir("bus", nullptr);
	proc_sys_init();
}
