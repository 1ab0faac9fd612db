/*
 * Connection socks' tables and ports: which listener a segment finds,
 * the established lookup, bind's conflict rules and its search for a free
 * port, connect's port choice, listening and accepting.
 */
#include <net/dst.h>
#include <qarno/hardirq.h>
#include "tests/ktest/exported.h"
#include "tests/net/ipv4/tcp_conn_fixture.h"

using namespace connt;

namespace {

constexpr u16 PORT = 8080;

sock *listener(rig &r, int family, const char *addr, int dev, bool reuse_port = false, ipv6_pinfo *np = nullptr)
{
	sock *sk = r.make(false, reuse_port, dev);
	sk->family = (u16)family;
	inet_sk(sk)->pinet6 = np;
	sk->local_addr = addr ? ip(addr) : 0;
	sk->local_port = PORT;
	sk->state = TCP_LISTEN;
	inet_hash(sk);
	return sk;
}

sock *find_listener(const char *daddr, int dif, u16 sport = 40000, const char *saddr = "10.9.0.1", u16 port = PORT)
{
	sock *sk = __inet_lookup_listener(&init_net, &tcp_hashinfo, ip(saddr), htons(sport), ip(daddr), port, dif);
	if (sk)
		sock_put(sk);
	return sk;
}

} // namespace

KTEST(tcp_conn_hash, the_listener_with_the_best_score_takes_the_segment)
{
	/* Listeners: 0 any address, 1 bound to 10.0.0.1, 2 bound to device 3, 3 IPv6 taking IPv4, 4 IPv6 only. */
	static const struct {
		unsigned present;
		const char *daddr;
		int dif;
		int want; /* -1: none */
	} cases[] = {
		{0x01 | 0x08, "10.0.0.1", 2, 0}, {0x08, "10.0.0.1", 2, 3},      {0x10, "10.0.0.1", 2, -1},
		{0x01 | 0x02, "10.0.0.1", 2, 1}, {0x01 | 0x02, "10.0.0.9", 2, 0}, {0x02, "10.0.0.9", 2, -1},
		{0x01 | 0x04, "10.0.0.1", 3, 2}, {0x01 | 0x04, "10.0.0.1", 4, 0}, {0x04, "10.0.0.1", 4, -1},
		{0x08 | 0x10, "10.0.0.1", 2, 3},
	};
	static ipv6_pinfo v6only = {.ipv6only = 1};
	for (const auto &c : cases) {
		rig r;
		sock *l[5] = {};
		if (c.present & 0x01)
			l[0] = listener(r, AF_INET, nullptr, 0);
		if (c.present & 0x02)
			l[1] = listener(r, AF_INET, "10.0.0.1", 0);
		if (c.present & 0x04)
			l[2] = listener(r, AF_INET, nullptr, 3);
		if (c.present & 0x08)
			l[3] = listener(r, AF_INET6, nullptr, 0);
		if (c.present & 0x10)
			l[4] = listener(r, AF_INET6, nullptr, 0, false, &v6only);
		int refs = c.want >= 0 ? l[c.want]->refcount : 0;
		sock *got = __inet_lookup_listener(&init_net, &tcp_hashinfo, ip("10.9.0.1"), htons(40000), ip(c.daddr),
						   PORT, c.dif);
		KT_EXPECT_EQ(got, c.want >= 0 ? l[c.want] : nullptr);
		if (got) {
			KT_EXPECT_EQ(got->refcount, refs + 1);
			sock_put(got);
		}
		KT_EXPECT_NULL(find_listener(c.daddr, c.dif, 40000, "10.9.0.1", PORT + 1));
	}
}

KTEST(tcp_conn_hash, equal_listeners_sharing_the_port_split_the_tuples_and_keep_each_tuple_on_one)
{
	rig r;
	sock *a = listener(r, AF_INET, nullptr, 0, true);
	sock *b = listener(r, AF_INET, nullptr, 0, true);
	int to_a = 0, to_b = 0;
	for (u16 sport = 20000; sport < 20064; sport++) {
		sock *first = find_listener("10.0.0.1", 2, sport);
		to_a += first == a;
		to_b += first == b;
		for (int i = 0; i < 3; i++)
			KT_EXPECT_EQ(find_listener("10.0.0.1", 2, sport), first);
	}
	KT_EXPECT_EQ(to_a + to_b, 64);
	KT_EXPECT_GT(to_a, 8);
	KT_EXPECT_GT(to_b, 8);
}

