/*
 * ICMP's protocol, until it exists: a received message is counted and
 * dropped, and start-up gives the namespace ICMP's settings.
 */
#include <net/icmp.h>
#include <net/ip.h>
#include <qarno/jiffies.h>
#include <qarno/skbuff.h>

int icmp_rcv(skbuff *skb)
{
	ICMP_INC_STATS(dev_net(skb->dev), icmp_mib::InMsgs);
	kfree_skb(skb);
	return 0;
}

void icmp_err(skbuff *, u32) {}

void icmp_out_count(net *ns, unsigned char type)
{
	ICMPMSG_INC_STATS(ns, true, type);
	ICMP_INC_STATS(ns, icmp_mib::OutMsgs);
}

int icmp_init()
{
	netns_ipv4 &v4 = init_net.ipv4;
	v4.sysctl_icmp_echo_ignore_broadcasts = 1;
	v4.sysctl_icmp_ignore_bogus_error_responses = 1;
	v4.sysctl_icmp_ratelimit = 1 * HZ;
	v4.sysctl_icmp_ratemask = 0x1818;
	return 0;
}

const icmp_err_code icmp_err_convert[16] = {
	{128, 0}, {148, 0}, {99, 1}, {146, 1}, {97, 0}, {122, 0}, {128, 1}, {147, 1},
	{64, 1}, {128, 1}, {148, 1}, {128, 0}, {148, 0}, {148, 1}, {148, 1}, {148, 1},
};
