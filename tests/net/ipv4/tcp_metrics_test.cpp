/*
 * The per-peer metrics cache: what closing connections store and new ones
 * take, its chains' recycling, and the "tcp_metrics" family as a user
 * program sees it through a generic-netlink socket.
 */
#include <net/genetlink.h>
#include <net/ip_fib.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/time.h>
#include "tests/ktest/test_cred.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_cong_fixture.h"
#include "tests/net/netlink/netlink_fixture.h"

using congt::conn;
using namespace nlt;

namespace {

conn c;
congt::route rt;
alignas(4) unsigned char buf[512];
alignas(4) unsigned char reply[8192];

/* Attributes of the family. */
enum { ADDR_IPV4 = 1, ADDR_IPV6, AGE, TW_TSVAL, TW_TS_STAMP, VALS };
enum { CMD_GET = 1, CMD_DEL };

struct fd_scope {
	int fd;
	fd_scope() : fd((int)nl_socket(NETLINK_GENERIC, SOCK_DGRAM)) {}
	~fd_scope() { nl_close(fd); }
};

size_t put_attr(unsigned char *at, u16 type, const void *data, size_t len)
{
	auto *a = reinterpret_cast<nlattr *>(at);
	a->nla_type = type;
	a->nla_len = (u16)(NLA_HDRLEN + len);
	memcpy(at + NLA_HDRLEN, data, len);
	return (size_t)NLA_ALIGN(a->nla_len);
}

/* Sends one generic request and reads the first reply message; its error, or 0. */
long transact(int fd, u16 family, u8 cmd, u16 flags, const void *attrs, size_t alen)
{
	unsigned char payload[128];
	genlmsghdr g = {cmd, 1, 0};
	memcpy(payload, &g, sizeof(g));
	memcpy(payload + GENL_HDRLEN, attrs, alen);
	size_t n = request(buf, family, flags, 9, payload, GENL_HDRLEN + alen);
	/* What an earlier dump left unread. */
	while (nl_recv(fd, reply, sizeof(reply)) > 0) {
	}
	if (nl_send(fd, buf, n) != (long)n)
		return -1000;
	long got = nl_recv(fd, reply, sizeof(reply));
	if (got < 16)
		return -1001;
	auto *h = reinterpret_cast<nlmsg_header *>(reply);
	if (h->nlmsg_type == NLMSG_ERROR)
		return *reinterpret_cast<int *>(reply + NLMSG_HDRLEN);
	return 0;
}

/* The family's id, found by name as user programs find it. */
u16 family_id(int fd)
{
	unsigned char attrs[32];
	size_t n = put_attr(attrs, CTRL_ATTR_FAMILY_NAME, "tcp_metrics", 12);
	if (transact(fd, GENL_ID_CTRL, CTRL_CMD_GETFAMILY, NLM_F_REQUEST, attrs, n))
		return 0;
	auto *h = reinterpret_cast<nlmsg_header *>(reply);
	unsigned char *p = reply + NLMSG_HDRLEN + GENL_HDRLEN, *end = reply + h->nlmsg_len;
	for (; p < end; p += NLA_ALIGN(reinterpret_cast<nlattr *>(p)->nla_len))
		if (reinterpret_cast<nlattr *>(p)->nla_type == CTRL_ATTR_FAMILY_ID)
			return *reinterpret_cast<u16 *>(p + NLA_HDRLEN);
	return 0;
}

/* In the message at msg: the attribute of type, inside the nest of type nest when non-zero. */
const nlattr *find_attr(const unsigned char *msg, u16 type, u16 nest = 0)
{
	auto *h = reinterpret_cast<const nlmsg_header *>(msg);
	const unsigned char *p = msg + NLMSG_HDRLEN + GENL_HDRLEN, *end = msg + h->nlmsg_len;
	for (; p < end; p += NLA_ALIGN(reinterpret_cast<const nlattr *>(p)->nla_len)) {
		auto *a = reinterpret_cast<const nlattr *>(p);
		if (nest && a->nla_type == nest) {
			const unsigned char *q = p + NLA_HDRLEN, *qend = p + a->nla_len;
			for (; q < qend; q += NLA_ALIGN(reinterpret_cast<const nlattr *>(q)->nla_len))
				if (reinterpret_cast<const nlattr *>(q)->nla_type == type)
					return reinterpret_cast<const nlattr *>(q);
			return nullptr;
		}
		if (!nest && a->nla_type == type)
			return a;
	}
	return nullptr;
}

/* A connection to peer that learned srtt, closing through the route rt. */
void close_with(__be32 peer, u32 srtt, dst_cache_entry *dst)
{
	c.reset();
	c.sk->peer_addr = peer;
	c.sk->dst_cache = dst;
	c.tp->srtt = srtt;
	c.tp->rtt_mdev = srtt / 4;
	tcp_update_metrics(c.sk);
}

/* The cached RTT of peer through GET; -1 when there is no record, 0 when none is stored. */
long cached_rtt(int fd, u16 fam, __be32 peer)
{
	unsigned char attrs[16];
	size_t n = put_attr(attrs, ADDR_IPV4, &peer, 4);
	long err = transact(fd, fam, CMD_GET, NLM_F_REQUEST, attrs, n);
	if (err)
		return err == -ESRCH ? -1 : -1002;
	const nlattr *a = find_attr(reply, 1, VALS);
	return a ? (long)nla_get_u32(a) : 0;
}

/* A user program's view of the family for one test, which leaves the cache empty. */
struct session {
	inett::irqs_on on;
	fd_scope s;
	u16 fam = family_id(s.fd);
	~session() { transact(s.fd, fam, CMD_DEL, NLM_F_REQUEST | NLM_F_ACK, nullptr, 0); }
};

} // namespace