KTEST(tcp_conn_hash, an_established_sock_matches_its_four_tuple_and_device_only)
{
	rig r;
	sock *sk = r.make(false, false, 2);
	KT_ASSERT_EQ(r.bind(sk, "10.0.0.1", 5000), 0);
	KT_ASSERT_EQ(r.connect(sk, nullptr, "10.0.0.2", 80), 0);
	KT_EXPECT_EQ(sk->hash, inet_ehashfn(&init_net, ip("10.0.0.1"), 5000, ip("10.0.0.2"), htons(80)));
	static const struct {
		const char *saddr;
		u16 sport;
		const char *daddr;
		u16 lport;
		int dif;
		bool found;
	} cases[] = {
		{"10.0.0.2", 80, "10.0.0.1", 5000, 2, true},  {"10.0.0.2", 80, "10.0.0.1", 5000, 3, false},
		{"10.0.0.2", 81, "10.0.0.1", 5000, 2, false}, {"10.0.0.3", 80, "10.0.0.1", 5000, 2, false},
		{"10.0.0.2", 80, "10.0.0.1", 5001, 2, false}, {"10.0.0.2", 80, "10.0.0.5", 5000, 2, false},
	};
	for (const auto &c : cases) {
		sock *got = __inet_lookup_established(&init_net, &tcp_hashinfo, ip(c.saddr), htons(c.sport), ip(c.daddr),
						      c.lport, c.dif);
		KT_EXPECT_EQ(got, c.found ? sk : nullptr);
		if (got)
			sock_put(got);
	}
	/* Unhashed, it is found no more; its port stays bound. */
	inet_unhash(sk);
	KT_EXPECT_NULL(inet_lookup(&init_net, &tcp_hashinfo, ip("10.0.0.2"), htons(80), ip("10.0.0.1"), htons(5000), 2));
	KT_EXPECT_NOT_NULL(bucket(5000));
}

KTEST(tcp_conn_port, a_second_bind_of_the_port_follows_the_reuse_rules)
{
	struct side {
		const char *addr;
		bool reuse, reuse_port, listen;
		int dev;
	};
	static const struct {
		side first, second;
		int want; /* the second's get_port, or its listen when it listens */
	} cases[] = {
		{{nullptr, false, false, false, 0}, {"10.0.0.1", false, false, false, 0}, 1},
		{{"10.0.0.1", false, false, false, 0}, {"10.0.0.2", false, false, false, 0}, 0},
		{{"10.0.0.1", false, false, false, 0}, {"10.0.0.1", false, false, false, 0}, 1},
		{{nullptr, true, false, false, 0}, {"10.0.0.1", true, false, false, 0}, 0},
		{{nullptr, true, false, true, 0}, {"10.0.0.1", true, false, false, 0}, 1},
		{{nullptr, true, false, false, 0}, {nullptr, false, false, false, 0}, 1},
		{{nullptr, false, false, false, 2}, {nullptr, false, false, false, 3}, 0},
		{{nullptr, false, false, false, 2}, {nullptr, false, false, false, 0}, 1},
		{{nullptr, false, true, true, 0}, {nullptr, false, true, true, 0}, 0},
		{{nullptr, false, true, true, 0}, {nullptr, false, false, true, 0}, -EADDRINUSE},
	};
	for (const auto &c : cases) {
		rig r;
		sock *a = r.make(c.first.reuse, c.first.reuse_port, c.first.dev);
		KT_ASSERT_EQ(r.bind(a, c.first.addr, PORT), 0);
		if (c.first.listen)
			KT_ASSERT_EQ(inet_csk_listen_start(a, 8), 0);
		sock *b = r.make(c.second.reuse, c.second.reuse_port, c.second.dev);
		int got;
		if (c.second.listen) {
			b->local_addr = c.second.addr ? ip(c.second.addr) : 0;
			b->local_port = PORT;
			got = inet_csk_listen_start(b, 8);
		} else {
			got = r.bind(b, c.second.addr, PORT);
		}
		KT_EXPECT_EQ(got, c.want);
		inet_bind_bucket *tb = bucket(PORT);
		KT_ASSERT_NOT_NULL(tb);
		KT_EXPECT_EQ(tb->num_owners, c.want == 0 ? 2 : 1);
	}
}

