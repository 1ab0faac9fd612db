/*
 * RPC client transports (net/sunrpc/xprt.cpp, the socket classes in
 * net/sunrpc/xprtsock.cpp, backchannel slots in net/sunrpc/backchannel.cpp):
 * an rpc_xprt is one connection or socket to one server, shared by the
 * clients made on it; rpc_rqst is one request slot on it.
 *
 * Locks: [a] atomic; [T] the transport lock (bottom halves off); [R] the
 * receive path's (bottom halves off); [X] the send lock (XPRT_LOCKED);
 * [P] the backchannel preallocation lock (bottom halves off).
 */
#pragma once

#include <net/sunrpc/sched.h>
#include <net/sunrpc/xdr.h>
#include <qarno/list.h>
#include <qarno/net.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct module;
struct net;
struct rpc_cred;
struct rpc_xprt;
struct seq_file;
struct svc_server;
struct svc_xprt;

struct rpc_timeout {
	unsigned long to_initval; /* jiffies */
	unsigned long to_maxval;
	unsigned long to_increment;
	unsigned int to_retries;
	unsigned char to_exponential;
};

/* Round-trip estimator; index t - 1 serves timer class t. */
struct rpc_rtt {
	unsigned long timeo;   /* base timeout, jiffies */
	unsigned long srtt[5]; /* scaled by 8 */
	unsigned long sdrtt[5]; /* scaled by 4 */
	int ntimeouts[5];
};

struct rpc_rqst {
	rpc_xprt *rq_xprt;
	xdr_buf rq_snd_buf;
	xdr_buf rq_rcv_buf;
	rpc_task *rq_task;
	rpc_cred *rq_cred;
	__be32 rq_xid;                  /* as on the wire */
	int rq_cong;                    /* [T] holds a congestion-window share */
	u32 rq_seqno;                   /* RPCSEC_GSS sequence number */
	int rq_enc_pages_num;
	page **rq_enc_pages;
	void (*rq_release_snd_buf)(rpc_rqst *req);
	list_head rq_list;              /* [T] free list or receive list */
	__be32 *rq_buffer;              /* from buf_alloc */
	size_t rq_callsize, rq_rcvsize; /* bytes */
	size_t rq_xmit_bytes_sent;      /* over all transmissions */
	size_t rq_reply_bytes_recvd;    /* [R] 0 until a reply is complete */
	xdr_buf rq_private_buf;         /* [R] what the receive path writes into */
	unsigned long rq_majortimeo;    /* jiffies */
	unsigned long rq_timeout;       /* jiffies */
	u64 rq_rtt;                     /* ns of the measured round trip */
	unsigned int rq_retries;
	unsigned int rq_connect_cookie; /* at the last send */
	u32 rq_bytes_sent;              /* of the current transmission */
	u64 rq_xtime;                   /* monotonic ns of the transmission */
	int rq_ntrans;
	list_head rq_bc_list;           /* callback service's list of received calls */
	unsigned long rq_bc_pa_state;   /* [a] RPC_BC_PA_IN_USE */
	list_head rq_bc_pa_list;        /* [P] preallocation list */
};
constexpr unsigned RPC_BC_PREALLOC = 0, RPC_BC_PA_IN_USE = 1;

/* Class operations; the instances and which slots are null: xprtsock.cpp and backchannel.cpp. */
struct rpc_xprt_ops {
	void (*set_buffer_size)(rpc_xprt *xprt, size_t sndsize, size_t rcvsize);
	int (*reserve_xprt)(rpc_xprt *xprt, rpc_task *task);
	void (*release_xprt)(rpc_xprt *xprt, rpc_task *task);
	void (*alloc_slot)(rpc_xprt *xprt, rpc_task *task);
	void (*rpcbind)(rpc_task *task);
	void (*set_port)(rpc_xprt *xprt, unsigned short port);
	void (*connect)(rpc_xprt *xprt, rpc_task *task);
	void *(*buf_alloc)(rpc_task *task, size_t size);
	void (*buf_free)(void *buffer);
	int (*send_request)(rpc_task *task);
	void (*set_retrans_timeout)(rpc_task *task);
	void (*timer)(rpc_xprt *xprt, rpc_task *task);
	void (*release_request)(rpc_task *task);
	void (*close)(rpc_xprt *xprt);
	void (*destroy)(rpc_xprt *xprt);
	void (*print_stats)(rpc_xprt *xprt, seq_file *seq);
};

/* Formats of rpc_xprt::address_strings. */
enum rpc_display_format_t {
	RPC_DISPLAY_ADDR = 0,
	RPC_DISPLAY_PORT,
	RPC_DISPLAY_PROTO,
	RPC_DISPLAY_HEX_ADDR,
	RPC_DISPLAY_HEX_PORT,
	RPC_DISPLAY_NETID,
	RPC_DISPLAY_MAX,
};

