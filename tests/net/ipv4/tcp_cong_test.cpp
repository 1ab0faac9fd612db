/* The congestion-control registry, its text interfaces and per-socket choice, and Reno's window. */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_cong_fixture.h"

using congt::conn;

namespace {

// Static storage starts zeroed, so sk is null and the first reset() finds no queue to drop; later
// ones free what the previous test left. It also lets the lambdas below use c without capturing
// it.
conn c;

// Shares one static buffer between calls: the result holds only until the next one.
const char *sysctl_text(const char *name)
{
	static char text[128];
	char path[96];
	snprintf(path, sizeof(path), "/proc/sys/net/ipv4/%s", name);
	long n = proct::read_file(path, text, sizeof(text));
	return n < 0 ? "(error)" : text;
}

// Callers here pass names without a newline, so a full write of "reno" returns 4.
long sysctl_write(const char *name, const char *value)
{
	char path[96];
	snprintf(path, sizeof(path), "/proc/sys/net/ipv4/%s", name);
	return sysfst::write_file(path, value);
}

/* Runs f without CAP_NET_ADMIN. */
template <typename F> void unprivileged(F f)
{
	// The whole set is saved but a single bit cleared, so f keeps its other capabilities. The
	// restore runs only once f returns.
	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_NET_ADMIN);
	f();
	test_cred().cap_effective = saved;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, tcp_cong, cubic_is_the_default_after_start_up)
{
	inett::irqs_on on;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char name[TCP_CA_NAME_MAX];
	tcp_get_default_congestion_control(name);
	KT_EXPECT_STREQ(name, "cubic");
	char buf[TCP_CA_BUF_MAX];
	tcp_get_available_congestion_control(buf, sizeof(buf));
	// The default is listed first. Once a test makes reno the default, the same two read "reno
	// cubic".
	KT_EXPECT_STREQ(buf, "cubic reno");
	tcp_get_allowed_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "cubic reno");
	KT_EXPECT_STREQ(sysctl_text("tcp_frto"), "2\n");
	KT_EXPECT_STREQ(sysctl_text("tcp_early_retrans"), "2\n");
	KT_EXPECT_STREQ(sysctl_text("tcp_congestion_control"), "cubic\n");
	KT_EXPECT_STREQ(sysctl_text("tcp_available_congestion_control"), "cubic reno\n");
	KT_EXPECT_STREQ(sysctl_text("tcp_allowed_congestion_control"), "cubic reno\n");
}

KTEST(tcp_cong, registration_refuses_duplicates_and_incomplete_records)
{
	inett::irqs_on on;
	// This record has both calls, so only its name can be the reason for -EEXIST; the next one has
	// a free name but no ssthresh, which gives -EINVAL.
	static tcp_congestion_ops second_reno = {.ssthresh = tcp_reno_ssthresh, .cong_avoid = tcp_reno_cong_avoid, .name = "reno"};
	static tcp_congestion_ops half = {.cong_avoid = tcp_reno_cong_avoid, .name = "half"};
	u64 mark = ring_mark();
	KT_EXPECT_EQ(tcp_register_congestion_control(&second_reno), -EEXIST);
	KT_EXPECT_EQ(tcp_register_congestion_control(&half), -EINVAL);
	size_t len;
	const char *log = ring_text_since(mark, &len);
	KT_EXPECT_NOT_NULL(strstr(log, "TCP: reno already registered\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "TCP: half does not implement required ops\n"));
	KT_EXPECT_NULL(tcp_ca_find("half"));
	KT_EXPECT_EQ(tcp_ca_find("reno"), &tcp_reno);
	// A prefix of a registered name must not match: names are compared whole.
	KT_EXPECT_NULL(tcp_ca_find("ren"));

	static tcp_congestion_ops extra = {.ssthresh = tcp_reno_ssthresh, .cong_avoid = tcp_reno_cong_avoid, .name = "extra"};
	KT_EXPECT_EQ(tcp_register_congestion_control(&extra), 0);
	char buf[TCP_CA_BUF_MAX];
	tcp_get_available_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "cubic reno extra");
	// Must happen before the test ends: other tests compare the list with exactly two names.
	tcp_unregister_congestion_control(&extra);
	tcp_get_available_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "cubic reno");
}

