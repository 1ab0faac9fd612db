/*
 * IP-level socket options and control messages, until they exist: no
 * option or control message is understood, nothing is delivered as
 * ancillary data, and no error is queued for IP_RECVERR.
 */
#include <net/inet_sock.h>
#include <net/dst.h>
#include <net/ip.h>
#include <qarno/errno.h>

int ip_setsockopt(sock *, int, int, char *, unsigned int) { return -ENOPROTOOPT; }
int ip_getsockopt(sock *, int, int, char *, int *) { return -ENOPROTOOPT; }
int ip_cmsg_send(net *, msghdr *, ip_tx_params *) { return -EINVAL; }
void ip_cmsg_recv(msghdr *, skbuff *) {}
void ipv4_pktinfo_prepare(skbuff *skb) { skb_dst_drop(skb); }
void ip_icmp_error(sock *, skbuff *, int, __be16, u32, u8 *) {}
void ip_local_error(sock *, int, __be32, __be16, u32) {}
int ip_recv_error(sock *, msghdr *, int) { return -EAGAIN; }
