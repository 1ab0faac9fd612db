/*
 * What stays inside fs/nfs of the version-4 client: state owners, open
 * and lock states, sequence ids, sessions and slot tables, the
 * minor-version and recovery tables, the retry record of the error
 * handling, and the prototype of every version-4 function that crosses
 * files, grouped by the file that defines it. The wire numbers are in
 * qarno/nfs4.h, the call records in qarno/nfs_xdr.h, the version-4 fields
 * of nfs_client and nfs_server in qarno/nfs_fs_sb.h.
 *
 * Locks: the same as internal.h; on this uniprocessor build without
 * preemption the owner, state and counter locks take no storage and mark
 * sequences that must not sleep. [b] atomic bit operations; [a] atomic.
 */
#pragma once

#include "internal.h"

#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/completion.h>
#include <qarno/ktime.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/nfs/pnfs.h>
#include <qarno/nfs4.h>
#include <qarno/nfs_fs_sb.h>
#include <qarno/nfs_xdr.h>
#include <qarno/rbtree.h>
#include <qarno/types.h>

struct ctl_table_header;
struct file_lock;
struct file_lock_operations;
struct nfs_delegation;
struct pnfs_layoutdriver_type;
struct rpc_pipe;
struct rpc_rqst;
struct seq_file;
struct xattr_handler;
struct xdr_stream;

/* ---- records: owners, states, sequence ids ---- */

/* The sequence record of an open or lock owner. */
struct nfs_seqid_counter {
	ktime_t create_time;           /* [I] when the owner was made (ktime_get) */
	int owner_id;                  /* [I] from the mount's open- or lock-owner allocator */
	int flags;                     /* NFS_SEQID_CONFIRMED */
	u32 counter;                   /* the sequence id the next call carries */
	list_head list;                /* nfs_seqid.list, in arrival order */
	rpc_wait_queue wait;           /* "Seqid_waitqueue" */
};
constexpr int NFS_SEQID_CONFIRMED = 1;

/* One call that uses a counter. */
struct nfs_seqid {
	nfs_seqid_counter *sequence;
	list_head list;                /* empty while not queued */
	rpc_task *task;                /* or null until it first waits */
};

/* nfs4_state_owner.so_flags: bit numbers */
constexpr unsigned NFS_OWNER_RECLAIM_REBOOT = 0, NFS_OWNER_RECLAIM_NOGRACE = 1;

struct nfs4_state_owner {
	nfs_server *so_server;
	list_head so_lru;              /* nfs_server.state_owners_lru */
	unsigned long so_expires;      /* jiffies when the last reference went */
	rb_node so_server_node;        /* nfs_server.state_owners; cleared when dropped */
	rpc_cred *so_cred;             /* reference held */
	int so_count;                  /* [a] */
	unsigned long so_flags;        /* [b] NFS_OWNER_* */
	list_head so_states;           /* nfs4_state.open_states; open for writing first */
	nfs_seqid_counter so_seqid;    /* with the open-owner id */
	unsigned so_reclaim_seqcount;  /* odd while a reclaim of the owner runs */
	mutex so_delegreturn_mutex;    /* "&sp->so_delegreturn_mutex" */
};

/* nfs4_state.flags: bit numbers */
constexpr unsigned LK_STATE_IN_USE = 0, NFS_DELEGATED_STATE = 1, NFS_O_RDONLY_STATE = 2,
		   NFS_O_WRONLY_STATE = 3, NFS_O_RDWR_STATE = 4, NFS_STATE_RECLAIM_REBOOT = 5,
		   NFS_STATE_RECLAIM_NOGRACE = 6, NFS_STATE_POSIX_LOCKS = 7;

struct nfs4_state {
	list_head open_states;         /* nfs4_state_owner.so_states */
	list_head inode_states;        /* nfs_inode.open_states */
	list_head lock_states;         /* nfs4_lock_state.ls_locks */
	nfs4_state_owner *owner;
	::inode *inode;                /* reference held */
	unsigned long flags;           /* [b] NFS_*_STATE, LK_STATE_IN_USE */
	unsigned seqlock;              /* odd while stateid or open_stateid change */
	nfs4_stateid stateid;          /* current: the open's, or the delegation's */
	nfs4_stateid open_stateid;
	unsigned n_rdonly, n_wronly, n_rdwr; /* local opens per access mode */
	unsigned state;                /* FMODE_NFS_READ | FMODE_NFS_WRITE held on the server */
	int count;                     /* [a] */
};

/* nfs4_lock_state.ls_flags: bit numbers */
constexpr unsigned NFS_LOCK_INITIALIZED = 0;
/* nfs4_lock_state.ls_owner.lo_type */
constexpr unsigned NFS4_ANY_LOCK_TYPE = 0, NFS4_FLOCK_LOCK_TYPE = 1, NFS4_POSIX_LOCK_TYPE = 2;

struct nfs4_lock_owner {
	unsigned lo_type;              /* NFS4_*_LOCK_TYPE */
	union {
		void *posix_owner;     /* file_lock's POSIX owner */
		int flock_owner;       /* process id of an flock lock */
	} lo_u;
};

