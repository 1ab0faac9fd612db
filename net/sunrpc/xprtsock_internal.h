/*
 * Inside the RPC socket transports: their parameters and the source-port
 * search, shared by the classes and their tests.
 */
#pragma once

#include <net/sunrpc/addr.h>
#include <net/sunrpc/xprt.h>
#include <qarno/net.h>
#include <qarno/workqueue.h>

constexpr unsigned int RPC_MIN_SLOT_TABLE = 2, RPC_DEF_SLOT_TABLE = 16, RPC_MAX_SLOT_TABLE = 65536;
constexpr unsigned int RPC_MIN_RESVPORT = 1, RPC_MAX_RESVPORT = 65535;
constexpr unsigned int RPC_DEF_MIN_RESVPORT = 665, RPC_DEF_MAX_RESVPORT = 1023;

/* The first reserved port tried: drawn from [min_resvport, max_resvport), or min_resvport when they are equal. */
unsigned short xs_get_random_port();
/* The candidate after port: one down, wrapping to max_resvport; 0 for a non-reserved transport. */
unsigned short xs_next_srcport(bool resvport, unsigned short port);
/*
 * Binds sock to src with *srcport (0: a random reserved port, or the
 * stack's choice when !resvport), searching downwards while the port is
 * taken; gives up with -EADDRINUSE after wrapping to max_resvport twice.
 * *srcport: the port bound, or 0.
 */
int xs_bind_port(socket *sock, sockaddr *src, int srclen, bool resvport, unsigned short *srcport);

struct sock;
struct delayed_work;

/* TCP receive state (xs_transport::tcp_flags). */
constexpr unsigned long TCP_RCV_LAST_FRAG = 0x01, TCP_RCV_COPY_FRAGHDR = 0x02, TCP_RCV_COPY_XID = 0x04,
			TCP_RCV_COPY_DATA = 0x08, TCP_RCV_READ_CALLDIR = 0x10, TCP_RCV_COPY_CALLDIR = 0x20,
			TCP_RPC_REPLY = 0x40;

/* A socket transport. Locks: [T] the transport lock; [W] the connect worker. */
struct xs_transport {
	rpc_xprt xprt;
	::socket *sock;                 /* [T] null while there is none */
	::sock *inet;                   /* [T] */
	/* TCP receive state [T]: the current marker, XID and direction words as they arrive */
	__be32 tcp_fraghdr, tcp_xid, tcp_calldir;
	u32 tcp_offset;                 /* in the current fragment */
	u32 tcp_reclen;                 /* the current fragment's length */
	u32 tcp_record;                 /* bytes the record's fragments announced so far, at most max_payload */
	size_t tcp_copied;              /* into the current request */
	rpc_rqst *tcp_bc_req;           /* the backchannel slot the current call is copied into, or null */
	unsigned long tcp_flags;        /* TCP_RCV_* */
	delayed_work connect_worker;
	sockaddr_storage srcaddr;       /* the wildcard of the family unless given */
	unsigned short srcport;         /* [W] 0: none chosen yet */
	size_t rcvsize, sndsize;        /* UDP buffer sizes asked for, bytes; 0: the system's */
	void (*old_data_ready)(::sock *sk, int bytes);
	void (*old_state_change)(::sock *sk);
	void (*old_write_space)(::sock *sk);
};

xs_transport *xs_of(rpc_xprt *xprt);
/* Sends xdr from base on (to addr when base is 0 and addr is given): bytes sent, or the first error. */
int xs_sendpages(::socket *sock, sockaddr *addr, int addrlen, xdr_buf *xdr, unsigned int base);

/* The backchannel's receive side (backchannel.cpp), with the transport lock held. */
void xprt_bc_request_received(rpc_xprt *xprt, rpc_rqst *req, size_t copied);
/* The backchannel class's buffers and send (backchannel.cpp). */
void *bc_malloc(rpc_task *task, size_t size);
void bc_free(void *buffer);
int bc_send_request(rpc_task *task);