KTEST(tcp_metrics, the_family_lists_gets_and_deletes)
{
	session t;
	KT_ASSERT_GE(t.s.fd, 0);
	KT_ASSERT_NE(t.fam, 0);
	auto &s = t.s;
	u16 fam = t.fam;

	/* Empty: a dump is its end alone, a lookup or delete finds nothing. */
	KT_EXPECT_EQ(transact(s.fd, fam, CMD_GET, NLM_F_REQUEST | NLM_F_DUMP, nullptr, 0), 0l);
	KT_EXPECT_EQ(reinterpret_cast<nlmsg_header *>(reply)->nlmsg_type, NLMSG_DONE);
	__be32 peer = htonl(0x0a000002);
	unsigned char attrs[32];
	size_t n = put_attr(attrs, ADDR_IPV4, &peer, 4);
	KT_EXPECT_EQ(transact(s.fd, fam, CMD_DEL, NLM_F_REQUEST, attrs, n), (long)-ESRCH);
	KT_EXPECT_EQ(transact(s.fd, fam, CMD_GET, NLM_F_REQUEST, attrs, n), (long)-ESRCH);
	KT_EXPECT_EQ(transact(s.fd, fam, CMD_GET, NLM_F_REQUEST, nullptr, 0), (long)-EAFNOSUPPORT);
	unsigned char six[16] = {0x20, 0x01, 0x0d, 0xb8};
	n = put_attr(attrs, ADDR_IPV6, six, 15);
	KT_EXPECT_EQ(transact(s.fd, fam, CMD_GET, NLM_F_REQUEST, attrs, n), (long)-EINVAL);

	/* A closed connection's record: address first, then its age, then the non-zero values. */
	close_with(peer, 800, rt.with(RTAX_RTT, 0, false));
	n = put_attr(attrs, ADDR_IPV4, &peer, 4);
	KT_ASSERT_EQ(transact(s.fd, fam, CMD_GET, NLM_F_REQUEST, attrs, n), 0l);
	auto *h = reinterpret_cast<nlmsg_header *>(reply);
	KT_EXPECT_EQ(h->nlmsg_type, fam);
	auto *first = reinterpret_cast<nlattr *>(reply + NLMSG_HDRLEN + GENL_HDRLEN);
	KT_EXPECT_EQ(first->nla_type, ADDR_IPV4);
	KT_EXPECT_EQ(nla_get_be32(first), peer);
	auto *age = reinterpret_cast<nlattr *>((unsigned char *)first + NLA_ALIGN(first->nla_len));
	KT_EXPECT_EQ(age->nla_type, AGE);
	KT_EXPECT_EQ(age->nla_len, 12);
	KT_EXPECT_NULL(find_attr(reply, TW_TSVAL));
	const nlattr *rtt = find_attr(reply, 1, VALS), *var = find_attr(reply, 2, VALS);
	KT_ASSERT_NOT_NULL(rtt);
	KT_EXPECT_EQ(nla_get_u32(rtt), 800u);
	KT_ASSERT_NOT_NULL(var);
	KT_EXPECT_EQ(nla_get_u32(var), 400u); /* half the first deviation from nothing */
	/* A fresh window of 10 is stored; ssthresh and reordering stay empty. */
	KT_EXPECT_EQ(nla_get_u32(find_attr(reply, 4, VALS)), 10u);
	KT_EXPECT_NULL(find_attr(reply, 3, VALS));
	KT_EXPECT_NULL(find_attr(reply, 5, VALS));

	KT_EXPECT_EQ(transact(s.fd, fam, CMD_GET, NLM_F_REQUEST | NLM_F_DUMP, nullptr, 0), 0l);
	KT_EXPECT_EQ(h->nlmsg_type, fam);
	KT_EXPECT_TRUE(h->nlmsg_flags & NLM_F_MULTI);

	/* Unprivileged users may not read it. */
	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_NET_ADMIN);
	KT_EXPECT_EQ(transact(s.fd, fam, CMD_GET, NLM_F_REQUEST, attrs, n), (long)-EPERM);
	test_cred().cap_effective = saved;

	/* Deleting without an address empties the cache. */
	close_with(htonl(0x0a000003), 400, rt.with(RTAX_RTT, 0, false));
	KT_EXPECT_EQ(transact(s.fd, fam, CMD_DEL, NLM_F_REQUEST | NLM_F_ACK, nullptr, 0), 0l);
	KT_EXPECT_EQ(cached_rtt(s.fd, fam, peer), -1l);
	KT_EXPECT_EQ(cached_rtt(s.fd, fam, htonl(0x0a000003)), -1l);
}

