/* Raw sockets, until they exist: the switch entry refuses every socket, and none matches a packet. */
#include <net/raw.h>
#include <qarno/errno.h>
#include <qarno/skbuff.h>

static int raw_refuse_sock(sock *) { return -EPROTONOSUPPORT; }
static void raw_no_hash(sock *) {}

proto raw_prot = {
	.init = raw_refuse_sock,
	.hash = raw_no_hash,
	.unhash = raw_no_hash,
	.obj_size = sizeof(raw_sock),
	.name = "RAW",
};

int raw_local_deliver(skbuff *, int) { return 0; }
void raw_icmp_error(skbuff *, int, u32) {}

int raw_rcv(sock *, skbuff *skb)
{
	kfree_skb(skb);
	return 0;
}

int raw_proc_init() { return 0; }
void raw_proc_exit() {}
