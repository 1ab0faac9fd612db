/*
 * One slot of a protocol table (IPv4's and IPv6's transports and their
 * offloads): readers take it without a lock, writers change it only by
 * compare-and-exchange.
 */
#pragma once

#include <qarno/netif.h>

/* Installs p only into an empty slot: 0, or -1 when it is taken. */
template <typename T> int proto_slot_add(const T **slot, const T *p)
{
	const T *empty = nullptr;
	return __atomic_compare_exchange_n(slot, &empty, p, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED) ? 0 : -1;
}

/* Empties the slot only if it holds p (else -1); readers are done with p on return either way. */
template <typename T> int proto_slot_del(const T **slot, const T *p)
{
	const T *want = p;
	int ret = __atomic_compare_exchange_n(slot, &want, nullptr, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED) ? 0 : -1;
	synchronize_net();
	return ret;
}
