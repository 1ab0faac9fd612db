/*
 * TCP's TIME-WAIT: turning a closing connection into a TIME-WAIT sock,
 * answering the segments that still reach it, and letting a new
 * connection take its four-tuple over when time stamps prove the old
 * segments apart.
 */
#include <net/inet6_hashtables.h>
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/ip.h>
#include <net/snmp.h>
#include <net/tcp.h>
#include <net/timewait_sock.h>
#include <qarno/init.h>
#include <qarno/net.h>
#include <qarno/time.h>

int sysctl_tcp_tw_reuse;
int sysctl_tcp_rfc1337;

inet_timewait_death_row tcp_death_row = {
	.twcal_hand = -1,
	.period = TCP_TIMEWAIT_LEN / INET_TWDR_TWKILL_SLOTS,
	.twkill_work = __WORK_INITIALIZER(tcp_death_row.twkill_work, inet_twdr_twkill_work),
	.hashinfo = &tcp_hashinfo,
	.sysctl_max_tw_buckets = 16384,
};

timewait_sock_ops tcp_timewait_sock_ops = {
	.twsk_obj_size = sizeof(tcp_timewait_sock),
	.twsk_unique = tcp_twsk_unique,
	.twsk_destructor = tcp_twsk_destructor,
};

static int tcp_death_row_init()
{
	setup_timer(&tcp_death_row.twcal_timer, inet_twdr_twcal_tick, (unsigned long)&tcp_death_row);
	setup_timer(&tcp_death_row.tw_timer, inet_twdr_hangman, (unsigned long)&tcp_death_row);
	return 0;
}
fs_initcall(tcp_death_row_init, 013);

namespace {

constexpr u32 TCP_PAWS_MSL = 60; /* seconds after which a reset is no longer held to PAWS */

/* Whether the segment's time stamp is older than the recent one and still counts. */
bool paws_reject(u32 ts_recent, long ts_recent_stamp, u32 tsval, bool rst)
{
	unsigned long now = get_seconds();
	if ((s32)(ts_recent - tsval) <= 0)
		return false;
	if (now >= (unsigned long)ts_recent_stamp + TCP_PAWS_24DAYS || !ts_recent)
		return false;
	if (rst && now >= (unsigned long)ts_recent_stamp + TCP_PAWS_MSL)
		return false;
	return true;
}

bool in_window(u32 seq, u32 end_seq, u32 s_win, u32 e_win)
{
	if (seq == s_win)
		return true;
	if (after(end_seq, s_win) && before(seq, e_win))
		return true;
	return seq == e_win && seq == end_seq;
}

u32 takeover_isn(const tcp_timewait_sock *tcptw)
{
	/* Past anything the old connection could still have in flight. */
	u32 isn = tcptw->tw_snd_nxt + 65535 + 2;
	return isn ? isn : 1;
}

} // namespace

void tcp_time_wait(sock *sk, int state, int timeo)
{
	const inet_connection_sock *icsk = inet_csk(sk);
	const tcp_sock *tp = tcp_sk(sk);
	inet_timewait_sock *tw = nullptr;
	bool recycle_ok = false;

	if (tcp_death_row.sysctl_tw_recycle && tp->peer_opts.ts_recent_time)
		recycle_ok = tcp_remember_stamp(sk);
	if (tcp_death_row.tw_count < tcp_death_row.sysctl_max_tw_buckets)
		tw = inet_twsk_alloc(sk, state);

	if (tw) {
		tcp_timewait_sock *tcptw = tcp_twsk(tw_to_sk(tw));
		const int rto = (int)((icsk->icsk_rto << 2) - (icsk->icsk_rto >> 1));
		tw->tw_transparent = inet_sk(sk)->transparent;
		tw->tw_rcv_wscale = tp->peer_opts.rcv_wscale;
		tcptw->tw_rcv_nxt = tp->rcv_nxt;
		tcptw->tw_snd_nxt = tp->snd_nxt;
		tcptw->tw_rcv_wnd = tcp_receive_window(tp);
		tcptw->tw_ts_recent = tp->peer_opts.ts_recent;
		tcptw->tw_ts_recent_stamp = tp->peer_opts.ts_recent_time;
		tcptw->tw_ts_offset = tp->ts_offset;
		if (tw->family == AF_INET6 && inet6_sk(sk)) {
			const ipv6_pinfo *np = inet6_sk(sk);
			tw->tw_ipv6_offset = __builtin_offsetof(tcp6_timewait_sock, tw_v6);
			inet6_timewait_addrs *tw6 = inet6_twsk(tw);
			tw6->tw_v6_daddr = np->daddr;
			tw6->tw_v6_rcv_saddr = np->rcv_saddr;
			tw->tw_tos = np->tclass;
			tw->tw_ipv6only = np->ipv6only;
		}
		__inet_twsk_hashdance(tw, sk, &tcp_hashinfo);

		if (timeo < rto)
			timeo = rto;
		if (recycle_ok) {
			tw->tw_timeout = rto;
		} else {
			tw->tw_timeout = (int)TCP_TIMEWAIT_LEN;
			if (state == TCP_TIME_WAIT)
				timeo = (int)TCP_TIMEWAIT_LEN;
		}
		inet_twsk_schedule(tw, &tcp_death_row, (unsigned long)timeo, TCP_TIMEWAIT_LEN);
		inet_twsk_put(tw);
	} else {
		/* No room or no memory: the connection closes without its wait. */
		NET_INC_STATS(sock_net(sk), ext_mib::TCPTimeWaitOverflow);
	}
	tcp_update_metrics(sk);
	tcp_done(sk);
}

