/* The queue-size requests of local sockets. */
#include <net/af_unix.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/net.h>
#include <qarno/skbuff.h>
#include <qarno/uaccess.h>

// Reports a socket's queue sizes: unix_ioctl picks a length helper by request and writes its
// result to user space as an int, while a negative length becomes the call's error.
constexpr unsigned SIOCINQ = 0x467F, SIOCOUTQ = 0x7472;

long unix_outq_len(::sock *sk) { return sk_wmem_alloc_get(sk); }

long unix_inq_len(::sock *sk)
{
	if (sk->state == TCP_LISTEN)
		return -EINVAL;
	long amount = 0;
	skbuff_queue *q = &sk->receive_queue;
	// Two queued buffers of 100 and 50 bytes give 150 here, but 100 on a datagram socket, where
	// one read takes one buffer.
	if (sk->type == SOCK_STREAM || sk->type == SOCK_SEQPACKET) {
		skbuff *skb;
		skb_queue_walk (q, skb)
			amount += skb->len;
	} else if (skbuff *skb = skb_peek(q)) {
		amount = skb->len;
	}
	return amount;
}

int unix_ioctl(socket *sock, unsigned cmd, unsigned long arg)
{
	long amount;
	switch (cmd) {
	case SIOCOUTQ:
		amount = unix_outq_len(sock->sk);
		break;
	case SIOCINQ:
		amount = unix_inq_len(sock->sk);
		if (amount < 0)
			return (int)amount;
		break;
	default:
		return -ENOIOCTLCMD;
	}
	return user_write_value((int)amount, reinterpret_cast<int *>(arg));
}
