/*
 * TCP, until it exists: the stream entry of the socket switch is there
 * but its transport refuses every socket, and a received segment is
 * answered as for a protocol this host does not speak.
 */
#include <net/icmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/tcp.h>
#include <qarno/errno.h>

static int tcp_refuse_sock(sock *) { return -EPROTONOSUPPORT; }

proto tcp_prot = {
	.init = tcp_refuse_sock,
	.obj_size = sizeof(inet_sock),
	.name = "TCP",
};

static int tcp_refuse_rcv(skbuff *skb)
{
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PROT_UNREACH, 0);
	kfree_skb(skb);
	return 0;
}

const net_protocol tcp_protocol = {
	.handler = tcp_refuse_rcv,
	.netns_ok = 1,
};

ssize_t tcp_splice_read(socket *, loff_t *, pipe_info *, size_t, unsigned int) { return -EINVAL; }
/* The setting TCP gives the namespace when it starts it. */
void tcp_v4_init()
{
	init_net.ipv4.sysctl_tcp_ecn = 2;
	inet_hashinfo_init(&tcp_hashinfo);
}
int tcp4_proc_init() { return 0; }
void tcp4_proc_exit() {}
