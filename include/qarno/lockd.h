/*
 * The network lock manager (fs/lockd/): the host table, the status-monitor
 * client, the wire format, the service and its procedures, the client's
 * locking and the server's lock blocks, shares and file table.
 *
 * Locks: [a] atomic; [H] nlm_host_mutex; [M] the host's h_mutex; [N] the
 * nsm_handles lock (bottom halves off); [F] nlm_file_mutex; [f] the file's
 * f_mutex; [L] the owning list's lock; [I] immutable after creation.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/xdr.h>
#include <qarno/list.h>
#include <qarno/locks.h>
#include <qarno/lockd_bind.h>
#include <qarno/mutex.h>
#include <qarno/net.h>
#include <qarno/nfs_fs.h>
#include <qarno/rwsem.h>
#include <qarno/types.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>

struct file;
struct net;
struct super_block;
struct svc_rqst;
struct svc_server;
struct task_struct;

/* ---- Protocol numbers ---- */

constexpr u32 NLM_PROGRAM = 100021;
constexpr u32 NSM_PROGRAM = 100024;

enum : u32 {
	NLMPROC_NULL = 0, NLMPROC_TEST = 1, NLMPROC_LOCK = 2, NLMPROC_CANCEL = 3, NLMPROC_UNLOCK = 4,
	NLMPROC_GRANTED = 5, NLMPROC_TEST_MSG = 6, NLMPROC_LOCK_MSG = 7, NLMPROC_CANCEL_MSG = 8,
	NLMPROC_UNLOCK_MSG = 9, NLMPROC_GRANTED_MSG = 10, NLMPROC_TEST_RES = 11, NLMPROC_LOCK_RES = 12,
	NLMPROC_CANCEL_RES = 13, NLMPROC_UNLOCK_RES = 14, NLMPROC_GRANTED_RES = 15,
	NLMPROC_NSM_NOTIFY = 16, NLMPROC_SHARE = 20, NLMPROC_UNSHARE = 21, NLMPROC_NM_LOCK = 22,
	NLMPROC_FREE_ALL = 23,
};
constexpr u32 NLM_NRPROCS = 16;     /* client tables: 0 to GRANTED_RES */

constexpr u32 SM_MON = 2, SM_UNMON = 3;

/* Status words travel and are compared in wire order. */
constexpr __be32 nlm_granted = cpu_to_be32(0);
constexpr __be32 nlm_lck_denied = cpu_to_be32(1);
constexpr __be32 nlm_lck_denied_nolocks = cpu_to_be32(2);
constexpr __be32 nlm_lck_blocked = cpu_to_be32(3);
constexpr __be32 nlm_lck_denied_grace_period = cpu_to_be32(4);
constexpr __be32 nlm_deadlock = cpu_to_be32(5);
constexpr __be32 nlm_rofs = cpu_to_be32(6);
constexpr __be32 nlm_stale_fh = cpu_to_be32(7);
constexpr __be32 nlm_fbig = cpu_to_be32(8);
constexpr __be32 nlm_failed = cpu_to_be32(9);
/* Internal: no reply now, the request was deferred; never sent. */
constexpr __be32 nlm_drop_reply = cpu_to_be32(30000);
/* Accept status of a handler whose reply is dropped. */
constexpr __be32 rpc_drop_reply = cpu_to_be32(60000);

constexpr unsigned NLM_MAXCOOKIELEN = 32;
constexpr unsigned NLM_MAXSTRLEN = 1024;   /* caller names, owner handles */
constexpr unsigned NLM2_FHSIZE = 32;       /* versions 1 and 3 */
constexpr unsigned NLMCLNT_OHSIZE = 74;    /* "%u@%s" with its terminator */
constexpr unsigned SM_PRIV_SIZE = 16;
constexpr unsigned NSM_ADDRBUF = 51;       /* printable address with terminator */

/* ---- Wire records (one layout for every version) ---- */

struct nlm_cookie_record {
	unsigned char data[NLM_MAXCOOKIELEN];
	unsigned int len;
};

struct nlm_lock {
	char *caller;          /* not terminated: decoders point into the message */
	unsigned int len;      /* of caller; the encoders send len bytes */
	nfs_fh fh;
	xdr_netobj oh;
	u32 svid;
	file_lock fl;
};

