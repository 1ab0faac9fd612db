/*
 * CUBIC: after a loss the window falls to beta x cwnd and then grows along
 * a cubic curve of the time since the loss, centred on the window where
 * the loss happened, never slower than a standard sender would grow; in
 * slow start a hybrid test (ACK trains, delay increase) leaves slow start
 * before the first loss. Integer arithmetic throughout.
 */
#include <net/inet_connection_sock.h>
#include <net/tcp.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/math64.h>
#include <qarno/time.h>
#include <qarno/moduleparam.h>
#include <qarno/string.h>

/* hystart_detect bits */
constexpr u8 HYSTART_ACK_TRAIN = 0x1, HYSTART_DELAY = 0x2;
constexpr u32 HYSTART_MIN_SAMPLES = 8;
constexpr u32 HYSTART_DELAY_MIN = 4 << 3, HYSTART_DELAY_MAX = 16 << 3; /* ms x 8 */
constexpr u32 ACK_RATIO_SHIFT = 4, ACK_RATIO_LIMIT = 32u << ACK_RATIO_SHIFT;
constexpr u32 BICTCP_BETA_SCALE = 1024;
constexpr u32 BICTCP_HZ = 10; /* time in 1/1024 s */

static int fast_convergence = 1;
static int beta = 717;
static int initial_ssthresh;
static int bic_scale = 41;
static int tcp_friendliness = 1;
static int hystart = 1;
static int hystart_detect = HYSTART_ACK_TRAIN | HYSTART_DELAY;
static int hystart_low_window = 16;
static int hystart_ack_delta = 2;

kernel_param_named("tcp_cubic.fast_convergence", fast_convergence, param_ops_int, 0644);
kernel_param_named("tcp_cubic.beta", beta, param_ops_int, 0644);
kernel_param_named("tcp_cubic.initial_ssthresh", initial_ssthresh, param_ops_int, 0644);
kernel_param_named("tcp_cubic.bic_scale", bic_scale, param_ops_int, 0444);
kernel_param_named("tcp_cubic.tcp_friendliness", tcp_friendliness, param_ops_int, 0644);
kernel_param_named("tcp_cubic.hystart", hystart, param_ops_int, 0644);
kernel_param_named("tcp_cubic.hystart_detect", hystart_detect, param_ops_int, 0644);
kernel_param_named("tcp_cubic.hystart_low_window", hystart_low_window, param_ops_int, 0644);
kernel_param_named("tcp_cubic.hystart_ack_delta", hystart_ack_delta, param_ops_int, 0644);

/* Set at registration from beta and bic_scale. */
static u32 beta_scale;
static u32 cube_rtt_scale;
static u64 cube_factor;

struct cubic_state {
	u32 ack_target;
	u32 w_max;
	u32 cwnd_at_loss;
	u32 seen_cwnd;
	u32 seen_time;
	u32 origin_point;
	u32 k;
	u32 min_delay;
	u32 epoch_tick;
	u32 epoch_acks;
	u32 w_est;
	u16 ack_ratio;
	u8 rtt_samples;
	u8 exit_found;
	/* The HyStart period. */
	u32 period_start_ms;
	u32 period_end_seq;
	u32 last_train_ack_ms;
	u32 period_min_delay;
};
static_assert(sizeof(cubic_state) <= ICSK_CA_PRIV_WORDS * sizeof(u32));

static cubic_state *cubic_of(const sock *sk) { return static_cast<cubic_state *>(inet_csk_ca(sk)); }
static u32 now_ms() { return jiffies_to_msecs(jiffies); }

static void bictcp_reset(cubic_state *ca)
{
	ca->ack_target = 0;
	ca->w_max = 0;
	ca->seen_cwnd = 0;
	ca->seen_time = 0;
	ca->origin_point = 0;
	ca->k = 0;
	ca->min_delay = 0;
	ca->epoch_tick = 0;
	ca->epoch_acks = 0;
	ca->w_est = 0;
	ca->ack_ratio = 2 << ACK_RATIO_SHIFT;
	ca->rtt_samples = 0;
	ca->exit_found = 0;
}

static void bictcp_hystart_reset(sock *sk)
{
	cubic_state *ca = cubic_of(sk);
	ca->period_start_ms = ca->last_train_ack_ms = now_ms();
	ca->period_end_seq = tcp_sk(sk)->snd_nxt;
	ca->period_min_delay = 0;
	ca->rtt_samples = 0;
}

