/*
 * What stays inside fs/nfs: the parsed mount request, the mount context,
 * the MOUNT client's records, and the functions that cross files of the
 * NFS client, grouped by the file that defines them. Records other
 * subsystems (the version-4 client, the root mount) use are in
 * include/qarno/nfs_*.h.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/net.h>
#include <qarno/nfs_fs.h>
#include <qarno/nfs_fs_sb.h>
#include <qarno/nfs_fscache.h>
#include <qarno/nfs_mount.h>
#include <qarno/nfs_page.h>
#include <qarno/nfs_xdr.h>
#include <qarno/types.h>

struct address_space_operations;
struct dentry_operations;
struct file_operations;
struct fs_type;
struct inode_operations;
struct kstatfs;
struct net;
struct path;
struct seq_file;
struct super_block;
struct super_operations;
struct vfsmount;
struct writeback_control;
struct nfs_direct_req;

constexpr int NFS_UNSPEC_PORT = -1;

/* What a VFS operation of NFS returns for an internal number: they never reach user programs. */
inline int nfs_user_errno(int err)
{
	switch (err) {
	case -EBADHANDLE:
		return -ESTALE;
	case -ENOTSYNC:
	case -EBADCOOKIE:
	case -ETOOSMALL:
	case -EBADTYPE:
		return -EIO;
	case -ENOTSUPP:
		return -EOPNOTSUPP;
	default:
		return err;
	}
}
constexpr unsigned NFS_MAX_SECFLAVORS = 12;

/* The parsed mount request, whatever the kind of mount data. */
struct nfs_mount_args {
	unsigned flags;                /* NFS_MOUNT_* */
	unsigned rsize, wsize;
	unsigned timeo, retrans;       /* tenths of a second; 0 = the transport's */
	unsigned acregmin, acregmax, acdirmin, acdirmax; /* seconds */
	unsigned namlen;
	unsigned options;              /* NFS_OPTION_* */
	unsigned bsize;
	unsigned auth_flavor_len;      /* at most 1 */
	u32 auth_flavors[1];
	char *client_address;
	u32 version;
	u32 minorversion;
	char *fscache_uniq;
	bool need_mount;
	struct {
		sockaddr_storage address;
		size_t addrlen;
		char *hostname;
		u32 version;
		int port;              /* NFS_UNSPEC_PORT or 0-65535 */
		unsigned short protocol;
	} mount_server;
	struct {
		sockaddr_storage address;
		size_t addrlen;
		char *hostname;
		char *export_path;
		int port;
		unsigned short protocol;
	} nfs_server;
	::net *net;
};

/* A submount's request (fs/nfs/namespace.cpp). */
struct nfs_clone_args {
	super_block *sb;
	::dentry *dentry;
	nfs_fh *fh;
	nfs_fattr *fattr;
	char *hostname;
	char *mnt_path;
	sockaddr *addr;
	size_t addrlen;
	u32 authflavor;
};

struct nfs_mount_context {
	int (*fill_super)(super_block *sb, nfs_mount_context *ctx);
	int (*set_security)(super_block *sb, dentry *mntroot, nfs_mount_context *ctx);
	nfs_mount_args *parsed;
	nfs_clone_args *cloned;
	nfs_fh *mntfh;
};

/* ---- fs/nfs/mount_clnt.cpp: the MOUNT protocol client ---- */
constexpr u32 NFS_MNT_PROGRAM = 100005, NFS_MNT_VERSION = 1, NFS_MNT3_VERSION = 3;
struct nfs_mount_call_args {
	sockaddr *sap;
	size_t salen;
	char *hostname;
	char *dirpath;
	u32 version;                   /* 1 or 3 */
	unsigned short protocol;       /* 17 or 6 */
	nfs_fh *fh;
	int noresvport;
	unsigned *auth_flav_len;       /* in: room; out: stored */
	u32 *auth_flavs;
	::net *net;
};
/* What a MNT reply's decoder leaves: the mapped status, the handle, the flavours. */
struct nfs_mount_result {
	int errno_;
	nfs_fh *fh;
	unsigned *auth_count; /* in: room; out: stored */
	u32 *auth_flavors;
};
extern const rpc_program_record mnt_program;
int nfs_mount(nfs_mount_call_args *info);
void nfs_umount(const nfs_mount_call_args *info);