struct rpc_xprt_stats {
	unsigned long bind_count, connect_count, connect_start, connect_time; /* jiffies */
	unsigned long sends, recvs, bad_xids, max_slots;
	u64 req_u, bklog_u, sending_u, pending_u; /* summed at every send */
};

constexpr unsigned RPC_MAXNETNAMELEN = 256;

struct rpc_xprt {
	int count;                      /* [a] */
	const rpc_xprt_ops *ops;
	const rpc_timeout *timeout;     /* the class's default */
	sockaddr_storage addr;
	size_t addrlen;
	int prot;                       /* IPPROTO_UDP, IPPROTO_TCP, 0 local */
	unsigned long cong;             /* [T] in flight x RPC_CWNDSCALE */
	unsigned long cwnd;             /* [T] x RPC_CWNDSCALE; starts at 256 */
	size_t max_payload;             /* bytes */
	unsigned int tsh_size;          /* words of transport header before each call */
	rpc_wait_queue binding;         /* plain: waiting for rpcbind */
	rpc_wait_queue sending;         /* priorities: waiting for the send lock */
	rpc_wait_queue pending;         /* plain: waiting for a reply, a connection or space */
	rpc_wait_queue backlog;         /* priorities: waiting for a slot */
	list_head free;                 /* [T] free rpc_rqst slots */
	unsigned int max_reqs, min_reqs, num_reqs; /* [T] */
	unsigned long state;            /* [a] XPRT_* bits */
	unsigned char resvport : 1, shutdown : 1;
	int swapper;                    /* swap-over-network users */
	unsigned int bind_index;        /* next rpcbind version to try */
	unsigned long bind_timeout, reestablish_timeout; /* jiffies */
	unsigned int connect_cookie;    /* one more for every new connection */
	work_item task_cleanup;         /* the auto-close */
	timer_list timer;               /* idle auto-disconnect */
	unsigned long last_used, idle_timeout; /* jiffies; idle_timeout 0: never */
	u32 xid;                        /* [T] next XID */
	rpc_task *snd_task;             /* [X] owner of the send lock */
	svc_xprt *bc_xprt;              /* backchannel server transport */
	svc_server *bc_serv;            /* its callback service */
	int bc_alloc_count;             /* [P] preallocated backchannel slots */
	list_head bc_pa_list;           /* [P] */
	list_head recv;                 /* [T] requests awaiting replies */
	rpc_xprt_stats stat;
	net *xprt_net;
	const char *servername;         /* at most RPC_MAXNETNAMELEN */
	const char *address_strings[RPC_DISPLAY_MAX];
};

constexpr unsigned long RPC_CWNDSHIFT = 8, RPC_CWNDSCALE = 1ul << RPC_CWNDSHIFT;
constexpr unsigned long RPC_INITCWND = RPC_CWNDSCALE;

/* rpc_xprt::state bits */
constexpr unsigned XPRT_LOCKED = 0, XPRT_CONNECTED = 1, XPRT_CONNECTING = 2, XPRT_CLOSE_WAIT = 3, XPRT_BOUND = 4,
		   XPRT_BINDING = 5, XPRT_CLOSING = 6, XPRT_CONNECTION_ABORT = 7, XPRT_CONNECTION_CLOSE = 8,
		   XPRT_INITIALIZED = 9;

inline bool xprt_connected(const rpc_xprt *x) { return __atomic_load_n(&x->state, __ATOMIC_RELAXED) & (1ul << XPRT_CONNECTED); }
inline bool xprt_bound(const rpc_xprt *x) { return __atomic_load_n(&x->state, __ATOMIC_RELAXED) & (1ul << XPRT_BOUND); }

/* Transport identifiers beyond the IP protocol numbers. */
constexpr int XPRT_TRANSPORT_BC = 1 << 31;
constexpr int XPRT_TRANSPORT_UDP = 17, XPRT_TRANSPORT_TCP = 6, XPRT_TRANSPORT_LOCAL = 257;
constexpr int XPRT_TRANSPORT_BC_TCP = XPRT_TRANSPORT_TCP | XPRT_TRANSPORT_BC;

struct xprt_create_record {
	int ident;
	::net *net;
	sockaddr *srcaddr;       /* null: any */
	sockaddr *dstaddr;
	size_t addrlen;
	const char *servername;
	svc_xprt *bc_xprt;       /* null unless backchannel */
};

struct rpc_xprt_class {
	list_head list;
	module *owner;
	int ident;
	rpc_xprt *(*setup)(xprt_create_record *args); /* or an error pointer */
	char name[32];
};

