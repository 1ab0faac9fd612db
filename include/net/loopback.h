/* The loopback interface "lo": its per-namespace set-up, registered first by the network core's start-up. */
#pragma once

#include <net/net_namespace.h>

extern pernet_operations loopback_net_ops;
