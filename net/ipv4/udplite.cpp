/*
 * UDP-Lite (RFC 3828) over IPv4: UDP's code with a checksum that covers
 * only the first bytes a socket asks for; its own table, transport
 * record, protocol entry and switch entry.
 */
#include <net/inet_sock.h>
#include <net/udp.h>
#include <qarno/in.h>
#include <qarno/net.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

int udplite_getfrag(void *from, char *to, int offset, int len, int, skbuff *)
{
	return memcpy_fromiovecend(reinterpret_cast<unsigned char *>(to), static_cast<iovec *>(from), offset, len);
}

int udplite_sk_init(sock *sk)
{
	udp_sk(sk)->pcflag = UDPLITE_BIT;
	return 0;
}

int udplite_rcv(skbuff *skb) { return __udp4_lib_rcv(skb, &udplite_table, IPPROTO_UDPLITE); }

void udplite_err(skbuff *skb, u32 info) { __udp4_lib_err(skb, info, &udplite_table); }

static const net_protocol udplite_protocol = {
	.handler = udplite_rcv,
	.err_handler = udplite_err,
	.no_policy = 1,
	.netns_ok = 1,
};

proto udplite_prot = {
	.close = udp_lib_close,
	.connect = ip4_datagram_connect,
	.disconnect = udp_disconnect,
	.ioctl = udp_ioctl,
	.init = udplite_sk_init,
	.destroy = udp_destroy_sock,
	.setsockopt = udp_setsockopt,
	.getsockopt = udp_getsockopt,
	.sendmsg = udp_sendmsg,
	.recvmsg = udp_recvmsg,
	.sendpage = udp_sendpage,
	.backlog_rcv = udp_queue_rcv_skb,
	.hash = udp_lib_hash,
	.unhash = udp_lib_unhash,
	.get_port = udp_v4_get_port,
	.clear_sk = sk_prot_clear_portaddr_nulls,
	.obj_size = sizeof(udp_sock),
	.slab_flags = SLAB_DESTROY_BY_RCU,
	.h = &udplite_table,
	.name = "UDP-Lite",
};

static protosw_entry udplite4_protosw = {
	.type = SOCK_DGRAM,
	.protocol = IPPROTO_UDPLITE,
	.prot = &udplite_prot,
	.ops = &inet_dgram_ops,
	.flags = INET_PROTOSW_PERMANENT,
};

void udplite4_register()
{
	udp_table_init(&udplite_table, "UDP-Lite");
	if (proto_register(&udplite_prot, 1))
		return;
	if (inet_add_protocol(&udplite_protocol, IPPROTO_UDPLITE) < 0) {
		proto_unregister(&udplite_prot);
		printk(KERN_CRIT "UDPLite: %s: Cannot add UDP-Lite protocol\n", __func__);
		return;
	}
	inet_register_protosw(&udplite4_protosw);
	if (udplite4_proc_init())
		printk(KERN_ERR "UDPLite: %s: Cannot register /proc!\n", __func__);
}
