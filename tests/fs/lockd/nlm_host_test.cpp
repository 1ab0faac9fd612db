/*
 * The lock manager's host table: records per server address, protocol
 * and version (client side) or per client, local address, protocol and
 * version (server side), the status-monitor handle they share, reference
 * counting, the collection of unused server-side records on the virtual
 * clock, a peer's reboot notice, shutdown, and the RPC client a record
 * binds. Hosted only: the collection waits five virtual minutes.
 */
#include "sim/sim.h"
#include "tests/fs/lockd/lockd_fixture.h"
#include "tests/ktest/log_text.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xprt.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/kthread.h>
#include <qarno/mutex.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include "tests/ktest/irqs_on.h"

using namespace lockdt;

namespace {

nlm_host *clnt_host(const void *addr, size_t len, unsigned short proto, u32 vers, const char *name = "nfs-server")
{
	return nlmclnt_lookup_host(sa(addr), len, proto, vers, name, 0, &init_net);
}

/* Sleeps ms of virtual time. */
void pass(unsigned ms)
{
	kt_irqs_on irqs;
	unsigned long end = jiffies + ms;
	while (time_before(jiffies, end))
		msleep(end - jiffies > 10000 ? 10000 : end - jiffies);
}

} // namespace

KTEST(nlm_host, mounts_of_one_server_share_the_handle_and_reuse_matching_records)
{
	lockd_net *n = ln();
	unsigned long before = n->nrhosts;
	sockaddr_in srv = sin(192, 168, 7, 9, 2049);
	nlm_host *udp = clnt_host(&srv, sizeof(srv), 17, 4);
	nlm_host *tcp = clnt_host(&srv, sizeof(srv), 6, 4);
	nlm_host *udp2 = clnt_host(&srv, sizeof(srv), 17, 4);
	nlm_host *v1 = clnt_host(&srv, sizeof(srv), 17, 1);
	KT_ASSERT_NOT_NULL(udp);
	KT_ASSERT_NOT_NULL(tcp);
	KT_ASSERT_NOT_NULL(v1);
	KT_EXPECT_NE(udp, tcp);
	KT_EXPECT_EQ(udp2, udp);
	KT_EXPECT_NE(v1, udp);
	KT_EXPECT_EQ(udp->h_count, 2);
	KT_EXPECT_EQ(tcp->h_nsmhandle, udp->h_nsmhandle);
	KT_EXPECT_EQ(v1->h_nsmhandle, udp->h_nsmhandle);
	KT_EXPECT_EQ(udp->h_nsmhandle->sm_count, 3);
	KT_EXPECT_EQ(n->nrhosts, before + 3);

	/* the record: port cleared, names from the handle, client side */
	const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(&udp->h_addr);
	KT_EXPECT_EQ(a->sin_port, 0);
	KT_EXPECT_EQ(a->sin_addr.s_addr, srv.sin_addr.s_addr);
	KT_EXPECT_EQ(udp->h_addrlen, sizeof(srv));
	KT_EXPECT_STREQ(udp->h_name, "nfs-server");
	KT_EXPECT_STREQ(udp->h_addrbuf, "192.168.7.9");
	KT_EXPECT_EQ(udp->h_srcaddrlen, 0u);
	KT_EXPECT_EQ(udp->h_server, 0);
	KT_EXPECT_EQ(udp->h_version, 4u);
	KT_EXPECT_EQ(tcp->h_proto, 6);
	KT_EXPECT_EQ(time_after(udp->h_expires, jiffies + 299 * HZ), true);

	/* the last reference destroys a client record at once, and the handle with the last record */
	nlm_reboot seen = notice(udp->h_nsmhandle, 1);
	nlmclnt_release_host(udp2);
	nlmclnt_release_host(udp);
	KT_EXPECT_EQ(n->nrhosts, before + 2);
	nlmclnt_release_host(tcp);
	nlmclnt_release_host(v1);
	KT_EXPECT_EQ(n->nrhosts, before);
	KT_EXPECT_NULL(nsm_reboot_lookup(&seen));
	nlmclnt_release_host(nullptr);
}