struct nfs4_lock_state {
	list_head ls_locks;            /* nfs4_state.lock_states */
	nfs4_state *ls_state;
	unsigned long ls_flags;        /* [b] NFS_LOCK_INITIALIZED */
	nfs_seqid_counter ls_seqid;    /* with the lock-owner id */
	nfs4_stateid ls_stateid;
	int ls_count;                  /* [a] */
	nfs4_lock_owner ls_owner;
};

extern const nfs4_stateid zero_stateid;

/* ---- records: sessions and slot tables ---- */

constexpr u32 NFS4_MAX_SLOT_TABLE = 1024;
constexpr u32 NFS4_NO_SLOT = 0xFFFFFFFF;
constexpr u32 NFS4_DEF_SLOT_TABLE_SIZE = 16;
/* nfs4_session.session_state: bit numbers */
constexpr unsigned NFS4_SESSION_INITING = 0, NFS4_SESSION_DRAINING = 1;

struct nfs4_slot_table;

struct nfs4_slot {
	nfs4_slot_table *table;
	nfs4_slot *next;
	unsigned long generation;
	u32 slot_nr;
	u32 seq_nr;
	unsigned interrupted : 1;      /* the last request on it got no reply */
};

struct nfs4_slot_table {
	nfs4_session *session;
	nfs4_slot *slots;              /* ascending ids 0, 1, 2 ... without gaps */
	u32 used_slots[NFS4_MAX_SLOT_TABLE / 32];
	rpc_wait_queue slot_tbl_waitq; /* "ForeChannel Slot table" (priority) or "BackChannel Slot table" */
	u32 max_slots;                 /* records in the list */
	u32 max_slotid;                /* highest id that may be handed out now */
	u32 highest_used_slotid;       /* or NFS4_NO_SLOT */
	u32 target_highest_slotid;
	u32 server_highest_slotid;
	s32 d_target_highest_slotid;
	s32 d2_target_highest_slotid;
	unsigned long generation;
	completion complete;           /* the table fell idle while draining */
};

struct nfs4_session {
	nfs4_sessionid sess_id;
	u32 flags;                     /* SESSION4_* of the CREATE_SESSION reply */
	unsigned long session_state;   /* [b] NFS4_SESSION_* */
	nfs4_channel_attrs fc_attrs;
	nfs4_slot_table fc_slot_table;
	nfs4_channel_attrs bc_attrs;
	nfs4_slot_table bc_slot_table;
	nfs_client *clp;
	u32 fc_target_max_rqst_sz;
	u32 fc_target_max_resp_sz;
};

inline nfs4_session *nfs4_get_session(const nfs_server *server) { return server->nfs_client->cl_session; }
inline bool nfs4_has_session(const nfs_client *clp) { return clp->cl_session != nullptr; }

/* ---- records: operation tables, recovery tables, the retry record ---- */

/* The state-recovery table of one minor version and kind (reboot, no grace). */
struct nfs4_recovery_ops {
	int owner_flag_bit;            /* NFS_OWNER_RECLAIM_* */
	int state_flag_bit;            /* NFS_STATE_RECLAIM_* */
	int (*recover_open)(nfs4_state_owner *sp, nfs4_state *state);
	int (*recover_lock)(nfs4_state *state, file_lock *fl);
	int (*establish_clid)(nfs_client *clp, rpc_cred *cred);
	rpc_cred *(*get_clid_cred)(nfs_client *clp);
	int (*reclaim_complete)(nfs_client *clp, rpc_cred *cred); /* or null */
	int (*detect_trunking)(nfs_client *clp, nfs_client **result, rpc_cred *cred); /* or null */
};

/* The lease-renewal table of one minor version. */
struct nfs4_renewal_ops {
	int (*sched_state_renewal)(nfs_client *clp, rpc_cred *cred, unsigned renew_flags);
	rpc_cred *(*get_state_renewal_cred_locked)(nfs_client *clp);
	int (*renew_lease)(nfs_client *clp, rpc_cred *cred);
};
/* renew_flags of sched_state_renewal */
constexpr unsigned NFS4_RENEW_TIMEOUT = 0x01, NFS4_RENEW_DELEGATION_CB = 0x02;

struct nfs4_minor_ops {
	u32 minor_version;
	int (*call_sync)(rpc_clnt *clnt, nfs_server *server, rpc_message *msg,
			 nfs4_sequence_args *args, nfs4_sequence_res *res);
	bool (*match_stateid)(const nfs4_stateid *a, const nfs4_stateid *b);
	int (*find_root_sec)(nfs_server *server, nfs_fh *fh, nfs_fsinfo *info);
	const nfs4_recovery_ops *reboot_recovery_ops;
	const nfs4_recovery_ops *nograce_recovery_ops;
	const nfs4_renewal_ops *state_renewal_ops;
};

/* The retry record of one synchronous procedure, zeroed before the first attempt. */
struct nfs4_error_retry {
	long timeout;                  /* jiffies: the next back-off, 0 = not yet set */
	int retry;                     /* try again */
	nfs4_state *state;             /* or null */
	::inode *inode;                /* or null */
};

