/*
 * The lock manager's service: its users and its thread, its listeners and
 * their rpcbind registrations (checked byte for byte against the rpcbind
 * layout), the settings' bounds, and who may call which procedure.
 */
#include "tests/fs/lockd/lockd_svc_fixture.h"
#include "tests/fs/lockd/nlmsvc_vectors.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/log_text.h"
#include <net/sunrpc/svcauth.h>
#include <qarno/signal.h>

using namespace lockdsvct;

namespace {

/* Calls rpcbind got from from on that are the vector's, in order; where the first difference is, or -1. */
int calls_match(unsigned from, const char *const *names, unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		const nlmsvc_vector *v = nlmsvc_vector_find(names[i]);
		if (!v || from + i >= rpcb_log.n)
			return (int)i;
		const rpcb_call &c = rpcb_log.calls[from + i];
		u32 proc = names[i][5] == 's' ? 1 : 2; /* rpcb_set... or rpcb_unset... */
		if (c.vers != 4 || c.proc != proc || c.len != v->len || memcmp(c.args, v->bytes, v->len)) {
			printk("rpcbind call %u: version %u procedure %u, %u bytes, not %s\n", from + i, c.vers, c.proc,
			       c.len, names[i]);
			return (int)i;
		}
	}
	return -1;
}

const char *const unsets[] = { "rpcb_unset_v1", "rpcb_unset_v3", "rpcb_unset_v4" };
const char *const sets[] = { "rpcb_set_udp_v1", "rpcb_set_udp_v3", "rpcb_set_udp_v4",
			     "rpcb_set_tcp_v1", "rpcb_set_tcp_v3", "rpcb_set_tcp_v4" };

} // namespace

KTEST(lockd_svc, users_and_the_lockd_thread)
{
	settings_kept keep;
	rpcbind rb;
	KT_ASSERT_TRUE(rb.up());
	KT_EXPECT_EQ(threads_named("lockd"), 0);
	KT_ASSERT_EQ(lockd_up(&init_net), 0);
	KT_EXPECT_EQ(threads_named("lockd"), 1);
	KT_EXPECT_TRUE(locks_in_grace(&init_net));
	unsigned calls = rpcb_log.n;
	KT_ASSERT_EQ(lockd_up(&init_net), 0);
	KT_EXPECT_EQ(threads_named("lockd"), 1);
	KT_EXPECT_EQ(rpcb_log.n, calls); /* no second set of listeners */
	lockd_down(&init_net);
	KT_EXPECT_EQ(threads_named("lockd"), 1);
	KT_EXPECT_TRUE(locks_in_grace(&init_net));
	lockd_down(&init_net);
	KT_EXPECT_EQ(threads_named("lockd"), 0);
	KT_EXPECT_FALSE(locks_in_grace(&init_net));
	/* the last user withdraws the three versions */
	KT_EXPECT_EQ(calls_match(calls, unsets, 3), -1);
	/* and a new first user starts all over */
	KT_ASSERT_EQ(lockd_up(&init_net), 0);
	KT_EXPECT_EQ(threads_named("lockd"), 1);
	lockd_down(&init_net);
	KT_EXPECT_EQ(threads_named("lockd"), 0);
}

/* Versions 1, 3 and 4 on UDP 4045 and TCP 4046; no IPv6 in this system, so IPv4 only. */
KTEST(lockd_svc, registers_program_100021_on_both_transports)
{
	settings_kept keep;
	rpcbind rb;
	KT_ASSERT_TRUE(rb.up());
	KT_ASSERT_EQ(lockd_up(&init_net), 0);
	KT_EXPECT_EQ(rpcb_log.n, 9u);
	KT_EXPECT_EQ(calls_match(0, unsets, 3), -1);
	KT_EXPECT_EQ(calls_match(3, sets, 6), -1);

	/* the listeners answer NULL in every version, and tell version 2's caller which they have */
	socket *cl = client(8045);
	KT_ASSERT_NOT_NULL(cl);
	static u8 call[64], reply[64];
	const nlmsvc_vector *nullv2 = nlmsvc_vector_find("null_v2");
	KT_ASSERT_NOT_NULL(nullv2);
	static const u32 versions[] = { 1, 3, 4, 2 };
	for (u32 vers : versions) {
		memcpy(call, nullv2->bytes, nullv2->len);
		call[19] = (u8)vers;
		int n = exchange(cl, NLM_UDP, call, nullv2->len, reply, sizeof(reply));
		KT_EXPECT_EQ(n, vers == 2 ? 32 : 24);
		KT_EXPECT_EQ(word(reply, 0), 0x4c4f434bu);
		KT_EXPECT_EQ(word(reply, 5), vers == 2 ? 2u : 0u); /* PROG_MISMATCH */
		if (vers == 2) {
			KT_EXPECT_EQ(word(reply, 6), 1u);
			KT_EXPECT_EQ(word(reply, 7), 4u);
		}
	}
	sock_release(cl);

	socket *tcp = udpt::make(SOCK_STREAM);
	KT_ASSERT_NOT_NULL(tcp);
	KT_EXPECT_EQ(udpt::connect(tcp, "127.0.0.1", NLM_TCP), 0);
	sock_release(tcp);
	lockd_down(&init_net);
}

