/* The 256-slot tables through which transports and their offloads register with IPv4. */
#include <net/ip.h>
#include <net/proto_slot.h>
#include <qarno/errno.h>
#include <qarno/netif.h>
#include <qarno/printk.h>

const net_protocol *inet_protos[MAX_INET_PROTOS];
const net_offload *inet_offloads[MAX_INET_PROTOS];

int inet_add_protocol(const net_protocol *prot, unsigned char protocol)
{
	if (!prot->netns_ok) {
		pr_err("Protocol %u is not namespace aware, cannot register.\n", protocol);
		return -EINVAL;
	}
	return proto_slot_add(&inet_protos[protocol], prot);
}

int inet_del_protocol(const net_protocol *prot, unsigned char protocol)
{
	return proto_slot_del(&inet_protos[protocol], prot);
}

int inet_add_offload(const net_offload *prot, unsigned char protocol)
{
	return proto_slot_add(&inet_offloads[protocol], prot);
}

int inet_del_offload(const net_offload *prot, unsigned char protocol)
{
	return proto_slot_del(&inet_offloads[protocol], prot);
}