/* The synchronous-call context of minor version 1 (on the caller's stack). */
struct nfs4_call_sync_data {
	const nfs_server *seq_server;
	nfs4_sequence_args *seq_args;
	nfs4_sequence_res *seq_res;
};

/* ---- records: COMPOUND framing, used by every nfs4xdr file ---- */

struct compound_header {
	u32 status;
	u32 nops;
	__be32 *nops_p;                /* the count word in the send buffer (encoding) */
	u32 taglen;
	const char *tag;               /* into the reply (decoding) */
	u32 replen;                    /* expected reply words so far */
	u32 minorversion;
};

/* ---- fs/nfs/nfs4client.cpp: client and server records ---- */
extern bool nfs4_disable_idmapping;          /* nfs.nfs4_disable_idmapping */
extern const nfs4_minor_ops *const nfs_v4_minor_ops[NFS4_MAX_MINOR_VERSION + 1];
nfs_client *nfs4_alloc_client(const nfs_client_initdata *cl_init);
nfs_client *nfs4_init_client(nfs_client *clp, const rpc_timeout *timeparms, const char *ip_addr,
			     int authflavour);
void nfs4_free_client(nfs_client *clp);
nfs_server *nfs4_create_server(nfs_mount_context *mount_info, nfs_subversion *sv);
nfs_server *nfs4_create_referral_server(nfs_clone_args *data, nfs_fh *mntfh);
int nfs40_walk_client_list(nfs_client *new_clp, nfs_client **result, rpc_cred *cred);
int nfs41_walk_client_list(nfs_client *new_clp, nfs_client **result, rpc_cred *cred);
nfs_client *nfs4_find_client_ident(::net *n, int cb_ident);
nfs_client *nfs4_find_client_sessionid(::net *n, const sockaddr *addr, const nfs4_sessionid *sid);
void nfs4_destroy_server(nfs_server *server);

/* ---- fs/nfs/nfs4super.cpp, nfs4file.cpp: the version module and mounting ---- */
extern nfs_subversion nfs_v4;
extern fs_type nfs4_remote_fs_type, nfs4_referral_fs_type, nfs4_remote_referral_fs_type;
extern const super_operations nfs4_sops;
extern const file_operations nfs4_file_operations;
int init_nfs_v4();
void exit_nfs_v4();
dentry *nfs4_try_mount(int flags, const char *dev_name, nfs_mount_context *mount_info,
		       nfs_subversion *sv);
dentry *nfs4_remote_mount(fs_type *fs_type, int flags, const char *dev_name, void *raw_data);
dentry *nfs4_referral_mount(fs_type *fs_type, int flags, const char *dev_name, void *raw_data);
dentry *nfs4_remote_referral_mount(fs_type *fs_type, int flags, const char *dev_name,
				   void *raw_data);
int nfs_referral_loop_protect();
void nfs_referral_loop_unprotect();
void nfs4_evict_inode(::inode *i);
int nfs4_write_inode(::inode *i, writeback_control *wbc);
int nfs4_file_open(::inode *i, file *filp);
int nfs4_file_fsync(file *filp, loff_t start, loff_t end, int datasync);

/* ---- fs/nfs/nfs4getroot.cpp ---- */
int nfs4_get_rootfh(nfs_server *server, nfs_fh *mntfh);

/* ---- fs/nfs/nfs4sysctl.cpp ---- */
int nfs4_register_sysctl();
void nfs4_unregister_sysctl();

/* ---- fs/nfs/idmap.cpp: identity mapping ---- */
extern int nfs_idmap_cache_timeout;          /* seconds; nfs.nfs_idmap_cache_timeout */
int nfs_idmap_init();
void nfs_idmap_quit();
int nfs_idmap_new(nfs_client *clp);
void nfs_idmap_delete(nfs_client *clp);
int nfs_map_name_to_uid(const nfs_server *server, const char *name, size_t namelen, u32 *uid);
int nfs_map_group_to_gid(const nfs_server *server, const char *name, size_t namelen, u32 *gid);
int nfs_map_uid_to_name(const nfs_server *server, u32 uid, char *buf, size_t buflen);
int nfs_map_gid_to_group(const nfs_server *server, u32 gid, char *buf, size_t buflen);
void nfs_fattr_init_names(nfs_fattr *fattr, nfs4_string *owner_name, nfs4_string *group_name);
void nfs_fattr_free_names(nfs_fattr *fattr);
void nfs_fattr_map_and_free_names(nfs_server *server, nfs_fattr *fattr);

