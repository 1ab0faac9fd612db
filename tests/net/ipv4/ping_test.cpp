/*
 * Ping sockets over "lo": who may make one, the echo identifiers they
 * reserve, requests that ICMP answers and whose replies come back to the
 * socket of their identifier, the errors of a send, an error about a
 * request, and /proc/net/icmp.
 */
#include <net/icmp.h>
#include <net/ip.h>
#include <net/ping.h>
#include <net/route.h>
#include <net/scm.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/test_cred.h"
#include "tests/net/ipv4/sock_fixture.h"

using namespace inett;

namespace {

struct echo {
	icmphdr h;
	u8 data[56];
};

echo request(u16 seq, u8 type = ICMP_ECHO, u8 code = 0)
{
	echo e = {};
	e.h.type = type;
	e.h.code = code;
	e.h.un.echo.id = htons(0x4242); /* the socket's identifier replaces it */
	e.h.un.echo.sequence = htons(seq);
	for (unsigned i = 0; i < sizeof(e.data); i++)
		e.data[i] = (u8)(i + seq);
	return e;
}

/* Binds as the first send of an unbound socket does. */
int autobind(sock *sk)
{
	if (sk->prot->get_port(sk, 0) != 0)
		return -EAGAIN;
	inet_sk(sk)->inet_sport = htons(sk->local_port);
	return 0;
}

int bind(sock *sk, const char *addr, u16 id)
{
	sockaddr a = sin(addr, id);
	return sk->prot->bind(sk, &a, sizeof(a));
}

unsigned long out_echos() { return init_net.ipv4.mib.icmpmsg[256 + ICMP_ECHO]; }

} // namespace

KTEST(ping, the_group_range_decides_who_makes_one)
{
	irqs_on on;
	cred &c = test_cred();
	u32 egid = c.egid;
	{
		group_range r(1, 0); /* the default: nobody */
		KT_EXPECT_NULL(make(&ping_prot, 2, 1, false));
	}
	{
		group_range r(0, 0);
		c.egid = 0;
		sock *sk = make(&ping_prot, 2, 1, false);
		KT_EXPECT_NOT_NULL(sk);
		if (sk)
			close(sk);
	}
	{
		/* A supplementary group in the range is enough. */
		supplementary_groups *g = groups_alloc(2);
		group_at(g, 0) = 50;
		group_at(g, 1) = 100;
		supplementary_groups *old = c.group_info;
		c.group_info = g;
		c.egid = 7;
		group_range r(100, 200);
		sock *sk = make(&ping_prot, 2, 1, false);
		KT_EXPECT_NOT_NULL(sk);
		if (sk)
			close(sk);
		group_range none(101, 200);
		KT_EXPECT_NULL(make(&ping_prot, 2, 1, false));
		c.group_info = old;
		put_group_info(g);
	}
	c.egid = egid;
}

