/*
 * NFS clients and servers (fs/nfs/client.cpp): an nfs_client is one
 * server host over one transport with one version, shared by every mount
 * of it; an nfs_server is one mounted export (one superblock) with its
 * own RPC client cloned from the client's. Versions plug in through
 * nfs_subversion (the registry).
 *
 * Locks: [a] atomic; [I] immutable after creation; [L] nfs_client_lock
 * (the namespace's lists and the drop of a client's last reference;
 * uniprocessor, so no lock word: nothing between the reads and writes may
 * sleep).
 */
#pragma once

#include <net/sunrpc/sched.h>
#include <net/sunrpc/xprt.h>
#include <qarno/backing-dev.h>
#include <qarno/idr.h>
#include <qarno/list.h>
#include <qarno/net.h>
#include <qarno/nfs4.h>
#include <qarno/nfs_fs.h>
#include <qarno/rbtree.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct fs_type;
struct module;
struct net;
struct nfs_rpc_ops;
struct nlm_host;
struct rpc_clnt;
struct rpc_cred;
struct rpc_version_record;
struct super_operations;
struct xattr_handler;
struct nfs_subversion;
struct idmap;
struct nfs4_minor_ops;
struct nfs4_session;
struct pnfs_layoutdriver_type;

/* nfs_client.cl_res_state: bit numbers */
constexpr unsigned NFS_CS_CALLBACK = 1, NFS_CS_IDMAP = 2, NFS_CS_RENEWD = 3, NFS_CS_STOP_RENEW = 4,
		   NFS_CS_CHECK_LEASE_TIME = 5;
/* nfs_client.cl_flags: bit numbers */
constexpr unsigned NFS_CS_NORESVPORT = 0, NFS_CS_DISCRTRY = 1, NFS_CS_MIGRATION = 2;
/* nfs_client.cl_cons_state */
constexpr int NFS_CS_READY = 0, NFS_CS_INITING = 1, NFS_CS_SESSION_INITING = 2;

/* nfs_client.cl_state: bit numbers, the state manager's work list (version 4) */
constexpr unsigned NFS4CLNT_MANAGER_RUNNING = 0, NFS4CLNT_CHECK_LEASE = 1, NFS4CLNT_LEASE_EXPIRED = 2,
		   NFS4CLNT_RECLAIM_REBOOT = 3, NFS4CLNT_RECLAIM_NOGRACE = 4,
		   NFS4CLNT_DELEGRETURN = 5, NFS4CLNT_SESSION_RESET = 6, NFS4CLNT_LEASE_CONFIRM = 7,
		   NFS4CLNT_SERVER_SCOPE_MISMATCH = 8, NFS4CLNT_PURGE_STATE = 9,
		   NFS4CLNT_BIND_CONN_TO_SESSION = 10;

/* The server's identity from EXCHANGE_ID (version 4.1), freed with the client. */
struct nfs41_server_owner {
	u64 minor_id;
	u32 major_id_sz;
	char major_id[NFS4_OPAQUE_LIMIT];
};
struct nfs41_server_scope {
	u32 server_scope_sz;
	char server_scope[NFS4_OPAQUE_LIMIT];
};
struct nfstime4 {
	u64 seconds;
	u32 nseconds;
};
struct nfs41_impl_id {
	char domain[NFS4_OPAQUE_LIMIT + 1];
	char name[NFS4_OPAQUE_LIMIT + 1];
	nfstime4 date;
};

/* Own address text: at most 47 characters and the NUL. */
constexpr unsigned NFS4_CLIENT_IPADDR_LEN = 48;