/* Registry and life. */
int xprt_register_transport(rpc_xprt_class *cls);
int xprt_unregister_transport(rpc_xprt_class *cls);
int xprt_load_transport(const char *name);
rpc_xprt *xprt_create_transport(xprt_create_record *args);
rpc_xprt *xprt_alloc(net *net, size_t size, unsigned int num_prealloc, unsigned int max_req);
void xprt_free(rpc_xprt *xprt);
rpc_xprt *xprt_get(rpc_xprt *xprt); /* null when the count is already 0 */
void xprt_put(rpc_xprt *xprt);

/* Slots, sending and replies. */
void xprt_reserve(rpc_task *task);
void xprt_release(rpc_task *task);
void xprt_alloc_slot(rpc_xprt *xprt, rpc_task *task);
void xprt_lock_and_alloc_slot(rpc_xprt *xprt, rpc_task *task);
int xprt_prepare_transmit(rpc_task *task);
void xprt_transmit(rpc_task *task);
void xprt_end_transmit(rpc_task *task);
void xprt_connect(rpc_task *task);
int xprt_adjust_timeout(rpc_rqst *req); /* 0 minor, -ETIMEDOUT major */
rpc_rqst *xprt_lookup_rqst(rpc_xprt *xprt, __be32 xid);
void xprt_complete_rqst(rpc_task *task, int copied);
void xprt_adjust_cwnd(rpc_xprt *xprt, rpc_task *task, int result);
void xprt_release_rqst_cong(rpc_task *task);
int xprt_reserve_xprt(rpc_xprt *xprt, rpc_task *task);
int xprt_reserve_xprt_cong(rpc_xprt *xprt, rpc_task *task);
void xprt_release_xprt(rpc_xprt *xprt, rpc_task *task);
void xprt_release_xprt_cong(rpc_xprt *xprt, rpc_task *task);
void xprt_wait_for_buffer_space(rpc_task *task, rpc_action action);
void xprt_write_space(rpc_xprt *xprt);
void xprt_wake_pending_tasks(rpc_xprt *xprt, int status);
void xprt_disconnect_done(rpc_xprt *xprt);
void xprt_force_disconnect(rpc_xprt *xprt);
void xprt_conditional_disconnect(rpc_xprt *xprt, unsigned int cookie);
void xprt_set_retrans_timeout_def(rpc_task *task);
void xprt_set_retrans_timeout_rtt(rpc_task *task);

/* Round-trip estimator. */
void rpc_init_rtt(rpc_rtt *rt, unsigned long timeo);
void rpc_update_rtt(rpc_rtt *rt, unsigned timer, long m);
unsigned long rpc_calc_rto(rpc_rtt *rt, unsigned timer);

/* Socket classes (xprtsock.cpp). */
int init_socket_xprt();
void cleanup_socket_xprt();
int xs_swapper(rpc_xprt *xprt, int enable);
extern unsigned int xprt_udp_slot_table_entries, xprt_tcp_slot_table_entries, xprt_max_tcp_slot_table_entries;
extern unsigned int xprt_min_resvport, xprt_max_resvport;

/* Backchannel slots (backchannel.cpp). */
int xprt_setup_backchannel(rpc_xprt *xprt, unsigned int min_reqs);
void xprt_destroy_backchannel(rpc_xprt *xprt, unsigned int max_reqs);
rpc_rqst *xprt_alloc_bc_request(rpc_xprt *xprt);
void xprt_free_bc_request(rpc_rqst *req);
void xprt_free_allocation(rpc_rqst *req);
rpc_task *rpc_run_bc_task(rpc_rqst *req, const rpc_call_ops *ops);
int bc_send(rpc_rqst *req);

/* Copying a received socket buffer into an xdr_buf (xprtsock.cpp, also the server's sockets). */
struct skbuff;
struct xdr_skb_reader {
	skbuff *skb;
	unsigned int offset;
	size_t count;  /* bytes left */
	u32 csum;      /* running checksum of what was copied */
};
using xdr_skb_read_actor = size_t (*)(xdr_skb_reader *desc, void *to, size_t len);
size_t xdr_skb_read_bits(xdr_skb_reader *desc, void *to, size_t len);
size_t xdr_skb_read_and_csum_bits(xdr_skb_reader *desc, void *to, size_t len);
ssize_t xdr_partial_copy_from_skb(xdr_buf *xdr, unsigned int base, xdr_skb_reader *desc, xdr_skb_read_actor copy_actor);
int csum_partial_copy_to_xdr(xdr_buf *xdr, skbuff *skb); /* 0 or -1 */
