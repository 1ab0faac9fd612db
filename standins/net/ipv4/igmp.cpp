/* Device multicast membership, until IGMP exists: a device joins no group, so there is nothing to start or stop. */
#include <net/igmp.h>
#include <qarno/skbuff.h>

void ip_mc_init_dev(in_device *) {}
void ip_mc_destroy_dev(in_device *) {}
void ip_mc_up(in_device *) {}
void ip_mc_down(in_device *) {}
void ip_mc_unmap(in_device *) {}
void ip_mc_remap(in_device *) {}
/* No group to list: IGMP's /proc files are not made. */
int igmp_mc_proc_init() { return 0; }

int ip_check_mc_rcu(in_device *, __be32, __be32, u16) { return 0; }

/* A received IGMP message changes nothing. */
int igmp_rcv(skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}

/* No socket can join a group, so there is none to leave and no filter to apply. */
void ip_mc_drop_socket(sock *) {}
int ip_mc_sf_allow(sock *, __be32, __be32, int) { return 1; }