struct nfs_client {
	int cl_count;                  /* [a] 1 at allocation */
	int cl_cons_state;             /* NFS_CS_INITING, NFS_CS_READY or a negative error */
	unsigned long cl_res_state;    /* [a] NFS_CS_STOP_RENEW */
	unsigned long cl_flags;        /* NFS_CS_* bits, from the init record at publication */
	sockaddr_storage cl_addr;      /* [I] server address with port */
	size_t cl_addrlen;             /* [I] */
	char *cl_hostname;             /* [I] own copy, or null */
	list_head cl_share_link;       /* [L] nfs_net.nfs_client_list */
	list_head cl_superblocks;      /* [L] nfs_server.client_link; read without the lock too */
	rpc_clnt *cl_rpcclient;        /* ERR_PTR(-EINVAL) until made */
	const nfs_rpc_ops *rpc_ops;    /* [I] */
	int cl_proto;                  /* [I] 17 UDP, 6 TCP, 256 RDMA */
	nfs_subversion *cl_nfs_mod;    /* [I] module reference held */
	u32 cl_minorversion;           /* [I] 0 for versions 2 and 3 */
	rpc_cred *cl_machine_cred;     /* or null */
	int cl_cb_ident;               /* version 4; 0 = none */
	fscache_cookie *fscache;       /* "NFS.server" cookie, or null */
	::net *cl_net;                 /* [I] */

	/* version 4 (fs/nfs/nfs4client.cpp) */
	u64 cl_clientid;               /* from SETCLIENTID or EXCHANGE_ID */
	nfs4_verifier cl_confirm;      /* from SETCLIENTID */
	unsigned long cl_state;        /* [b] NFS4CLNT_*; 1 << NFS4CLNT_LEASE_EXPIRED when new */
	unsigned long cl_lease_time;   /* jiffies */
	unsigned long cl_last_renewal; /* jiffies */
	delayed_work cl_renewd;        /* nfs4_renew_state on the system workqueue */
	rpc_wait_queue cl_rpcwaitq;    /* "NFS client": tasks waiting for recovery */
	::idmap *cl_idmap;             /* with NFS_CS_IDMAP */
	char cl_ipaddr[NFS4_CLIENT_IPADDR_LEN]; /* own address as the server sees it */
	const nfs4_minor_ops *cl_mvops; /* [I] nfs_v4_minor_ops[cl_minorversion] */
	u32 cl_seqid;                  /* CREATE_SESSION sequence id */
	u32 cl_exchange_flags;         /* EXCHGID4_FLAG_* */
	int cl_mds_count;              /* mounts with a layout driver */
	nfs4_session *cl_session;      /* minor version 1 only */
	bool cl_preserve_clid;         /* a duplicate: freeing keeps the client id on the server */
	nfs41_server_owner *cl_serverowner; /* or null */
	nfs41_server_scope *cl_serverscope; /* or null */
	nfs41_impl_id *cl_implid;      /* or null */
};

/* Built on the caller's stack for nfs_get_client. */
struct nfs_client_initdata {
	unsigned long init_flags;      /* NFS_CS_* bits */
	const char *hostname;
	const sockaddr *addr;
	size_t addrlen;
	nfs_subversion *nfs_mod;
	int proto;
	u32 minorversion;
	::net *net;
};

/* nfs_server.flags (and nfs_mount_args.flags; the low 16 bits in binary mount data) */
constexpr unsigned NFS_MOUNT_SOFT = 0x1, NFS_MOUNT_POSIX = 0x8, NFS_MOUNT_NOCTO = 0x10,
		   NFS_MOUNT_NOAC = 0x20, NFS_MOUNT_TCP = 0x40, NFS_MOUNT_VER3 = 0x80,
		   NFS_MOUNT_KERBEROS = 0x100, NFS_MOUNT_NONLM = 0x200, NFS_MOUNT_BROKEN_SUID = 0x400,
		   NFS_MOUNT_NOACL = 0x800, NFS_MOUNT_STRICTLOCK = 0x1000, NFS_MOUNT_SECFLAVOUR = 0x2000,
		   NFS_MOUNT_NORDIRPLUS = 0x4000, NFS_MOUNT_UNSHARED = 0x8000,
		   NFS_MOUNT_LOOKUP_CACHE_NONEG = 0x10000, NFS_MOUNT_LOOKUP_CACHE_NONE = 0x20000,
		   NFS_MOUNT_NORESVPORT = 0x40000, NFS_MOUNT_LEGACY_INTERFACE = 0x80000,
		   NFS_MOUNT_LOCAL_FLOCK = 0x100000, NFS_MOUNT_LOCAL_FCNTL = 0x200000;
