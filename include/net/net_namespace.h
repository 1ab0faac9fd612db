/*
 * Network namespaces: only the initial one exists. A subsystem with state
 * per namespace registers init and exit operations; the network core is
 * not built yet (standins/net/core/net_namespace.cpp).
 */
#pragma once

#include <qarno/list.h>

struct net {
	int count; /* [a] */
};

extern net init_net;

struct pernet_operations {
	list_head list;
	int (*init)(net *net);
	void (*exit)(net *net);
};

/* Runs init for every namespace (the initial one) and keeps ops for later ones; 0 or init's error. */
int register_pernet_subsys(pernet_operations *ops);