KTEST(tcp_conn_port, the_last_owner_to_leave_frees_the_port)
{
	rig r;
	sock *a = r.make(true), *b = r.make(true);
	int bound = tcp_hashinfo.bsockets;
	KT_ASSERT_EQ(r.bind(a, nullptr, PORT), 0);
	KT_ASSERT_EQ(r.bind(b, nullptr, PORT), 0);
	KT_EXPECT_EQ(tcp_hashinfo.bsockets, bound + 2);
	inet_put_port(a);
	KT_EXPECT_EQ(a->local_port, 0);
	KT_ASSERT_NOT_NULL(bucket(PORT));
	KT_EXPECT_EQ(bucket(PORT)->num_owners, 1);
	inet_put_port(b);
	KT_EXPECT_NULL(bucket(PORT));
	KT_EXPECT_EQ(tcp_hashinfo.bsockets, bound);
}

KTEST(tcp_conn_port, bind_to_port_0_takes_a_free_port_then_shares_the_least_used_one)
{
	rig r;
	static const u16 open[] = {33001, 33002, 33003};
	r.only_ports(open, 3);
	/* Without reuse each port has one owner and a fourth bind finds none. */
	for (int i = 0; i < 3; i++) {
		sock *sk = r.make();
		KT_ASSERT_EQ(r.bind(sk, nullptr, 0), 0);
		KT_EXPECT_TRUE(sk->local_port >= 33001 && sk->local_port <= 33003);
	}
	KT_EXPECT_EQ(r.bind(r.make(), nullptr, 0), 1);
	KT_EXPECT_EQ(r.bind(r.make(true), nullptr, 0), 1);
	for (u16 p : open)
		KT_EXPECT_EQ(bucket(p)->num_owners, 1);
}

KTEST(tcp_conn_port, with_reuse_on_every_sock_a_full_range_shares_the_port_with_fewest_owners)
{
	rig r;
	static const u16 open[] = {33001, 33002, 33003};
	r.only_ports(open, 3);
	KT_ASSERT_EQ(r.bind(r.make(true), nullptr, 33001), 0);
	KT_ASSERT_EQ(r.bind(r.make(true), nullptr, 33001), 0);
	KT_ASSERT_EQ(r.bind(r.make(true), nullptr, 33002), 0);
	KT_ASSERT_EQ(r.bind(r.make(true), nullptr, 33002), 0);
	KT_ASSERT_EQ(r.bind(r.make(true), nullptr, 33003), 0);
	sock *sk = r.make(true);
	KT_ASSERT_EQ(r.bind(sk, nullptr, 0), 0);
	KT_EXPECT_EQ(sk->local_port, 33003);
	KT_EXPECT_EQ(bucket(33003)->num_owners, 2);
}

KTEST(tcp_conn_port, connect_picks_unreserved_ports_no_bind_holds_and_fails_when_none_is_left)
{
	rig r;
	static const u16 open[] = {34001, 34002, 34003};
	r.only_ports(open, 3);
	KT_ASSERT_EQ(r.bind(r.make(), "10.0.0.1", 34002), 0);
	sock *c1 = r.make(), *c2 = r.make(), *c3 = r.make();
	KT_ASSERT_EQ(r.connect(c1, "10.0.0.1", "10.0.0.2", 80), 0);
	KT_ASSERT_EQ(r.connect(c2, "10.0.0.1", "10.0.0.2", 80), 0);
	KT_EXPECT_NE(c1->local_port, c2->local_port);
	sock *const made[] = {c1, c2};
	for (sock *c : made) {
		KT_EXPECT_TRUE(c->local_port == 34001 || c->local_port == 34003);
		KT_EXPECT_EQ(ntohs(inet_sk(c)->inet_sport), c->local_port);
		KT_EXPECT_EQ(bucket(c->local_port)->fastreuse, -1);
		sock *got = inet_lookup(&init_net, &tcp_hashinfo, ip("10.0.0.2"), htons(80), ip("10.0.0.1"),
					htons(c->local_port), 0);
		KT_EXPECT_EQ(got, c);
		if (got)
			sock_put(got);
	}
	/* The connect-made ports are taken by these tuples; the bound one is not connect's. */
	KT_EXPECT_EQ(r.connect(c3, "10.0.0.1", "10.0.0.2", 80), -EADDRNOTAVAIL);
	KT_EXPECT_EQ(bucket(34002)->num_owners, 1);
	/* Another destination may share a connect-made port. */
	KT_EXPECT_EQ(r.connect(c3, "10.0.0.1", "10.0.0.3", 80), 0);
}

