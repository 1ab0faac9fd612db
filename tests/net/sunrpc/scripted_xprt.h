/*
 * A datagram transport class of a test's own whose sends go to the test's
 * scripted server (Send), which may answer at once by writing the reply
 * into the slot's receive buffer and completing it: bound and connected
 * from the start, with the UDP class's time-outs. A test's class record:
 * { {}, nullptr, ident, sxprt::transport<send>::setup, "name" }.
 */
#pragma once

#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/jiffies.h>
#include <qarno/string.h>

namespace sxprt {

/* The UDP class's defaults: 5 s, growing by 5 s to 30 s, five retries, linear. */
inline const rpc_timeout udp_defaults = { 5 * HZ, 30 * HZ, 5 * HZ, 5, 0 };

inline void nothing(rpc_xprt *) {}
inline void destroy(rpc_xprt *xprt) { xprt_free(xprt); }

template <int (*Send)(rpc_task *)> struct transport {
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
		.send_request = Send,
		.set_retrans_timeout = xprt_set_retrans_timeout_rtt,
		.timer = nullptr,
		.release_request = nullptr,
		.close = nothing,
		.destroy = destroy,
		.print_stats = nullptr,
	};
	static rpc_xprt *setup(xprt_create_record *args)
	{
		rpc_xprt *xprt = xprt_alloc(args->net, sizeof(rpc_xprt), 4, 4);
		if (!xprt)
			return ERR_PTR<rpc_xprt>(-ENOMEM);
		xprt->ops = &ops;
		xprt->timeout = &udp_defaults;
		xprt->prot = IPPROTO_UDP;
		xprt->max_payload = 8192;
		memcpy(&xprt->addr, args->dstaddr, args->addrlen);
		xprt->addrlen = args->addrlen;
		xprt->state |= (1ul << XPRT_BOUND) | (1ul << XPRT_CONNECTED);
		return xprt;
	}
};

} // namespace sxprt
