/*
 * rpc_pipefs (net/sunrpc/rpc_pipe.cpp): the file system "rpc_pipefs"
 * through which the RPC layer talks to user-space daemons: client
 * directories, cache directories and pipes carrying upcall messages.
 *
 * Locks: [P] the pipe's lock (bottom halves off); [S] the namespace's
 * pipefs_sb_lock (held while entries are made or removed).
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>

struct cache_detail;
struct dentry;
struct file;
struct inode;
struct net;
struct notifier_block;
struct rpc_clnt;
struct super_block;

struct rpc_pipe_msg {
	list_head list;
	void *data;
	size_t len;
	size_t copied; /* already handed to the reader */
	int errno_;    /* 0, or what the owner hears when the message is discarded */
};

/* upcall and downcall may be null (the pipe's mode follows); release and open may be null. */
struct rpc_pipe_ops {
	ssize_t (*upcall)(file *filp, rpc_pipe_msg *msg, char *dst, size_t buflen);
	ssize_t (*downcall)(file *filp, const char *src, size_t len);
	void (*release_pipe)(inode *inode);
	int (*open_pipe)(inode *inode);
	void (*destroy_msg)(rpc_pipe_msg *msg);
};

struct rpc_pipe {
	list_head pipe;          /* [P] pending */
	list_head in_upcall;     /* [P] being read */
	list_head in_downcall;   /* [P] the owner's */
	int pipelen;             /* [P] bytes pending */
	int nreaders, nwriters;
	int flags;               /* RPC_PIPE_WAIT_FOR_OPEN */
	delayed_work queue_timeout;
	const rpc_pipe_ops *ops;
	::dentry *dentry;        /* [P] set by the owner; null once removed */
};
constexpr int RPC_PIPE_WAIT_FOR_OPEN = 1;

struct rpc_inode;

/* Notifier events; the data is the super block. */
enum { RPC_PIPEFS_MOUNT = 0, RPC_PIPEFS_UMOUNT = 1 };
constexpr unsigned long RPC_PIPEFS_MAGIC = 0x67596969;

int register_rpc_pipefs();
void unregister_rpc_pipefs();
void rpc_pipefs_init_net(net *net);
super_block *rpc_get_sb_net(const net *net); /* with pipefs_sb_lock held, or null and unlocked */
void rpc_put_sb_net(const net *net);
int rpc_pipefs_notifier_register(notifier_block *nb);
void rpc_pipefs_notifier_unregister(notifier_block *nb);
dentry *rpc_d_lookup_sb(const super_block *sb, const char *dir_name);

dentry *rpc_create_client_dir(dentry *parent, const char *name, rpc_clnt *rpc_client);
int rpc_remove_client_dir(dentry *dentry);
dentry *rpc_create_cache_dir(dentry *parent, const char *name, umode_t umode, cache_detail *cd);
void rpc_remove_cache_dir(dentry *dentry);
int rpc_rmdir(dentry *dentry);
rpc_pipe *rpc_mkpipe_data(const rpc_pipe_ops *ops, int flags); /* or ERR_PTR(-ENOMEM) */
void rpc_destroy_pipe_data(rpc_pipe *pipe);
dentry *rpc_mkpipe_dentry(dentry *parent, const char *name, void *private_, rpc_pipe *pipe);
int rpc_unlink(dentry *dentry);
int rpc_queue_upcall(rpc_pipe *pipe, rpc_pipe_msg *msg); /* 0 or -EPIPE */
/* The owner's data given to rpc_mkpipe_dentry, for the pipe operations; null once closed. */
void *rpc_pipe_private(inode *i);
/* The pipe of a pipe file's inode; null once removed. */
rpc_pipe *rpc_inode_pipe(inode *i);
ssize_t rpc_pipe_generic_upcall(file *filp, rpc_pipe_msg *msg, char *dst, size_t buflen);