/* nfs_server.options */
constexpr unsigned NFS_OPTION_FSCACHE = 0x1, NFS_OPTION_MIGRATION = 0x2;

struct nfs_server {
	::nfs_client *nfs_client;       /* [I] one reference held */
	list_head client_link;         /* [L] nfs_client.cl_superblocks */
	list_head master_link;         /* [L] nfs_net.nfs_volume_list */
	rpc_clnt *client;              /* per-mount RPC client; ERR_PTR(-EINVAL) until made */
	rpc_clnt *client_acl;          /* always ERR_PTR(-EINVAL): no ACL program */
	::nlm_host *nlm_host;           /* lock manager's host, or null */
	nfs_iostats *io_stats;
	::backing_dev_info backing_dev_info;
	int writeback;                 /* [a] pages under write-back (congestion, fs/nfs/write.cpp) */
	unsigned flags;                /* NFS_MOUNT_* */
	unsigned caps;                 /* NFS_CAP_* */
	unsigned rsize, rpages;        /* bytes; 4096-byte pages, a partial one counted */
	unsigned wsize, wpages;
	unsigned wtmult;               /* power of two */
	unsigned dtsize;               /* READDIR buffer bytes */
	unsigned short port;           /* host order */
	unsigned bsize;
	unsigned acregmin, acregmax, acdirmin, acdirmax; /* jiffies */
	unsigned namelen;
	unsigned options;              /* NFS_OPTION_* */
	nfs_fsid fsid;
	u64 maxfilesize;
	timespec time_delta;           /* server time granularity */
	unsigned long mount_time;      /* jiffies at publication */
	dev_t s_dev;                   /* the superblock's anonymous device */
	void *fscache_key;
	fscache_cookie *fscache;
	/* version 4 only */
	u32 attr_bitmask[3];           /* FATTR4_WORD*: what the server supports */
	u32 cache_consistency_bitmask[3];
	u32 acl_bitmask;               /* ACL4_SUPPORT_* */
	u32 fh_expire_type;            /* NFS4_FH_* */
	u32 pnfs_blksize;
	const pnfs_layoutdriver_type *pnfs_curr_ld; /* or null */
	rpc_wait_queue roc_rpcwaitq;   /* "pNFS ROC" */
	void *pnfs_ld_data;            /* the layout driver's */
	rb_root state_owners;          /* nfs4_state_owner.so_server_node, by credential address */
	ida openowner_id, lockowner_id;
	list_head state_owners_lru, layouts, delegations;
	void (*destroy)(nfs_server *server); /* or null; nfs_destroy_server with a lock manager */
	int active;                    /* [a] users keeping the superblock active (nfs_sb_active) */
	sockaddr_storage mountd_address;
	size_t mountd_addrlen;
	u32 mountd_version;
	unsigned short mountd_port;
	unsigned short mountd_protocol;
};

inline const nfs_rpc_ops *NFS_PROTO(const ::inode *i) { return NFS_SERVER(i)->nfs_client->rpc_ops; }

/* One registered NFS version. */
struct nfs_subversion {
	module *owner;                 /* null when built in */
	fs_type *nfs_fs;
	const rpc_version_record *rpc_vers;
	const nfs_rpc_ops *rpc_ops;
	const super_operations *sops;
	const xattr_handler **xattr;   /* null for 2 and 3 */
	list_head list;
};