/* ---- fs/nfs/nfs4state*.cpp: owners, states, sequence ids, the state manager ---- */
nfs4_state_owner *nfs4_get_state_owner(nfs_server *server, rpc_cred *cred, gfp_t gfp_flags);
void nfs4_put_state_owner(nfs4_state_owner *sp);
void nfs4_purge_state_owners(nfs_server *server);
nfs4_state *nfs4_get_open_state(::inode *i, nfs4_state_owner *owner);
void nfs4_put_open_state(nfs4_state *state);
void nfs4_state_set_mode_locked(nfs4_state *state, unsigned fmode);
void nfs4_close_state(nfs4_state *state, unsigned fmode);
void nfs4_close_sync(nfs4_state *state, unsigned fmode);
int nfs4_set_lock_state(nfs4_state *state, file_lock *fl);
void nfs4_put_lock_state(nfs4_lock_state *lsp);
void nfs4_free_lock_state(nfs_server *server, nfs4_lock_state *lsp);
void nfs4_fl_copy_lock(file_lock *dst, file_lock *src);
void nfs4_fl_release_lock(file_lock *fl);
extern const file_lock_operations nfs4_fl_lock_ops;
/* The open state's current stateid, copied whole while it may change. */
void nfs4_copy_open_stateid(nfs4_stateid *dst, nfs4_state *state);
void nfs4_select_rw_stateid(nfs4_stateid *dst, nfs4_state *state, unsigned fmode,
			    const nfs_lock_context *l_ctx);
nfs_seqid *nfs_alloc_seqid(nfs_seqid_counter *counter, gfp_t gfp_mask);
int nfs_wait_on_sequence(nfs_seqid *seqid, rpc_task *task);
void nfs_release_seqid(nfs_seqid *seqid);
void nfs_free_seqid(nfs_seqid *seqid);
void nfs_increment_open_seqid(int status, nfs_seqid *seqid);
void nfs_increment_lock_seqid(int status, nfs_seqid *seqid);

extern mutex nfs_clid_init_mutex;
void nfs4_schedule_state_manager(nfs_client *clp);
void nfs4_schedule_lease_recovery(nfs_client *clp);
void nfs4_schedule_session_recovery(nfs4_session *session, int err);
void nfs4_schedule_stateid_recovery(const nfs_server *server, nfs4_state *state);
void nfs4_schedule_path_down_recovery(nfs_client *clp);
void nfs41_server_notify_target_slotid_update(nfs_client *clp);
void nfs41_server_notify_highest_slotid_update(nfs_client *clp);
void nfs41_handle_sequence_flag_errors(nfs_client *clp, u32 flags);
int nfs4_wait_clnt_recover(nfs_client *clp);
int nfs4_client_recover_expired_lease(nfs_client *clp);
void nfs4_session_drain_complete(nfs4_session *session, nfs4_slot_table *tbl);
int nfs4_discover_server_trunking(nfs_client *clp, nfs_client **result);
int nfs4_init_clientid(nfs_client *clp, rpc_cred *cred);
int nfs41_init_clientid(nfs_client *clp, rpc_cred *cred);
int nfs40_discover_server_trunking(nfs_client *clp, nfs_client **result, rpc_cred *cred);
int nfs41_discover_server_trunking(nfs_client *clp, nfs_client **result, rpc_cred *cred);
rpc_cred *nfs4_get_setclientid_cred(nfs_client *clp);
rpc_cred *nfs4_get_exchange_id_cred(nfs_client *clp);
rpc_cred *nfs4_get_renew_cred_locked(nfs_client *clp);
rpc_cred *nfs4_get_machine_cred_locked(nfs_client *clp);
extern const nfs4_recovery_ops nfs40_reboot_recovery_ops, nfs41_reboot_recovery_ops,
	nfs40_nograce_recovery_ops, nfs41_nograce_recovery_ops;

/* ---- shared by the state files and their callers ---- */
/* fs/nfs/nfs4state.cpp */
void nfs4_drop_state_owner(nfs4_state_owner *sp);   /* out of the tree after BAD_SEQID */
inline void nfs4_stateid_copy(nfs4_stateid *dst, const nfs4_stateid *src) { *dst = *src; }
/* The lock state a file_lock carries in its private bytes (one reference per file_lock). */
nfs4_lock_state *nfs4_fl_lock_state(const file_lock *fl);
void nfs4_fl_set_lock_state(file_lock *fl, nfs4_lock_state *lsp);
/* fs/nfs/nfs4state_manager.cpp */
int nfs4_begin_drain_session(nfs4_session *ses);   /* 0 or -ERESTARTSYS; null: 0 */
void nfs4_end_drain_session(nfs4_session *ses);    /* null: nothing */
int nfs4_recovery_handle_error(nfs_client *clp, int error);
inline bool nfs4_session_draining(const nfs4_session *ses)
{
	return __atomic_load_n(&ses->session_state, __ATOMIC_RELAXED) & (1ul << NFS4_SESSION_DRAINING);
}
/* fs/nfs/nfs4proc_close.cpp */
int nfs4_do_close(nfs4_state *state, gfp_t gfp_mask, int wait);

/* ---- fs/nfs/nfs4renewd.cpp: lease renewal ---- */
void nfs4_schedule_state_renewal(nfs_client *clp);
void nfs4_renew_state(work_item *work);
void nfs4_kill_renewd(nfs_client *clp);

