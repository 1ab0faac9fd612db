/*
 * Server authentication: credentials and verifiers as a call carries them,
 * the flavour and domain tables, and the AUTH_UNIX client mapping through
 * "auth.unix.ip" and "auth.unix.gid" answered as a daemon answers them.
 */
/* Hosted only: the channel grace is 30 s, which the emulator would spend in real time. */
#include "sim/timers.h"
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <qarno/cred.h>
#include <qarno/in.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>
#include "tests/kernel/time/tick_fixture.h"
#include "tests/net/sunrpc/cache_fixture.h"

namespace {

/* A call's authentication words, after the flavour the test puts first. */
struct words {
	__be32 w[128];
	int n = 0;
	words &put(u32 v)
	{
		w[n++] = htonl(v);
		return *this;
	}
	/* An opaque of len bytes, padded to whole words. */
	words &opaque(u32 len, u32 claimed)
	{
		put(claimed);
		for (u32 i = 0; i < (len + 3) / 4; i++)
			put(0x61616161);
		return *this;
	}
	size_t bytes() const { return n * 4; }
};

words unix_cred(u32 namelen, int ngroups, u32 verf = RPC_AUTH_NULL, u32 claimed = ~0u)
{
	words c;
	c.put(RPC_AUTH_UNIX).put(0).put(12345);
	c.opaque(namelen, claimed == ~0u ? namelen : claimed);
	c.put(1000).put(100).put(ngroups);
	for (int i = 0; i < ngroups; i++)
		c.put(200 + i);
	c.put(verf).put(0);
	return c;
}

/* A server request over a transport of init_net, for a service of class "nfsd". */
struct request {
	static inline svc_rqst rq;
	static inline svc_xprt xprt;
	static inline svc_program_record prog;
	static inline svc_server serv;
	static inline char res[64];
	words arg;
	__be32 auth = 0xdeadbeef;

	request()
	{
		memset(&rq, 0, sizeof(rq));
		memset(&xprt, 0, sizeof(xprt));
		memset(&prog, 0, sizeof(prog));
		memset(&serv, 0, sizeof(serv));
		prog.pg_class = "nfsd";
		serv.sv_program = &prog;
		xprt.xpt_net = &init_net;
		rq.rq_xprt = &xprt;
		rq.rq_server = &serv;
		rq.rq_proc = 1;
		peer4("192.0.2.1");
	}
	~request()
	{
		svc_authorise(&rq);
		svcauth_unix_info_release(&xprt);
	}
	request(const request &) = delete;
	void peer4(const char *a)
	{
		sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&rq.rq_addr);
		sin->sin_family = AF_INET;
		in4_pton(a, -1, reinterpret_cast<u8 *>(&sin->sin_addr), '\0', nullptr);
	}
	int authenticate(const words &w)
	{
		arg = w;
		rq.rq_arg.head.iov_base = arg.w;
		rq.rq_arg.head.iov_len = arg.bytes();
		rq.rq_res.head.iov_base = res;
		rq.rq_res.head.iov_len = 0;
		svc_authorise(&rq);
		return svc_authenticate(&rq, &auth);
	}
	/* AUTH_UNIX as uid 1000 with groups 200..203, then the client mapping. */
	int map()
	{
		int r = authenticate(unix_cred(8, 4));
		return r == SVC_OK ? svc_set_client(&rq) : -r;
	}
	const char *client() const { return rq.rq_client ? rq.rq_client->name : "(none)"; }
};

/* The AUTH_UNIX caches of init_net with /proc mounted, made here when start-up has not made them. */
struct unix_caches {
	proct::mounted proc;
	sunrpc_net *sn = sunrpc_net_of(&init_net);
	bool made = false;
	unix_caches()
	{
		if (!sn->ip_map_cache) {
			made = true;
			ip_map_cache_create(&init_net);
			unix_gid_cache_create(&init_net);
		}
	}
	~unix_caches()
	{
		if (made) {
			ip_map_cache_destroy(&init_net);
			unix_gid_cache_destroy(&init_net);
		} else {
			cache_purge(sn->ip_map_cache);
			cache_purge(sn->unix_gid_cache);
		}
	}
	unix_caches(const unix_caches &) = delete;
};

using cachet::cache_file;

long wall_in(long s) { return convert_to_wallclock(seconds_since_boot() + s); }

} // namespace

