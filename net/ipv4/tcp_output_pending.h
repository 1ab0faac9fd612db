/*
 * What segment building and the timers call of receive, congestion control
 * and connection start, until those land on this branch; the weak
 * definitions in tcp_output_pending.cpp give way to the real ones.
 */
#pragma once

#include <net/tcp.h>

constexpr unsigned TCP_ATO_MIN = 1000 / 25;
inline u32 tcp_receive_window(const tcp_sock *tp)
{
	s32 win = (s32)(tp->adv_wnd_seq + tp->rcv_wnd - tp->rcv_nxt);
	return win < 0 ? 0 : (u32)win;
}

void tcp_send_ack(sock *sk);
void tcp_send_probe0(sock *sk);
int tcp_write_wakeup(sock *sk);
void tcp_send_active_reset(sock *sk, gfp_t priority);
