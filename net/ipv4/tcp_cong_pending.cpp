/*
 * Weak stand-ins for the calls congestion control and loss recovery make
 * of ACK processing and the send path, until those parts are merged:
 * each does the least a caller here needs.
 */
#include <net/tcp.h>
#include <qarno/jiffies.h>

__attribute__((weak)) int tcp_retransmit_skb(sock *, skbuff *) { return 0; }
__attribute__((weak)) void tcp_xmit_retransmit_queue(sock *) {}
__attribute__((weak)) bool tcp_may_send_now(sock *sk) { return sk->send_head != nullptr; }
__attribute__((weak)) void tcp_update_scoreboard(sock *, int) {}
__attribute__((weak)) void tcp_add_reno_sack(sock *sk) { tcp_sk(sk)->sacked_pkts++; }
__attribute__((weak)) void tcp_update_reordering(sock *sk, int metric, int)
{
	tcp_sock *tp = tcp_sk(sk);
	if (metric > tp->dupthresh)
		tp->dupthresh = (u8)(metric < TCP_MAX_REORDERING ? metric : TCP_MAX_REORDERING);
}
__attribute__((weak)) void tcp_disable_fack(tcp_sock *tp) { tp->peer_opts.sack_state &= ~TCP_FACK_ENABLED; }
__attribute__((weak)) void tcp_disable_early_retrans(tcp_sock *tp) { tp->er_enabled = 0; }
__attribute__((weak)) void inet_csk_reset_xmit_timer(sock *sk, int what, unsigned long when, unsigned long max_when)
{
	inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_pending = (u8)what;
	icsk->icsk_timeout = jiffies + (when < max_when ? when : max_when);
}
__attribute__((weak)) void inet_csk_clear_xmit_timer(sock *sk, int) { inet_csk(sk)->icsk_pending = 0; }
