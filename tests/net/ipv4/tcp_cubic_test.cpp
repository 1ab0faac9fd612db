/*
 * CUBIC against tests/vectors/cubic-model, which computes the cube root and the
 * window curve after a loss from the algorithm's integer steps on its own;
 * and the decrease, undo and HyStart rules.
 */
#include <qarno/ktest.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/net/ipv4/cubic_model.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_cong_fixture.h"

u32 cubic_root(u64 a);

using congt::conn;

namespace {

conn c;

const tcp_congestion_ops *cubic()
{
	inett::irqs_on on;
	return tcp_ca_find("cubic");
}

/* A connection on CUBIC, just set up. */
void start(u32 cwnd)
{
	c.reset(cubic());
	c.tp->snd_cwnd = cwnd;
	c.icsk->icsk_ca_ops->init(c.sk);
}

/* W_max: the second word of the algorithm's private area. */
u32 w_max() { return static_cast<const u32 *>(inet_csk_ca(c.sk))[1]; }

} // namespace

KTEST(tcp_cubic, cube_root_matches_the_model)
{
	for (unsigned i = 0; i < cubic_root_case_count; i++)
		KT_EXPECT_EQ(cubic_root(cubic_root_cases[i].a), cubic_root_cases[i].root);
}

KTEST(tcp_cubic, window_after_a_loss_follows_the_model)
{
	KT_ASSERT_NOT_NULL(cubic());
	u64 saved = jiffies_64;
	start(100);
	c.icsk->icsk_ca_ops->pkts_acked(c.sk, 1, 100000);
	c.tp->snd_ssthresh = c.icsk->icsk_ca_ops->ssthresh(c.sk);
	KT_EXPECT_EQ(c.tp->snd_ssthresh, cubic_model_ssthresh);
	c.tp->snd_cwnd = c.tp->snd_ssthresh;
	unsigned point = 0, wrong = 0;
	for (unsigned t = 1; t <= cubic_model_ticks; t++) {
		jiffies_64 = jiffies_64 + 1;
		c.icsk->icsk_ca_ops->cong_avoid(c.sk, c.tp->snd_nxt, c.tp->snd_cwnd);
		if (t % cubic_model_every == 0 && point < cubic_model_points) {
			if (c.tp->snd_cwnd != cubic_model_cwnd[point]) {
				if (!wrong)
					KT_EXPECT_EQ(c.tp->snd_cwnd, cubic_model_cwnd[point]);
				wrong++;
			}
			point++;
		}
	}
	jiffies_64 = saved;
	KT_EXPECT_EQ(point, cubic_model_points);
	KT_EXPECT_EQ(wrong, 0u);
}

KTEST(tcp_cubic, decrease_fast_convergence_and_undo)
{
	start(100);
	const tcp_congestion_ops *ca = c.icsk->icsk_ca_ops;
	KT_EXPECT_EQ(ca->ssthresh(c.sk), 70u);
	KT_EXPECT_EQ(w_max(), 100u);
	/* A second loss below the previous maximum lowers it further. */
	c.tp->snd_cwnd = 80;
	KT_EXPECT_EQ(ca->ssthresh(c.sk), 56u);
	KT_EXPECT_EQ(w_max(), 68u);
	c.tp->snd_cwnd = 56;
	KT_EXPECT_EQ(ca->undo_cwnd(c.sk), 80u);
	c.tp->snd_cwnd = 90;
	KT_EXPECT_EQ(ca->undo_cwnd(c.sk), 90u);
	c.tp->snd_cwnd = 2;
	KT_EXPECT_EQ(ca->ssthresh(c.sk), 2u);
	/* Loss resets the curve but keeps what undo needs. */
	ca->set_state(c.sk, TCP_RS_LOSS);
	KT_EXPECT_EQ(w_max(), 0u);
	c.tp->snd_cwnd = 1;
	KT_EXPECT_EQ(ca->undo_cwnd(c.sk), 2u);
}