KTEST(nlm_host, link_local_servers_differ_by_scope_and_global_ones_do_not)
{
	sockaddr_in6 ll2 = sin6(0xfe80, 1, 2), ll3 = sin6(0xfe80, 1, 3);
	sockaddr_in6 g2 = sin6(0x2001, 1, 2), g3 = sin6(0x2001, 1, 3);
	nlm_host *a = clnt_host(&ll2, sizeof(ll2), 6, 4), *b = clnt_host(&ll3, sizeof(ll3), 6, 4);
	nlm_host *c = clnt_host(&g2, sizeof(g2), 6, 4), *d = clnt_host(&g3, sizeof(g3), 6, 4);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_NE(a, b);
	KT_EXPECT_NE(a->h_nsmhandle, b->h_nsmhandle);
	KT_EXPECT_EQ(c, d);
	KT_EXPECT_EQ(nlm_cmp_addr(sa(&ll2), sa(&ll3)), 0);
	KT_EXPECT_EQ(nlm_cmp_addr(sa(&g2), sa(&g3)), 1);
	sockaddr_in v4 = sin(10, 0, 0, 1, 1), v4b = sin(10, 0, 0, 1, 2);
	KT_EXPECT_EQ(nlm_cmp_addr(sa(&v4), sa(&v4b)), 1);
	KT_EXPECT_EQ(nlm_cmp_addr(sa(&v4), sa(&g2)), 0);
	nlm_host *all[] = { a, b, c, d };
	for (nlm_host *h : all)
		nlmclnt_release_host(h);
}

KTEST(nlm_host, server_records_match_the_local_address_and_outlive_their_references)
{
	lockd_net *n = ln();
	nlm_shutdown_hosts_net(&init_net);
	unsigned long base = n->nrhosts; /* client records of other suites, if any */
	sockaddr_in client = sin(10, 1, 2, 3, 700), here = sin(10, 1, 2, 1), there = sin(10, 9, 9, 1);
	req.from(client, here);
	nlm_host *a = nlmsvc_lookup_host(&req.rq, "client9", 7);
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(a->h_server, 1);
	KT_EXPECT_EQ(a->h_srcaddrlen, sizeof(here));
	KT_EXPECT_EQ(reinterpret_cast<sockaddr_in *>(&a->h_srcaddr)->sin_addr.s_addr, here.sin_addr.s_addr);
	KT_EXPECT_STREQ(a->h_name, "client9");
	KT_EXPECT_EQ(nlmsvc_lookup_host(&req.rq, "client9", 7), a);
	/* a caller that no status-monitor handle can be made for gets no record */
	sockaddr_in slashed = sin(10, 1, 2, 99);
	req.from(slashed, here);
	KT_EXPECT_NULL(nlmsvc_lookup_host(&req.rq, "bad/name", 8));
	req.from(client, here);
	/* the same client at another local address: a record of its own, the same handle */
	req.from(client, there);
	nlm_host *b = nlmsvc_lookup_host(&req.rq, "client9", 7);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_NE(a, b);
	KT_EXPECT_EQ(a->h_nsmhandle, b->h_nsmhandle);
	unsigned long with_both = n->nrhosts;

	nlmsvc_release_host(a);
	nlmsvc_release_host(a);
	KT_EXPECT_EQ(a->h_count, 0);
	/* b is still referenced, and a was referenced 10 s ago: nothing is collected */
	pass(10 * HZ);
	n->next_gc = jiffies;
	sockaddr_in other = sin(10, 1, 2, 4);
	req.from(other, here);
	nlm_host *c = nlmsvc_lookup_host(&req.rq, "client10", 8);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(n->nrhosts, with_both + 1);
	nlmsvc_release_host(c);

	/* 301 s after a's last reference, and the next lookup at least 120 s after the last collection: a goes */
	pass(291 * HZ);
	KT_EXPECT_EQ(time_after_eq(jiffies, n->next_gc), true);
	req.from(other, here);
	c = nlmsvc_lookup_host(&req.rq, "client10", 8);
	KT_EXPECT_EQ(n->nrhosts, with_both); /* a gone, b and c left */
	nlmsvc_release_host(c);
	req.from(client, there);
	KT_EXPECT_EQ(nlmsvc_lookup_host(&req.rq, "client9", 7), b);
	nlmsvc_release_host(b);
	nlmsvc_release_host(b);

	/* shutdown collects what nothing refers to */
	nlm_shutdown_hosts_net(&init_net);
	KT_EXPECT_EQ(n->nrhosts, base);
}