KTEST(tcp_conn_port, a_bound_sock_connecting_to_a_tuple_in_use_gets_eaddrnotavail)
{
	rig r;
	sock *a = r.make(true), *b = r.make(true);
	KT_ASSERT_EQ(r.bind(a, "10.0.0.1", 7000), 0);
	KT_ASSERT_EQ(r.connect(a, nullptr, "10.0.0.2", 80), 0);
	KT_ASSERT_EQ(r.bind(b, "10.0.0.1", 7000), 0);
	KT_EXPECT_EQ(r.connect(b, nullptr, "10.0.0.2", 80), -EADDRNOTAVAIL);
	KT_EXPECT_TRUE(hlist_nulls_unhashed(&b->nulls_link));
	KT_EXPECT_EQ(r.connect(b, nullptr, "10.0.0.2", 81), 0);
	KT_EXPECT_FALSE(hlist_nulls_unhashed(&b->nulls_link));
}

namespace {

/* The connect calls a test passes in, noting whether bottom halves were off around them. */
struct table_change {
	int calls;
	bool bh_off;
};
table_change checked, hashed;
int check_noting_bh(inet_timewait_death_row *death_row, sock *sk, u16 lport, inet_timewait_sock **twp)
{
	checked.calls++;
	checked.bh_off = in_softirq();
	return __inet_check_established(death_row, sk, lport, twp);
}
int hash_noting_bh(sock *sk, inet_timewait_sock *tw)
{
	hashed.calls++;
	hashed.bh_off = in_softirq();
	return __inet_hash_nolisten(sk, tw);
}

} // namespace

KTEST(tcp_conn_port, a_bound_sock_joins_the_table_with_bottom_halves_off_alone_or_sharing_its_port)
{
	rig r;
	checked = hashed = {};
	sock *a = r.make(true), *b = r.make(true);
	KT_ASSERT_EQ(r.bind(a, "10.0.0.1", 7000), 0);
	a->peer_addr = ip("10.0.0.2");
	a->peer_port = htons(80);
	a->state = TCP_SYN_SENT;
	/* Alone on its port: hashed at once, without a check. */
	KT_EXPECT_EQ(__inet_hash_connect(&tcp_death_row, a, 0, check_noting_bh, hash_noting_bh), 0);
	KT_EXPECT_EQ(checked.calls, 0);
	KT_EXPECT_EQ(hashed.calls, 1);
	KT_EXPECT_TRUE(hashed.bh_off);
	/* Sharing it: the check itself links the sock in. */
	KT_ASSERT_EQ(r.bind(b, "10.0.0.1", 7000), 0);
	b->peer_addr = ip("10.0.0.2");
	b->peer_port = htons(81);
	b->state = TCP_SYN_SENT;
	KT_EXPECT_EQ(__inet_hash_connect(&tcp_death_row, b, 0, check_noting_bh, hash_noting_bh), 0);
	KT_EXPECT_EQ(checked.calls, 1);
	KT_EXPECT_TRUE(checked.bh_off);
	KT_EXPECT_FALSE(hlist_nulls_unhashed(&b->nulls_link));
}