KTEST(ping, an_echo_request_comes_back_to_its_identifier)
{
	irqs_on on;
	KT_ASSERT_EQ(lo_up(), 0);
	group_range r(0, 0xFFFF);
	sock *a = make(&ping_prot, 2, 1, false);
	KT_ASSERT_NOT_NULL(a);

	/* The first identifier chosen is the rover's next: 1. */
	KT_ASSERT_EQ(autobind(a), 0);
	KT_EXPECT_EQ(a->local_port, 1);
	sockaddr to = sin("127.0.0.1");
	echo e = request(7);
	unsigned long echos = out_echos();
	KT_EXPECT_EQ(send(a, &e, sizeof(e), &to), (int)sizeof(e));
	/* The request counted once among ICMP's output. */
	KT_EXPECT_EQ(out_echos() - echos, 1ul);
	pass(20);

	echo got = {};
	sockaddr from = {};
	KT_ASSERT_EQ(recv(a, &got, sizeof(got), 0, &from), (int)sizeof(got));
	KT_EXPECT_EQ(got.h.type, ICMP_ECHOREPLY);
	KT_EXPECT_EQ(got.h.code, 0);
	KT_EXPECT_EQ(ntohs(got.h.un.echo.id), 1);
	KT_EXPECT_EQ(ntohs(got.h.un.echo.sequence), 7);
	KT_EXPECT_MEMEQ(got.data, e.data, sizeof(e.data));
	KT_EXPECT_EQ(csum_fold(csum_partial(&got, sizeof(got), 0)), 0);
	sockaddr want = sin("127.0.0.1");
	KT_EXPECT_MEMEQ(&from, &want, 8);

	/* A short read is cut and says so. */
	KT_EXPECT_EQ(send(a, &e, sizeof(e), &to), (int)sizeof(e));
	pass(20);
	unsigned flags = 0;
	KT_EXPECT_EQ(recv(a, &got, 10, 0, nullptr, &flags), 10);
	KT_EXPECT_TRUE(flags & MSG_TRUNC);

	/* A reply brings the time stamp asked for, never a drop count. */
	sock_set_flag(a, SKF_RCVTSTAMP);
	sock_set_flag(a, SKF_RXQ_OVFL);
	__atomic_store_n(&a->drops, 3, __ATOMIC_RELAXED);
	KT_EXPECT_EQ(send(a, &e, sizeof(e), &to), (int)sizeof(e));
	pass(20);
	{
		kernel_addr_limit k;
		u64 control[16] = {};
		iovec iov = {&got, sizeof(got)};
		msghdr msg = {};
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_control = control;
		msg.msg_controllen = sizeof(control);
		KT_EXPECT_EQ(a->prot->recvmsg(nullptr, a, &msg, sizeof(got), 1, 0, nullptr), (int)sizeof(got));
		const cmsghdr *cm = reinterpret_cast<const cmsghdr *>(control);
		KT_EXPECT_EQ(cm->cmsg_level, SOL_SOCKET);
		KT_EXPECT_EQ(cm->cmsg_type, SCM_TIMESTAMP);
		KT_EXPECT_EQ(sizeof(control) - msg.msg_controllen, (size_t)CMSG_SPACE(sizeof(timeval)));
	}
	sock_reset_flag(a, SKF_RCVTSTAMP);
	sock_reset_flag(a, SKF_RXQ_OVFL);

	/* Two sockets may share an identifier; a reply goes to the first of its chain, the later one. */
	sock *b = make(&ping_prot, 2, 1, false), *c = make(&ping_prot, 2, 1, false);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(bind(b, "0.0.0.0", 100), 0);
	KT_EXPECT_EQ(bind(c, "127.0.0.1", 100), 0);
	KT_EXPECT_EQ(bind(c, "127.0.0.1", 101), -EINVAL); /* already bound */
	KT_EXPECT_EQ(send(b, &e, sizeof(e), &to), (int)sizeof(e));
	pass(20);
	KT_EXPECT_EQ(recv(b, &got, sizeof(got)), -EAGAIN);
	KT_EXPECT_EQ(recv(c, &got, sizeof(got)), (int)sizeof(got));
	KT_EXPECT_EQ(ntohs(got.h.un.echo.id), 100);

	/* Bound addresses the socket could not have. */
	sock *d = make(&ping_prot, 2, 1, false);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(bind(d, "224.0.0.1", 5), -EADDRNOTAVAIL);
	KT_EXPECT_EQ(bind(d, "10.99.0.1", 5), -EADDRNOTAVAIL);
	sockaddr shortaddr = sin("127.0.0.1");
	KT_EXPECT_EQ(d->prot->bind(d, &shortaddr, 15), -EINVAL);

	/* /proc/net/icmp: 127-column lines, the bound address and identifier. */
	{
		static char text[2048];
		proct::mounted proc;
		KT_ASSERT_GT(proct::read_file("/proc/net/icmp", text, sizeof(text)), 0l);
		KT_EXPECT_EQ(strncmp(text, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt"
					   "   uid  timeout inode ref pointer drops ", 115), 0);
		KT_EXPECT_EQ(strchr(text, '\n') - text, 127);
		/* Identifier 100 in chain 36, the later socket first. */
		const char *line = strstr(text, "   36: 0100007F:0064 00000000:0000 07 ");
		KT_ASSERT_NOT_NULL(line);
		KT_EXPECT_EQ(strchr(line, '\n') - line, 127);
		KT_EXPECT_NOT_NULL(strstr(text, "    1: 00000000:0001 00000000:0000 07 "));
	}
	close(d);
	close(c);
	close(b);
	close(a);
}

