/* Per-socket IPsec policies, until the framework exists: no socket holds one, so nothing is copied or deleted. */
#include <net/sock.h>
#include <net/xfrm.h>
#include <qarno/errno.h>

int __xfrm_sk_clone_policy(sock *sk)
{
	sk->policy_in = sk->policy_out = nullptr;
	return 0;
}

int xfrm_policy_delete(xfrm_policy *, int) { return 0; }

/* No inbound policy exists, so every packet passes. */
int xfrm4_policy_check(sock *, int, skbuff *) { return 1; }

/* No security association exists, so ESP in UDP is left to UDP as a plain datagram. */
int xfrm4_udp_encap_rcv(sock *, skbuff *) { return 1; }
/* No policy engine to hand a socket's policy to. */
int xfrm_user_policy(sock *, int, unsigned char *, int) { return -ENOPROTOOPT; }
