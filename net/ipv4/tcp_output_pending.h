/*
 * What segment building and the timers call of receive, congestion control
 * and connection start, until those land on this branch; the weak
 * definitions in tcp_output_pending.cpp give way to the real ones.
 */
#pragma once

#include <net/tcp.h>


void tcp_send_ack(sock *sk);
void tcp_send_probe0(sock *sk);
int tcp_write_wakeup(sock *sk);
void tcp_send_active_reset(sock *sk, gfp_t priority);
