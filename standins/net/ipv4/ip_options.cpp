/*
 * Header options, until they are parsed: a received header with options
 * is refused (its sender gets no parameter problem), and none is built
 * or removed on output, since no socket can set any yet.
 */
#include <net/ip.h>
#include <net/ip_sockglue.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/errno.h>

int ip_options_compile(net *, ip_options *, skbuff *) { return -EINVAL; }
int ip_options_rcv_srr(skbuff *) { return -EINVAL; }
void ip_options_build(skbuff *, ip_options *, __be32, rtable *, int) {}
void ip_options_fragment(skbuff *) {}

/* A socket may clear its options, but none can be given until they are parsed. */
int ip_options_get(net *, ip_options_rec **optp, unsigned char *, int optlen)
{
	if (optlen)
		return -EINVAL;
	kfree(*optp);
	*optp = nullptr;
	return 0;
}
int ip_options_get_from_user(net *ns, ip_options_rec **optp, unsigned char *data, int optlen)
{
	return ip_options_get(ns, optp, data, optlen);
}
/* No received options are kept, so a reply has none. */
int ip_options_echo(ip_options *dopt, skbuff *)
{
	memset(dopt, 0, sizeof(*dopt));
	return 0;
}
void ip_options_undo(ip_options *) {}
