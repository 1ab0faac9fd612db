/*
 * A test module in a file server's place for the lock manager's server:
 * a file handle's bytes are the name of a file in /srv/nlm (a name with
 * no '/' and no NUL; anything else, or a file that is not there, is a
 * stale handle). The module starts the lock manager, keeps a grace period
 * of its own for "grace" seconds as a server does after its start, and
 * stops the lock manager when it goes. Writing its parameter "unlock_fs"
 * drops every client's locks, blocks and shares on the files' file
 * system, as a server does before it gives a file system up; reading it
 * tells how often that was done.
 */
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/lockd.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

namespace {

constexpr char DIR[] = "/srv/nlm/";

int grace = 5;
lock_manager manager;
delayed_work grace_end;

__be32 files_open(svc_rqst *, nfs_fh *fh, file **filp)
{
	char path[sizeof(DIR) + NFS_MAXFHSIZE];
	if (!fh->size || fh->size > NFS_MAXFHSIZE || memchr(fh->data, '/', fh->size) || memchr(fh->data, 0, fh->size))
		return nlm_stale_fh;
	memcpy(path, DIR, sizeof(DIR) - 1);
	memcpy(path + sizeof(DIR) - 1, fh->data, fh->size);
	path[sizeof(DIR) - 1 + fh->size] = 0;
	if (!strcmp(path + sizeof(DIR) - 1, ".") || !strcmp(path + sizeof(DIR) - 1, ".."))
		return nlm_stale_fh;
	file *f = filp_open(path, O_RDWR, 0);
	if (IS_ERR(f))
		return PTR_ERR(f) == -ENOENT ? nlm_stale_fh : nlm_failed;
	*filp = f;
	return nlm_granted;
}

void files_close(file *f) { fput(f); }

constexpr nlmsvc_binding binding = { .fopen = files_open, .fclose = files_close };

void grace_over(work_item *)
{
	locks_end_grace(&manager);
	printk(KERN_INFO "nlmsvc_files: grace period over\n");
}

int unlocks;

int unlock_fs(const char *, const kernel_param *)
{
	file *dir = filp_open(DIR, O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(dir))
		return PTR_ERR(dir);
	int err = nlmsvc_unlock_all_by_sb(dir->f_path.dentry->d_sb);
	fput(dir);
	if (!err)
		unlocks++;
	return err;
}

int unlocks_done(char *buffer, const kernel_param *) { return sprintf(buffer, "%d\n", unlocks); }

constexpr param_ops param_ops_unlock_fs = { .set = unlock_fs, .get = unlocks_done, .free = nullptr };

} // namespace

static int __init nlmsvc_files_init()
{
	INIT_LIST_HEAD(&manager.list);
	INIT_DELAYED_WORK(&grace_end, grace_over);
	nlmsvc_ops = &binding;
	int err = lockd_up(&init_net);
	if (err) {
		nlmsvc_ops = nullptr;
		return err;
	}
	locks_start_grace(&init_net, &manager);
	schedule_delayed_work(&grace_end, (unsigned long)grace * HZ);
	printk(KERN_INFO "nlmsvc_files: serving %s, grace period %d s\n", DIR, grace);
	return 0;
}

static void nlmsvc_files_exit()
{
	cancel_delayed_work_sync(&grace_end);
	locks_end_grace(&manager);
	lockd_down(&init_net);
	nlmsvc_ops = nullptr;
}

module_param(grace, int, 0444);
module_param_named(unlock_fs, unlocks, unlock_fs, 0644);
module_init(nlmsvc_files_init);
module_exit(nlmsvc_files_exit);
MODULE_INFO(intree, "Y");