KTEST(sunrpc_svcauth, credentials_and_verifiers_are_judged_by_their_lengths)
{
	static const struct {
		const char *what;
		words w;
		int outcome;
		u32 auth;
	} cases[] = {
		{ "16 groups", unix_cred(8, 16), SVC_OK, RPC_AUTH_OK },
		{ "17 groups", unix_cred(8, 17), SVC_DENIED, RPC_AUTH_BADCRED },
		{ "256-byte name", unix_cred(256, 0), SVC_OK, RPC_AUTH_OK },
		{ "257-byte name", unix_cred(257, 0), SVC_DENIED, RPC_AUTH_BADCRED },
		{ "name length wrapping to 0 words", unix_cred(0, 0, RPC_AUTH_NULL, 0xfffffffe), SVC_DENIED,
		  RPC_AUTH_BADCRED },
		{ "name longer than the call", unix_cred(8, 0, RPC_AUTH_NULL, 200), SVC_DENIED, RPC_AUTH_BADCRED },
		{ "AUTH_UNIX verifier", unix_cred(8, 2, RPC_AUTH_UNIX), SVC_DENIED, RPC_AUTH_BADVERF },
		{ "8 bytes after the flavour", words().put(RPC_AUTH_UNIX).put(0).put(0), SVC_GARBAGE, RPC_AUTH_OK },
		{ "groups beyond the call", words().put(RPC_AUTH_UNIX).put(0).put(0).put(0).put(1).put(2).put(3),
		  SVC_DENIED, RPC_AUTH_BADCRED },
		{ "AUTH_NULL", words().put(RPC_AUTH_NULL).put(0).put(0).put(0), SVC_OK, RPC_AUTH_OK },
		{ "AUTH_NULL with a body", words().put(RPC_AUTH_NULL).put(4).put(0).put(0), SVC_DENIED,
		  RPC_AUTH_BADCRED },
		{ "AUTH_NULL with a UNIX verifier", words().put(RPC_AUTH_NULL).put(0).put(1).put(0), SVC_DENIED,
		  RPC_AUTH_BADVERF },
		{ "AUTH_NULL cut short", words().put(RPC_AUTH_NULL).put(0).put(0), SVC_GARBAGE, RPC_AUTH_OK },
		{ "empty slot 3", words().put(3).put(0).put(0).put(0), SVC_DENIED, RPC_AUTH_BADCRED },
		{ "flavour 8", words().put(8).put(0).put(0).put(0), SVC_DENIED, RPC_AUTH_BADCRED },
		{ "no flavour", words(), SVC_GARBAGE, RPC_AUTH_OK },
	};
	for (auto &c : cases) {
		request r;
		printk(KERN_INFO "case: %s\n", c.what);
		KT_EXPECT_EQ(r.authenticate(c.w), c.outcome);
		KT_EXPECT_EQ(ntohl(r.auth), c.auth);
		if (c.outcome != SVC_OK) {
			KT_EXPECT_EQ(r.rq.rq_res.head.iov_len, 0u);
			continue;
		}
		/* An empty AUTH_NULL verifier answers both. */
		KT_EXPECT_EQ(r.rq.rq_res.head.iov_len, 8u);
		KT_EXPECT_MEMEQ(r.res, "\0\0\0\0\0\0\0\0", 8);
		KT_ASSERT_NOT_NULL(r.rq.rq_cred.cr_group_info);
		if (ntohl(c.w.w[0]) == RPC_AUTH_NULL) {
			KT_EXPECT_EQ(r.rq.rq_cred.cr_uid, 0xffffffffu);
			KT_EXPECT_EQ(r.rq.rq_cred.cr_group_info->ngroups, 0);
			KT_EXPECT_EQ(r.rq.rq_cred.cr_flavor, (u32)RPC_AUTH_NULL);
		} else {
			KT_EXPECT_EQ(r.rq.rq_cred.cr_uid, 1000u);
			KT_EXPECT_EQ(r.rq.rq_cred.cr_gid, 100u);
			int n = r.rq.rq_cred.cr_group_info->ngroups;
			KT_EXPECT_EQ(n, (int)ntohl(c.w.w[c.w.n - 3 - n]));
			for (int i = 0; i < n; i++)
				KT_EXPECT_EQ(group_at(r.rq.rq_cred.cr_group_info, i), 200u + i);
			KT_EXPECT_EQ(r.rq.rq_cred.cr_flavor, (u32)RPC_AUTH_UNIX);
		}
	}
}