/*
 * A listener that cannot be made fails lockd_up and undoes it all: the
 * listeners made before it go too (a fresh service is destroyed on the way
 * out and holds none), the registrations are withdrawn, no thread stays,
 * and the message comes once per run of failures.
 */
KTEST(lockd_svc, a_port_in_use_fails_and_undoes)
{
	settings_kept keep;
	rpcbind rb;
	KT_ASSERT_TRUE(rb.up());
	socket *blocker = udpt::make(SOCK_STREAM);
	KT_ASSERT_NOT_NULL(blocker);
	KT_ASSERT_EQ(udpt::bind(blocker, "0.0.0.0", NLM_TCP), 0);
	KT_ASSERT_EQ(kernel_listen(blocker, 1), 0);

	char msg[64];
	snprintf(msg, sizeof(msg), "lockd_up: makesock failed, error=%d\n", -EADDRINUSE);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(lockd_up(&init_net), -EADDRINUSE);
	KT_EXPECT_EQ(lockd_up(&init_net), -EADDRINUSE);
	KT_EXPECT_EQ(logged_times(mark, msg), 1);
	KT_EXPECT_EQ(threads_named("lockd"), 0);
	KT_EXPECT_FALSE(locks_in_grace(&init_net));
	/* registered UDP, then withdrew everything */
	static const char *const first[] = { "rpcb_unset_v1", "rpcb_unset_v3", "rpcb_unset_v4", "rpcb_set_udp_v1",
					     "rpcb_set_udp_v3", "rpcb_set_udp_v4", "rpcb_unset_v1", "rpcb_unset_v3",
					     "rpcb_unset_v4" };
	KT_EXPECT_EQ(calls_match(0, first, 9), -1);

	sock_release(blocker);
	/* UDP 4045 is free again: the first attempt's listener is gone */
	KT_ASSERT_EQ(lockd_up(&init_net), 0);
	KT_EXPECT_EQ(threads_named("lockd"), 1);
	lockd_down(&init_net);
	/* a success resets the repeat counter */
	blocker = udpt::make(SOCK_STREAM);
	KT_ASSERT_NOT_NULL(blocker);
	KT_ASSERT_EQ(udpt::bind(blocker, "0.0.0.0", NLM_TCP), 0);
	KT_ASSERT_EQ(kernel_listen(blocker, 1), 0);
	mark = ring_mark();
	KT_EXPECT_EQ(lockd_up(&init_net), -EADDRINUSE);
	KT_EXPECT_EQ(logged_times(mark, msg), 1);
	sock_release(blocker);
}

/* Without a file service bound, SIGKILL only wakes the thread: the grace period goes on as it was. */
KTEST(lockd_svc, sigkill_without_a_file_service_is_discarded)
{
	settings_kept keep;
	rpcbind rb;
	KT_ASSERT_TRUE(rb.up());
	KT_ASSERT_EQ(lockd_up(&init_net), 0);
	task_struct *t = nullptr, *p;
	list_for_each_entry (p, &init_task.tasks, tasks)
		if (!strcmp(p->comm, "lockd"))
			t = p;
	KT_ASSERT_NOT_NULL(t);
	unsigned long ends = lockd_net_of(&init_net)->grace_period_end.timer.expires;
	msleep(5);
	KT_EXPECT_EQ(send_sig(SIGKILL, t, 1), 0);
	msleep(20);
	KT_EXPECT_EQ(threads_named("lockd"), 1);
	KT_EXPECT_FALSE(signal_pending(t));
	KT_EXPECT_TRUE(locks_in_grace(&init_net));
	KT_EXPECT_EQ(lockd_net_of(&init_net)->grace_period_end.timer.expires, ends);
	lockd_down(&init_net);
	KT_EXPECT_EQ(threads_named("lockd"), 0);
}