static void bictcp_init(sock *sk)
{
	cubic_state *ca = cubic_of(sk);
	bictcp_reset(ca);
	ca->cwnd_at_loss = 0;
	if (hystart)
		bictcp_hystart_reset(sk);
	else if (initial_ssthresh)
		tcp_sk(sk)->snd_ssthresh = (u32)initial_ssthresh;
}

/* The cube root of a, from a 64-entry table of the top bits and one Newton step. */
u32 cubic_root(u64 a)
{
	static const u8 v[] = {
		0,   54,  54,  54,  118, 118, 118, 118, 123, 129, 134, 138, 143, 147, 151, 156,
		157, 161, 164, 168, 170, 173, 176, 179, 181, 185, 187, 190, 192, 194, 197, 199,
		200, 202, 204, 206, 209, 211, 213, 215, 217, 219, 221, 222, 224, 225, 227, 229,
		231, 232, 234, 236, 237, 239, 240, 242, 244, 245, 246, 248, 250, 251, 252, 254,
	};
	static_assert(sizeof(v) == 64);
	u32 b = a ? 64 - (u32)__builtin_clzll(a) : 0;
	if (b < 7)
		return ((u32)v[(u32)a] + 35) >> 6;
	b = ((b * 84) >> 8) - 1;
	u32 shift = (u32)(a >> (b * 3));
	u32 x = (((u32)v[shift] + 10) << b) >> 6;
	x = 2 * x + (u32)div64_u64(a, (u64)x * (u64)(x - 1));
	return (x * 341) >> 10;
}

static void bictcp_update(cubic_state *ca, u32 cwnd)
{
	ca->epoch_acks++;
	u32 now = (u32)jiffies;
	if (ca->seen_cwnd == cwnd && (s32)(now - ca->seen_time) < 32)
		return;
	ca->seen_cwnd = cwnd;
	ca->seen_time = now;

	if (ca->epoch_tick == 0) {
		ca->epoch_tick = now;
		ca->epoch_acks = 1;
		ca->w_est = cwnd;
		if (ca->w_max <= cwnd) {
			ca->k = 0;
			ca->origin_point = cwnd;
		} else {
			ca->k = cubic_root(cube_factor * (ca->w_max - cwnd));
			ca->origin_point = ca->w_max;
		}
	}

	/* One minimum RTT ahead, in 1/1024 s. */
	u64 t = (u32)(now - ca->epoch_tick) + msecs_to_jiffies(ca->min_delay >> 3);
	t = div64_u64(t << BICTCP_HZ, HZ);
	u64 offs = t < ca->k ? ca->k - t : t - ca->k;
	u32 delta = (u32)((cube_rtt_scale * offs * offs * offs) >> (10 + 3 * BICTCP_HZ));
	u32 target = t < ca->k ? ca->origin_point - delta : ca->origin_point + delta;

	ca->ack_target = target > cwnd ? cwnd / (target - cwnd) : 100 * cwnd;
	if (ca->w_max == 0 && ca->ack_target > 20)
		ca->ack_target = 20;

	if (tcp_friendliness) {
		u32 d = (cwnd * beta_scale) >> 3;
		while (d && ca->epoch_acks > d) {
			ca->epoch_acks -= d;
			ca->w_est++;
		}
		if (ca->w_est > cwnd) {
			u32 max_cnt = cwnd / (ca->w_est - cwnd);
			if (ca->ack_target > max_cnt)
				ca->ack_target = max_cnt;
		}
	}

	ca->ack_target = (ca->ack_target << ACK_RATIO_SHIFT) / (ca->ack_ratio ? ca->ack_ratio : 1);
	if (ca->ack_target == 0)
		ca->ack_target = 1;
}

static void bictcp_cong_avoid(sock *sk, u32 ack, u32 in_flight)
{
	tcp_sock *tp = tcp_sk(sk);
	cubic_state *ca = cubic_of(sk);
	if (!tcp_is_cwnd_limited(sk, in_flight))
		return;
	if (tp->snd_cwnd <= tp->snd_ssthresh) {
		if (hystart && (s32)(ack - ca->period_end_seq) > 0)
			bictcp_hystart_reset(sk);
		tcp_slow_start(tp);
	} else {
		bictcp_update(ca, tp->snd_cwnd);
		tcp_cong_avoid_ai(tp, ca->ack_target);
	}
}

