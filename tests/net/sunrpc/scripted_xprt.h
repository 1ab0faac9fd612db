/*
 * A transport class for whole calls without a wire: each transport is
 * bound and connected from the start and hands every send to the test's
 * function, which may complete the request with a reply it writes into
 * the slot's receive buffer. The send function, time-outs, protocol and
 * retransmission rule are the test's; one class per ident.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/xprt.h>
#include <net/sunrpc/xdr.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/string.h>

namespace sxprt {

struct params {
	int ident;
	const char *name;
	int (*send)(rpc_task *task);
	const rpc_timeout *timeout;
	int prot;
	size_t max_payload;
	void (*set_retrans_timeout)(rpc_task *task);
};

template <const params &S> struct transport {
	static void close(rpc_xprt *) {}
	static void destroy(rpc_xprt *xprt) { xprt_free(xprt); }
	static inline const rpc_xprt_ops ops = {
		.set_buffer_size = nullptr,
		.reserve_xprt = xprt_reserve_xprt,
		.release_xprt = xprt_release_xprt,
		.alloc_slot = xprt_alloc_slot,
		.rpcbind = nullptr,
		.set_port = nullptr,
		.connect = nullptr,
		.buf_alloc = rpc_malloc,
		.buf_free = rpc_free,
		.send_request = S.send,
		.set_retrans_timeout = S.set_retrans_timeout,
		.timer = nullptr,
		.release_request = nullptr,
		.close = close,
		.destroy = destroy,
		.print_stats = nullptr,
	};
	static rpc_xprt *setup(xprt_create_record *args)
	{
		rpc_xprt *xprt = xprt_alloc(args->net, sizeof(rpc_xprt), 4, 4);
		if (!xprt)
			return ERR_PTR<rpc_xprt>(-ENOMEM);
		xprt->ops = &ops;
		xprt->timeout = S.timeout;
		xprt->prot = S.prot;
		xprt->max_payload = S.max_payload;
		memcpy(&xprt->addr, args->dstaddr, args->addrlen);
		xprt->addrlen = args->addrlen;
		xprt->state |= (1ul << XPRT_BOUND) | (1ul << XPRT_CONNECTED);
		return xprt;
	}
	static inline rpc_xprt_class cls = {
		.list = {},
		.owner = nullptr,
		.ident = S.ident,
		.setup = setup,
		.name = {},
	};
	/* The class, named, as xprt_register_transport takes it. */
	static rpc_xprt_class *named()
	{
		strncpy(cls.name, S.name, sizeof(cls.name) - 1);
		return &cls;
	}
};

/* XID, REPLY, MSG_ACCEPTED, AUTH_NULL verifier (flavour, length), SUCCESS. */
inline void reply_header(const rpc_rqst *req, __be32 *r)
{
	r[0] = req->rq_xid;
	r[1] = cpu_to_be32(RPC_REPLY);
	r[2] = cpu_to_be32(RPC_MSG_ACCEPTED);
	r[3] = cpu_to_be32(RPC_AUTH_NULL);
	r[4] = 0;
	r[5] = cpu_to_be32(RPC_SUCCESS);
}

/* Completes the task's request with an accepted, successful reply of len body bytes; false when they do not fit. */
inline bool reply(rpc_task *task, const void *body, unsigned len)
{
	rpc_rqst *req = task->tk_rqstp;
	if (len + 24 > req->rq_private_buf.head.iov_len)
		return false;
	__be32 *r = static_cast<__be32 *>(req->rq_private_buf.head.iov_base);
	reply_header(req, r);
	memcpy(r + 6, body, len);
	guard<bh_disabled> g;
	xprt_complete_rqst(task, (int)(24 + len));
	return true;
}

/*
 * As reply, but written across the receive buffer's head, pages and tail
 * (where a reply's page data lands) and cut to their size, as a socket
 * cuts what it receives.
 */
inline bool reply_across(rpc_task *task, const void *body, unsigned len)
{
	rpc_rqst *req = task->tk_rqstp;
	xdr_buf *rb = &req->rq_private_buf;
	unsigned room = (unsigned)(rb->head.iov_len + rb->page_len + rb->tail.iov_len);
	__be32 hdr[6];
	reply_header(req, hdr);
	if (room < sizeof(hdr) || write_bytes_to_xdr_buf(rb, 0, hdr, sizeof(hdr)))
		return false;
	len = min(len, room - (unsigned)sizeof(hdr));
	if (write_bytes_to_xdr_buf(rb, sizeof(hdr), const_cast<void *>(body), len))
		return false;
	guard<bh_disabled> g;
	xprt_complete_rqst(task, (int)(sizeof(hdr) + len));
	return true;
}

/* The call's bytes after its RPC header (AUTH_UNIX or any credential, a null verifier) into to: their length, or 0. */
inline unsigned call_body(const rpc_rqst *req, u8 *to, unsigned room)
{
	static u8 flat[2048];
	xdr_buf b = req->rq_snd_buf;
	unsigned len = xdr_buf_length(&b);
	if (len > sizeof(flat) || read_bytes_from_xdr_buf(&b, 0, flat, len))
		return 0;
	/* XID, CALL, versions, procedure, credential (flavour, length, body), verifier (flavour, length) */
	unsigned credlen = be32_to_cpu(reinterpret_cast<__be32 *>(flat)[7]);
	unsigned at = 32 + ((credlen + 3) & ~3u) + 8;
	unsigned n = at < len && len - at <= room ? len - at : 0;
	memcpy(to, flat + at, n);
	return n;
}

/* An AUTH_UNIX client of program, version, to the IPv4 address over the registered class ident. */
inline rpc_clnt *client(int ident, const rpc_program_record *program, u32 version, const char *servername, u32 addr,
			unsigned long flags)
{
	if (!unix_auth.au_credcache)
		rpc_init_authunix();
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = cpu_to_be32(addr);
	rpc_create_record args = {};
	args.net = &init_net;
	args.protocol = ident;
	args.address = reinterpret_cast<sockaddr *>(&sin);
	args.addrsize = sizeof(sin);
	args.servername = servername;
	args.program = program;
	args.version = version;
	args.authflavor = RPC_AUTH_UNIX;
	args.flags = flags;
	return rpc_create(&args);
}

} // namespace sxprt