tcp_tw_status tcp_timewait_state_process(inet_timewait_sock *tw, skbuff *skb, const tcphdr *th)
{
	tcp_timewait_sock *tcptw = tcp_twsk(tw_to_sk(tw));
	tcp_seg_cb *cb = TCP_SEG_CB(skb);
	tcp_peer_opts tmp_opt{};
	bool rejected = false;

	if (th->doff > sizeof(*th) / 4 && tcptw->tw_ts_recent_stamp) {
		tcp_parse_options(skb, &tmp_opt, nullptr, 0, nullptr);
		if (tmp_opt.saw_tstamp) {
			tmp_opt.peer_tsecr -= tcptw->tw_ts_offset;
			rejected = paws_reject(tcptw->tw_ts_recent, tcptw->tw_ts_recent_stamp, tmp_opt.peer_tsval, th->rst);
		}
	}

	if (tw->tw_substate == TCP_FIN_WAIT2) {
		/* The owner has closed; the peer may still send its FIN, nothing else. */
		if (rejected || !in_window(cb->seq, cb->seg_end, tcptw->tw_rcv_nxt, tcptw->tw_rcv_nxt + tcptw->tw_rcv_wnd))
			return TCP_TW_ACK;
		if (th->rst)
			goto kill;
		if (th->syn && !before(cb->seq, tcptw->tw_rcv_nxt))
			goto kill_with_rst;
		if (!th->ack || !after(cb->seg_end, tcptw->tw_rcv_nxt) || cb->seg_end == cb->seq) {
			inet_twsk_put(tw);
			return TCP_TW_SUCCESS;
		}
		if (!th->fin || cb->seg_end != tcptw->tw_rcv_nxt + 1) {
kill_with_rst:
			inet_twsk_deschedule(tw, &tcp_death_row);
			inet_twsk_put(tw);
			return TCP_TW_RST;
		}
		tw->tw_substate = TCP_TIME_WAIT;
		tcptw->tw_rcv_nxt = cb->seg_end;
		if (tmp_opt.saw_tstamp) {
			tcptw->tw_ts_recent_stamp = (long)get_seconds();
			tcptw->tw_ts_recent = tmp_opt.peer_tsval;
		}
		if (tcp_death_row.sysctl_tw_recycle && tcptw->tw_ts_recent_stamp && tcp_tw_remember_stamp(tw))
			inet_twsk_schedule(tw, &tcp_death_row, (unsigned long)tw->tw_timeout, TCP_TIMEWAIT_LEN);
		else
			inet_twsk_schedule(tw, &tcp_death_row, TCP_TIMEWAIT_LEN, TCP_TIMEWAIT_LEN);
		return TCP_TW_ACK;
	}

	if (!rejected && cb->seq == tcptw->tw_rcv_nxt && (cb->seq == cb->seg_end || th->rst)) {
		/* In window: a bare ACK, or a reset that ends the wait unless it is protected. */
		if (th->rst && !sysctl_tcp_rfc1337) {
kill:
			inet_twsk_deschedule(tw, &tcp_death_row);
			inet_twsk_put(tw);
			return TCP_TW_SUCCESS;
		}
		inet_twsk_schedule(tw, &tcp_death_row, TCP_TIMEWAIT_LEN, TCP_TIMEWAIT_LEN);
		if (tmp_opt.saw_tstamp) {
			tcptw->tw_ts_recent = tmp_opt.peer_tsval;
			tcptw->tw_ts_recent_stamp = (long)get_seconds();
		}
		inet_twsk_put(tw);
		return TCP_TW_SUCCESS;
	}

	/* A SYN that cannot be an old duplicate reopens the four-tuple. */
	if (th->syn && !th->rst && !th->ack && !rejected &&
	    (after(cb->seq, tcptw->tw_rcv_nxt) ||
	     (tmp_opt.saw_tstamp && (s32)(tcptw->tw_ts_recent - tmp_opt.peer_tsval) < 0))) {
		tcp_tw_set_isn(skb, takeover_isn(tcptw));
		return TCP_TW_SYN;
	}

	if (rejected)
		NET_INC_STATS(sock_net(tw_to_sk(tw)), ext_mib::PAWSEstab);
	if (!th->rst) {
		/* A retransmitted FIN (or anything ACKed) restarts the wait: our ACK was lost. */
		if (rejected || th->ack)
			inet_twsk_schedule(tw, &tcp_death_row, TCP_TIMEWAIT_LEN, TCP_TIMEWAIT_LEN);
		return TCP_TW_ACK;
	}
	inet_twsk_put(tw);
	return TCP_TW_SUCCESS;
}

int tcp_twsk_unique(sock *sk, sock *sktw, void *twp)
{
	const tcp_timewait_sock *tcptw = tcp_twsk(sktw);
	tcp_sock *tp = tcp_sk(sk);
	/* Only time stamps tell the new connection's segments from the old ones. */
	if (tcptw->tw_ts_recent_stamp &&
	    (!twp || (sysctl_tcp_tw_reuse && (long)get_seconds() - tcptw->tw_ts_recent_stamp > 1))) {
		tp->write_seq = takeover_isn(tcptw);
		tp->peer_opts.ts_recent = tcptw->tw_ts_recent;
		tp->peer_opts.ts_recent_time = (u32)tcptw->tw_ts_recent_stamp;
		sock_hold(sktw);
		return 1;
	}
	return 0;
}

void tcp_twsk_destructor(sock *) {}