KTEST(nlm_host, a_record_still_referenced_survives_shutdown_with_a_warning)
{
	lockd_net *n = ln();
	nlm_shutdown_hosts_net(&init_net);
	unsigned long base = n->nrhosts;
	sockaddr_in client = sin(10, 3, 3, 3), here = sin(10, 3, 3, 1);
	req.from(client, here);
	nlm_host *h = nlmsvc_lookup_host(&req.rq, "held", 4);
	KT_ASSERT_NOT_NULL(h);
	u64 mark = ring_mark();
	nlm_shutdown_hosts_net(&init_net);
	size_t len;
	const char *log = ring_text_since(mark, &len);
	char want[80];
	snprintf(want, sizeof(want), "lockd: couldn't shutdown host module for net %p!\n", (void *)&init_net);
	KT_EXPECT_NOT_NULL(strstr(log, want));
	KT_EXPECT_EQ(n->nrhosts, base + 1);
	nlmsvc_release_host(h);
	mark = ring_mark();
	nlm_shutdown_hosts_net(&init_net);
	KT_EXPECT_EQ(n->nrhosts, base);
	if (!base)
		KT_EXPECT_NULL(strstr(ring_text_since(mark, &len), "couldn't shutdown"));
}

KTEST(nlm_host, a_reboot_notice_handles_each_record_of_the_peer_once_per_state)
{
	sockaddr_in client = sin(10, 4, 4, 4), here = sin(10, 4, 4, 1);
	req.from(client, here, 17, 4);
	nlm_host *s4 = nlmsvc_lookup_host(&req.rq, "peer", 4);
	req.from(client, here, 17, 3);
	nlm_host *s3 = nlmsvc_lookup_host(&req.rq, "peer", 4);
	/* the peer as a server of ours too; a reclaim of it already runs, so recovery leaves it be */
	nlm_host *c = clnt_host(&client, sizeof(client), 6, 4, "peer");
	KT_ASSERT_NOT_NULL(s4);
	KT_ASSERT_NOT_NULL(s3);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_NE(s4, s3);
	c->h_reclaiming = 1;
	sockaddr_in stranger_addr = sin(10, 4, 4, 5);
	req.from(stranger_addr, here, 17, 4);
	nlm_host *stranger = nlmsvc_lookup_host(&req.rq, "stranger", 8);
	KT_ASSERT_NOT_NULL(stranger);
	KT_EXPECT_NE(stranger->h_nsmhandle, s4->h_nsmhandle);
	int handle_refs = s4->h_nsmhandle->sm_count;

	nlm_reboot r = notice(s4->h_nsmhandle, 5);
	nlm_host_rebooted(&r);
	nlm_host *peer[] = { s4, s3, c };
	for (nlm_host *h : peer) {
		KT_EXPECT_EQ(h->h_state, 1u);
		KT_EXPECT_EQ(h->h_nsmstate, 5u);
	}
	KT_EXPECT_EQ(stranger->h_state, 0u);
	KT_EXPECT_EQ(s4->h_count, 1); /* the references the notice took are given back */
	KT_EXPECT_EQ(c->h_count, 1);
	KT_EXPECT_EQ(s4->h_nsmhandle->sm_count, handle_refs);

	nlm_host_rebooted(&r); /* the same state again: nothing */
	KT_EXPECT_EQ(s4->h_state, 1u);
	KT_EXPECT_EQ(c->h_state, 1u);
	r.state = 7;
	nlm_host_rebooted(&r);
	KT_EXPECT_EQ(s3->h_state, 2u);
	KT_EXPECT_EQ(c->h_state, 2u);
	KT_EXPECT_EQ(c->h_nsmstate, 7u);

	/* private bytes handed to no handle: ignored */
	r.priv.data[3] ^= 0xff;
	r.state = 9;
	nlm_host_rebooted(&r);
	KT_EXPECT_EQ(s4->h_state, 2u);

	c->h_reclaiming = 0;
	nlmclnt_release_host(c);
	nlm_host *servers[] = { s4, s3, stranger };
	for (nlm_host *h : servers)
		nlmsvc_release_host(h);
	nlm_shutdown_hosts_net(&init_net);
}

