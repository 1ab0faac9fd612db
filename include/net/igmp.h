/*
 * Multicast membership as routing asks of it. IGMP is not built yet
 * (standins/net/ipv4/igmp.cpp): the box has joined no group.
 */
#pragma once

#include <qarno/types.h>

struct in_device;

/* Non-zero when the device has joined the group for this source and protocol. */
int ip_check_mc_rcu(in_device *in_dev, __be32 mc_addr, __be32 src_addr, u16 proto);
