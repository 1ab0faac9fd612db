/*
 * Server socket transports (net/sunrpc/svcsock.cpp): the record of a
 * server transport over a kernel socket.
 *
 * Locks: the TCP receive state and held pages belong to the thread that
 * holds the transport busy (SVCX_BUSY).
 */
#pragma once

#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>

struct sock;
struct socket;

struct svc_sock {
	svc_xprt sk_xprt;
	::socket *sk_sock;
	::sock *sk_sk;
	/* the sock's own callbacks, put back at detach */
	void (*sk_ostate)(::sock *sk);
	void (*sk_odata)(::sock *sk, int bytes);
	void (*sk_owspace)(::sock *sk);
	/* TCP record state */
	__be32 sk_reclen;   /* marker of the current fragment, as received */
	u32 sk_tcplen;      /* bytes of the current fragment received, marker included */
	u32 sk_datalen;     /* bytes of the record received over all its fragments */
	page *sk_pages[RPCSVC_MAXPAGES]; /* a partly received record's pages between receives */
};

/* flags of svc_setup_socket */
constexpr int SVC_SOCK_ANONYMOUS = 1, SVC_SOCK_TEMPORARY = 2;

svc_sock *svc_setup_socket(svc_server *serv, ::socket *sock, int flags); /* or ERR_PTR */
/* Sends head, pages and tail of xdr on a stream transport's socket: bytes sent, or an error. */
int svc_stream_sendto(svc_xprt *xprt, xdr_buf *xdr);