/* ---- fs/nfs/nfs4session.cpp: sessions and slot tables ---- */
extern unsigned short max_session_slots;     /* nfs.max_session_slots */
nfs4_session *nfs4_alloc_session(nfs_client *clp);
int nfs4_setup_session_slot_tables(nfs4_session *ses);
void nfs4_destroy_session(nfs4_session *session);
int nfs4_init_session(nfs_server *server);
nfs4_slot *nfs4_alloc_slot(nfs4_slot_table *tbl);   /* or ERR_PTR(-EBUSY / -ENOMEM) */
void nfs4_free_slot(nfs4_slot_table *tbl, nfs4_slot *slot);
bool nfs41_assign_slot(rpc_task *task, void *pslot);
bool nfs41_wake_and_assign_slot(nfs4_slot_table *tbl, nfs4_slot *slot);
void nfs41_wake_slot_table(nfs4_slot_table *tbl);
void nfs41_update_target_slotid(nfs4_slot_table *tbl, nfs4_slot *slot, nfs4_sequence_res *res);
void nfs41_set_target_slotid(nfs4_slot_table *tbl, u32 target_highest_slotid);

/* ---- fs/nfs/nfs4proc*.cpp: the call framework ---- */
extern const nfs4_minor_ops nfs_v4_0_minor_ops, nfs_v4_1_minor_ops;
extern const nfs4_renewal_ops nfs40_state_renewal_ops, nfs41_state_renewal_ops;
extern const inode_operations nfs4_dir_inode_operations, nfs4_file_inode_operations;
extern const rpc_call_ops nfs41_call_sync_ops;
void nfs41_init_sequence(nfs4_sequence_args *args, nfs4_sequence_res *res, int cache_reply);
void nfs4_set_sequence_privileged(nfs4_sequence_args *args);
int _nfs4_call_sync(rpc_clnt *clnt, nfs_server *server, rpc_message *msg, nfs4_sequence_args *args,
		    nfs4_sequence_res *res);
int nfs4_call_sync_sequence(rpc_clnt *clnt, nfs_server *server, rpc_message *msg,
			    nfs4_sequence_args *args, nfs4_sequence_res *res);
/* Initialises the sequence part with cache_reply, then the client's call_sync. */
int nfs4_call_sync(rpc_clnt *clnt, nfs_server *server, rpc_message *msg, nfs4_sequence_args *args,
		   nfs4_sequence_res *res, int cache_reply);
int nfs4_setup_sequence(const nfs_server *server, nfs4_sequence_args *args, nfs4_sequence_res *res,
			rpc_task *task);
int nfs41_sequence_done(rpc_task *task, nfs4_sequence_res *res);
bool nfs4_match_stateid(const nfs4_stateid *a, const nfs4_stateid *b);
bool nfs41_match_stateid(const nfs4_stateid *a, const nfs4_stateid *b);

/* ---- fs/nfs/nfs4proc*.cpp: error handling ---- */
int nfs4_handle_exception(nfs_server *server, int errorcode, nfs4_error_retry *exception);
int nfs4_async_handle_error(rpc_task *task, const nfs_server *server, nfs4_state *state);
int nfs4_status_to_errno(int status);
int nfs4_backoff_delay(rpc_clnt *clnt, long *timeout);

/* ---- fs/nfs/nfs4proc*.cpp: client id, lease, session ---- */
extern char nfs4_client_id_uniquifier[64];   /* nfs.nfs4_unique_id */
void nfs4_init_boot_verifier(const nfs_client *clp, nfs4_verifier *bootverf);
int nfs4_proc_setclientid(nfs_client *clp, u32 program, unsigned short port, rpc_cred *cred,
			  nfs4_setclientid_res *res);
int nfs4_proc_setclientid_confirm(nfs_client *clp, nfs4_setclientid_res *arg, rpc_cred *cred);
int nfs4_proc_renew(nfs_client *clp, rpc_cred *cred);
int nfs4_proc_async_renew(nfs_client *clp, rpc_cred *cred, unsigned renew_flags);
int nfs4_proc_exchange_id(nfs_client *clp, rpc_cred *cred);
int nfs4_proc_create_session(nfs_client *clp, rpc_cred *cred);
int nfs4_proc_destroy_session(nfs4_session *session, rpc_cred *cred);
int nfs4_destroy_clientid(nfs_client *clp);
int nfs4_proc_bind_conn_to_session(nfs_client *clp, rpc_cred *cred);
int nfs4_proc_sequence(nfs_client *clp, rpc_cred *cred);
int nfs41_proc_async_sequence(nfs_client *clp, rpc_cred *cred, unsigned renew_flags);
rpc_task *_nfs41_proc_sequence(nfs_client *clp, rpc_cred *cred, bool is_privileged);
int nfs41_proc_reclaim_complete(nfs_client *clp, rpc_cred *cred);
int nfs4_proc_get_lease_time(nfs_client *clp, nfs_fsinfo *fsinfo);
int nfs41_test_stateid(nfs_server *server, nfs4_stateid *stateid);
int nfs41_free_stateid(nfs_server *server, nfs4_stateid *stateid);

/* ---- fs/nfs/nfs4proc*.cpp: namespace and attributes ---- */
int nfs4_proc_get_rootfh(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info);
int nfs4_lookup_root(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info);
int nfs4_find_root_sec(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info);
int nfs41_find_root_sec(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info);
int nfs4_server_capabilities(nfs_server *server, nfs_fh *fhandle);
int nfs4_proc_get_root(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info);
int nfs4_proc_getattr(nfs_server *server, nfs_fh *fhandle, nfs_fattr *fattr);
int _nfs4_proc_getattr(nfs_server *server, nfs_fh *fhandle, nfs_fattr *fattr);
int nfs4_proc_setattr(dentry *d, nfs_fattr *fattr, attr_change *sattr);
int nfs4_do_setattr(::inode *i, rpc_cred *cred, nfs_fattr *fattr, attr_change *sattr,
		    nfs4_state *state);
