/*
 * RPC clients (net/sunrpc/clnt.cpp): an rpc_clnt binds one program
 * version to one transport and one authentication flavour; calls are
 * tasks walking the call state machine. Also the rpcbind client and the
 * address conversions (net/sunrpc/rpcb_clnt.cpp, net/sunrpc/addr.cpp).
 *
 * Locks: [a] atomic; [C] the client's lock (bottom halves off); [I]
 * immutable after creation.
 */
#pragma once

#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/xprt.h>
#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/types.h>

struct dentry;
struct net;
struct notifier_block;
struct rpc_auth;
struct rpc_iostats;
struct rpc_program_stats;

constexpr unsigned UNX_MAXNODENAME = 32;

struct rpc_clnt {
	int cl_count;                   /* [a] */
	list_head cl_clients;           /* on the namespace's client list */
	list_head cl_tasks;             /* [C] bound tasks */
	rpc_xprt *cl_xprt;              /* [I] */
	rpc_procedure *cl_procinfo;     /* the version's table */
	u32 cl_prog, cl_vers;           /* as sent */
	u32 cl_maxproc;                 /* length of cl_procinfo */
	const char *cl_protname;        /* e.g. "rpcbind" */
	rpc_auth *cl_auth;
	rpc_program_stats *cl_stats;
	rpc_iostats *cl_metrics;        /* one per procedure, or null */
	unsigned int cl_softrtry : 1, cl_discrtry : 1, cl_autobind : 1, cl_chatty : 1;
	rpc_rtt *cl_rtt;                /* in use */
	const rpc_timeout *cl_timeout;  /* in use */
	int cl_nodelen;
	char cl_nodename[UNX_MAXNODENAME]; /* not terminated */
	dentry *cl_dentry;              /* rpc_pipefs directory, or null */
	rpc_clnt *cl_parent;            /* itself unless cloned */
	rpc_rtt cl_rtt_default;
	rpc_timeout cl_timeout_default;
	const rpc_program_record *cl_program;
	char *cl_principal;             /* or null */
};

struct rpc_create_record {
	::net *net;
	int protocol;                   /* XPRT_TRANSPORT_* */
	sockaddr *address;
	size_t addrsize;
	sockaddr *saddress;             /* or null */
	const rpc_timeout *timeout;     /* or null: the class's */
	const char *servername;         /* or null: made from the address */
	const rpc_program_record *program;
	u32 prognumber;                 /* 0: the program record's */
	u32 version;
	u32 authflavor;
	unsigned long flags;            /* RPC_CLNT_CREATE_* */
	char *client_name;              /* principal, or null */
	svc_xprt *bc_xprt;              /* or null */
};

constexpr unsigned long RPC_CLNT_CREATE_HARDRTRY = 0x01, RPC_CLNT_CREATE_AUTOBIND = 0x04,
			RPC_CLNT_CREATE_NONPRIVPORT = 0x08, RPC_CLNT_CREATE_NOPING = 0x10,
			RPC_CLNT_CREATE_DISCRTRY = 0x20, RPC_CLNT_CREATE_QUIET = 0x40;

extern const rpc_call_ops rpc_default_ops;
extern const rpc_procedure rpcproc_null;

/* Client life. */
rpc_clnt *rpc_create(rpc_create_record *args); /* or an error pointer */
rpc_clnt *rpc_clone_client(rpc_clnt *clnt);
rpc_clnt *rpc_clone_client_set_auth(rpc_clnt *clnt, u32 flavor);
rpc_clnt *rpc_bind_new_program(rpc_clnt *old, const rpc_program_record *program, u32 vers);
void rpc_shutdown_client(rpc_clnt *clnt);
void rpc_release_client(rpc_clnt *clnt);
void rpc_killall_tasks(rpc_clnt *clnt);

/* Calls. */
rpc_task *rpc_run_task(const rpc_task_setup_record *setup);
int rpc_call_sync(rpc_clnt *clnt, const rpc_message *msg, int flags);
int rpc_call_async(rpc_clnt *clnt, const rpc_message *msg, int flags, const rpc_call_ops *ops, void *calldata);
rpc_task *rpc_call_null(rpc_clnt *clnt, rpc_cred *cred, int flags);
int rpc_ping(rpc_clnt *clnt);
void rpc_call_start(rpc_task *task);
int rpc_restart_call(rpc_task *task);
int rpc_restart_call_prepare(rpc_task *task);
void rpc_task_reset_client(rpc_task *task, rpc_clnt *clnt);
void rpc_task_release_client(rpc_task *task);

/* Accessors. */
size_t rpc_peeraddr(rpc_clnt *clnt, sockaddr *buf, size_t bufsize);
const char *rpc_peeraddr2str(rpc_clnt *clnt, rpc_display_format_t format);
void rpc_setbufsize(rpc_clnt *clnt, unsigned int sndsize, unsigned int rcvsize);
int rpc_protocol(rpc_clnt *clnt);
net *rpc_net_ns(rpc_clnt *clnt);
size_t rpc_max_payload(rpc_clnt *clnt);
unsigned long rpc_get_timeout(rpc_clnt *clnt);
void rpc_force_rebind(rpc_clnt *clnt);
int rpc_localaddr(rpc_clnt *clnt, sockaddr *buf, size_t buflen);
int rpc_clients_notifier_register();
void rpc_clients_notifier_unregister();

/* rpcbind client (rpcb_clnt.cpp). */
void rpcb_getport_async(rpc_task *task);
int rpcb_create_local(net *net);
void rpcb_put_local(net *net);
int rpcb_register(net *net, u32 prog, u32 vers, int prot, unsigned short port);
int rpcb_v4_register(net *net, u32 program, u32 version, const sockaddr *address, const char *netid);
extern const rpc_program_record rpcb_program;

/* Address conversion (addr.cpp). */
size_t rpc_pton(net *net, const char *buf, size_t buflen, sockaddr *sap, size_t salen);
size_t rpc_ntop(const sockaddr *sap, char *buf, size_t buflen);
size_t rpc_uaddr2sockaddr(net *net, const char *uaddr, size_t uaddr_len, sockaddr *sap, size_t salen);
char *rpc_sockaddr2uaddr(const sockaddr *sap, gfp_t gfp_flags);
