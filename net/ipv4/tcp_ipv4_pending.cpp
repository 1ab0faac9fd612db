/*
 * Weak stand-ins for the calls of tcp_ipv4_pending.h, until the parts
 * that own them are merged: each does the least a caller here needs.
 */
#include "tcp_ipv4_pending.h"

#include <qarno/errno.h>
#include <qarno/netif.h>

__attribute__((weak)) int sysctl_tcp_timestamps = 1;
__attribute__((weak)) int sysctl_tcp_window_scaling = 1;
__attribute__((weak)) int sysctl_tcp_sack = 1;
__attribute__((weak)) int sysctl_tcp_retries2 = 15;

__attribute__((weak)) int tcp_transmit_skb(sock *, skbuff *skb, int, gfp_t)
{
	kfree_skb(skb);
	return -ENOBUFS;
}
__attribute__((weak)) void tcp_options_write(__be32 *, tcp_sock *, tcp_out_options *) {}
__attribute__((weak)) void tcp_select_initial_window(int space, u32, u32 *rcv_wnd, u32 *window_clamp, int,
						     u8 *rcv_wscale, u32)
{
	*rcv_wnd = (u32)(space > 65535 ? 65535 : space);
	if (!*window_clamp)
		*window_clamp = 65535;
	*rcv_wscale = 0;
}
__attribute__((weak)) void tcp_mtup_init(sock *) {}
__attribute__((weak)) int tcp_mtu_to_mss(sock *, int pmtu) { return pmtu - 40; }
__attribute__((weak)) int tcp_fragment(sock *, skbuff *, u32, unsigned int) { return -ENOMEM; }
__attribute__((weak)) void tcp_set_skb_tso_segs(const sock *, skbuff *, unsigned int) {}
__attribute__((weak)) void tcp_event_new_data_sent(sock *, const skbuff *) {}
__attribute__((weak)) void tcp_retransmit_timer(sock *) {}
__attribute__((weak)) void tcp_syn_ack_timeout(sock *, request_sock *) {}
__attribute__((weak)) void tcp_release_cb(sock *) {}
__attribute__((weak)) skbuff **tcp_gro_receive(skbuff **, skbuff *skb)
{
	NAPI_GRO_CB(skb)->flush = 1;
	return nullptr;
}
__attribute__((weak)) int tcp_gro_complete(skbuff *) { return 0; }

__attribute__((weak)) void tcp_parse_options(const skbuff *, tcp_peer_opts *, const u8 **, int, tcp_fastopen_cookie *) {}
__attribute__((weak)) int tcp_rcv_established(sock *, skbuff *skb, const tcphdr *, unsigned int)
{
	kfree_skb(skb);
	return 0;
}
__attribute__((weak)) int tcp_rcv_state_process(sock *, skbuff *, const tcphdr *, unsigned int) { return 1; }
__attribute__((weak)) void tcp_finish_connect(sock *sk, skbuff *) { tcp_set_state(sk, TCP_ESTABLISHED); }
__attribute__((weak)) void tcp_reset(sock *sk) { tcp_done(sk); }
