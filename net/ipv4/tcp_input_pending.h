/*
 * What the input side calls of segment building and the send loop,
 * declared here until those calls' own declarations are in TCP's header.
 */
#pragma once

#include <net/tcp.h>

extern int sysctl_tcp_timestamps, sysctl_tcp_window_scaling, sysctl_tcp_sack;
extern int sysctl_tcp_keepalive_time;
u32 __tcp_select_window(sock *sk);
int tcp_mss_to_mtu(sock *sk, int mss);
unsigned int tcp_sync_mss(sock *sk, u32 pmtu);
unsigned int tcp_current_mss(sock *sk);
void tcp_mtup_init(sock *sk);
void __tcp_push_pending_frames(sock *sk, unsigned int cur_mss, int nonagle);
int tcp_fragment(sock *sk, skbuff *skb, u32 len, unsigned int mss_now);
int tcp_trim_head(sock *sk, skbuff *skb, u32 len);
bool tcp_rcv_fastopen_synack(sock *sk, skbuff *synack, tcp_fastopen_cookie *cookie);