KTEST(tcp_conn_listen, listen_sizes_its_request_table_and_refuses_a_taken_port)
{
	int saved = sysctl_max_syn_backlog;
	sysctl_max_syn_backlog = 256;
	static const struct {
		int backlog;
		u32 slots;
	} cases[] = {{0, 16}, {1, 16}, {16, 32}, {1000, 512}};
	for (const auto &c : cases) {
		rig r;
		sock *sk = r.make();
		sk->local_port = PORT;
		KT_ASSERT_EQ(inet_csk_listen_start(sk, c.backlog), 0);
		KT_EXPECT_EQ(sk->state, TCP_LISTEN);
		KT_EXPECT_EQ(inet_csk(sk)->icsk_accept_queue.listen_opt->nr_table_entries, c.slots);
		KT_EXPECT_EQ(ntohs(inet_sk(sk)->inet_sport), PORT);
		KT_EXPECT_EQ(find_listener("10.0.0.1", 0), sk);
	}
	sysctl_max_syn_backlog = saved;

	rig r;
	KT_ASSERT_EQ(r.bind(r.make(), nullptr, PORT), 0);
	sock *sk = r.make();
	sk->local_port = PORT;
	KT_EXPECT_EQ(inet_csk_listen_start(sk, 8), -EADDRINUSE);
	KT_EXPECT_EQ(sk->state, TCP_CLOSE);
	KT_EXPECT_NULL(inet_csk(sk)->icsk_accept_queue.listen_opt);
	KT_EXPECT_NULL(find_listener("10.0.0.1", 0));
}

KTEST(tcp_conn_listen, accept_hands_out_queued_children_in_order_and_reports_its_errors)
{
	rig r;
	sock *sk = r.make();
	int err = 0;
	KT_EXPECT_NULL(inet_csk_accept(sk, O_NONBLOCK, &err));
	KT_EXPECT_EQ(err, -EINVAL);

	sk->local_port = PORT;
	KT_ASSERT_EQ(inet_csk_listen_start(sk, 8), 0);
	err = 0;
	KT_EXPECT_NULL(inet_csk_accept(sk, O_NONBLOCK, &err));
	KT_EXPECT_EQ(err, -EAGAIN);
	/* A receive timeout bounds a blocking accept (it sleeps on the socket's queue). */
	static socket_wait wq;
	init_waitqueue_head(&wq.wait);
	sk->wait = &wq;
	sk->rcvtimeo = 30;
	unsigned long t0 = jiffies;
	err = 0;
	{
		irqs_on on;
		KT_EXPECT_NULL(inet_csk_accept(sk, 0, &err));
	}
	KT_EXPECT_EQ(err, -EAGAIN);
	KT_EXPECT_GE(jiffies - t0, 30ul);

	sock *c1 = r.make(), *c2 = r.make();
	inet_csk_reqsk_queue_add(sk, r.request("10.0.0.2", 1000, "10.0.0.1", PORT), c1);
	inet_csk_reqsk_queue_add(sk, r.request("10.0.0.2", 1001, "10.0.0.1", PORT), c2);
	KT_EXPECT_EQ(sk->ack_backlog, 2);
	KT_EXPECT_EQ(inet_csk_accept(sk, O_NONBLOCK, &err), c1);
	KT_EXPECT_EQ(inet_csk_accept(sk, O_NONBLOCK, &err), c2);
	KT_EXPECT_EQ(sk->ack_backlog, 0);
	KT_EXPECT_EQ(seen.req_destructors, 2);
	KT_EXPECT_TRUE(inet_csk_reqsk_queue_empty(sk));
}

KTEST(tcp_conn_listen, stopping_a_listener_aborts_and_frees_its_unaccepted_children)
{
	rig r;
	sock *sk = r.make();
	sk->local_port = PORT;
	KT_ASSERT_EQ(inet_csk_listen_start(sk, 8), 0);
	int orphans0 = orphans;
	for (u16 i = 0; i < 2; i++) {
		sock *child = r.make();
		r.forget(child);
		child->destruct = count_destruct;
		child->state = TCP_ESTABLISHED;
		inet_csk_reqsk_queue_add(sk, r.request("10.0.0.2", (u16)(1000 + i), "10.0.0.1", PORT), child);
	}
	/* One still half-open request in the table goes too. */
	request_sock *half = r.request("10.0.0.3", 999, "10.0.0.1", PORT);
	inet_csk_reqsk_queue_hash_add(sk, half, 1000);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(sk), 1);

	inet_csk_listen_stop(sk);
	KT_EXPECT_EQ(seen.disconnects, 2);
	KT_EXPECT_EQ(seen.destroys, 2);
	KT_EXPECT_EQ(seen.destructs, 2);
	KT_EXPECT_EQ(seen.req_destructors, 3);
	KT_EXPECT_EQ(orphans, orphans0);
	KT_EXPECT_EQ(sk->ack_backlog, 0);
	KT_EXPECT_NULL(inet_csk(sk)->icsk_accept_queue.listen_opt);
	KT_EXPECT_TRUE(inet_csk_reqsk_queue_empty(sk));
}