KTEST(lockd_grace, the_list_holds_every_manager_in_grace)
{
	lock_manager server;
	INIT_LIST_HEAD(&server.list);
	KT_EXPECT_FALSE(locks_in_grace(&init_net));
	locks_start_grace(&init_net, &server);
	KT_EXPECT_TRUE(locks_in_grace(&init_net));
	locks_end_grace(&server);
	KT_EXPECT_FALSE(locks_in_grace(&init_net));
	locks_end_grace(&server); /* not listed: stays so */
	KT_EXPECT_FALSE(locks_in_grace(&init_net));
	KT_EXPECT_TRUE(list_empty(&server.list));
}

/* The setters take the whole text as one number in its base and nothing else; reads give it back. */
KTEST(lockd_settings, parameters_within_their_bounds)
{
	settings_kept keep;
	static const struct {
		const char *param, *text;
		int rc;
		const char *reads; /* after the set; the previous value when refused */
	} cases[] = {
		{ "lockd.nlm_grace_period", "45", 0, "45" },
		{ "lockd.nlm_grace_period", "0x10", 0, "16" },
		{ "lockd.nlm_grace_period", "010", 0, "8" },
		{ "lockd.nlm_grace_period", "240", 0, "240" },
		{ "lockd.nlm_grace_period", "241", -EINVAL, "240" },
		{ "lockd.nlm_grace_period", "45\n", -EINVAL, "240" },
		{ "lockd.nlm_grace_period", "", -EINVAL, "240" },
		{ "lockd.nlm_grace_period", "-1", -EINVAL, "240" },
		{ "lockd.nlm_grace_period", "0", 0, "0" },
		{ "lockd.nlm_timeout", "2", -EINVAL, "10" },
		{ "lockd.nlm_timeout", "3", 0, "3" },
		{ "lockd.nlm_timeout", "20", 0, "20" },
		{ "lockd.nlm_timeout", "21", -EINVAL, "20" },
		{ "lockd.nlm_timeout", "12x", -EINVAL, "20" },
		{ "lockd.nlm_udpport", "0xfcd", 0, "4045" },
		{ "lockd.nlm_udpport", "65535", 0, "65535" },
		{ "lockd.nlm_udpport", "65536", -EINVAL, "65535" },
		{ "lockd.nlm_udpport", "-1", -EINVAL, "65535" },
		{ "lockd.nlm_tcpport", "0", 0, "0" },
		{ "lockd.nlm_tcpport", "4046 ", -EINVAL, "0" },
		{ "lockd.nsm_use_hostnames", "Y", 0, "1" },
		{ "lockd.nsm_use_hostnames", "n", 0, "0" },
		{ "lockd.nsm_use_hostnames", "2", -EINVAL, "0" },
		{ "lockd.nlm_max_connections", "4294967295", 0, "4294967295" },
	};
	nlm_timeout = 10;
	for (const auto &k : cases) {
		const kernel_param *kp = find_param(k.param);
		KT_ASSERT_NOT_NULL(kp);
		KT_EXPECT_EQ(kp->perm, 0644);
		int rc = kp->ops->set(k.text, kp);
		static char buf[4096];
		int n = kp->ops->get(buf, kp);
		buf[n > 0 ? n : 0] = '\0';
		if (rc != k.rc || strcmp(buf, k.reads))
			printk("%s=\"%s\": %d, reads \"%s\"\n", k.param, k.text, rc, buf);
		KT_EXPECT_EQ(rc, k.rc);
		KT_EXPECT_STREQ(buf, k.reads);
	}
	KT_EXPECT_EQ(nlm_udpport, 65535);
}

namespace {

const char *read_text(const char *path)
{
	static char text[64];
	long n = proct::read_file(path, text, sizeof(text));
	return n < 0 ? "(error)" : text;
}

} // namespace

