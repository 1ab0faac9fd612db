/* Network namespaces, until the network core exists: the initial one, whose operations run once at registration. */
#include <net/net_namespace.h>

constinit net init_net = { .passive = 1, .count = 1 };

int register_pernet_subsys(pernet_operations *ops) { return ops->init ? ops->init(&init_net) : 0; }
