/*
 * Calls the socket calls make into TCP's other parts, declared here until
 * those parts' declarations are merged; weak stand-ins in
 * tcp_pending.cpp give way to the real ones.
 */
#pragma once

#include <net/tcp.h>

struct tcp_congestion_ops;
extern tcp_congestion_ops tcp_init_congestion_ops;
extern tcp_congestion_ops tcp_reno;
extern int sysctl_tcp_early_retrans, sysctl_tcp_thin_dupack, sysctl_tcp_fastopen;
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
int tcp_send_window_probe(sock *sk);
void tcp_send_ack(sock *sk);
void tcp_set_keepalive(sock *sk, int val);
int tcp_set_congestion_control(sock *sk, const char *name);
void tcp_rcv_space_adjust(sock *sk);
u32 __tcp_select_window(sock *sk);
void tcp_time_wait(sock *sk, int state, int timeo);
void tcp_metrics_init();
int tcp_register_congestion_control(tcp_congestion_ops *ca);
void tcp_tasklet_init();
void tcp_update_metrics(sock *sk);
constexpr u8 TCP_CA_Open = 0;
void tcp_set_ca_state(sock *sk, u8 ca_state);