/* ---- fs/nfs/mount.cpp: mount options and mounting ---- */
extern fs_type nfs_fs_type, nfs4_fs_type, nfs_xdev_fs_type;
dentry *nfs_fs_mount(fs_type *fs_type, int flags, const char *dev_name, void *raw_data);
int nfs_parse_mount_options(char *raw, nfs_mount_args *mnt);
dentry *nfs_try_mount(int flags, const char *dev_name, nfs_mount_context *mount_info, nfs_subversion *sv);
void nfs_set_port(sockaddr *sap, int *port, unsigned short default_port);
int nfs_parse_devname(char *dev_name, char **hostname, size_t maxnamlen, char **export_path,
		      size_t maxpathlen);
nfs_mount_args *nfs_alloc_parsed_mount_data();
void nfs_free_parsed_mount_data(nfs_mount_args *data);

/* ---- fs/nfs/super.cpp: superblocks ---- */
extern const super_operations nfs_sops;
dentry *nfs_fs_mount_common(nfs_server *server, int flags, const char *dev_name,
			    nfs_mount_context *mount_info, nfs_subversion *sv);
dentry *nfs_xdev_mount(fs_type *fs_type, int flags, const char *dev_name, void *raw_data);
void nfs_kill_super(super_block *s);
int nfs_fill_super(super_block *sb, nfs_mount_context *mount_info);
void nfs_clone_super(super_block *sb, nfs_mount_context *mount_info);
int nfs_set_sb_security(super_block *s, dentry *mntroot, nfs_mount_context *mount_info);
int nfs_clone_sb_security(super_block *s, dentry *mntroot, nfs_mount_context *mount_info);
dentry *nfs_get_root(super_block *sb, nfs_fh *mntfh, const char *devname);
void nfs_sb_active(super_block *sb);
void nfs_sb_deactive(super_block *sb);
void nfs_put_super(super_block *s);
int nfs_statfs(dentry *d, kstatfs *buf);
int nfs_remount(super_block *sb, int *flags, char *raw_data);
void nfs_umount_begin(super_block *sb);
int nfs_show_options(seq_file *m, dentry *root);
int nfs_show_devname(seq_file *m, dentry *root);
int nfs_show_path(seq_file *m, dentry *root);
int nfs_show_stats(seq_file *m, dentry *root);

/* ---- fs/nfs/namespace.cpp: submounts and paths ---- */
extern const inode_operations nfs_mountpoint_inode_operations, nfs_referral_inode_operations;
extern int nfs_mountpoint_expiry_timeout; /* jiffies */
/* Flags of nfs_path */
constexpr unsigned NFS_PATH_CANONICAL = 1;
char *nfs_path(char **p, dentry *d, char *buffer, ssize_t buflen, unsigned flags);
vfsmount *nfs_d_automount(::path *p);
vfsmount *nfs_do_submount(dentry *d, nfs_fh *fh, nfs_fattr *fattr, u32 authflavor);
vfsmount *nfs_submount(nfs_server *server, dentry *d, nfs_fh *fh, nfs_fattr *fattr);
void nfs_release_automount_timer();

/* ---- fs/nfs/dns_resolve.cpp, cache_lib.cpp, sysctl.cpp: names, upcall helpers, fs.nfs ---- */
ssize_t nfs_dns_resolve_name(::net *n, char *name, size_t namelen, sockaddr *sa, size_t salen);
int nfs_register_sysctl();
void nfs_unregister_sysctl();
struct cache_detail;
struct cache_deferred_req_handle;
extern char nfs_cache_getent_prog[256];
extern unsigned long nfs_cache_getent_timeout;
int nfs_cache_upcall(cache_detail *cd, char *entry_name);
struct nfs_cache_wait_record;
nfs_cache_wait_record *nfs_cache_defer_req_alloc();
void nfs_cache_defer_req_put(nfs_cache_wait_record *dreq);
int nfs_cache_wait_for_upcall(nfs_cache_wait_record *dreq);
int nfs_cache_register_sb(super_block *sb, cache_detail *cd);
void nfs_cache_unregister_sb(super_block *sb, cache_detail *cd);
int nfs_cache_register_net(::net *n, cache_detail *cd);
void nfs_cache_unregister_net(::net *n, cache_detail *cd);

/* ---- fs/nfs/nfsroot.cpp ---- */
int nfs_root_setup(char *line);

/* ---- fs/nfs/readdir.cpp: directory reading ---- */
extern const file_operations nfs_dir_operations;
extern const address_space_operations nfs_dir_aops;