int nfs4_proc_access(::inode *i, nfs_access_entry *entry);
int nfs4_proc_readlink(::inode *i, page *pg, unsigned pgbase, unsigned pglen);
int nfs4_proc_lookup(::inode *dir, hashed_name *name, nfs_fh *fhandle, nfs_fattr *fattr);
rpc_clnt *nfs4_proc_lookup_mountpoint(::inode *dir, hashed_name *name, nfs_fh *fhandle,
				      nfs_fattr *fattr);
int nfs4_proc_fs_locations(rpc_clnt *client, ::inode *dir, const hashed_name *name,
			   nfs4_fs_locations *fs_locations, page *pg);
int nfs4_proc_secinfo(::inode *dir, const hashed_name *name, nfs4_secinfo_flavors *flavors);
int nfs4_proc_mkdir(::inode *dir, dentry *d, attr_change *sattr);
int nfs4_proc_mknod(::inode *dir, dentry *d, attr_change *sattr, dev_t rdev);
int nfs4_proc_symlink(::inode *dir, dentry *d, page *pg, unsigned len, attr_change *sattr);
int nfs4_proc_remove(::inode *dir, hashed_name *name);
void nfs4_proc_unlink_setup(rpc_message *msg, ::inode *dir);
int nfs4_proc_unlink_done(rpc_task *task, ::inode *dir);
int nfs4_proc_rename(::inode *old_dir, hashed_name *old_name, ::inode *new_dir, hashed_name *new_name);
void nfs4_proc_rename_setup(rpc_message *msg, ::inode *dir);
int nfs4_proc_rename_done(rpc_task *task, ::inode *old_dir, ::inode *new_dir);
int nfs4_proc_link(::inode *i, ::inode *dir, hashed_name *name);
int nfs4_proc_readdir(dentry *d, rpc_cred *cred, u64 cookie, page **pages, unsigned count, int plus);
int nfs4_proc_statfs(nfs_server *server, nfs_fh *fhandle, nfs_fsstat *fsstat);
int nfs4_proc_fsinfo(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *fsinfo);
int nfs4_proc_pathconf(nfs_server *server, nfs_fh *fhandle, nfs_pathconf *pathconf);
void update_changeattr(::inode *dir, const nfs4_change_info *cinfo);

/* ---- what the procedures need beyond the above ---- */
/* The synchronous back-off: from a tenth of a second, doubling, to 15 s (jiffies). */
constexpr long NFS4_POLL_RETRY_MIN = 100, NFS4_POLL_RETRY_MAX = 15000;
/* Lease renewal at a time: the last renewal moves forward to it, never back. */
void do_renew_lease(nfs_client *clp, unsigned long timestamp);
void renew_lease(const nfs_server *server, unsigned long timestamp);
unsigned nfs4_init_uniform_client_string(const nfs_client *clp, char *buf, size_t len);
unsigned nfs4_init_nonuniform_client_string(const nfs_client *clp, char *buf, size_t len);
int nfs4_check_cl_exchange_flags(u32 flags);
/* A client reference for an asynchronous renewal, unless the client is already going. */
bool nfs4_get_client_unless_zero(nfs_client *clp);
/* The end of an asynchronous renewal: the next one while others use the client; the reference dropped. */
void nfs4_renewal_call_release(nfs_client *clp);
void nfs4_init_channel_attrs(nfs41_create_session_args *args);
int nfs4_verify_fore_channel_attrs(const nfs41_create_session_args *args, nfs4_session *session);
int nfs4_verify_back_channel_attrs(const nfs41_create_session_args *args, const nfs4_session *session);
int nfs4_proc_lookup_common(rpc_clnt **clnt, ::inode *dir, const hashed_name *name, nfs_fh *fhandle,
			    nfs_fattr *fattr);
int _nfs41_proc_secinfo_no_name(nfs_server *server, nfs_fh *fhandle, nfs_fsinfo *info,
				nfs4_secinfo_flavors *flavors);
/* The call data of the asynchronous RENEW, SEQUENCE, RECLAIM_COMPLETE and GET_LEASE_TIME. */
struct nfs4_renewdata {
	nfs_client *client;            /* reference held */
	unsigned long timestamp;       /* jiffies when the call was made */
};
struct nfs4_sequence_data {
	nfs_client *clp;               /* reference held */
	nfs4_sequence_args args;
	nfs4_sequence_res res;
};
struct nfs4_reclaim_complete_data {
	nfs_client *clp;
	nfs41_reclaim_complete_args arg;
	nfs41_reclaim_complete_res res;
};
struct nfs4_get_lease_time_data {
	nfs4_get_lease_time_args *args;
	nfs4_get_lease_time_res *res;
	nfs_client *clp;
};
extern const rpc_call_ops nfs4_renew_ops, nfs41_sequence_ops, nfs4_reclaim_complete_call_ops,
	nfs4_get_lease_time_ops;
