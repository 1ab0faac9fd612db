/*
 * Weak stand-ins for the calls of tcp_output_pending.h and the congestion
 * calls segment building makes, until their parts are merged: each does
 * the least a caller here needs.
 */
#include "tcp_output_pending.h"

__attribute__((weak)) int sysctl_tcp_tso_win_divisor = 3;
__attribute__((weak)) void tcp_ca_event(sock *, int) {}
__attribute__((weak)) u32 tcp_current_ssthresh(const sock *sk) { return tcp_sk(sk)->snd_ssthresh; }
__attribute__((weak)) void tcp_cwnd_application_limited(sock *) {}
__attribute__((weak)) void tcp_enter_cwr(sock *, int) {}
__attribute__((weak)) int tcp_space(const sock *sk) { return (sk->rcvbuf - sk_rmem_alloc_get(sk)) / 2; }
__attribute__((weak)) int tcp_full_space(const sock *sk) { return sk->rcvbuf / 2; }
__attribute__((weak)) u32 tcp_init_cwnd(const tcp_sock *, const dst_cache_entry *) { return TCP_INIT_CWND; }
__attribute__((weak)) void tcp_rearm_rto(sock *sk)
{
	inet_csk_reset_xmit_timer(sk, ICSK_TIME_RETRANS, inet_csk(sk)->icsk_rto, TCP_RTO_MAX);
}
__attribute__((weak)) void tcp_enter_loss(sock *sk, int) { tcp_set_ca_state(sk, TCP_RS_LOSS); }
__attribute__((weak)) bool tcp_use_frto(sock *) { return false; }
__attribute__((weak)) void tcp_enter_frto(sock *) {}
__attribute__((weak)) void tcp_resume_early_retransmit(sock *sk) { tcp_sk(sk)->er_delayed = 0; }
__attribute__((weak)) void tcp_send_probe0(sock *) {}
__attribute__((weak)) int tcp_write_wakeup(sock *) { return -1; }
