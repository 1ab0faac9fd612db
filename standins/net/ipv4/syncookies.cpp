/*
 * SYN cookies, until they exist: none is ever made, so a full SYN table
 * drops SYNs, and an ACK that matches no request stays with the listener
 * (which answers it with a reset).
 */
#include <net/request_sock.h>
#include <net/tcp.h>

/* Cookies cannot be made: the listener must never promise one. */
int sysctl_tcp_syncookies = 0;

sock *cookie_v4_check(sock *sk, skbuff *, ip_options *) { return sk; }
u32 cookie_v4_init_sequence(sock *, skbuff *, u16 *) { return 0; }
u32 cookie_init_timestamp(request_sock *) { return tcp_time_stamp(); }
