/*
 * Connected datagrams and the plain copy of corked output, until the
 * UDP socket calls exist: a datagram socket cannot be connected
 * (EOPNOTSUPP), disconnecting clears the peer, and the copy routine
 * takes the data from the caller's vector with its sum.
 */
#include <net/inet_sock.h>
#include <net/udp.h>
#include <qarno/errno.h>
#include <qarno/skbuff.h>

int ip4_datagram_connect(sock *, sockaddr *, int) { return -EOPNOTSUPP; }

void ip4_datagram_release_cb(sock *) {}

int udp_disconnect(sock *sk, int)
{
	sk->state = TCP_CLOSE;
	sk->peer_addr = 0;
	sk->peer_port = 0;
	return 0;
}

int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, skbuff *skb)
{
	iovec *iov = static_cast<iovec *>(from);
	if (skb->ip_summed == CHECKSUM_PARTIAL)
		return memcpy_fromiovecend(reinterpret_cast<unsigned char *>(to), iov, offset, len) ? -EFAULT : 0;
	u32 csum = 0;
	if (csum_partial_copy_fromiovecend(reinterpret_cast<unsigned char *>(to), iov, offset, len, &csum) < 0)
		return -EFAULT;
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}