KTEST(tcp_metrics, a_connection_without_an_rtt_sample_clears_it)
{
	session t;
	KT_ASSERT_NE(t.fam, 0);
	auto &s = t.s;
	u16 fam = t.fam;
	__be32 peer = htonl(0xc0a80105);
	close_with(peer, 800, rt.with(RTAX_RTT, 0, false));
	KT_EXPECT_EQ(cached_rtt(s.fd, fam, peer), 800l);
	close_with(peer, 0, rt.with(RTAX_RTT, 0, false));
	KT_EXPECT_EQ(cached_rtt(s.fd, fam, peer), 0l);

	/* The next connection, with no sample of its own either, starts from 3 s. */
	c.reset();
	c.sk->peer_addr = peer;
	c.sk->dst_cache = rt.with(RTAX_RTT, 0, false);
	tcp_init_metrics(c.sk);
	KT_EXPECT_EQ(c.icsk->icsk_rto, 3000u);
	KT_EXPECT_EQ(c.tp->rttvar, 3000u);
	KT_EXPECT_EQ(c.tp->snd_cwnd, 10u);
	KT_EXPECT_EQ(c.tp->snd_ssthresh, TCP_INFINITE_SSTHRESH);

	/* A cached RTT above the handshake's is taken; a lossy handshake starts from one segment. */
	close_with(peer, 1600, rt.with(RTAX_RTT, 0, false));
	c.reset();
	c.sk->peer_addr = peer;
	c.sk->dst_cache = rt.with(RTAX_RTT, 0, false);
	c.tp->srtt = 80;
	c.tp->rtt_mdev = 20;
	c.tp->total_rexmits = 2;
	tcp_init_metrics(c.sk);
	KT_EXPECT_EQ(c.tp->srtt, 1600u);
	KT_EXPECT_EQ(c.tp->rtt_mdev, 800u);
	KT_EXPECT_EQ(c.icsk->icsk_rto, 200u + 800u);
	KT_EXPECT_EQ(c.tp->snd_cwnd, 1u);
}

KTEST(tcp_metrics, a_locked_route_value_is_never_overwritten)
{
	session t;
	KT_ASSERT_NE(t.fam, 0);
	auto &s = t.s;
	u16 fam = t.fam;
	__be32 peer = htonl(0xc0a80106);
	close_with(peer, 800, rt.with(RTAX_RTT, 123, true));
	KT_EXPECT_EQ(cached_rtt(s.fd, fam, peer), 123l);
	close_with(peer, 0, rt.with(RTAX_RTT, 123, true));
	KT_EXPECT_EQ(cached_rtt(s.fd, fam, peer), 123l);
}