KTEST_AT(KT_STAGE_MOUNTS, tcp_cong, default_and_allowed_lists)
{
	inett::irqs_on on;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	unprivileged([] { KT_EXPECT_EQ(tcp_set_default_congestion_control("vegas"), -ENOENT); });
	KT_EXPECT_EQ(sysctl_write("tcp_congestion_control", "reno"), 4);
	KT_EXPECT_STREQ(sysctl_text("tcp_congestion_control"), "reno\n");
	KT_EXPECT_STREQ(sysctl_text("tcp_available_congestion_control"), "reno cubic\n");

	/* One unknown name and nothing changes. */
	char bad[] = "cubic vegas";
	// cubic is valid and comes before the unknown vegas, so a list applied name by name would
	// already have dropped reno. The check below finds both still allowed.
	KT_EXPECT_EQ(tcp_set_allowed_congestion_control(bad), -ENOENT);
	char buf[TCP_CA_BUF_MAX];
	tcp_get_allowed_congestion_control(buf, sizeof(buf));
	KT_EXPECT_STREQ(buf, "reno cubic");

	char only_reno[] = "reno";
	KT_EXPECT_EQ(tcp_set_allowed_congestion_control(only_reno), 0);
	KT_EXPECT_STREQ(sysctl_text("tcp_allowed_congestion_control"), "reno\n");
	/* The default is always open to everyone. */
	KT_EXPECT_EQ(tcp_set_default_congestion_control("cubic"), 0);
	// Allowed was just "reno"; making cubic the default added it again. The next write shows that
	// the list can still be narrowed afterwards, leaving out the current default.
	KT_EXPECT_STREQ(sysctl_text("tcp_allowed_congestion_control"), "cubic reno\n");
	KT_EXPECT_EQ(sysctl_write("tcp_allowed_congestion_control", "reno"), 4);
	KT_EXPECT_STREQ(sysctl_text("tcp_allowed_congestion_control"), "reno\n");
	KT_EXPECT_LT(sysctl_write("tcp_available_congestion_control", "reno"), 0);
}

KTEST(tcp_cong, a_socket_chooses_its_algorithm)
{
	inett::irqs_on on;
	// Replaces reset()'s usual tcp_reno, so that the call below has a choice to make and picks the
	// default, cubic.
	c.reset(&tcp_init_congestion_ops);
	tcp_init_congestion_control(c.sk);
	KT_EXPECT_STREQ(c.icsk->icsk_ca_ops->name, "cubic");

	/* Only reno is open to unprivileged sockets now. */
	char only_reno[] = "reno";
	KT_ASSERT_EQ(tcp_set_allowed_congestion_control(only_reno), 0);
	KT_EXPECT_EQ(tcp_set_congestion_control(c.sk, "reno"), 0);
	unprivileged([] {
		// cubic is registered but not allowed, hence -EPERM; vegas is not registered at all, hence
		// -ENOENT. Either refusal must leave the socket on tcp_reno.
		KT_EXPECT_EQ(tcp_set_congestion_control(c.sk, "cubic"), -EPERM);
		KT_EXPECT_EQ(c.icsk->icsk_ca_ops, &tcp_reno);
		KT_EXPECT_EQ(tcp_set_congestion_control(c.sk, "reno"), 0);
		KT_EXPECT_EQ(tcp_set_congestion_control(c.sk, "vegas"), -ENOENT);
		KT_EXPECT_EQ(c.icsk->icsk_ca_ops, &tcp_reno);
	});
	// The request refused above succeeds once the capability is back, although the allowed list
	// has not changed.
	KT_EXPECT_EQ(tcp_set_congestion_control(c.sk, "cubic"), 0);
	KT_EXPECT_STREQ(c.icsk->icsk_ca_ops->name, "cubic");
	// Lets the algorithm go while the socket record is still intact; the next reset() zeroes it.
	tcp_cleanup_congestion_control(c.sk);
}