KTEST(tcp_conn_listen, a_request_is_found_by_its_tuple_and_leaves_the_table_counted)
{
	rig r;
	sock *sk = r.make();
	sk->local_port = PORT;
	KT_ASSERT_EQ(inet_csk_listen_start(sk, 8), 0);
	request_sock *a = r.request("10.0.0.2", 1000, "10.0.0.1", PORT);
	request_sock *b = r.request("10.0.0.2", 1001, "10.0.0.1", PORT);
	inet_csk_reqsk_queue_hash_add(sk, a, 1000);
	inet_csk_reqsk_queue_hash_add(sk, b, 1000);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(sk), 2);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_young(sk), 2);
	KT_EXPECT_TRUE(timer_pending(&sk->timer));
	request_sock **prev = nullptr;
	KT_EXPECT_EQ(inet_csk_search_req(sk, &prev, htons(1001), ip("10.0.0.2"), ip("10.0.0.1")), b);
	KT_EXPECT_EQ(*prev, b);
	KT_EXPECT_NULL(inet_csk_search_req(sk, &prev, htons(1001), ip("10.0.0.2"), ip("10.0.0.9")));
	KT_EXPECT_NULL(inet_csk_search_req(sk, &prev, htons(1002), ip("10.0.0.2"), ip("10.0.0.1")));
	KT_ASSERT_EQ(inet_csk_search_req(sk, &prev, htons(1000), ip("10.0.0.2"), ip("10.0.0.1")), a);
	inet_csk_reqsk_queue_drop(sk, a, prev);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(sk), 1);
	KT_ASSERT_EQ(inet_csk_search_req(sk, &prev, htons(1001), ip("10.0.0.2"), ip("10.0.0.1")), b);
	inet_csk_reqsk_queue_drop(sk, b, prev);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(sk), 0);
	KT_EXPECT_FALSE(timer_pending(&sk->timer));
	KT_EXPECT_EQ(seen.req_destructors, 2);
}

KTEST(tcp_conn_listen, a_request_that_expired_many_times_waits_the_capped_timeout_not_a_wrapped_shift)
{
	rig r;
	sock *sk = r.make();
	sk->local_port = PORT;
	KT_ASSERT_EQ(inet_csk_listen_start(sk, 8), 0);
	inet_csk(sk)->icsk_syn_retries = 100;
	request_sock *req = r.request("10.0.0.2", 1000, "10.0.0.1", PORT);
	inet_csk_reqsk_queue_hash_add(sk, req, 1000);
	/* Its 32nd expiry: 1000 << 32 must saturate at the cap, not wrap to 1000. */
	req->num_timeout = 31;
	req->expires = jiffies;
	for (int i = 0; i < 4 && !seen.synack_timeouts; i++)
		inet_csk_reqsk_queue_prune(sk, 200, 1000, 120000);
	KT_ASSERT_EQ(seen.synack_timeouts, 1);
	KT_EXPECT_EQ(req->num_timeout, 32);
	KT_EXPECT_EQ(req->expires, jiffies + 120000);
}

KTEST(tcp_conn_listen, an_acked_request_held_past_127_expiries_stays_old_at_the_capped_timeout)
{
	rig r;
	sock *sk = r.make();
	sk->local_port = PORT;
	KT_ASSERT_EQ(inet_csk_listen_start(sk, 8), 0);
	/* Deferred accept counts up to 255 rounds: more than the expiry count holds. */
	inet_csk(sk)->icsk_accept_queue.rskq_defer_accept = 200;
	request_sock *req = r.request("10.0.0.2", 1000, "10.0.0.1", PORT);
	inet_rsk(req)->acked = 1;
	inet_csk_reqsk_queue_hash_add(sk, req, 1000);
	auto expire_once = [&] {
		int before = seen.synack_timeouts;
		req->expires = jiffies;
		for (int i = 0; i < 4 && seen.synack_timeouts == before; i++)
			inet_csk_reqsk_queue_prune(sk, 200, 1000, 120000);
		return seen.synack_timeouts == before + 1;
	};
	KT_ASSERT_TRUE(expire_once());
	KT_EXPECT_EQ(inet_csk_reqsk_queue_young(sk), 0);
	req->num_timeout = 127;
	for (int round = 0; round < 2; round++) {
		KT_ASSERT_TRUE(expire_once());
		KT_EXPECT_EQ(req->num_timeout, 127);
		KT_EXPECT_EQ(req->expires, jiffies + 120000);
	}
	KT_EXPECT_EQ(inet_csk_reqsk_queue_young(sk), 0);
	KT_EXPECT_EQ(inet_csk_reqsk_queue_len(sk), 1);
	KT_EXPECT_EQ(seen.rtx, 0);
}