void nfs4_proc_unlink_rpc_prepare(rpc_task *task, nfs_unlinkdata *data);
void nfs4_proc_rename_rpc_prepare(rpc_task *task, nfs_renamedata *data);
void nfs4_proc_read_rpc_prepare(rpc_task *task, nfs_read_data *data);
void nfs4_proc_write_rpc_prepare(rpc_task *task, nfs_write_data *data);
void nfs4_proc_commit_rpc_prepare(rpc_task *task, nfs_commit_data *data);
u32 nfs_find_best_sec(const nfs4_secinfo_flavors *flavors);
rpc_clnt *nfs4_create_sec_client(rpc_clnt *clnt, ::inode *dir, const hashed_name *name);

/* ---- fs/nfs/nfs4xdr*.cpp: COMPOUND framing, operations, attributes ---- */
/* Attribute bitmaps that procedures send (3 words each). */
extern const u32 nfs4_fattr_bitmap[3], nfs4_statfs_bitmap[3], nfs4_pathconf_bitmap[3],
	nfs4_fsinfo_bitmap[3], nfs4_fs_locations_bitmap[3], nfs4_open_noattr_bitmap[3],
	nfs4_pnfs_open_bitmap[3];
void encode_compound_hdr(xdr_stream *xdr, rpc_rqst *req, compound_header *hdr);
void encode_nops(compound_header *hdr);
int decode_compound_hdr(xdr_stream *xdr, compound_header *hdr);
int decode_op_hdr(xdr_stream *xdr, u32 expected);
int decode_sequence(xdr_stream *xdr, nfs4_sequence_res *res, rpc_rqst *rqstp);
/* An NFSv4 status as the decoders return it (nfs_errtbl). */
int nfs4_stat_to_errno(int stat);
int nfs4_decode_dirent(xdr_stream *xdr, nfs_entry *entry, int plus);

/* ---- fs/nfs/nfs4proc_open.cpp, nfs4proc_close.cpp: open, open recovery, close ---- */

#include <qarno/attr.h>
/* One OPEN in progress, with its OPEN_CONFIRM; reference counted. */
struct nfs4_opendata {
	int count;                     /* [a] the caller's, one per running task */
	nfs_openargs o_arg;
	nfs_openres o_res;
	nfs_open_confirmargs c_arg;
	nfs_open_confirmres c_res;
	nfs4_string owner_name;
	nfs4_string group_name;
	nfs_fattr f_attr;
	::dentry *dir;                 /* the parent, reference held */
	::dentry *dentry;              /* reference held */
	nfs4_state_owner *owner;       /* reference held */
	nfs4_state *state;             /* reference held; null for a first open */
	attr_change attrs;             /* the caller's changes of a create */
	unsigned long timestamp;       /* jiffies when the call was prepared */
	unsigned rpc_done : 1;         /* a reply of OPEN or OPEN_CONFIRM arrived */
	unsigned cancelled : 1;        /* the caller stopped waiting */
	int rpc_status;
	u32 unmapped;                  /* owner, group: sent by the server as names no id matches */
};

/* fs/nfs/nfs4proc_open.cpp */
extern const rpc_call_ops nfs4_open_ops, nfs4_open_confirm_ops;
nfs4_opendata *nfs4_opendata_alloc(::dentry *d, nfs4_state_owner *sp, unsigned fmode, int flags,
				   const attr_change *attrs, gfp_t gfp_mask);
void nfs4_opendata_put(nfs4_opendata *p);
/* The result records made ready for another OPEN of the same data. */
void nfs4_init_opendata_res(nfs4_opendata *p);
/* The reply's owner and group names mapped to ids, and freed; those no id matches are noted. */
void nfs4_opendata_map_names(nfs4_opendata *data);
int nfs4_run_open_task(nfs4_opendata *data, int isrecover);
int _nfs4_proc_open_confirm(nfs4_opendata *data);
nfs4_state *nfs4_opendata_to_nfs4_state(nfs4_opendata *data); /* or an error value */
/* The open stateid set (the current one too unless a delegation's is in use), and the mode's flag. */
void nfs_set_open_stateid_locked(nfs4_state *state, const nfs4_stateid *stateid, unsigned fmode);
int update_open_stateid(nfs4_state *state, const nfs4_stateid *open_stateid,
			const nfs4_stateid *delegation, unsigned fmode);
nfs4_state *nfs4_do_open(::inode *dir, ::dentry *d, unsigned fmode, int flags, attr_change *sattr,
			 rpc_cred *cred, nfs4_threshold **ctx_th); /* or an error value */
/* fs/nfs/nfs4proc_close.cpp */
extern const rpc_call_ops nfs4_close_ops;
int nfs4_open_delegation_recall(nfs_open_context *ctx, nfs4_state *state, const nfs4_stateid *stateid);