static u32 bictcp_recalc_ssthresh(sock *sk)
{
	const tcp_sock *tp = tcp_sk(sk);
	cubic_state *ca = cubic_of(sk);
	ca->epoch_tick = 0;
	if (tp->snd_cwnd < ca->w_max && fast_convergence)
		ca->w_max = (tp->snd_cwnd * (BICTCP_BETA_SCALE + (u32)beta)) / (2 * BICTCP_BETA_SCALE);
	else
		ca->w_max = tp->snd_cwnd;
	ca->cwnd_at_loss = tp->snd_cwnd;
	u32 ssthresh = (tp->snd_cwnd * (u32)beta) / BICTCP_BETA_SCALE;
	return ssthresh > 2 ? ssthresh : 2;
}

static u32 bictcp_undo_cwnd(sock *sk)
{
	u32 cwnd = tcp_sk(sk)->snd_cwnd, at_loss = cubic_of(sk)->cwnd_at_loss;
	return cwnd > at_loss ? cwnd : at_loss;
}

static void bictcp_state(sock *sk, u8 new_state)
{
	if (new_state == TCP_RS_LOSS) {
		bictcp_reset(cubic_of(sk));
		bictcp_hystart_reset(sk);
	}
}

static void hystart_update(sock *sk, u32 delay)
{
	tcp_sock *tp = tcp_sk(sk);
	cubic_state *ca = cubic_of(sk);
	if (!(ca->exit_found & hystart_detect)) {
		u32 now = now_ms();
		if ((s32)(now - ca->last_train_ack_ms) <= hystart_ack_delta) {
			ca->last_train_ack_ms = now;
			if ((s32)(now - ca->period_start_ms) > (s32)(ca->min_delay >> 4))
				ca->exit_found |= HYSTART_ACK_TRAIN;
		}
		if (ca->rtt_samples < HYSTART_MIN_SAMPLES) {
			if (ca->period_min_delay == 0 || ca->period_min_delay > delay)
				ca->period_min_delay = delay;
			ca->rtt_samples++;
		} else {
			u32 thresh = ca->min_delay >> 4;
			thresh = thresh < HYSTART_DELAY_MIN ? HYSTART_DELAY_MIN
				 : thresh > HYSTART_DELAY_MAX ? HYSTART_DELAY_MAX
							      : thresh;
			if (ca->period_min_delay > ca->min_delay + thresh)
				ca->exit_found |= HYSTART_DELAY;
		}
		if (ca->exit_found & hystart_detect)
			tp->snd_ssthresh = tp->snd_cwnd;
	}
}

static void bictcp_acked(sock *sk, u32 cnt, s32 rtt_us)
{
	const tcp_sock *tp = tcp_sk(sk);
	cubic_state *ca = cubic_of(sk);
	if (inet_csk(sk)->icsk_ca_state == TCP_RS_OPEN) {
		u32 ratio = ca->ack_ratio - (ca->ack_ratio >> ACK_RATIO_SHIFT) + cnt;
		ca->ack_ratio = (u16)(ratio < ACK_RATIO_LIMIT ? ratio : ACK_RATIO_LIMIT);
	}
	if (rtt_us < 0)
		return;
	/* The first second of an epoch may still see the queue the loss left. */
	if (ca->epoch_tick && (s32)((u32)jiffies - ca->epoch_tick) < (s32)HZ)
		return;
	u32 delay = ((u32)rtt_us << 3) / USEC_PER_MSEC;
	if (delay == 0)
		delay = 1;
	if (ca->min_delay == 0 || ca->min_delay > delay)
		ca->min_delay = delay;
	if (hystart && tp->snd_cwnd <= tp->snd_ssthresh && tp->snd_cwnd >= (u32)hystart_low_window)
		hystart_update(sk, delay);
}

static tcp_congestion_ops cubictcp = {
	.init = bictcp_init,
	.ssthresh = bictcp_recalc_ssthresh,
	.cong_avoid = bictcp_cong_avoid,
	.set_state = bictcp_state,
	.undo_cwnd = bictcp_undo_cwnd,
	.pkts_acked = bictcp_acked,
	.name = "cubic",
};

static int cubictcp_register()
{
	beta_scale = 8 * (BICTCP_BETA_SCALE + (u32)beta) / 3 / (BICTCP_BETA_SCALE - (u32)beta);
	cube_rtt_scale = (u32)bic_scale * 10;
	cube_factor = (1ull << (10 + 3 * BICTCP_HZ)) / cube_rtt_scale;
	return tcp_register_congestion_control(&cubictcp);
}
device_initcall(cubictcp_register, 710);

void cubictcp_unregister() { tcp_unregister_congestion_control(&cubictcp); }
