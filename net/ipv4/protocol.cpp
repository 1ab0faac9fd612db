/* The 256-slot tables through which transports and their offloads register with IPv4. */
#include <net/ip.h>
#include <qarno/errno.h>
#include <qarno/netif.h>
#include <qarno/printk.h>

const net_protocol *inet_protos[MAX_INET_PROTOS];
const net_offload *inet_offloads[MAX_INET_PROTOS];

/* Installs p only into an empty slot. */
template <typename T> static int slot_add(const T **slot, const T *p)
{
	const T *empty = nullptr;
	return __atomic_compare_exchange_n(slot, &empty, p, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED) ? 0 : -1;
}

/* Empties the slot only if it holds p; readers are done with p on return either way. */
template <typename T> static int slot_del(const T **slot, const T *p)
{
	const T *want = p;
	int ret = __atomic_compare_exchange_n(slot, &want, nullptr, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED) ? 0 : -1;
	synchronize_net();
	return ret;
}

int inet_add_protocol(const net_protocol *prot, unsigned char protocol)
{
	if (!prot->netns_ok) {
		pr_err("Protocol %u is not namespace aware, cannot register.\n", protocol);
		return -EINVAL;
	}
	return slot_add(&inet_protos[protocol], prot);
}

int inet_del_protocol(const net_protocol *prot, unsigned char protocol)
{
	return slot_del(&inet_protos[protocol], prot);
}

int inet_add_offload(const net_offload *prot, unsigned char protocol)
{
	return slot_add(&inet_offloads[protocol], prot);
}

int inet_del_offload(const net_offload *prot, unsigned char protocol)
{
	return slot_del(&inet_offloads[protocol], prot);
}
