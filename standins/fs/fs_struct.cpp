/*
 * Filesystem contexts, until the path walk lands: only the boot task's,
 * which every task shares, with a root and working directory that can be
 * set and read.
 */
#include <qarno/fs_struct.h>

constinit fs_struct init_fs = { .users = 1, .seq = {}, .umask = 022, .in_exec = 0, .root = {}, .pwd = {} };

static void set_path(path *where, const path *p)
{
	path old = *where;
	path_get(p);
	*where = *p;
	if (old.dentry)
		path_put(&old);
}

void set_fs_root(fs_struct *fs, const path *p) { set_path(&fs->root, p); }
void set_fs_pwd(fs_struct *fs, const path *p) { set_path(&fs->pwd, p); }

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
