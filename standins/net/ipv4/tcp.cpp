/*
 * TCP over IPv4, until it exists: stream sockets are made and take their
 * options, ioctls, polls and closes, but they neither connect nor
 * listen, and a received segment is answered as for a protocol this
 * host does not speak.
 */
#include <net/icmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/tcp.h>
#include <qarno/errno.h>

static int tcp_v4_init_sock(sock *sk)
{
	tcp_init_sock(sk);
	return 0;
}

static int tcp_refuse_connect(sock *, sockaddr *, int) { return -EOPNOTSUPP; }

static void tcp_v4_destroy_sock(sock *sk)
{
	tcp_write_queue_purge(sk);
	__skb_queue_purge(&tcp_sk(sk)->ooo_queue);
	if (inet_csk(sk)->icsk_bind_hash)
		inet_put_port(sk);
}

proto tcp_prot = {
	.close = tcp_close,
	.connect = tcp_refuse_connect,
	.disconnect = tcp_disconnect,
	.ioctl = tcp_ioctl,
	.init = tcp_v4_init_sock,
	.destroy = tcp_v4_destroy_sock,
	.shutdown = tcp_shutdown,
	.setsockopt = tcp_setsockopt,
	.getsockopt = tcp_getsockopt,
	.sendmsg = tcp_sendmsg,
	.recvmsg = tcp_recvmsg,
	.sendpage = tcp_sendpage,
	.hash = inet_hash,
	.unhash = inet_unhash,
	.get_port = inet_csk_get_port,
	.enter_memory_pressure = tcp_enter_memory_pressure,
	.memory_allocated = &tcp_memory_allocated,
	.sockets_allocated = &tcp_sockets_allocated,
	.memory_pressure = &tcp_memory_pressure,
	.sysctl_wmem = sysctl_tcp_wmem,
	.sysctl_rmem = sysctl_tcp_rmem,
	.max_header = MAX_TCP_HEADER,
	.obj_size = sizeof(tcp_sock),
	.orphan_count = &tcp_orphan_count,
	.h = &tcp_hashinfo,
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

/* The setting TCP gives the namespace when it starts it. */
void tcp_v4_init() { init_net.ipv4.sysctl_tcp_ecn = 2; }
int tcp4_proc_init() { return 0; }
void tcp4_proc_exit() {}