KTEST(nlm_host, the_rpc_client_is_made_once_hard_for_servers_and_rebound_every_60_s)
{
	kt_irqs_on irqs;
	sockaddr_in srv = sin(192, 168, 7, 20, 2049);
	nlm_host *h = clnt_host(&srv, sizeof(srv), 17, 4);
	KT_ASSERT_NOT_NULL(h);
	unsigned long saved = nlmsvc_timeout;
	nlmsvc_timeout = 20 * HZ; /* as the lockd thread sets it from a timeout setting of 20 */
	rpc_clnt *clnt = nlm_bind_host(h);
	KT_ASSERT_NOT_NULL(clnt);
	KT_EXPECT_EQ(nlm_bind_host(h), clnt);
	KT_EXPECT_EQ(h->h_rpcclnt, clnt);
	KT_EXPECT_EQ(clnt->cl_prog, 100021u);
	KT_EXPECT_EQ(clnt->cl_vers, 4u);
	KT_EXPECT_EQ(clnt->cl_softrtry, 0u);
	KT_EXPECT_EQ(clnt->cl_autobind, 1u);
	KT_EXPECT_EQ(clnt->cl_timeout->to_initval, 20 * HZ);
	KT_EXPECT_EQ(clnt->cl_timeout->to_increment, 20 * HZ);
	KT_EXPECT_EQ(clnt->cl_timeout->to_maxval, 120 * HZ);
	KT_EXPECT_EQ(clnt->cl_timeout->to_retries, 5u);
	KT_EXPECT_EQ(clnt->cl_timeout->to_exponential, 0);

	/* bound by hand: before the interval nothing changes, after it the next call asks rpcbind again */
	set_bit(XPRT_BOUND, &clnt->cl_xprt->state);
	nlm_rebind_host(h);
	KT_EXPECT_TRUE(xprt_bound(clnt->cl_xprt));
	pass(60 * HZ);
	nlm_rebind_host(h);
	KT_EXPECT_FALSE(xprt_bound(clnt->cl_xprt));
	set_bit(XPRT_BOUND, &clnt->cl_xprt->state);
	nlm_bind_host(h);
	KT_EXPECT_TRUE(xprt_bound(clnt->cl_xprt)); /* the interval restarted */
	nlmclnt_release_host(h);

	/*
	 * A server-side record calls softly, from the address the client
	 * reached us at. Bound before the lockd thread ran, its calls take
	 * the timeout setting, not a timeout of 0.
	 */
	nlmsvc_timeout = 0;
	sockaddr_in client = sin(127, 0, 0, 1, 900), here = sin(127, 0, 0, 1);
	req.from(client, here);
	nlm_host *s = nlmsvc_lookup_host(&req.rq, "loopy", 5);
	KT_ASSERT_NOT_NULL(s);
	clnt = nlm_bind_host(s);
	nlmsvc_timeout = saved;
	KT_ASSERT_NOT_NULL(clnt);
	KT_EXPECT_EQ(clnt->cl_softrtry, 1u);
	KT_EXPECT_EQ(clnt->cl_timeout->to_initval, (nlm_timeout ? nlm_timeout : 10) * HZ);
	KT_EXPECT_NE(clnt->cl_timeout->to_initval, 0u);
	nlmsvc_release_host(s);
	nlm_shutdown_hosts_net(&init_net);
}

