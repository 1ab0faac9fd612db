/*
 * Raw sockets, until they exist: a raw socket can be made (ICMP's control
 * socket sends through corked output itself) but sends and reads nothing,
 * and none matches a packet.
 */
#include <net/raw.h>
#include <qarno/errno.h>
#include <qarno/skbuff.h>

static void raw_no_hash(sock *) {}
static void raw_close(sock *sk, long) { sk_common_release(sk); }
static int raw_refuse_send(kiocb *, sock *, msghdr *, size_t) { return -EOPNOTSUPP; }
static int raw_refuse_recv(kiocb *, sock *, msghdr *, size_t, int, int, int *) { return -EOPNOTSUPP; }
static int raw_refuse_connect(sock *, sockaddr *, int) { return -EOPNOTSUPP; }
static int raw_disconnect(sock *, int) { return 0; }

proto raw_prot = {
	.close = raw_close,
	.connect = raw_refuse_connect,
	.disconnect = raw_disconnect,
	.sendmsg = raw_refuse_send,
	.recvmsg = raw_refuse_recv,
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
