/*
 * The status-monitor client: handles shared by address or by name, their
 * private bytes and printable address, the reboot lookup, and SM_MON and
 * SM_UNMON against a scripted daemon on 127.0.0.1 (found through a
 * scripted rpcbind), their arguments byte for byte against the status
 * monitor's XDR (tests/vectors/nlm-xdr-vectors). Hosted only: the daemon is a
 * kernel service of the simulation.
 */
#include "sim/sim.h"
#include "tests/fs/lockd/lockd_fixture.h"
#include "tests/fs/lockd/nlm_xdr_vectors.h"
#include "tests/fs/lockd/statd_fixture.h"
#include "tests/ktest/log_text.h"
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/ktime.h>
#include <qarno/utsname.h>

using namespace lockdt;

namespace {

/* The node name the daemon's client records, as the vectors have it. */
struct nodename {
	char saved[sizeof(new_utsname::nodename)];
	nodename(const char *name)
	{
		memcpy(saved, utsname()->nodename, sizeof(saved));
		strcpy(utsname()->nodename, name);
	}
	~nodename() { memcpy(utsname()->nodename, saved, sizeof(saved)); }
};

struct hostnames {
	int saved = nsm_use_hostnames;
	explicit hostnames(int on) { nsm_use_hostnames = on; }
	~hostnames() { nsm_use_hostnames = saved; }
};

/* The vector's arguments with the handle's own private bytes in place of the vector's. */
bool sent(const char *name, const nsm_handle *nsm, bool with_priv)
{
	const nlm_xdr_vector *v = nlm_xdr_vector_find(name);
	if (!v)
		return false;
	KT_EXPECT_EQ(statdt::scr.arglen, v->len);
	if (statdt::scr.arglen != v->len)
		return false;
	unsigned fixed = with_priv ? v->len - SM_PRIV_SIZE : v->len;
	bool ok = kt_check_mem(__FILE__, __LINE__, "sent", name, statdt::scr.args, v->bytes, fixed);
	if (with_priv)
		ok = kt_check_mem(__FILE__, __LINE__, "sent priv", "sm_priv", statdt::scr.args + fixed, nsm->sm_priv.data,
				  SM_PRIV_SIZE) && ok;
	return ok;
}

nlm_host *server_host(unsigned short proto)
{
	sockaddr_in srv = sin(192, 168, 7, 9, 2049);
	return nlmclnt_lookup_host(sa(&srv), sizeof(srv), proto, 4, "nfs-server", 0, &init_net);
}

} // namespace

KTEST(nsm_mon, handles_are_shared_by_address_or_by_name_and_carry_their_identity)
{
	hostnames off(0);
	sockaddr_in a = sin(10, 5, 5, 5), b = sin(10, 5, 5, 6);
	s64 before = ktime_to_ns(ktime_get());
	nsm_handle *h1 = nsm_get_handle(sa(&a), sizeof(a), "first", 5);
	nsm_handle *h2 = nsm_get_handle(sa(&a), sizeof(a), "second", 6);
	s64 after = ktime_to_ns(ktime_get());
	KT_ASSERT_NOT_NULL(h1);
	KT_EXPECT_EQ(h1, h2);
	KT_EXPECT_EQ(h1->sm_count, 2);
	KT_EXPECT_STREQ(h1->sm_name, "first");
	KT_EXPECT_STREQ(h1->sm_addrbuf, "10.5.5.5");

	/* private bytes: the creation time, then the handle's address, both little-endian */
	u64 t = 0, id = 0;
	for (int i = 7; i >= 0; i--) {
		t = t << 8 | h1->sm_priv.data[i];
		id = id << 8 | h1->sm_priv.data[8 + i];
	}
	KT_EXPECT_GE((s64)t, before);
	KT_EXPECT_LE((s64)t, after);
	KT_EXPECT_EQ(id, (u64)(unsigned long)h1);
	nlm_reboot r = notice(h1, 1);
	nsm_handle *found = nsm_reboot_lookup(&r);
	KT_EXPECT_EQ(found, h1);
	nsm_release(found);
	r.priv.data[0] ^= 1;
	KT_EXPECT_NULL(nsm_reboot_lookup(&r));

	{
		hostnames on(1);
		nsm_handle *n1 = nsm_get_handle(sa(&a), sizeof(a), "shared", 6);
		nsm_handle *n2 = nsm_get_handle(sa(&b), sizeof(b), "shared", 6);
		KT_ASSERT_NOT_NULL(n1);
		KT_EXPECT_EQ(n1, n2);
		KT_EXPECT_NE(n1, h1);
		nsm_release(n1);
		nsm_release(n2);
	}

	/* a name with "/" is refused, with the reason logged */
	u64 mark = ring_mark();
	KT_EXPECT_NULL(nsm_get_handle(sa(&b), sizeof(b), "evil/name", 9));
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "Invalid hostname \"evil/name\" in NFS lock request\n"));

	sockaddr odd = {};
	odd.sa_family = 99;
	nsm_handle *u = nsm_get_handle(&odd, sizeof(odd), "odd", 3);
	KT_ASSERT_NOT_NULL(u);
	KT_EXPECT_STREQ(u->sm_addrbuf, "unsupported address family");
	nsm_release(u);

	nsm_release(h2);
	r = notice(h1, 1);
	nsm_release(h1);
	KT_EXPECT_NULL(nsm_reboot_lookup(&r)); /* freed with its last reference */
}