/*
 * A namespace that has not collected yet collects at its first server-side
 * lookup, also when the clock stands where 0 lies in its future (the boot
 * clock starts 300 s before 0; a namespace made after 24 days of uptime).
 */
KTEST(nlm_host, the_first_server_lookup_of_a_namespace_collects)
{
	lockd_net *n = ln();
	sockaddr_in gone = sin(10, 6, 6, 6), fresh = sin(10, 6, 6, 7), here = sin(10, 6, 6, 1);
	static const unsigned long clocks[] = { INITIAL_JIFFIES, 0x80000000ul };
	unsigned long saved = jiffies;
	for (unsigned long clock : clocks) {
		nlm_shutdown_hosts_net(&init_net);
		unsigned long base = n->nrhosts;
		req.from(gone, here);
		nlm_host *old = nlmsvc_lookup_host(&req.rq, "gone", 4);
		KT_ASSERT_NOT_NULL(old);
		nlmsvc_release_host(old);

		jiffies = clock;
		old->h_expires = clock - 1;
		n->next_gc = 0;
		req.from(fresh, here);
		nlm_host *h = nlmsvc_lookup_host(&req.rq, "fresh", 5);
		KT_EXPECT_NOT_NULL(h);
		KT_EXPECT_EQ(n->nrhosts, base + 1); /* the expired record went */
		KT_EXPECT_EQ(n->next_gc, clock + 120 * HZ);
		nlmsvc_release_host(h);
		jiffies = saved;
	}
	nlm_shutdown_hosts_net(&init_net);
}

extern mutex nlm_host_mutex;

namespace {

struct releaser {
	nlm_host *host;
	bool done;
};

int releaser_main(void *data)
{
	auto *r = static_cast<releaser *>(data);
	nlmclnt_release_host(r->host);
	r->done = true;
	return 0;
}

} // namespace

/*
 * The last reference of a client record is dropped only with the table
 * locked: a releaser still waiting for the table leaves the count as it
 * was, so a lookup made before it gets the table cannot revive a record
 * that is about to be destroyed (and a second releaser never reads one
 * the first destroyed).
 */
KTEST(nlm_host, the_last_release_of_a_client_record_waits_for_the_table_before_it_counts)
{
	kt_irqs_on irqs;
	lockd_net *n = ln();
	unsigned long before = n->nrhosts;
	sockaddr_in srv = sin(192, 168, 7, 10, 2049);
	nlm_host *h = clnt_host(&srv, sizeof(srv), 17, 4);
	KT_ASSERT_NOT_NULL(h);
	KT_ASSERT_EQ(h->h_count, 1);
	releaser r = { h, false };
	mutex_lock(&nlm_host_mutex);
	task_struct *t = kthread_create(releaser_main, &r, "releaser");
	wake_up_process(t);
	for (int i = 0; i < 100 && t->state != TASK_UNINTERRUPTIBLE && !r.done; i++)
		msleep(10);
	KT_EXPECT_FALSE(r.done);
	KT_EXPECT_EQ(__atomic_load_n(&h->h_count, __ATOMIC_RELAXED), 1);
	mutex_unlock(&nlm_host_mutex);
	for (int i = 0; i < 100 && !r.done; i++)
		msleep(10);
	KT_EXPECT_TRUE(r.done);
	KT_EXPECT_EQ(n->nrhosts, before);
}