struct nlm_args {
	nlm_cookie_record cookie;
	nlm_lock lock;
	u32 block;
	u32 reclaim;
	u32 state;
	u32 monitor;
	u32 fsm_access;
	u32 fsm_mode;
};

struct nlm_res {
	nlm_cookie_record cookie;
	__be32 status;
	nlm_lock lock;         /* a TEST result's conflicting holder */
};

struct nsm_private {
	unsigned char data[SM_PRIV_SIZE];
};
static_assert(sizeof(nsm_private) == 16);

struct nlm_reboot {
	char *mon;             /* points into the message */
	unsigned int len;
	u32 state;
	nsm_private priv;
};

/* ---- Status-monitor handle (mon.cpp) ---- */

constexpr unsigned long NSM_MONITORED = 0, NSM_STICKY = 1; /* bit numbers of sm_flags */

struct nsm_handle {
	list_head sm_link;           /* [N] nsm_handles, newest first */
	int sm_count;                /* [a] */
	char *sm_mon_name;           /* sm_name or sm_addrbuf, set at each SM_MON */
	char *sm_name;               /* [I] stored right after the record, terminated */
	sockaddr_storage sm_addr;    /* [I] */
	size_t sm_addrlen;           /* [I] */
	unsigned long sm_flags;      /* [a] NSM_MONITORED, NSM_STICKY */
	nsm_private sm_priv;         /* [I] */
	char sm_addrbuf[NSM_ADDRBUF];/* [I] */
};

/* The reply of SM_MON (status, state) or SM_UNMON (state). */
struct nsm_res {
	u32 status;
	u32 state;
};

/* ---- Host record (host.cpp) ---- */

struct nlm_host {
	hlist_node h_hash;             /* [H] a chain of the client or server table */
	sockaddr_storage h_addr;       /* [I] port 0 */
	size_t h_addrlen;              /* [I] */
	sockaddr_storage h_srcaddr;    /* [I] server side: where the request arrived */
	size_t h_srcaddrlen;           /* [I] 0 on the client side */
	rpc_clnt *h_rpcclnt;           /* [M] null until bound */
	char *h_name;                  /* [I] the handle's name */
	u32 h_version;                 /* [I] 1, 3 or 4 */
	unsigned short h_proto;        /* [I] 17 or 6 */
	unsigned short h_reclaiming : 1, h_server : 1, h_noresvport : 1, h_inuse : 1;
	wait_queue_head h_gracewait;
	rwsem h_rwsem;
	u32 h_state;                   /* [H] reboots noticed */
	u32 h_nsmstate;                /* [H] the peer's last status-monitor state */
	u32 h_pidcount;                /* client side: next lock-owner number */
	int h_count;                   /* [a] */
	mutex h_mutex;
	unsigned long h_nextrebind;    /* [M] jiffies */
	unsigned long h_expires;       /* jiffies */
	list_head h_lockowners;        /* nlm_lockowner.list */
	list_head h_granted;           /* client locks granted by this server */
	list_head h_reclaim;           /* client locks waiting to be reclaimed */
	nsm_handle *h_nsmhandle;       /* [I] one reference */
	char *h_addrbuf;               /* [I] the handle's printable address */
	::net *net;                    /* [I] */
};

/* The lock manager's data of a network namespace (lockd_net_id). */
struct lock_manager {
	list_head list;                /* a grace list; empty when not listed */
};

struct lockd_net {
	unsigned int nlmsvc_users;
	unsigned long next_gc;         /* [H] jiffies */
	unsigned long nrhosts;         /* [H] host records of the namespace */
	delayed_work grace_period_end;
	lock_manager lockd_manager;
	list_head grace_list;
	unsigned int nsm_users;        /* bottom halves off */
	rpc_clnt *nsm_clnt;            /* bottom halves off */
};
static_assert(sizeof(lockd_net) == 88, "the per-namespace record the registration asks for");

extern int lockd_net_id;
inline lockd_net *lockd_net_of(const ::net *net) { return static_cast<lockd_net *>(net_generic(net, lockd_net_id)); }

/* ---- Client locking (clntproc.cpp, clntlock.cpp) ---- */

