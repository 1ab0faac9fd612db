/*
 * Server transports (net/sunrpc/svc_xprt.cpp, socket classes in
 * net/sunrpc/svcsock.cpp): the class registry, every transport of a
 * service, hand-off to idle threads, receiving, sending and deferral.
 *
 * Locks: [a] atomic; [S] the service's lock; [p] the pool's lock; [d] the
 * transport's deferral lock.
 */
#pragma once

#include <net/sunrpc/cache.h>
#include <net/sunrpc/sched.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/net.h>
#include <qarno/types.h>

struct file;
struct ip_map_entry;
struct module;
struct net;
struct rpc_xprt;
struct svc_rqst;
struct svc_server;
struct svc_xprt;

struct svc_xprt_operations {
	svc_xprt *(*xpo_create)(svc_server *serv, net *net, sockaddr *sa, int salen, int flags);
	svc_xprt *(*xpo_accept)(svc_xprt *xprt);
	int (*xpo_has_wspace)(svc_xprt *xprt);
	int (*xpo_recvfrom)(svc_rqst *rqstp);
	void (*xpo_prep_reply_hdr)(svc_rqst *rqstp);
	int (*xpo_sendto)(svc_rqst *rqstp);
	void (*xpo_release_rqst)(svc_rqst *rqstp);
	void (*xpo_detach)(svc_xprt *xprt);
	void (*xpo_free)(svc_xprt *xprt);
};

struct svc_transport_class {
	const char *xcl_name;
	module *xcl_owner;
	const svc_xprt_operations *xcl_ops;
	list_head xcl_list;
	u32 xcl_max_payload;
};

struct svc_xprt {
	const svc_transport_class *xpt_class;
	const svc_xprt_operations *xpt_ops;
	int xpt_ref;                  /* [a] 1 at initialisation */
	list_head xpt_list;           /* [S] permanent or temporary list */
	list_head xpt_ready;          /* [p] */
	unsigned long xpt_flags;      /* [a] SVCX_* bits */
	svc_server *xpt_server;
	int xpt_reserved;             /* [a] bytes reserved by requests in progress */
	mutex xpt_mutex;              /* one sender at a time */
	ip_map_entry *xpt_auth_cache; /* [d] */
	list_head xpt_deferred;       /* [d] revisited requests */
	sockaddr_storage xpt_local;
	size_t xpt_locallen;
	sockaddr_storage xpt_remote;
	size_t xpt_remotelen;
	rpc_wait_queue xpt_bc_pending;
	list_head xpt_users;
	net *xpt_net;
	rpc_xprt *xpt_bc_xprt;        /* reference dropped at free */
};

/* svc_xprt::xpt_flags bits */
constexpr unsigned SVCX_BUSY = 0, SVCX_CONN = 1, SVCX_CLOSE = 2, SVCX_DATA = 3, SVCX_TEMP = 4, SVCX_DEAD = 6,
		   SVCX_CHNGBUF = 7, SVCX_DEFERRED = 8, SVCX_OLD = 9, SVCX_DETACHED = 10, SVCX_LISTENER = 11,
		   SVCX_CACHE_AUTH = 12;

struct svc_xprt_user {
	list_head list;
	void (*callback)(svc_xprt_user *user);
};

struct svc_deferred_request {
	u32 prot;
	svc_xprt *xprt;               /* referenced while it waits */
	sockaddr_storage addr;
	size_t addrlen;
	sockaddr_storage daddr;
	cache_deferred_handle handle;
	size_t xprt_hlen;             /* bytes */
	int argslen;                  /* words */
	__be32 args[];                /* the whole message, framing included */
};

int svc_reg_xprt_class(svc_transport_class *xcl);
void svc_unreg_xprt_class(svc_transport_class *xcl);
int svc_print_xprts(char *buf, int maxlen);
void svc_xprt_init(net *net, const svc_transport_class *xcl, svc_xprt *xprt, svc_server *serv);
int svc_create_xprt(svc_server *serv, const char *xprt_name, net *net, const int family,
		    const unsigned short port, int flags);
void svc_add_new_perm_xprt(svc_server *serv, svc_xprt *new_);
svc_xprt *svc_find_xprt(svc_server *serv, const char *xcl_name, net *net, const sa_family_t af,
			const unsigned short port);
int svc_xprt_names(svc_server *serv, char *buf, const int buflen);
void svc_xprt_put(svc_xprt *xprt);
inline void svc_xprt_get(svc_xprt *xprt) { __atomic_add_fetch(&xprt->xpt_ref, 1, __ATOMIC_RELAXED); }
void svc_xprt_enqueue(svc_xprt *xprt);
void svc_xprt_received(svc_xprt *xprt);
void svc_wake_up(svc_server *serv);
int svc_recv(svc_rqst *rqstp, long timeout);
int svc_send(svc_rqst *rqstp);
void svc_drop(svc_rqst *rqstp);
void svc_reserve(svc_rqst *rqstp, int space);
void svc_close_xprt(svc_xprt *xprt);
void svc_close_net(svc_server *serv, net *net);
void svc_delete_xprt(svc_xprt *xprt);
char *svc_print_addr(svc_rqst *rqstp, char *buf, size_t len);
void svc_xprt_copy_addrs(svc_rqst *rqstp, svc_xprt *xprt);
bool svc_port_is_privileged(const sockaddr *sin);
int svc_pool_stats_open(svc_server *serv, file *f);

/* Socket classes (svcsock.cpp). */
void svc_init_xprt_sock();
void svc_cleanup_xprt_sock();
void svc_sock_update_bufs(svc_server *serv);
int svc_addsock(svc_server *serv, const int fd, char *name_return, const size_t len);
