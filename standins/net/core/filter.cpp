/* Socket filters, until the interpreter exists: none is ever attached, but reserve buffers stay for reserve socks. */
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/skbuff.h>

int sk_filter(sock *sk, skbuff *skb)
{
	if (skb->pfmemalloc && !sock_flag(sk, SKF_MEMALLOC))
		return -ENOMEM;
	return 0;
}

void sk_filter_charge(sock *, socket_filter *) {}
void sk_filter_uncharge(sock *, socket_filter *) {}