KTEST(ping, sends_that_are_refused)
{
	irqs_on on;
	KT_ASSERT_EQ(lo_up(), 0);
	group_range r(0, 0xFFFF);
	sock *sk = make(&ping_prot, 2, 1, false);
	KT_ASSERT_NOT_NULL(sk);
	KT_ASSERT_EQ(autobind(sk), 0);
	sockaddr to = sin("127.0.0.1");
	echo reply = request(1, ICMP_ECHOREPLY), coded = request(1, ICMP_ECHO, 1), e = request(1);
	static const struct {
		const void *data;
		size_t len;
		bool addressed;
		sa_family_t family;
		unsigned flags;
		int result;
	} cases[] = {
		{&reply, sizeof(reply), true, AF_INET, 0, -EINVAL},
		{&coded, sizeof(coded), true, AF_INET, 0, -EINVAL},
		{&e, 4, true, AF_INET, 0, -EFAULT},
		{&e, sizeof(e), false, AF_INET, 0, -EDESTADDRREQ},
		{&e, sizeof(e), true, AF_INET6, 0, -EINVAL},
		{&e, sizeof(e), true, AF_INET, MSG_OOB, -EOPNOTSUPP},
		{&e, 65536, true, AF_INET, 0, -EMSGSIZE},
	};
	for (const auto &c : cases) {
		sockaddr a = to;
		a.sa_family = c.family;
		KT_EXPECT_EQ(send(sk, c.data, c.len, c.addressed ? &a : nullptr, c.flags), c.result);
	}
	close(sk);
}

KTEST(ping, a_source_quench_about_a_request_is_reported_with_recverr)
{
	irqs_on on;
	KT_ASSERT_EQ(lo_up(), 0);
	group_range r(0, 0xFFFF);
	sock *sk = make(&ping_prot, 2, 1, false);
	KT_ASSERT_NOT_NULL(sk);
	KT_ASSERT_EQ(autobind(sk), 0);

	/* A source quench quoting the socket's request, as a router would send it. */
	auto quench = [&] {
		skbuff *skb = alloc_skb(256, GFP_KERNEL);
		skb_reserve(skb, 32);
		u8 *p = skb_put(skb, 20 + 8 + 20 + 8);
		memset(p, 0, 56);
		iphdr *outer = reinterpret_cast<iphdr *>(p), *inner = reinterpret_cast<iphdr *>(p + 28);
		for (iphdr *h : (iphdr *[]){outer, inner}) {
			h->version = 4;
			h->ihl = 5;
			h->ttl = 64;
			h->protocol = 1;
			h->saddr = h->daddr = in_aton("127.0.0.1");
		}
		outer->tot_len = htons(56);
		inner->tot_len = htons(84);
		outer->check = csum_fold(csum_partial(outer, 20, 0));
		inner->check = csum_fold(csum_partial(inner, 20, 0));
		icmphdr *q = reinterpret_cast<icmphdr *>(p + 20), *req = reinterpret_cast<icmphdr *>(p + 48);
		q->type = ICMP_SOURCE_QUENCH;
		req->type = ICMP_ECHO;
		req->un.echo.id = htons(sk->local_port);
		q->checksum = csum_fold(csum_partial(q, 36, 0));
		skb_reset_network_header(skb);
		skb->dev = init_net.loopback_dev;
		skb->protocol = htons(0x0800);
		/* As a packet looped back keeps its route to this host. */
		ipv4_flow_key fl4 = {};
		fl4.daddr = outer->daddr;
		rtable *rt = ip_route_output_key(&init_net, &fl4);
		if (IS_ERR(rt)) {
			kfree_skb(skb);
			return;
		}
		skb_dst_set(skb, &rt->dst);
		netif_rx(skb);
		msleep(20);
	};
	quench();
	KT_EXPECT_EQ(sk->err, 0); /* not hard: nothing without IP_RECVERR */
	inet_sk(sk)->recverr = 1;
	quench();
	KT_EXPECT_EQ(sk->err, EREMOTEIO);
	KT_EXPECT_EQ(skb_queue_len(&sk->error_queue), 1u);
	close(sk);
}
