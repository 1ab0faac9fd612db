/*
 * What the host-table and status-monitor tests share: the lock manager's
 * per-namespace slot (registered here when the service has not done it
 * at start-up), peer addresses, and a request as the lockd thread sees
 * it for the server-side lookups.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/lockd.h>
#include <qarno/string.h>

namespace lockdt {

inline pernet_operations net_ops = {
	.list = {}, .init = nullptr, .exit = nullptr, .exit_batch = nullptr, .id = &lockd_net_id, .size = sizeof(lockd_net),
};

inline lockd_net *ln()
{
	if (!lockd_net_id)
		register_pernet_subsys(&net_ops);
	return lockd_net_of(&init_net);
}

inline sockaddr_in sin(u8 a, u8 b, u8 c, u8 d, u16 port = 0)
{
	sockaddr_in s = {};
	s.sin_family = AF_INET;
	s.sin_port = htons(port);
	s.sin_addr.s_addr = htonl((u32)a << 24 | (u32)b << 16 | (u32)c << 8 | d);
	return s;
}

inline sockaddr_in6 sin6(u16 first, u16 last, u32 scope)
{
	sockaddr_in6 s = {};
	s.sin6_family = AF_INET6;
	s.sin6_addr.s6_addr16[0] = htons(first);
	s.sin6_addr.s6_addr16[7] = htons(last);
	s.sin6_scope_id = scope;
	return s;
}

inline const sockaddr *sa(const void *p) { return static_cast<const sockaddr *>(p); }

/* A request from peer to local, as the lockd thread hands it to the procedures. */
struct request {
	svc_xprt xprt = {};
	svc_rqst rq = {};

	void from(const sockaddr_in &peer, const sockaddr_in &local, u32 prot = 17, u32 vers = 4)
	{
		xprt.xpt_net = &init_net;
		memset(&rq, 0, sizeof(rq));
		rq.rq_xprt = &xprt;
		memcpy(&rq.rq_addr, &peer, sizeof(peer));
		rq.rq_addrlen = sizeof(peer);
		memcpy(&rq.rq_daddr, &local, sizeof(local));
		rq.rq_daddrlen = sizeof(local);
		rq.rq_prot = prot;
		rq.rq_vers = vers;
	}
};
inline request req;

inline nlm_reboot notice(const nsm_handle *nsm, u32 state)
{
	nlm_reboot r = {};
	r.state = state;
	memcpy(r.priv.data, nsm->sm_priv.data, SM_PRIV_SIZE);
	return r;
}

} // namespace lockdt