KTEST(tcp_conn_listen, a_childs_route_follows_the_source_route_the_child_holds)
{
	rig r;
	sock *sk = r.make();
	sk->local_port = PORT;
	inet_sk(sk)->inet_sport = htons(PORT);
	sock *child = r.make();
	/* The child took the request's options over; the request keeps none. */
	ip_options_rec opt = {};
	opt.opt.srr = 1;
	opt.opt.faddr = ip("10.0.0.254");
	inet_sk(child)->inet_opt = &opt;
	request_sock *req = r.request("10.0.0.2", 1000, "10.0.0.1", PORT);
	dst_cache_entry *dst = inet_csk_route_child_sock(sk, child, req);
	if (dst)
		dst_release(dst);
	const ipv4_flow_key &fl = inet_sk(child)->cork.fl;
	KT_EXPECT_EQ(fl.daddr, ip("10.0.0.254"));
	KT_EXPECT_EQ(fl.saddr, ip("10.0.0.1"));
	KT_EXPECT_EQ(fl.uli.ports.dport, htons(1000));
	inet_sk(child)->inet_opt = nullptr;
	reqsk_free(req);
}

KTEST(tcp_conn_hash, a_transport_module_links_against_the_tables_ports_and_request_queue)
{
	static const offered_symbol calls[] = {
		OFFERED(tcp_hashinfo),
		OFFERED(inet_hashinfo_init),
		OFFERED(__inet_lookup_established),
		OFFERED(__inet_lookup_listener),
		OFFERED(inet_hash),
		OFFERED(inet_unhash),
		OFFERED(__inet_hash_nolisten),
		OFFERED(inet_bind_bucket_create),
		OFFERED(inet_bind_bucket_destroy),
		OFFERED(inet_bind_hash),
		OFFERED(inet_put_port),
		OFFERED(__inet_inherit_port),
		OFFERED(__inet_check_established),
		OFFERED(inet_hash_connect),
		OFFERED(__inet_hash_connect),
		OFFERED(inet_ehash_secret),
		OFFERED(sysctl_local_reserved_ports),
		OFFERED(inet_get_local_port_range),
		OFFERED(inet_csk_get_port),
		OFFERED(inet_csk_bind_conflict),
		OFFERED(inet_csk_listen_start),
		OFFERED(inet_csk_listen_stop),
		OFFERED(inet_csk_accept),
		OFFERED(inet_csk_reqsk_queue_hash_add),
		OFFERED(inet_csk_search_req),
		OFFERED(inet_csk_reqsk_queue_prune),
		OFFERED(inet_csk_reqsk_queue_added),
		OFFERED(inet_csk_reqsk_queue_add),
		OFFERED(inet_csk_reqsk_queue_unlink),
		OFFERED(inet_csk_reqsk_queue_removed),
		OFFERED(inet_csk_reqsk_queue_drop),
		OFFERED(inet_rtx_syn_ack),
		OFFERED(inet_csk_route_req),
		OFFERED(inet_csk_route_child_sock),
		OFFERED(inet_csk_clone_lock),
		OFFERED(inet_csk_destroy_sock),
		OFFERED(inet_csk_prepare_forced_close),
		OFFERED(inet_csk_init_xmit_timers),
		OFFERED(inet_csk_clear_xmit_timers),
		OFFERED(inet_csk_reset_xmit_timer),
		OFFERED(inet_csk_clear_xmit_timer),
		OFFERED(inet_csk_reset_keepalive_timer),
		OFFERED(inet_csk_delete_keepalive_timer),
		OFFERED(inet_csk_update_pmtu),
		OFFERED(inet_csk_addr2sockaddr),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