KTEST(sunrpc_svcauth, flavour_slots_and_domains)
{
	static svc_auth_flavour_ops other = {};
	KT_EXPECT_EQ(svc_auth_register(1, &other), -EINVAL);
	KT_EXPECT_EQ(svc_auth_register(8, &other), -EINVAL);
	/* Slot 7 is free (6 is RPCSEC_GSS's once it has started). */
	KT_EXPECT_EQ(svc_auth_register(7, &other), 0);
	KT_EXPECT_EQ(svc_auth_register(7, &other), -EINVAL);
	svc_auth_unregister(7);
	svc_auth_unregister(9);
	KT_EXPECT_EQ(svc_auth_register(7, &other), 0);
	svc_auth_unregister(7);

	svc_auth_domain *a = unix_domain_find("client.example");
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_STREQ(a->name, "client.example");
	KT_EXPECT_EQ(unix_domain_find("client.example"), a);
	KT_EXPECT_EQ(a->ref, 2);
	KT_EXPECT_EQ(auth_domain_find("Client.example"), nullptr);
	auth_domain_put(a);
	auth_domain_put(a);
	KT_EXPECT_EQ(auth_domain_find("client.example"), nullptr);

	/* A name another flavour holds is no AUTH_UNIX domain. */
	static char name[] = "gss/krb5";
	static svc_auth_domain foreign = { 1, {}, name, &other };
	KT_EXPECT_EQ(auth_domain_lookup(name, &foreign), &foreign);
	KT_EXPECT_NULL(unix_domain_find(name));
	KT_EXPECT_EQ(foreign.ref, 1);
	hlist_del(&foreign.hash);
}

KTEST(sunrpc_svcauth, the_ip_cache_speaks_its_line_formats)
{
	unix_caches uc;
	KT_ASSERT_NOT_NULL(uc.sn->ip_map_cache);
	cache_file ch("auth.unix.ip", "channel");
	KT_ASSERT_FALSE(IS_ERR(ch.f));
	request r;
	/* With a daemon listening the call waits for nothing here: it is closed. */
	KT_EXPECT_EQ(r.map(), SVC_CLOSE);
	char text[128];
	KT_EXPECT_EQ(ch.read(text, sizeof(text)), 15);
	KT_EXPECT_STREQ(text, "nfsd 192.0.2.1\n");
	{
		svc_rqst &q = r.rq;
		u8 *p = reinterpret_cast<u8 *>(&q.rq_addr);
		memset(p, 0, sizeof(q.rq_addr));
		reinterpret_cast<sockaddr *>(p)->sa_family = AF_INET6;
		in6_pton("2001:db8::5", -1, p + 8, '\0', nullptr);
		KT_EXPECT_EQ(r.map(), SVC_CLOSE);
		KT_EXPECT_EQ(ch.read(text, sizeof(text)), 45);
		KT_EXPECT_STREQ(text, "nfsd 2001:0db8:0000:0000:0000:0000:0000:0005\n");
	}

	static const struct {
		const char *line;
		long ret;
	} downcalls[] = {
		{ "nfsd 192.0.2.1 %ld client.example\n", 0 },
		{ "nfsd 2001:db8::5 %ld\n", 0 },                   /* negative */
		{ "nfsd 192.0.2.9 %ld client.example", -EINVAL },   /* no newline */
		{ "toolongx 192.0.2.9 %ld client.example\n", -EINVAL },
		{ "nfsd 192.0.2.300 %ld client.example\n", -EINVAL },
		{ "nfsd 192.0.2.9\n", -EINVAL },                     /* no expiry */
		{ "nfsd 192.0.2.9 -%ld client.example\n", -EINVAL },
		{ "nfsd 192.0.2.9 soon client.example\n", -EINVAL },
	};
	for (auto &d : downcalls) {
		char line[128];
		snprintf(line, sizeof(line), d.line, wall_in(60));
		KT_EXPECT_EQ(ch.write(line), d.ret ? d.ret : (long)strlen(line));
	}
	KT_ASSERT_GT(proct::read_file("/proc/net/rpc/auth.unix.ip/content", text, sizeof(text)), 0);
	/* In chain order: the IPv6 address's chain comes first. */
	KT_EXPECT_STREQ(text, "#class IP domain\n"
			      "# nfsd 2001:0db8:0000:0000:0000:0000:0000:0005 -no-domain-\n"
			      "nfsd 192.0.2.1 client.example\n");
}

