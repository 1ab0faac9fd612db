/*
 * Protocol socks for the socket-layer tests: a test protocol registered
 * for a scope (optionally with its own cache and a memory pool with
 * chosen limits), and a sock of it joined to a bare socket record whose
 * sleep queue lives in the fixture. Freeing is observed through the
 * sock's destructor.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/sock.h>
#include <qarno/net.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"

namespace sockt {

struct qsock {
	::sock sk;
	int tag;
};

/* Destructors run since the last reset, and the last sock they ran for. */
inline int destructed;
inline sock *last_destructed;
inline void count_destruct(sock *sk)
{
	destructed++;
	last_destructed = sk;
}

struct proto_up {
	proto prot = {};
	long pool = 0;
	long mem[3] = { 4, 8, 16 }; /* pages: low, pressure, high */
	int wmem[3] = { 4096, 16384, 65536 };
	int rmem[3] = { 4096, 16384, 65536 };
	int pressure = 0;
	s64 socks = 0;
	int err;

	explicit proto_up(const char *name = "qtest", bool slab = false, bool accounting = false)
	{
		strlcpy(prot.name, name, sizeof(prot.name));
		prot.obj_size = sizeof(qsock);
		if (accounting) {
			prot.memory_allocated = &pool;
			prot.sysctl_mem = mem;
			prot.sysctl_wmem = wmem;
			prot.sysctl_rmem = rmem;
			prot.memory_pressure = &pressure;
			prot.sockets_allocated = &socks;
		}
		err = proto_register(&prot, slab);
		destructed = 0;
		last_destructed = nullptr;
	}
	~proto_up()
	{
		if (!err)
			proto_unregister(&prot);
	}
	proto_up(const proto_up &) = delete;
	proto_up &operator=(const proto_up &) = delete;
};

struct sock_up {
	kt_irqs_on irqs; /* socket calls run in process context */
	socket_wait wq = {};
	::socket so = {};
	::sock *sk;

	explicit sock_up(proto *prot, int type = SOCK_DGRAM)
	{
		init_waitqueue_head(&wq.wait);
		so.state = SS_UNCONNECTED;
		so.type = (short)type;
		so.wait = &wq;
		sk = sk_alloc(&init_net, PF_UNIX, GFP_KERNEL, prot);
		if (!sk)
			return;
		sock_init_data(&so, sk);
		sk->destruct = count_destruct;
	}
	/* Empties the queues and drops the fixture's reference. */
	~sock_up()
	{
		if (!sk)
			return;
		kt_irqs_on on; /* also where the test masked them */
		skb_queue_purge(&sk->receive_queue);
		skb_queue_purge(&sk->error_queue);
		skb_queue_purge(&sk->write_queue);
		sock_orphan(sk);
		sock_put(sk);
	}
	sock_up(const sock_up &) = delete;
	sock_up &operator=(const sock_up &) = delete;
};

/* A buffer of len bytes of pattern, owned by nobody. */
inline skbuff *filled(unsigned len, u8 pattern = 0x5a)
{
	skbuff *skb = alloc_skb(len, GFP_KERNEL);
	if (skb)
		memset(skb_put(skb, len), pattern, len);
	return skb;
}

} // namespace sockt