/* The NFS client's part of a network namespace. */
struct nfs_net {
	list_head nfs_client_list;     /* [L] oldest first */
	list_head nfs_volume_list;     /* [L] */
	idr cb_ident_idr;              /* version 4: callback ident -> nfs_client */
	timespec boot_time;
	unsigned short nfs_callback_tcpport;  /* version 4 callback service, IPv4 */
	unsigned short nfs_callback_tcpport6; /* and IPv6 */
	int cb_users[NFS4_MAX_MINOR_VERSION + 1]; /* users of each minor version's service */
};
nfs_net *nfs_net_of(const ::net *n);

/* ---- fs/nfs/client.cpp: version registry, clients, servers, /proc/fs/nfsfs ---- */

extern struct nfs_subversion nfs_v2, nfs_v3;
extern const struct rpc_program_record nfs_program;
extern struct rpc_program_stats nfs_rpcstat;
extern const rpc_version_record *nfs_version[5];
extern wait_queue_head nfs_client_active_wq;

void register_nfs_version(nfs_subversion *sv);
void unregister_nfs_version(nfs_subversion *sv);
nfs_subversion *get_nfs_version(unsigned version);  /* or ERR_PTR(-EPROTONOSUPPORT) */
void put_nfs_version(nfs_subversion *sv);
int init_nfs_v2();
int init_nfs_v3();
void exit_nfs_v2();
void exit_nfs_v3();

nfs_client *nfs_alloc_client(const nfs_client_initdata *init);
void nfs_free_client(nfs_client *clp);
void nfs_put_client(nfs_client *clp);
void nfs_mark_client_ready(nfs_client *clp, int state);
int nfs_wait_client_init_complete(const nfs_client *clp);
nfs_client *nfs_get_client(const nfs_client_initdata *init, const rpc_timeout *timeparms,
			   const char *ip_addr, int authflavour);
nfs_client *nfs_init_client(nfs_client *clp, const rpc_timeout *timeparms, const char *ip_addr,
			    int authflavour);
int nfs_create_rpc_client(nfs_client *clp, const rpc_timeout *timeparms, int flavor);
int nfs_sockaddr_match_ipaddr(const sockaddr *a, const sockaddr *b);
int nfs_sockaddr_match_ipaddr6(const sockaddr *a, const sockaddr *b);
void nfs_clients_init(::net *n);
void nfs_cleanup_cb_ident_idr(::net *n);

nfs_server *nfs_alloc_server();
void nfs_free_server(nfs_server *server);
void nfs_server_insert_lists(nfs_server *server);
void nfs_server_copy_userdata(nfs_server *target, const nfs_server *source);
int nfs_init_server_rpcclient(nfs_server *server, const rpc_timeout *timeo, int flavour);
int nfs_probe_fsinfo(nfs_server *server, nfs_fh *mntfh, nfs_fattr *fattr);
/* The read and write sizes, and what follows from them: pages per call, read-ahead, buffer sizes. */
void nfs_server_set_rwsize(nfs_server *server, unsigned rsize, unsigned wsize);
int nfs_start_lockd(nfs_server *server);
void nfs_destroy_server(nfs_server *server);
struct nfs_mount_context;
nfs_server *nfs_create_server(nfs_mount_context *mount_info, nfs_subversion *sv);
nfs_server *nfs_clone_server(nfs_server *source, nfs_fh *fh, nfs_fattr *fattr, int flavor);
nfs_server *nfs3_create_server(nfs_mount_context *mount_info, nfs_subversion *sv);
nfs_server *nfs3_clone_server(nfs_server *source, nfs_fh *fh, nfs_fattr *fattr, int flavor);
void nfs_init_timeout_values(rpc_timeout *to, int proto, unsigned timeo, unsigned retrans);
/* The block-size rule: an I/O size of at most 8192 bytes. */
unsigned long nfs_block_size(unsigned long bsize, unsigned char *nrbitsp);
int nfs_fs_proc_init();
void nfs_fs_proc_exit();
int register_nfs_fs();
void unregister_nfs_fs();