/* ---- fs/nfs/dir.cpp: lookup, revalidation, directory operations ---- */
extern const dentry_operations nfs_dentry_operations, nfs4_dentry_operations;
extern const inode_operations nfs_dir_inode_operations, nfs3_dir_inode_operations;
extern const inode_operations nfs_file_inode_operations, nfs3_file_inode_operations;
void nfs_set_verifier(dentry *d, unsigned long verf);
int nfs_instantiate(dentry *d, nfs_fh *fh, nfs_fattr *fattr);
int nfs_lookup_revalidate(dentry *d, unsigned flags);
int nfs4_lookup_revalidate(dentry *d, unsigned flags);
dentry *nfs_lookup(inode *dir, dentry *d, unsigned flags);
int nfs_atomic_open(inode *dir, dentry *d, ::file *filp, unsigned open_flags, u16 mode, int *opened);
int nfs_create(inode *dir, dentry *d, u16 mode, bool excl);
int nfs_mknod(inode *dir, dentry *d, u16 mode, dev_t rdev);
int nfs_mkdir(inode *dir, dentry *d, u16 mode);
int nfs_rmdir(inode *dir, dentry *d);
int nfs_unlink(inode *dir, dentry *d);
int nfs_symlink(inode *dir, dentry *d, const char *symname);
int nfs_link(dentry *old_dentry, inode *dir, dentry *d);
int nfs_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry);
void nfs_force_lookup_revalidate(inode *dir);

/* ---- fs/nfs/read.cpp, write.cpp: helpers of the page I/O files ---- */
unsigned nfs_page_length(page *pg);
void nfs_zero_page_from(page *pg, unsigned from);
void nfs_commit_clear_lock(nfs_inode *nfsi);
void nfs_mark_request_dirty(nfs_page *req);
void nfs_inode_remove_request(nfs_page *req);
int nfs_flush_task_priority(int how);

/* ---- fs/nfs/access.cpp: the access cache ---- */
extern list_head nfs_access_lru_list;
extern long nfs_access_nr_entries;
void nfs_access_add_cache(inode *i, nfs_access_entry *set);
void nfs_access_zap_cache(inode *i);
int nfs_permission(inode *i, int mask);
int nfs_may_open(inode *i, rpc_cred *cred, int openflags);
void nfs_access_set_mask(nfs_access_entry *entry, u32 access_result);
struct shrinker;
extern shrinker acl_shrinker;

/* ---- fs/nfs/file.cpp: files ---- */
extern const file_operations nfs_file_operations;
/* The regular-file operations that the version-4 table shares. */
struct kiocb;
struct iovec;
struct pipe_info;
struct vm_area_struct;
struct file_lock;
loff_t nfs_file_llseek(::file *filp, loff_t offset, int whence);
ssize_t nfs_file_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t nfs_file_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos);
ssize_t nfs_file_splice_read(::file *filp, loff_t *ppos, pipe_info *pipe, size_t count, unsigned flags);
ssize_t nfs_file_splice_write(pipe_info *pipe, ::file *filp, loff_t *ppos, size_t count, unsigned flags);
int nfs_file_mmap(::file *filp, vm_area_struct *vma);
int nfs_file_flush(::file *filp, void *id);
int nfs_file_release(inode *i, ::file *filp);
int nfs_lock(::file *filp, int cmd, file_lock *fl);
int nfs_flock(::file *filp, int cmd, file_lock *fl);
int nfs_setlease(::file *filp, long arg, file_lock **fl);
extern const address_space_operations nfs_file_aops;
int nfs_file_fsync_commit(::file *filp, loff_t start, loff_t end, int datasync);
int nfs_check_flags(int flags);
/* A write error for the next fsync or flush of the open file to report. */
inline void nfs_context_set_write_error(nfs_open_context *ctx, int error)
{
	ctx->error = error;
	__atomic_or_fetch(&ctx->flags, 1UL << NFS_CONTEXT_ERROR_WRITE, __ATOMIC_SEQ_CST);
}

/* ---- fs/nfs/unlink.cpp, symlink.cpp: silly rename, links ---- */
extern const inode_operations nfs_symlink_inode_operations;
int nfs_sillyrename(inode *dir, dentry *d);
void nfs_complete_unlink(dentry *d, inode *i);
void nfs_cancel_async_unlink(dentry *d);
void nfs_block_sillyrename(dentry *d);
void nfs_unblock_sillyrename(dentry *d);

/* ---- fs/nfs/proc.cpp, nfs3proc.cpp ---- */
int nfs3_proc_get_root(nfs_server *server, nfs_fh *fh, nfs_fsinfo *info);

/* ---- nfs-io: helpers the page I/O files share ---- */
/* write.cpp: the RPC priority of a WRITE or COMMIT for the write flags. */
int nfs_flush_task_priority(int how);