KTEST(nsm_mon, a_peer_is_registered_once_and_deregistered_with_its_last_record)
{
	lockd_net *n = ln();
	nodename node("settop1");
	statdt::statd d;
	KT_ASSERT_TRUE(d.up());
	int saved_state = nsm_local_state;

	nlm_host *udp = server_host(17), *tcp = server_host(6);
	KT_ASSERT_NOT_NULL(udp);
	KT_ASSERT_NOT_NULL(tcp);
	nsm_handle *nsm = udp->h_nsmhandle;
	KT_ASSERT_EQ(nsm_monitor(udp), 0);
	KT_EXPECT_EQ(statdt::scr.mon_calls, 1u);
	KT_EXPECT_GE(statdt::scr.getport_calls, 1u);
	KT_EXPECT_TRUE(sent("sm_mon", nsm, true));
	KT_EXPECT_TRUE(test_bit(NSM_MONITORED, &nsm->sm_flags));
	KT_EXPECT_EQ(nsm_local_state, 7);
	KT_EXPECT_EQ(n->nsm_users, 1u);
	KT_EXPECT_NOT_NULL(n->nsm_clnt);

	/* monitored already: nothing is sent, for either record of the peer */
	KT_EXPECT_EQ(nsm_monitor(tcp), 0);
	KT_EXPECT_EQ(statdt::scr.mon_calls, 1u);

	/* the first record goes: the handle is still used, no SM_UNMON */
	nlmclnt_release_host(udp);
	KT_EXPECT_EQ(statdt::scr.unmon_calls, 0u);
	statdt::scr.arglen = 0;
	nlmclnt_release_host(tcp);
	KT_EXPECT_EQ(statdt::scr.unmon_calls, 1u);
	KT_EXPECT_TRUE(sent("sm_unmon", nullptr, false));
	KT_EXPECT_EQ(n->nsm_users, 0u);
	KT_EXPECT_NULL(n->nsm_clnt);
	nsm_local_state = saved_state;
}

KTEST(nsm_mon, a_refused_registration_fails_and_gives_its_use_of_the_client_back)
{
	lockd_net *n = ln();
	nodename node("settop1");
	statdt::statd d;
	KT_ASSERT_TRUE(d.up());
	int saved_state = nsm_local_state;

	nlm_host *h = server_host(6);
	KT_ASSERT_NOT_NULL(h);
	statdt::scr.status = 1;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(nsm_monitor(h), -EIO);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "lockd: cannot monitor nfs-server\n"));
	KT_EXPECT_FALSE(test_bit(NSM_MONITORED, &h->h_nsmhandle->sm_flags));
	KT_EXPECT_EQ(n->nsm_users, 0u);
	KT_EXPECT_NULL(n->nsm_clnt);

	/* the next request tries again */
	statdt::scr.status = 0;
	statdt::scr.state = 11;
	KT_EXPECT_EQ(nsm_monitor(h), 0);
	KT_EXPECT_EQ(statdt::scr.mon_calls, 2u);
	KT_EXPECT_EQ(nsm_local_state, 11);
	KT_EXPECT_EQ(n->nsm_users, 1u);

	/* a sticky handle is never deregistered: the daemon keeps notifying for it */
	set_bit(NSM_STICKY, &h->h_nsmhandle->sm_flags);
	nlmclnt_release_host(h);
	KT_EXPECT_EQ(statdt::scr.unmon_calls, 0u);
	/* that registration's use stays with the namespace; give it back for the next test */
	rpc_clnt *c = n->nsm_clnt;
	n->nsm_users = 0;
	n->nsm_clnt = nullptr;
	rpc_shutdown_client(c);
	nsm_local_state = saved_state;
}

KTEST(nsm_mon, without_a_daemon_the_registration_fails_at_once)
{
	lockd_net *n = ln();
	udpt::lo_up lo;
	nlm_host *h = server_host(17);
	KT_ASSERT_NOT_NULL(h);
	unsigned long start = jiffies;
	int rc = nsm_monitor(h);
	KT_EXPECT_LT(rc, 0);
	KT_EXPECT_LT(jiffies - start, 5 * HZ);
	KT_EXPECT_FALSE(test_bit(NSM_MONITORED, &h->h_nsmhandle->sm_flags));
	KT_EXPECT_EQ(n->nsm_users, 0u);
	KT_EXPECT_NULL(n->nsm_clnt);
	nlmclnt_release_host(h);
}