KTEST(sunrpc_svcauth, callers_are_mapped_to_domains_and_groups)
{
	/* Past the grace of any daemon that closed the channel before (and clear of second 0 of the boot clock). */
	tickt::spin_until(get_jiffies_64() + 31 * HZ);
	unix_caches uc;
	request r;
	/* Nobody listens: a negative answer at once, denied. */
	KT_EXPECT_EQ(r.map(), SVC_DENIED);
	KT_EXPECT_STREQ(r.client(), "(none)");

	cache_file ip("auth.unix.ip", "channel");
	cache_file gid("auth.unix.gid", "channel");
	/* A NULL call is never mapped, so nothing is asked. */
	r.rq.rq_proc = 0;
	r.peer4("192.0.2.7");
	KT_EXPECT_EQ(r.map(), SVC_OK);
	char text[64];
	KT_EXPECT_EQ(ip.read(text, sizeof(text)), 0);

	r.rq.rq_proc = 1;
	char line[96];
	snprintf(line, sizeof(line), "nfsd 192.0.2.7 %ld dom1\n", wall_in(60));
	KT_EXPECT_EQ(ip.write(line), (long)strlen(line));
	/* The group list is asked for and, unanswered, the call is closed. */
	KT_EXPECT_EQ(r.map(), SVC_CLOSE);
	KT_EXPECT_EQ(gid.read(text, sizeof(text)), 5);
	KT_EXPECT_STREQ(text, "1000\n");
	snprintf(line, sizeof(line), "1000 %ld 2 10 20\n", wall_in(60));
	KT_EXPECT_EQ(gid.write(line), (long)strlen(line));
	KT_EXPECT_EQ(r.map(), SVC_OK);
	KT_EXPECT_STREQ(r.client(), "dom1");
	KT_ASSERT_EQ(r.rq.rq_cred.cr_group_info->ngroups, 2);
	KT_EXPECT_EQ(group_at(r.rq.rq_cred.cr_group_info, 1), 20u);

	/* A connection keeps its peer's entry until a downcall replaces it. */
	set_bit(SVCX_CACHE_AUTH, &r.xprt.xpt_flags);
	KT_EXPECT_EQ(r.map(), SVC_OK);
	KT_ASSERT_NOT_NULL(r.xprt.xpt_auth_cache);
	snprintf(line, sizeof(line), "nfsd 192.0.2.7 %ld dom2\n", wall_in(60));
	KT_EXPECT_EQ(ip.write(line), (long)strlen(line));
	KT_EXPECT_EQ(r.map(), SVC_OK);
	KT_EXPECT_STREQ(r.client(), "dom2");
	/* Kept, it maps calls with no lookup: the purged cache would ask the daemon and close the call. */
	cache_purge(uc.sn->ip_map_cache);
	KT_EXPECT_EQ(r.map(), SVC_OK);
	KT_EXPECT_STREQ(r.client(), "dom2");
	clear_bit(SVCX_CACHE_AUTH, &r.xprt.xpt_flags);
	svcauth_unix_info_release(&r.xprt);
	r.xprt.xpt_auth_cache = nullptr;

	/* An empty domain denies the address until the entry expires. */
	snprintf(line, sizeof(line), "nfsd 192.0.2.7 %ld\n", wall_in(60));
	KT_EXPECT_EQ(ip.write(line), (long)strlen(line));
	KT_EXPECT_EQ(r.map(), SVC_DENIED);

	/* A domain held by another flavour cannot be named. */
	static svc_auth_flavour_ops other = {};
	static char name[] = "krb5";
	static svc_auth_domain foreign = { 1, {}, name, &other };
	auth_domain_lookup(name, &foreign);
	snprintf(line, sizeof(line), "nfsd 192.0.2.8 %ld krb5\n", wall_in(60));
	KT_EXPECT_EQ(ip.write(line), -ENOENT);
	hlist_del(&foreign.hash);
}

KTEST(sunrpc_svcauth, group_downcalls_are_bounded_and_shown)
{
	unix_caches uc;
	cache_file gid("auth.unix.gid", "channel");
	char line[96];
	static const struct {
		const char *fmt;
		long ret;
	} cases[] = {
		{ "1000 %ld 2 10 20\n", 0 },
		{ "1001 %ld 0\n", 0 },
		{ "-1 %ld 1 10\n", -EINVAL },
		{ "1002 %ld 1 -1\n", -EINVAL },
		{ "1002 %ld 2 10\n", -EINVAL },
		{ "1002 %ld 8193\n", -EINVAL },
		{ "1002 %ld -1\n", -EINVAL },
		{ "x %ld 0\n", -EINVAL },
	};
	for (auto &c : cases) {
		snprintf(line, sizeof(line), c.fmt, wall_in(60));
		KT_EXPECT_EQ(gid.write(line), c.ret ? c.ret : (long)strlen(line));
	}
	/* A long list, as one-digit words within the 8191 bytes a downcall may hold. */
	static char big[8192];
	int n = snprintf(big, sizeof(big), "1003 %ld 4000", wall_in(60));
	for (int i = 0; i < 4000; i++)
		n += snprintf(big + n, sizeof(big) - n, " %d", i % 10);
	big[n++] = '\n';
	big[n] = 0;
	KT_EXPECT_EQ(gid.write(big), n);
	static char text[16384];
	KT_ASSERT_GT(proct::read_file("/proc/net/rpc/auth.unix.gid/content", text, sizeof(text)), 0);
	KT_EXPECT_TRUE(strstr(text, "#uid cnt: gids...\n") == text);
	KT_EXPECT_NOT_NULL(strstr(text, "\n1000 2: 10 20\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "\n1001 0:\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "\n1003 4000: 0 1 2 3 4"));
}
