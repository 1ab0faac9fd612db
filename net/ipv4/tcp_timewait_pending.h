/* What TIME-WAIT calls of receive and metrics, until those land on this branch. */
#pragma once

#include <net/tcp.h>

constexpr u32 TCP_PAWS_24DAYS = 60 * 60 * 24 * 24;
inline u32 tcp_receive_window(const tcp_sock *tp)
{
	s32 win = (s32)(tp->adv_wnd_seq + tp->rcv_wnd - tp->rcv_nxt);
	return win < 0 ? 0 : (u32)win;
}
void tcp_parse_options(const skbuff *skb, tcp_peer_opts *opt_rx, const u8 **hvpp, int estab,
		       tcp_fastopen_cookie *foc);
