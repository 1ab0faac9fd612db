/* Until the family's socket files land: the calls the ring files make into them. */
#include "internal.h"

void register_prot_hook(sock *) {}
void __unregister_prot_hook(sock *, bool) {}
int packet_rcv(skbuff *skb, net_device *, packet_type *, net_device *)
{
	kfree_skb(skb);
	return 0;
}
net_device *packet_send_dev(packet_sock *, msghdr *, u16 *, u8 **, net_device **, int *err)
{
	*err = -6;
	return nullptr;
}
