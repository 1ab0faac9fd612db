/*
 * Weak stand-ins for the calls of tcp_pending.h, until the parts that
 * own them are merged: each does the least a caller here needs.
 */
#include "tcp_pending.h"

#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <qarno/errno.h>

__attribute__((weak)) tcp_congestion_ops tcp_init_congestion_ops;
__attribute__((weak)) tcp_congestion_ops tcp_reno;
__attribute__((weak)) int sysctl_tcp_early_retrans = 2;
__attribute__((weak)) int sysctl_tcp_thin_dupack;
__attribute__((weak)) int sysctl_tcp_fastopen;
__attribute__((weak)) int sysctl_tcp_limit_output_bytes = 131072;
__attribute__((weak)) int sysctl_tcp_fin_timeout = 60000;
__attribute__((weak)) int sysctl_tcp_keepalive_time = 7200000;
__attribute__((weak)) int sysctl_tcp_keepalive_intvl = 75000;
__attribute__((weak)) int sysctl_tcp_keepalive_probes = 9;
__attribute__((weak)) int sysctl_tcp_syn_retries = 6;
__attribute__((weak)) int sysctl_tcp_fack = 1;

__attribute__((weak)) unsigned int tcp_current_mss(sock *sk) { return tcp_sk(sk)->mss_cache; }
__attribute__((weak)) unsigned int tcp_sync_mss(sock *sk, u32) { return tcp_sk(sk)->mss_cache; }
__attribute__((weak)) void tcp_push_one(sock *, unsigned int) {}
__attribute__((weak)) void __tcp_push_pending_frames(sock *, unsigned int, int) {}
__attribute__((weak)) int tcp_send_rcvq(sock *, msghdr *, size_t) { return -ENOMEM; }
__attribute__((weak)) void tcp_init_xmit_timers(sock *) {}
__attribute__((weak)) void tcp_clear_xmit_timers(sock *) {}
__attribute__((weak)) void tcp_send_fin(sock *) {}
__attribute__((weak)) void tcp_send_active_reset(sock *, gfp_t) {}
__attribute__((weak)) int tcp_send_window_probe(sock *) { return 0; }
__attribute__((weak)) void tcp_send_ack(sock *) {}
__attribute__((weak)) int tcp_set_congestion_control(sock *, const char *) { return -ENOENT; }
__attribute__((weak)) void tcp_rcv_space_adjust(sock *) {}
__attribute__((weak)) u32 __tcp_select_window(sock *) { return 0; }
__attribute__((weak)) void tcp_time_wait(sock *sk, int, int) { tcp_done(sk); }
__attribute__((weak)) void tcp_metrics_init() {}
__attribute__((weak)) int tcp_register_congestion_control(tcp_congestion_ops *) { return 0; }
__attribute__((weak)) void tcp_tasklet_init() {}
__attribute__((weak)) void tcp_update_metrics(sock *) {}
__attribute__((weak)) void tcp_set_ca_state(sock *sk, u8 ca_state) { inet_csk(sk)->icsk_ca_state = ca_state; }
__attribute__((weak)) inet_timewait_death_row tcp_death_row;
__attribute__((weak)) void tcp_fast_path_check(sock *) {}
