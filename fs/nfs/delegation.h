/*
 * Delegations the server handed out with OPEN replies: one record per
 * delegated file, listed in its mount's delegation list and hung on the
 * inode. Marking for return is cheap and done from any context; the
 * returns run in the state manager or in the task that needs them.
 *
 * Locks: installing and detaching under the client lock, flag changes
 * of one delegation under its own lock (both take no storage on this
 * uniprocessor build); list walkers run under rcu_read_lock and a record
 * is freed only after a grace period. [b] atomic bit operations.
 */
#pragma once

#include "nfs4_fs.h"

#include <qarno/rcupdate.h>

/* nfs_delegation.flags: bit numbers */
constexpr unsigned NFS_DELEGATION_NEED_RECLAIM = 0, NFS_DELEGATION_RETURN = 1,
		   NFS_DELEGATION_REFERENCED = 2, NFS_DELEGATION_RETURNING = 3;

struct nfs_delegation {
	list_head super_list;          /* nfs_server.delegations, newest first */
	rpc_cred *cred;                /* reference held: the OPEN's, sends DELEGRETURN */
	::inode *inode;                /* null once detached */
	nfs4_stateid stateid;
	unsigned type;                 /* FMODE_NFS_READ, or | FMODE_NFS_WRITE */
	u64 maxsize;                   /* space limit of the OPEN reply */
	u64 change_attr;               /* the inode's change counter at install */
	unsigned long flags;           /* [b] NFS_DELEGATION_* */
	/* lock: takes no storage here */
	rcu_callback rcu;
};

/* Installing and querying */
int nfs_inode_set_delegation(::inode *i, rpc_cred *cred, nfs_openres *res);
void nfs_inode_reclaim_delegation(::inode *i, rpc_cred *cred, nfs_openres *res);
int nfs4_have_delegation(::inode *i, unsigned fmode);
bool nfs4_copy_delegation_stateid(nfs4_stateid *dst, ::inode *i, unsigned fmode);
void nfs_mark_delegation_referenced(nfs_delegation *delegation);
int nfs_delegations_present(nfs_client *clp);
/* The inode with a reference, or null. */
::inode *nfs_delegation_find_inode(nfs_client *clp, const nfs_fh *fh);

/* Returning */
int nfs4_inode_return_delegation(::inode *i);
void nfs_inode_return_delegation_noreclaim(::inode *i);
void nfs_remove_bad_delegation(::inode *i);
/* 0, or -ENOENT when the inode holds no delegation with that stateid. */
int nfs_async_inode_return_delegation(::inode *i, const nfs4_stateid *stateid);
void nfs_expire_all_delegation_types(nfs_client *clp, unsigned fmode);
void nfs_expire_all_delegations(nfs_client *clp);
void nfs_expire_unreferenced_delegations(nfs_client *clp);
void nfs_server_return_all_delegations(nfs_server *server);
int nfs_client_return_marked_delegations(nfs_client *clp);

/* Recovery after a server restart or a lost lease */
void nfs_delegation_mark_reclaim(nfs_client *clp);
void nfs_delegation_reap_unclaimed(nfs_client *clp);
