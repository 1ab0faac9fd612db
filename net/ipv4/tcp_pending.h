/*
 * Calls the socket calls make into TCP's other parts, declared here until
 * those parts' declarations are merged; weak stand-ins in
 * tcp_pending.cpp give way to the real ones.
 */
#pragma once

#include <net/tcp.h>

extern int sysctl_tcp_fastopen;
extern int sysctl_tcp_limit_output_bytes, sysctl_tcp_fin_timeout;
extern int sysctl_tcp_keepalive_time, sysctl_tcp_keepalive_intvl, sysctl_tcp_keepalive_probes;
extern int sysctl_tcp_syn_retries, sysctl_tcp_fack;

unsigned int tcp_current_mss(sock *sk);
unsigned int tcp_sync_mss(sock *sk, u32 pmtu);
void tcp_push_one(sock *sk, unsigned int mss_now);
void __tcp_push_pending_frames(sock *sk, unsigned int cur_mss, int nonagle);
int tcp_send_rcvq(sock *sk, msghdr *msg, size_t size);
void tcp_init_xmit_timers(sock *sk);
void tcp_clear_xmit_timers(sock *sk);
void tcp_send_fin(sock *sk);
void tcp_send_active_reset(sock *sk, gfp_t priority);
void tcp_send_ack(sock *sk);
void tcp_set_keepalive(sock *sk, int val);
u32 __tcp_select_window(sock *sk);
void tcp_time_wait(sock *sk, int state, int timeo);
void tcp_tasklet_init();
void tcp_fast_path_check(sock *sk);
