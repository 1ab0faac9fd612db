/*
 * Network interfaces as other subsystems look them up. The network core
 * is not built yet (standins/net/core/dev.cpp): no interface exists.
 */
#pragma once

#include <qarno/types.h>

struct net;

constexpr int IFNAMSIZ = 16;

struct net_device {
	char name[IFNAMSIZ];
	int ifindex;
};

/* The interface with that index in the namespace (a counted reference, dropped by dev_put) or null. */
net_device *dev_get_by_index(net *ns, int ifindex);
void dev_put(net_device *dev);
