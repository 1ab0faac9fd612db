/*
 * The RPC server (net/sunrpc/svc.cpp): a svc_server serves a chain of
 * programs over server transports with threads in pools; each thread owns
 * one svc_rqst and loops over svc_recv and svc_process.
 *
 * Locks: [S] the service's lock; [p] the pool's lock (bottom halves off);
 * [M] svc_pool_map's mutex; [I] immutable after creation.
 */
#pragma once

#include <net/sunrpc/cache.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/svcauth.h>
#include <net/sunrpc/xdr.h>
#include <qarno/list.h>
#include <qarno/net.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct module;
struct net;
struct page;
struct rpc_rqst;
struct rpc_xprt;
struct svc_deferred_request;
struct svc_rqst;
struct svc_server;
struct svc_xprt;
struct task_struct;
struct ip_map_entry;

constexpr unsigned RPCSVC_MAXPAYLOAD = 1048576;
constexpr unsigned RPCSVC_MAXPAGES = 259;

struct svc_thread_pool {
	unsigned int sp_id;
	list_head sp_threads;        /* [p] idle threads in svc_recv */
	list_head sp_sockets;        /* [p] ready transports */
	unsigned int sp_nrthreads;   /* [p] */
	list_head sp_all_threads;    /* [p] */
	unsigned long sp_packets, sp_sockets_queued, sp_threads_woken, sp_threads_timedout;
	unsigned long sp_flags;      /* SP_TASK_PENDING */
};
constexpr unsigned SP_TASK_PENDING = 0;

struct svc_procedure_record {
	__be32 (*pc_func)(svc_rqst *rqstp, void *argp, void *resp); /* accept status, network order */
	int (*pc_decode)(svc_rqst *rqstp, __be32 *data, void *argp); /* 0: undecodable */
	int (*pc_encode)(svc_rqst *rqstp, __be32 *data, void *resp); /* 0: failure */
	int (*pc_release)(svc_rqst *rqstp, __be32 *data, void *resp);
	unsigned int pc_argsize, pc_ressize; /* bytes cleared before each call */
	unsigned int pc_count;
	unsigned int pc_cachetype;
	unsigned int pc_xdrressize; /* words; 0 not given */
};

struct svc_version_record {
	u32 vs_vers;
	u32 vs_nproc;
	svc_procedure_record *vs_proc;
	u32 vs_xdrsize;          /* bytes of one decoded argument or result */
	unsigned int vs_hidden;  /* bit 0: never (un)registered with rpcbind */
	int (*vs_dispatch)(svc_rqst *rqstp, __be32 *statp); /* may be null */
};

struct svc_program_record {
	svc_program_record *pg_next;
	u32 pg_prog;
	unsigned int pg_lovers, pg_hivers; /* computed at creation */
	unsigned int pg_nvers;
	svc_version_record **pg_vers;      /* empty slots null */
	const char *pg_name;
	const char *pg_class;              /* authentication-domain class */
	svc_program_stats *pg_stats;
	int (*pg_authenticate)(svc_rqst *rqstp); /* svc_auth_outcome */
};

struct svc_server {
	svc_program_record *sv_program;
	svc_program_stats *sv_stats;
	unsigned int sv_nrthreads;   /* threads + 1 for the creator; the reference count */
	unsigned int sv_maxconn;     /* 0 automatic */
	unsigned int sv_max_payload, sv_max_mesg; /* bytes */
	unsigned int sv_xdrsize;     /* per-thread argument and result areas */
	list_head sv_permsocks;      /* [S] */
	list_head sv_tempsocks;      /* [S] */
	int sv_tmpcnt;               /* [S] */
	timer_list sv_temptimer;
	const char *sv_name;
	unsigned int sv_nrpools;
	svc_thread_pool *sv_pools;
	void (*sv_shutdown)(svc_server *serv, net *net);
	module *sv_module;
	int (*sv_function)(void *data); /* pooled services only */
	list_head sv_cb_list;        /* backchannel calls */
	wait_queue_head sv_cb_waitq;
	svc_xprt *sv_bc_xprt;
};

struct svc_rqst {
	list_head rq_list;           /* [p] idle list */
	list_head rq_all;            /* [p] all threads */
	svc_xprt *rq_xprt;
	sockaddr_storage rq_addr;
	size_t rq_addrlen;
	sockaddr_storage rq_daddr;
	size_t rq_daddrlen;
	svc_server *rq_server;
	svc_thread_pool *rq_pool;
	svc_procedure_record *rq_procinfo;
	svc_auth_flavour_ops *rq_authop;
	svc_credential rq_cred;
	void *rq_xprt_ctxt;          /* UDP: the datagram until the reply is sent */
	svc_deferred_request *rq_deferred;
	int rq_usedeferral;
	size_t rq_xprt_hlen;
	xdr_buf rq_arg;
	xdr_buf rq_res;
	page *rq_pages[RPCSVC_MAXPAGES];
	page **rq_respages;
	page **rq_next_page;
	kvec rq_vec[RPCSVC_MAXPAGES];
	__be32 rq_xid;
	u32 rq_prog, rq_vers, rq_proc;
	u32 rq_prot;                 /* IPPROTO_UDP or IPPROTO_TCP */
	unsigned short rq_secure : 1;
	void *rq_argp, *rq_resp;
	void *rq_auth_data;
	int rq_reserved;             /* bytes of reply space */
	cache_request_handle rq_chandle;
	bool rq_dropme;
	svc_auth_domain *rq_client, *rq_gssclient;
	int rq_cachetype;
	void *rq_cacherep;
	bool rq_splice_ok;
	wait_queue_head rq_wait;
	task_struct *rq_task;
};

struct svc_pool_map {
	int count;       /* [M] pooled services alive */
	int mode;        /* SVC_POOL_* */
	unsigned int npools;
	unsigned int *pool_to;
	unsigned int *to_pool;
};
enum { SVC_POOL_AUTO = -1, SVC_POOL_GLOBAL = 0, SVC_POOL_PERCPU = 1, SVC_POOL_PERNODE = 2 };

svc_server *svc_create(svc_program_record *prog, unsigned int bufsize, void (*shutdown)(svc_server *, net *));
svc_server *svc_create_pooled(svc_program_record *prog, unsigned int bufsize, void (*shutdown)(svc_server *, net *),
			      int (*func)(void *), module *mod);
svc_server *__svc_create(svc_program_record *prog, unsigned int bufsize, int npools,
			 void (*shutdown)(svc_server *, net *));
void svc_destroy(svc_server *serv);
svc_rqst *svc_prepare_thread(svc_server *serv, svc_thread_pool *pool, int node); /* or ERR_PTR(-ENOMEM) */
void svc_exit_thread(svc_rqst *rqstp);
int svc_set_num_threads(svc_server *serv, svc_thread_pool *pool, int nrservs);
svc_thread_pool *svc_pool_for_cpu(svc_server *serv, int cpu);
int svc_bind(svc_server *serv, net *net);
void svc_rpcb_cleanup(svc_server *serv, net *net);
void svc_shutdown_net(svc_server *serv, net *net);
int svc_register(const svc_server *serv, net *net, int family, unsigned short proto, unsigned short port);
void svc_unregister(const svc_server *serv, net *net);
int svc_process(svc_rqst *rqstp);
int bc_svc_process(svc_server *serv, rpc_rqst *req, svc_rqst *rqstp);
u32 svc_max_payload(const svc_rqst *rqstp);
extern svc_pool_map svc_pool_map;