KTEST(tcp_cong, reno_grows_and_halves)
{
	struct {
		u32 cwnd, ssthresh, acks, in_flight;
		u32 cwnd_after, acks_after;
	} cases[] = {
		{10, 5, 10, 10, 11, 0},   /* additive increase: the counter reached the window */
		{10, 5, 9, 10, 10, 10},   /* one ACK short: only counts */
		{5, 10, 0, 5, 6, 0},      /* slow start: one segment an ACK */
		{10, 5, 10, 6, 10, 10},   /* four segments unused: not window-limited */
		{10, 5, 10, 7, 11, 0},    /* three unused still count as limited */
	};
	for (auto &k : cases) {
		// A fresh record for each row, since the call changes both the window and the ACK counter.
		c.reset();
		c.tp->snd_cwnd = k.cwnd;
		c.tp->snd_ssthresh = k.ssthresh;
		c.tp->cwnd_acks = k.acks;
		tcp_reno_cong_avoid(c.sk, 0, k.in_flight);
		KT_EXPECT_EQ(c.tp->snd_cwnd, k.cwnd_after);
		KT_EXPECT_EQ(c.tp->cwnd_acks, k.acks_after);
	}
	c.reset();
	c.tp->snd_cwnd = 3;
	// Half of 3 rounds down to 1, but the threshold never goes below 2 segments. For 101 it is 50.
	KT_EXPECT_EQ(tcp_reno_ssthresh(c.sk), 2u);
	c.tp->snd_cwnd = 101;
	KT_EXPECT_EQ(tcp_reno_ssthresh(c.sk), 50u);
	c.tp->snd_ssthresh = 9;
	// Taken from the threshold and not the window, which is still 101: 9 / 2 gives 4.
	KT_EXPECT_EQ(tcp_reno_min_cwnd(c.sk), 4u);
	/* The clamp holds in both phases. */
	c.tp->snd_cwnd = 8;
	c.tp->cwnd_clamp = 8;
	// A threshold above the window selects slow start, and 8 in flight fill the window, so it
	// would grow to 9 without the clamp.
	c.tp->snd_ssthresh = 100;
	tcp_reno_cong_avoid(c.sk, 0, 8);
	KT_EXPECT_EQ(c.tp->snd_cwnd, 8u);
}

KTEST(tcp_cong, slow_start_limits_and_empty_window)
{
	c.reset();
	/* Limited slow start: above tcp_max_ssthresh the increment base is half of it. */
	sysctl_tcp_max_ssthresh = 20;
	c.tp->snd_cwnd = 40;
	c.tp->snd_ssthresh = 1000;
	// Each call adds 20 / 2 = 10 to the counter: 10, 20, 30, 40. The fourth reaches the window of
	// 40, which grows by one and uses the counter up.
	for (int i = 0; i < 4; i++)
		tcp_slow_start(c.tp);
	KT_EXPECT_EQ(c.tp->snd_cwnd, 41u);
	KT_EXPECT_EQ(c.tp->cwnd_acks, 0u);
	// The limit is global, so it is switched off before the remaining calls and for later tests.
	sysctl_tcp_max_ssthresh = 0;

	u64 mark = ring_mark();
	c.tp->snd_cwnd = 0;
	tcp_slow_start(c.tp);
	KT_EXPECT_EQ(c.tp->snd_cwnd, 2u);
	c.tp->snd_cwnd = 0;
	tcp_slow_start(c.tp);
	size_t len;
	const char *log = ring_text_since(mark, &len);
	const char *first = strstr(log, "TCP: snd_cwnd is nul, please report this bug.\n");
	KT_EXPECT_NOT_NULL(first);
	// The second search starts 14 characters into the first message, past its own "snd_cwnd is
	// nul" at offset 5, so only another message could match. Two zero windows must log just one.
	if (first)
		KT_EXPECT_NULL(strstr(first + 1 + strlen("TCP: snd_cwnd"), "snd_cwnd is nul"));
}