struct nlm_lockowner {
	list_head list;                /* host's h_lockowners */
	int count;                     /* [a] */
	nlm_host *host;                /* a reference */
	void *owner;                   /* the file_lock's fl_owner */
	u32 pid;                       /* sent as svid */
};

struct nlm_block;

struct nlm_rqst {
	int a_count;                   /* [a] */
	unsigned int a_flags;
	nlm_host *a_host;              /* a reference */
	nlm_args a_args;
	nlm_res a_res;
	nlm_block *a_block;            /* server side */
	unsigned int a_retries;        /* CANCEL */
	u8 a_owner[NLMCLNT_OHSIZE];
};

struct nlm_wait {
	list_head b_list;              /* [L] the client's blocked list */
	wait_queue_head b_wait;
	nlm_host *b_host;
	file_lock *b_lock;
	__be32 b_status;
};

/* The NFS private area of a client file_lock (file_lock.fl_private). */
struct nfs_lock_info {
	u32 state;                     /* the host's h_state when LOCK was sent */
	nlm_lockowner *owner;
	list_head list;                /* h_granted or h_reclaim */
};
static_assert(sizeof(nfs_lock_info) <= sizeof(file_lock::fl_private));

inline nfs_lock_info *nlm_lock_info(file_lock *fl) { return reinterpret_cast<nfs_lock_info *>(fl->fl_private); }

/* ---- Server records (svclock.cpp, svcshare.cpp, svcsubs.cpp) ---- */

struct nlm_share;

/* A file the server side has opened through the binding, shared by its locks, blocks and shares. */
struct nlm_file {
	hlist_node f_list;             /* [F] a chain of the file table */
	nfs_fh f_handle;               /* [I] */
	file *f_file;                  /* [I] */
	nlm_share *f_shares;           /* [f] newest first */
	list_head f_blocks;            /* [f] nlm_block links, newest first */
	unsigned int f_locks;          /* server locks found at the last walk */
	unsigned int f_count;          /* [F] */
	mutex f_mutex;
};

/* What an NFS server module lends the lock manager. */
struct nlmsvc_binding {
	__be32 (*fopen)(svc_rqst *rqstp, nfs_fh *fh, file **filp);
	void (*fclose)(file *filp);
};
extern const nlmsvc_binding *nlmsvc_ops;

/* A host matcher of the server's walks: match(holder's host, datum). */
using nlm_host_match_fn_t = int (*)(nlm_host *holder, void *datum);

/* ---- Settings (svc.cpp) ---- */

extern unsigned long nlm_grace_period;  /* seconds; 0: 5 × nlm_timeout */
extern unsigned long nlm_timeout;       /* seconds */
extern int nlm_udpport, nlm_tcpport;
extern int nsm_use_hostnames;
extern int nsm_local_state;
extern unsigned int nlm_max_connections;
extern unsigned long nlmsvc_timeout;    /* jiffies */

/* ---- Service (svc.cpp; the server procedure tables in svcproc.cpp, svc4proc.cpp) ---- */

int lockd_up(::net *net);
void lockd_down(::net *net);
void locks_start_grace(::net *net, lock_manager *lm);
void locks_end_grace(lock_manager *lm);
bool locks_in_grace(::net *net);
int lockd_authenticate(svc_rqst *rqstp);
int init_nlm();
void exit_nlm();
extern svc_program_record nlmsvc_program;
extern svc_version_record nlmsvc_version1, nlmsvc_version3, nlmsvc_version4;

/* ---- Host table (host.cpp) ---- */

nlm_host *nlmclnt_lookup_host(const sockaddr *sap, size_t salen, unsigned short protocol, u32 version,
			      const char *hostname, int noresvport, ::net *net);
nlm_host *nlmsvc_lookup_host(const svc_rqst *rqstp, const char *hostname, size_t hostname_len);
nlm_host *nlm_get_host(nlm_host *host);
void nlmclnt_release_host(nlm_host *host);
void nlmsvc_release_host(nlm_host *host);
rpc_clnt *nlm_bind_host(nlm_host *host);
void nlm_rebind_host(nlm_host *host);
void nlm_host_rebooted(const nlm_reboot *info);
void nlm_shutdown_hosts_net(::net *net);
void nlm_shutdown_hosts();
/* Equal families and IP addresses (scope ids for link-local IPv6); ports ignored. */
int nlm_cmp_addr(const sockaddr *sap1, const sockaddr *sap2);