/* ---- fs/nfs/nfs4proc_io.cpp: read, write, commit, delegation return ---- */
/* The operation table's slots; done: 0, or -EAGAIN when the call was restarted. */
void nfs4_proc_read_setup(nfs_read_data *data, rpc_message *msg);
int nfs4_read_done(rpc_task *task, nfs_read_data *data);
void nfs4_proc_write_setup(nfs_write_data *data, rpc_message *msg);
int nfs4_write_done(rpc_task *task, nfs_write_data *data);
void nfs4_proc_commit_setup(nfs_commit_data *data, rpc_message *msg);
int nfs4_commit_done(rpc_task *task, nfs_commit_data *data);
/* The completion hooks, also a layout driver's for I/O to the metadata server. */
int nfs4_read_done_cb(rpc_task *task, nfs_read_data *data);
void __nfs4_read_done_cb(nfs_read_data *data);
int nfs4_write_done_cb(rpc_task *task, nfs_write_data *data);
int nfs4_commit_done_cb(rpc_task *task, nfs_commit_data *data);
/* Gives a delegation back; without sync the call finishes in the background and 0 comes at once. */
int nfs4_proc_delegreturn(::inode *i, rpc_cred *cred, const nfs4_stateid *stateid, int issync);
extern const rpc_call_ops nfs4_delegreturn_ops;


/* ---- fs/nfs/nfs4proc_lock.cpp, nfs4state_reclaim.cpp: byte-range locks, reclaim ---- */
/* nfs4_lock_state.ls_flags: the server no longer holds the owner's lock (refused at a delegation return or a reclaim) */
constexpr unsigned NFS_LOCK_LOST = 1;
int nfs4_proc_lock(file *filp, int cmd, file_lock *fl);
/* One LOCK; recovery_type 0 new, 1 reclaim after a server restart, 2 after a lost lease. */
int _nfs4_do_setlk(nfs4_state *state, int cmd, file_lock *fl, int recovery_type);
/* The running LOCKU task; it owns seqid from here on. */
rpc_task *nfs4_do_unlck(file_lock *fl, nfs_open_context *ctx, nfs4_lock_state *lsp, nfs_seqid *seqid);
int nfs4_lock_reclaim(nfs4_state *state, file_lock *request);
int nfs4_lock_expired(nfs4_state *state, file_lock *request);
int nfs41_lock_expired(nfs4_state *state, file_lock *request);
/* Sends one lock held locally under a delegation that is going back. */
int nfs4_lock_delegation_recall(nfs4_state *state, file_lock *fl);
/* Whether the owner of an I/O lost a lock the server no longer holds (its I/O fails with -EIO). */
bool nfs4_lock_context_lost(nfs4_state *state, const nfs_lock_context *l_ctx);
int nfs4_release_lockowner(nfs_server *server, nfs4_lock_state *lsp); /* 0: it frees lsp later */
int nfs4_state_mark_reclaim_reboot(nfs_client *clp, nfs4_state *state);
int nfs4_state_mark_reclaim_nograce(nfs_client *clp, nfs4_state *state);
void nfs4_state_mark_reclaim_helper(nfs_client *clp, int (*mark_reclaim)(nfs_client *, nfs4_state *));
void nfs4_state_start_reclaim_reboot(nfs_client *clp);
void nfs4_state_start_reclaim_nograce(nfs_client *clp);
int nfs4_state_clear_reclaim_reboot(nfs_client *clp); /* 1 when a reboot reclaim was pending */
int nfs4_do_reclaim(nfs_client *clp, const nfs4_recovery_ops *ops);
/* The open states that used a bad delegation stateid go to recovery without grace. */
void nfs_inode_find_state_and_recover(::inode *i, const nfs4_stateid *stateid);


/* fs/nfs/nfs4proc_open.cpp, nfs4proc_close.cpp: the operation table's and recovery's entries */
inode *nfs4_atomic_open(::inode *dir, nfs_open_context *ctx, int open_flags, attr_change *attr);
int nfs4_proc_create(::inode *dir, dentry *d, attr_change *sattr, int flags);
void nfs4_close_context(nfs_open_context *ctx, int is_sync);
int nfs4_open_reclaim(nfs4_state_owner *sp, nfs4_state *state);
int nfs4_open_expired(nfs4_state_owner *sp, nfs4_state *state);
int nfs41_open_expired(nfs4_state_owner *sp, nfs4_state *state);

/* ---- fs/nfs/nfs4acl.cpp: "system.nfs4_acl" and the inode's cached ACL ---- */
void nfs4_zap_acl_attr(::inode *i);
extern const xattr_handler *nfs4_xattr_handlers[];

/* ---- fs/nfs/callback.cpp (all of the callback service in callback.h) ---- */
extern unsigned short nfs_callback_set_tcpport; /* nfs.callback_tcpport, fs.nfs.nfs_callback_tcpport */

/* ---- fs/nfs/nfs4namespace.cpp: referrals and flavour submounts ---- */
vfsmount *nfs4_submount(nfs_server *server, dentry *d, nfs_fh *fh, nfs_fattr *fattr);

/* fs/nfs/pnfs.h: the pNFS core */

/* nfs.send_implementation_id: EXCHANGE_ID names this system (fs/nfs/nfs4xdr_enc.cpp) */
extern unsigned short send_implementation_id;
