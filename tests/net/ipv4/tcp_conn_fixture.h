/*
 * Connection socks without the rest of TCP: a protocol whose socks are
 * TCP's record and whose port, hash and TIME-WAIT slots are the
 * connection-socket calls, sharing TCP's tables. A test sets a sock's
 * addresses, ports and flags field by field and drives the calls itself;
 * the rig releases what the test left.
 */
#pragma once

#include <net/inet6_hashtables.h>
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_sock.h>
#include <net/inet_timewait_sock.h>
#include <net/net_namespace.h>
#include <net/request_sock.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <net/timewait_sock.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"
#include "tests/net/ipv4/sock_fixture.h"

namespace connt {

struct counts {
	int disconnects, destroys, destructs, rtx, rtx_fail_left, synack_timeouts, req_destructors;
	unsigned long rtx_at[16];
};
inline counts seen;

inline int disconnect(sock *sk, int)
{
	seen.disconnects++;
	sk->state = TCP_CLOSE;
	sk->prot->unhash(sk);
	return 0;
}
inline void destroy(sock *) { seen.destroys++; }
inline void count_destruct(sock *) { seen.destructs++; }

inline int rtx_syn_ack(sock *, request_sock *)
{
	if (seen.rtx < 16)
		seen.rtx_at[seen.rtx] = jiffies;
	seen.rtx++;
	if (seen.rtx_fail_left > 0) {
		seen.rtx_fail_left--;
		return -ENOMEM;
	}
	return 0;
}
inline void syn_ack_timeout(sock *, request_sock *) { seen.synack_timeouts++; }
inline void req_destructor(request_sock *) { seen.req_destructors++; }

inline request_sock_ops req_ops = {
	.family = AF_INET,
	.obj_size = sizeof(tcp_request_sock),
	.rtx_syn_ack = rtx_syn_ack,
	.destructor = req_destructor,
	.syn_ack_timeout = syn_ack_timeout,
};
inline timewait_sock_ops tw_ops = {
	.twsk_obj_size = sizeof(tcp_timewait_sock),
	.twsk_unique = tcp_twsk_unique,
	.twsk_destructor = tcp_twsk_destructor,
};
inline int orphans;
inline proto prot = {
	.disconnect = disconnect,
	.destroy = destroy,
	.hash = inet_hash,
	.unhash = inet_unhash,
	.get_port = inet_csk_get_port,
	.obj_size = sizeof(tcp_sock),
	.orphan_count = &orphans,
	.rsk_prot = &req_ops,
	.twsk_prot = &tw_ops,
	.h = &tcp_hashinfo,
	.name = "TCPCONNTEST",
};
inline const inet_connection_sock_af_ops af_ops = {
	.bind_conflict = inet_csk_bind_conflict,
};

inline u32 ip(const char *a) { return in_aton(a); }

using inett::irqs_on;

inline inet_bind_bucket *bucket(u16 port)
{
	return inet_bind_bucket_find(&tcp_hashinfo.bhash[inet_bhashfn(&init_net, port, tcp_hashinfo.bhash_size)], port);
}

inline void keepalive_nop(unsigned long) {}

/* The reserved-port table as it was before a test narrowed the searches (kept off the test's stack). */
inline unsigned long saved_reserved[65536 / BITS_PER_LONG];

/* Socks of the test protocol; whatever a test leaves hashed, bound or listening is undone at the end. */
struct rig {
	kt_irqs_on irqs; /* socket calls run in process context */
	sock *socks[64] = {};
	int n = 0;
	bool reserving = false;

	rig()
	{
		static bool registered;
		if (!registered)
			registered = proto_register(&prot, 1) == 0;
		build_ehash_secret();
		seen = {};
	}
	~rig()
	{
		for (int i = 0; i < n; i++)
			release(socks[i]);
		if (reserving)
			memcpy(sysctl_local_reserved_ports, saved_reserved, sizeof(saved_reserved));
	}
	static void release(sock *sk)
	{
		if (!sk)
			return;
		if (inet_csk(sk)->icsk_accept_queue.listen_opt)
			reqsk_queue_destroy(&inet_csk(sk)->icsk_accept_queue);
		inet_csk_delete_keepalive_timer(sk);
		inet_unhash(sk);
		if (inet_csk(sk)->icsk_bind_hash)
			inet_put_port(sk);
		sock_put(sk);
	}
	/* A sock bound to no address, with the given reuse flags. */
	sock *make(bool reuse = false, bool reuse_port = false, int dev = 0)
	{
		sock *sk = sk_alloc(&init_net, AF_INET, GFP_KERNEL, &prot);
		if (!sk)
			return nullptr;
		sock_init_data(nullptr, sk);
		sk->type = SOCK_STREAM;
		sk->protocol = IPPROTO_TCP;
		sk->reuse = reuse;
		sk->reuse_port = reuse_port;
		sk->bound_ifindex = dev;
		inet_sk(sk)->is_icsk = 1;
		inet_csk(sk)->icsk_af_ops = &af_ops;
		inet_csk(sk)->icsk_rto = 200;
		inet_csk_init_xmit_timers(sk, keepalive_nop, keepalive_nop, keepalive_nop);
		if (n < 64)
			socks[n++] = sk;
		return sk;
	}
	/* Takes sk out of the rig: the test frees it (or a call it makes does). */
	void forget(sock *sk)
	{
		for (int i = 0; i < n; i++)
			if (socks[i] == sk)
				socks[i] = nullptr;
	}
	/* 0, or 1 when the port is in use. */
	static int bind(sock *sk, const char *addr, u16 port)
	{
		sk->local_addr = addr ? ip(addr) : 0;
		inet_sk(sk)->inet_saddr = sk->local_addr;
		return sk->prot->get_port(sk, port);
	}
	/* A connect's port choice and hashing, to addr:port. */
	static int connect(sock *sk, const char *local, const char *addr, u16 port)
	{
		if (local && !sk->local_addr)
			sk->local_addr = ip(local);
		sk->peer_addr = ip(addr);
		sk->peer_port = htons(port);
		sk->state = TCP_SYN_SENT;
		int err = inet_hash_connect(&tcp_death_row, sk);
		if (err)
			sk->state = TCP_CLOSE;
		return err;
	}
	/* Only these ports stay open to the ephemeral searches; the rest of the table is restored after. */
	void only_ports(const u16 *ports, int count)
	{
		if (!reserving)
			memcpy(saved_reserved, sysctl_local_reserved_ports, sizeof(saved_reserved));
		reserving = true;
		memset(sysctl_local_reserved_ports, 0xff, sizeof(saved_reserved));
		for (int i = 0; i < count; i++)
			sysctl_local_reserved_ports[ports[i] / BITS_PER_LONG] &= ~(1ul << (ports[i] % BITS_PER_LONG));
	}
	request_sock *request(const char *raddr, u16 rport, const char *laddr, u16 lport)
	{
		auto *req = static_cast<request_sock *>(kmem_cache_alloc(req_ops.slab, GFP_KERNEL));
		if (!req)
			return nullptr;
		memset(req, 0, sizeof(tcp_request_sock));
		req->rsk_ops = &req_ops;
		inet_request_sock *ireq = inet_rsk(req);
		ireq->rmt_addr = ip(raddr);
		ireq->rmt_port = htons(rport);
		ireq->loc_addr = ip(laddr);
		ireq->loc_port = htons(lport);
		return req;
	}
};

} // namespace connt
