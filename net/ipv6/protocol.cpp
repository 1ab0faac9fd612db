/* The 256-slot tables through which an IPv6 protocol module and the offloads register. */
#include <net/ip.h>
#include <net/ipv6.h>
#include <net/proto_slot.h>

// Hands the slot picked by protocol number to the shared proto_slot helpers and returns their
// result unchanged.
const inet6_protocol *inet6_protos[MAX_INET6_PROTOS];
const net_offload *inet6_offloads[MAX_INET6_PROTOS];

int inet6_add_protocol(const inet6_protocol *prot, unsigned char protocol)
{
	// An unsigned char spans 0 to 255, so it cannot index past the table's 256 slots.
	return proto_slot_add(&inet6_protos[protocol], prot);
}

int inet6_del_protocol(const inet6_protocol *prot, unsigned char protocol)
{
	return proto_slot_del(&inet6_protos[protocol], prot);
}

int inet6_add_offload(const net_offload *prot, unsigned char protocol)
{
	return proto_slot_add(&inet6_offloads[protocol], prot);
}

int inet6_del_offload(const net_offload *prot, unsigned char protocol)
{
	return proto_slot_del(&inet6_offloads[protocol], prot);
}
