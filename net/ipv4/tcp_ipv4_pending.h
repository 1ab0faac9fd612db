/*
 * Calls TCP over IPv4 and the connection start make into TCP's output,
 * input and timer parts, declared here until those parts' declarations
 * are merged; weak stand-ins in tcp_ipv4_pending.cpp give way to the
 * real ones.
 */
#pragma once

#include <net/tcp.h>

extern int sysctl_tcp_timestamps, sysctl_tcp_window_scaling, sysctl_tcp_sack, sysctl_tcp_retries2;

int tcp_transmit_skb(sock *sk, skbuff *skb, int clone_it, gfp_t gfp_mask);
void tcp_options_write(__be32 *ptr, tcp_sock *tp, tcp_out_options *opts);
void tcp_select_initial_window(int space, u32 mss, u32 *rcv_wnd, u32 *window_clamp, int wscale_ok, u8 *rcv_wscale,
			       u32 init_rcv_wnd);
void tcp_mtup_init(sock *sk);
int tcp_mtu_to_mss(sock *sk, int pmtu);
int tcp_fragment(sock *sk, skbuff *skb, u32 len, unsigned int mss_now);
void tcp_set_skb_tso_segs(const sock *sk, skbuff *skb, unsigned int mss_now);
void tcp_event_new_data_sent(sock *sk, const skbuff *skb);
void tcp_retransmit_timer(sock *sk);
void tcp_syn_ack_timeout(sock *sk, request_sock *req);
void tcp_release_cb(sock *sk);
skbuff **tcp_gro_receive(skbuff **head, skbuff *skb);
int tcp_gro_complete(skbuff *skb);

void tcp_parse_options(const skbuff *skb, tcp_peer_opts *opt_rx, const u8 **hvpp, int estab,
		       tcp_fastopen_cookie *foc);
int tcp_rcv_established(sock *sk, skbuff *skb, const tcphdr *th, unsigned int len);
int tcp_rcv_state_process(sock *sk, skbuff *skb, const tcphdr *th, unsigned int len);
void tcp_finish_connect(sock *sk, skbuff *skb);
void tcp_reset(sock *sk);