/* ---- Status-monitor client (mon.cpp) ---- */

nsm_handle *nsm_get_handle(const sockaddr *sap, size_t salen, const char *hostname, size_t hostname_len);
void nsm_release(nsm_handle *nsm);
int nsm_monitor(const nlm_host *host);
void nsm_unmonitor(const nlm_host *host);
nsm_handle *nsm_reboot_lookup(const nlm_reboot *info);
extern const rpc_program_record nsm_program;

/* ---- Wire format: client side (xdr.cpp, xdr4.cpp) ---- */

extern u32 nlm_cookie;                  /* [a] starts at 0x1234 */
/* The next client cookie: the counter's new value, 4 bytes in memory order. */
void nlmclnt_next_cookie(nlm_cookie_record *c);

extern const rpc_program_record nlm_program;
extern const rpc_version_record nlm_version1, nlm_version3, nlm_version4;

void nlm_xdr_enc_testargs(rpc_rqst *req, xdr_stream *xdr, void *args);
void nlm_xdr_enc_lockargs(rpc_rqst *req, xdr_stream *xdr, void *args);
void nlm_xdr_enc_cancargs(rpc_rqst *req, xdr_stream *xdr, void *args);
void nlm_xdr_enc_unlockargs(rpc_rqst *req, xdr_stream *xdr, void *args);
void nlm_xdr_enc_res(rpc_rqst *req, xdr_stream *xdr, void *res);
void nlm_xdr_enc_testres(rpc_rqst *req, xdr_stream *xdr, void *res);
int nlm_xdr_dec_res(rpc_rqst *req, xdr_stream *xdr, void *res);
int nlm_xdr_dec_testres(rpc_rqst *req, xdr_stream *xdr, void *res);

void nlm4_xdr_enc_testargs(rpc_rqst *req, xdr_stream *xdr, void *args);
void nlm4_xdr_enc_lockargs(rpc_rqst *req, xdr_stream *xdr, void *args);
void nlm4_xdr_enc_cancargs(rpc_rqst *req, xdr_stream *xdr, void *args);
void nlm4_xdr_enc_unlockargs(rpc_rqst *req, xdr_stream *xdr, void *args);
void nlm4_xdr_enc_res(rpc_rqst *req, xdr_stream *xdr, void *res);
void nlm4_xdr_enc_testres(rpc_rqst *req, xdr_stream *xdr, void *res);
int nlm4_xdr_dec_res(rpc_rqst *req, xdr_stream *xdr, void *res);
int nlm4_xdr_dec_testres(rpc_rqst *req, xdr_stream *xdr, void *res);

/* ---- Wire format: server side (xdr.cpp, xdr4.cpp); 1 accepted, 0 refused ---- */

int nlmsvc_decode_testargs(svc_rqst *rqstp, __be32 *p, void *args);
int nlmsvc_decode_lockargs(svc_rqst *rqstp, __be32 *p, void *args);
int nlmsvc_decode_cancargs(svc_rqst *rqstp, __be32 *p, void *args);
int nlmsvc_decode_unlockargs(svc_rqst *rqstp, __be32 *p, void *args);
int nlmsvc_decode_shareargs(svc_rqst *rqstp, __be32 *p, void *args);
int nlmsvc_decode_notify(svc_rqst *rqstp, __be32 *p, void *args);
int nlmsvc_decode_reboot(svc_rqst *rqstp, __be32 *p, void *args);
int nlmsvc_decode_res(svc_rqst *rqstp, __be32 *p, void *res);
int nlmsvc_decode_void(svc_rqst *rqstp, __be32 *p, void *dummy);
int nlmsvc_encode_testres(svc_rqst *rqstp, __be32 *p, void *res);
int nlmsvc_encode_res(svc_rqst *rqstp, __be32 *p, void *res);
int nlmsvc_encode_shareres(svc_rqst *rqstp, __be32 *p, void *res);
int nlmsvc_encode_void(svc_rqst *rqstp, __be32 *p, void *dummy);