KTEST(tcp_metrics, the_seventh_address_of_a_chain_takes_the_oldest_record)
{
	session t;
	KT_ASSERT_NE(t.fam, 0);
	auto &s = t.s;
	u16 fam = t.fam;
	/* Seven addresses of one slot: the hash multiplies the address word. */
	unsigned int log = init_net.ipv4.tcp_metrics_hash_log;
	__be32 peers[7];
	int found = 0;
	u32 want = (0x0a000001u * 0x9e370001u) >> (32 - log);
	for (u32 a = 0x0a000001u; found < 7; a++)
		if (((a * 0x9e370001u) >> (32 - log)) == want)
			peers[found++] = a;
	u64 saved = jiffies_64;
	for (int i = 0; i < 7; i++) {
		jiffies_64 = jiffies_64 + 10;
		close_with(peers[i], 80 * (u32)(i + 1), rt.with(RTAX_RTT, 0, false));
	}
	jiffies_64 = saved;
	KT_EXPECT_EQ(cached_rtt(s.fd, fam, peers[0]), -1l);
	for (int i = 1; i < 7; i++)
		KT_EXPECT_EQ(cached_rtt(s.fd, fam, peers[i]), 80l * (i + 1));
}

KTEST(tcp_metrics, a_peer_is_proven_by_a_recent_time_stamp)
{
	session t;
	KT_ASSERT_NE(t.fam, 0);
	__be32 peer = htonl(0xc0a80107);
	static inet_request_sock ireq;
	ireq.rmt_addr = peer;
	dst_cache_entry *dst = rt.with(RTAX_RTT, 0, false);
	KT_EXPECT_FALSE(tcp_peer_is_proven(&ireq.req, nullptr, true));
	/* Nothing known: PAWS lets it in, the proof without PAWS fails. */
	KT_EXPECT_TRUE(tcp_peer_is_proven(&ireq.req, dst, true));
	KT_EXPECT_FALSE(tcp_peer_is_proven(&ireq.req, dst, false));

	c.reset();
	c.sk->peer_addr = peer;
	c.sk->dst_cache = dst;
	c.tp->srtt = 80;
	c.tp->peer_opts.ts_recent = 5000;
	/* A wall clock past its start, so that a stored time stamp has a non-zero time. */
	timespec now = {1700000000, 0};
	do_settimeofday(&now);
	c.tp->peer_opts.ts_recent_time = (u32)get_seconds();
	tcp_update_metrics(c.sk);
	KT_EXPECT_TRUE(tcp_remember_stamp(c.sk));
	KT_EXPECT_TRUE(tcp_peer_is_proven(&ireq.req, dst, false));
	/* An older time stamp than the one stored a moment ago fails PAWS; one within a tick passes. */
	ireq.req.ts_recent = 4000;
	KT_EXPECT_FALSE(tcp_peer_is_proven(&ireq.req, dst, true));
	ireq.req.ts_recent = 4999;
	KT_EXPECT_TRUE(tcp_peer_is_proven(&ireq.req, dst, true));
}

/* A stored peer time stamp yields to an older one only once it is more than a minute old. */
KTEST(tcp_metrics, an_older_time_stamp_replaces_the_stored_one_after_a_full_minute)
{
	session t;
	KT_ASSERT_NE(t.fam, 0);
	c.reset();
	c.sk->peer_addr = htonl(0xc0a80108);
	c.sk->dst_cache = rt.with(RTAX_RTT, 0, false);
	const long base = 1700000000;
	timespec now = {base, 0};
	do_settimeofday(&now);
	c.tp->peer_opts.ts_recent = 5000;
	c.tp->peer_opts.ts_recent_time = (u32)base;
	KT_EXPECT_TRUE(tcp_remember_stamp(c.sk));
	const struct {
		long after; /* seconds since the stamp was stored */
		u32 stored; /* the stamp a connecting socket then takes */
	} steps[] = { { 60, 5000 }, { 61, 3000 } };
	for (const auto &s : steps) {
		now.tv_sec = base + s.after;
		do_settimeofday(&now);
		c.tp->peer_opts.ts_recent = 3000;
		c.tp->peer_opts.ts_recent_time = (u32)now.tv_sec;
		KT_EXPECT_TRUE(tcp_remember_stamp(c.sk));
		c.tp->peer_opts.ts_recent = 0;
		c.tp->peer_opts.ts_recent_time = 0;
		tcp_fetch_timewait_stamp(c.sk, c.sk->dst_cache);
		KT_EXPECT_EQ(c.tp->peer_opts.ts_recent, s.stored);
	}
}