KTEST(tcp_cubic, hystart_ends_slow_start_on_an_ack_train_only_from_cwnd_16)
{
	u64 saved = jiffies_64;
	static const u32 windows[] = {10, 20};
	for (u32 cwnd : windows) {
		start(cwnd);
		const tcp_congestion_ops *ca = c.icsk->icsk_ca_ops;
		/* An RTT of 10 ms, then ACKs 1 ms apart for longer than half of it. */
		for (int i = 0; i < 8; i++) {
			jiffies_64 = jiffies_64 + 1;
			ca->pkts_acked(c.sk, 1, 10000);
		}
		if (cwnd < 16)
			KT_EXPECT_EQ(c.tp->snd_ssthresh, TCP_INFINITE_SSTHRESH);
		else
			KT_EXPECT_EQ(c.tp->snd_ssthresh, cwnd);
	}
	/* Above ssthresh nothing is tested. */
	start(20);
	c.tp->snd_ssthresh = 10;
	for (int i = 0; i < 8; i++) {
		jiffies_64 = jiffies_64 + 1;
		c.icsk->icsk_ca_ops->pkts_acked(c.sk, 1, 10000);
	}
	KT_EXPECT_EQ(c.tp->snd_ssthresh, 10u);
	jiffies_64 = saved;
}

KTEST(tcp_cubic, delay_samples_wait_1000_ticks_into_a_growth_epoch)
{
	/* min_delay (ms x 8): the eighth word of the private area. */
	static const struct {
		u32 ticks_into_epoch;
		u32 min_delay;
	} cases[] = {{0, 400}, {999, 400}, {1000, 80}};
	u64 saved = jiffies_64;
	for (const auto &k : cases) {
		start(100);
		const tcp_congestion_ops *ca = c.icsk->icsk_ca_ops;
		/* No epoch yet: a 50 ms sample counts. */
		ca->pkts_acked(c.sk, 1, 50000);
		KT_EXPECT_EQ(static_cast<const u32 *>(inet_csk_ca(c.sk))[7], 400u);
		c.tp->snd_ssthresh = 50;
		ca->cong_avoid(c.sk, 0, c.tp->snd_cwnd);
		jiffies_64 = jiffies_64 + k.ticks_into_epoch;
		ca->pkts_acked(c.sk, 1, 10000);
		KT_EXPECT_EQ(static_cast<const u32 *>(inet_csk_ca(c.sk))[7], k.min_delay);
	}
	jiffies_64 = saved;
}

KTEST(tcp_cubic, without_a_loss_the_ack_target_is_at_most_20)
{
	/* No loss yet (W_max 0): a window far above its target still grows. */
	start(50);
	c.tp->snd_ssthresh = 10;
	u64 saved = jiffies_64;
	for (int i = 0; i < 42; i++) {
		jiffies_64 = jiffies_64 + 1;
		c.icsk->icsk_ca_ops->cong_avoid(c.sk, 0, c.tp->snd_cwnd);
	}
	jiffies_64 = saved;
	/* ack_target 20 (scaled by the ACK ratio of 2: 10), so two increases at least. */
	KT_EXPECT_GE(c.tp->snd_cwnd, 52u);
}

KTEST_AT(KT_STAGE_MOUNTS, tcp_cubic, parameters_are_files_of_the_module_and_change_at_run_time)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const struct {
		const char *name, *text;
		int mode;
	} cases[] = {
		{"fast_convergence", "1\n", 0644}, {"beta", "717\n", 0644},        {"initial_ssthresh", "0\n", 0644},
		{"bic_scale", "41\n", 0444},       {"tcp_friendliness", "1\n", 0644}, {"hystart", "1\n", 0644},
		{"hystart_detect", "3\n", 0644},   {"hystart_low_window", "16\n", 0644},
		{"hystart_ack_delta", "2\n", 0644},
	};
	char path[80], text[16];
	for (auto &k : cases) {
		snprintf(path, sizeof(path), "/sys/module/tcp_cubic/parameters/%s", k.name);
		KT_EXPECT_EQ(proct::read_file(path, text, sizeof(text)), (long)strlen(k.text));
		KT_EXPECT_STREQ(text, k.text);
		KT_EXPECT_EQ(sysfst::mode_of(path), k.mode);
	}
	/* A new beta takes effect at the next loss. */
	KT_ASSERT_EQ(sysfst::write_file("/sys/module/tcp_cubic/parameters/beta", "512"), 3l);
	start(100);
	KT_EXPECT_EQ(c.icsk->icsk_ca_ops->ssthresh(c.sk), 50u);
	KT_EXPECT_EQ(sysfst::write_file("/sys/module/tcp_cubic/parameters/beta", "717"), 3l);
}