int nlm4svc_decode_testargs(svc_rqst *rqstp, __be32 *p, void *args);
int nlm4svc_decode_lockargs(svc_rqst *rqstp, __be32 *p, void *args);
int nlm4svc_decode_cancargs(svc_rqst *rqstp, __be32 *p, void *args);
int nlm4svc_decode_unlockargs(svc_rqst *rqstp, __be32 *p, void *args);
int nlm4svc_decode_shareargs(svc_rqst *rqstp, __be32 *p, void *args);
int nlm4svc_decode_notify(svc_rqst *rqstp, __be32 *p, void *args);
int nlm4svc_decode_reboot(svc_rqst *rqstp, __be32 *p, void *args);
int nlm4svc_decode_res(svc_rqst *rqstp, __be32 *p, void *res);
int nlm4svc_decode_void(svc_rqst *rqstp, __be32 *p, void *dummy);
int nlm4svc_encode_testres(svc_rqst *rqstp, __be32 *p, void *res);
int nlm4svc_encode_res(svc_rqst *rqstp, __be32 *p, void *res);
int nlm4svc_encode_shareres(svc_rqst *rqstp, __be32 *p, void *res);
int nlm4svc_encode_void(svc_rqst *rqstp, __be32 *p, void *dummy);

/* ---- Client locking (clntproc.cpp, clntlock.cpp) ---- */

__be32 nlmclnt_grant(const sockaddr *addr, const nlm_lock *lock);
nlm_wait *nlmclnt_prepare_block(nlm_host *host, file_lock *fl);
void nlmclnt_finish_block(nlm_wait *block);
int nlmclnt_block(nlm_wait *block, nlm_rqst *req, long timeout);
int nlmclnt_reclaim(nlm_host *host, file_lock *fl, nlm_rqst *req);
void nlmclnt_recovery(nlm_host *host);
nlm_rqst *nlm_alloc_call(nlm_host *host);
void nlmclnt_release_call(nlm_rqst *call);
int nlm_async_call(nlm_rqst *req, u32 proc, const rpc_call_ops *tk_ops);
int nlm_async_reply(nlm_rqst *req, u32 proc, const rpc_call_ops *tk_ops);

/* ---- Server lock blocks and shares (svclock.cpp, svcshare.cpp) ---- */

__be32 nlmsvc_lock(svc_rqst *rqstp, nlm_file *file, nlm_host *host, nlm_lock *lock, int wait,
		   nlm_cookie_record *cookie, int reclaim);
__be32 nlmsvc_testlock(svc_rqst *rqstp, nlm_file *file, nlm_host *host, nlm_lock *lock,
		       nlm_lock *conflock, nlm_cookie_record *cookie);
__be32 nlmsvc_cancel_blocked(::net *net, nlm_file *file, nlm_lock *lock);
__be32 nlmsvc_unlock(::net *net, nlm_file *file, nlm_lock *lock);
void nlmsvc_grant_reply(nlm_cookie_record *cookie, __be32 status);
unsigned long nlmsvc_retry_blocked();
void nlmsvc_traverse_blocks(void *host, nlm_file *file, nlm_host_match_fn_t match);
__be32 nlmsvc_share_file(nlm_host *host, nlm_file *file, nlm_args *argp);
__be32 nlmsvc_unshare_file(nlm_host *host, nlm_file *file, nlm_args *argp);
void nlmsvc_traverse_shares(void *host, nlm_file *file, nlm_host_match_fn_t match);
extern const lock_manager_operations nlmsvc_lock_operations;

/* ---- Server procedures (svcproc.cpp, svc4proc.cpp) ---- */

void nlmsvc_release_call(nlm_rqst *call);

/* ---- Server file table (svcsubs.cpp) ---- */

__be32 nlm_lookup_file(svc_rqst *rqstp, nlm_file **result, nfs_fh *f);
void nlm_release_file(nlm_file *file);
void nlmsvc_mark_resources(::net *net);
void nlmsvc_free_host_resources(nlm_host *host);
void nlmsvc_invalidate_all();
int nlmsvc_unlock_all_by_sb(super_block *sb);
int nlmsvc_unlock_all_by_ip(sockaddr *server_addr);