/* fs.nfs: bounded entries refuse what is outside, and the plain ones take any integer. */
KTEST_AT(KT_STAGE_MOUNTS, lockd_settings, sysctls_within_their_bounds)
{
	settings_kept keep;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	int local_state = nsm_local_state;
	nlm_grace_period = 0;
	nlm_timeout = 10;
	static const struct {
		const char *name, *text;
		long rc;
		const char *reads;
	} cases[] = {
		{ "nlm_grace_period", nullptr, 0, "0\n" },
		{ "nlm_grace_period", "240\n", 4, "240\n" },
		{ "nlm_grace_period", "241\n", -EINVAL, "240\n" },
		{ "nlm_timeout", nullptr, 0, "10\n" },
		{ "nlm_timeout", "2\n", -EINVAL, "10\n" },
		{ "nlm_timeout", "3\n", 2, "3\n" },
		{ "nlm_timeout", "21\n", -EINVAL, "3\n" },
		{ "nlm_udpport", "4045\n", 5, "4045\n" },
		{ "nlm_udpport", "65536\n", -EINVAL, "4045\n" },
		{ "nlm_tcpport", "-1\n", -EINVAL, "4046\n" },
		{ "nlm_tcpport", "65535\n", 6, "65535\n" },
		{ "nsm_use_hostnames", "5\n", 2, "5\n" },
		{ "nsm_local_state", "-3\n", 3, "-3\n" },
	};
	for (const auto &k : cases) {
		char path[64];
		snprintf(path, sizeof(path), "/proc/sys/fs/nfs/%s", k.name);
		KT_EXPECT_EQ(sysfst::mode_of(path), 0644);
		if (k.text)
			KT_EXPECT_EQ(sysfst::write_file(path, k.text), k.rc);
		KT_EXPECT_STREQ(read_text(path), k.reads);
	}
	KT_EXPECT_EQ(nlm_grace_period, 240ul);
	KT_EXPECT_EQ(nlm_timeout, 3ul);
	KT_EXPECT_EQ(nsm_use_hostnames, 5); /* one integer with the parameter */
	KT_EXPECT_EQ(nsm_local_state, -3);
	nsm_local_state = local_state;
}

namespace {

int set_client_calls;
int set_client_verdict(svc_rqst *)
{
	set_client_calls++;
	return SVC_DROP;
}

} // namespace

/*
 * NULL and the callbacks are accepted with AUTH_NULL or AUTH_UNIX from
 * anyone; every other procedure is the export lookup's to judge; other
 * flavours are denied.
 */
KTEST(lockd_auth, flavours_and_procedures)
{
	static svc_auth_flavour_ops flavours[3] = {
		{ .name = "null", .owner = nullptr, .flavour = RPC_AUTH_NULL, .accept = nullptr, .release = nullptr,
		  .domain_release = nullptr, .set_client = set_client_verdict },
		{ .name = "unix", .owner = nullptr, .flavour = RPC_AUTH_UNIX, .accept = nullptr, .release = nullptr,
		  .domain_release = nullptr, .set_client = set_client_verdict },
		{ .name = "gss", .owner = nullptr, .flavour = 6, .accept = nullptr, .release = nullptr,
		  .domain_release = nullptr, .set_client = set_client_verdict },
	};
	static svc_rqst r;
	static svc_auth_domain dom;
	for (const svc_auth_flavour_ops &f : flavours) {
		for (u32 proc = 0; proc < 24; proc++) {
			r.rq_authop = const_cast<svc_auth_flavour_ops *>(&f);
			r.rq_proc = proc;
			r.rq_client = &dom;
			set_client_calls = 0;
			bool callback = proc == 0 || proc == 5 || (proc >= 10 && proc <= 14) || proc == 16;
			int want = f.flavour == 6 ? SVC_DENIED : callback ? SVC_OK : SVC_DROP;
			int got = lockd_authenticate(&r);
			if (got != want)
				printk("flavour %u procedure %u: %d\n", f.flavour, proc, got);
			KT_EXPECT_EQ(got, want);
			KT_EXPECT_EQ(set_client_calls, want == SVC_DROP ? 1 : 0);
			KT_EXPECT_NULL(r.rq_client);
		}
	}
}
