/*
 * Neighbour messages and settings, until routing netlink exists: no
 * message is sent, no sysctl directory is made, and start-up registers
 * no handlers.
 */
#include <net/neighbour.h>

void __neigh_notify(neighbour *, int, int) {}
int neigh_sysctl_register(net_device *, neigh_parms *p, const char *, int (*)(void *))
{
	p->sysctl_table = nullptr;
	return 0;
}
void neigh_sysctl_unregister(neigh_parms *) {}
int neigh_init() { return 0; }
