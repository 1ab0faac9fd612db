/* The IPv4 ends of IPsec output: the output of bundle routes and the IPv4 halves of the modes' work. */
#include <net/icmp.h>
#include <net/ip.h>
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/netfilter.h>
#include <qarno/string.h>

/* A packet that may not be fragmented must fit the route; the sender learns the MTU. */
static int xfrm4_tunnel_check_size(skbuff *skb)
{
	if (!(ip_hdr(skb)->frag_off & htons(IP_DF)) || skb->allow_frag)
		return 0;
	unsigned mtu = dst_mtu(skb_dst(skb));
	if (skb->len <= mtu)
		return 0;
	if (skb->sk)
		ip_local_error(skb->sk, EMSGSIZE, ip_hdr(skb)->daddr, skb->sk->peer_port, mtu);
	else
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(mtu));
	return -EMSGSIZE;
}

int xfrm4_extract_output(xfrm_state *, skbuff *skb)
{
	if (!(IPCB(skb)->flags & IPSKB_XFRM_TUNNEL_SIZE)) {
		int err = xfrm4_tunnel_check_size(skb);
		if (err)
			return err;
	}
	XFRM_SKB_CB(skb)->mode.protocol = ip_hdr(skb)->protocol;
	return xfrm4_extract_header(skb);
}

int xfrm4_prepare_output(xfrm_state *x, skbuff *skb)
{
	int err = xfrm_inner_extract_output(x, skb);
	if (err)
		return err;
	memset(IPCB(skb), 0, sizeof(*IPCB(skb)));
	IPCB(skb)->flags |= IPSKB_XFRM_TUNNEL_SIZE | IPSKB_XFRM_TRANSFORMED;
	skb->protocol = htons(ETH_P_IP);
	return x->outer_mode->output2(x, skb);
}

int xfrm4_output_finish(skbuff *skb)
{
	if (!skb_dst(skb)->xfrm) {
		/* The bundle was left: an ordinary route from here. */
		IPCB(skb)->flags |= IPSKB_REROUTED;
		return dst_output(skb);
	}
	IPCB(skb)->flags |= IPSKB_XFRM_TRANSFORMED;
	skb->protocol = htons(ETH_P_IP);
	return xfrm_output(skb);
}

int xfrm4_output(skbuff *skb)
{
	xfrm_state *x = skb_dst(skb)->xfrm;
	return NF_HOOK_COND(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, skb_dst(skb)->dev,
			    x->outer_mode->afinfo->output_finish, !(IPCB(skb)->flags & IPSKB_REROUTED));
}
