/*
 * RPC's textual forms of socket addresses: the presentation form (with a
 * "%scope" suffix for link-local IPv6) and the universal address of
 * rpcbind, "address.port-high.port-low". The parsers take outside text
 * and write the address only on success.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/net.h>
#include <qarno/types.h>

struct net;

/* The longest universal address, its NUL not counted. */
constexpr size_t RPCBIND_MAXUADDRLEN = 57;
constexpr size_t RPCBIND_MAXUADDR4LEN = sizeof("255.255.255.255.255.255") - 1;

/* Presentation text of buflen characters into sap (salen bytes): 16, 28, or 0 when it does not parse or fit. */
size_t rpc_pton(net *ns, const char *buf, size_t buflen, sockaddr *sap, size_t salen);
/* The presentation text of sap into buf (NUL-terminated): its length, or 0. */
size_t rpc_ntop(const sockaddr *sap, char *buf, size_t buflen);
/* A universal address of uaddr_len characters into sap: 16, 28 or 0. */
size_t rpc_uaddr2sockaddr(net *ns, const char *uaddr, size_t uaddr_len, sockaddr *sap, size_t salen);
/* A new universal-address text of sap (kfree it), or NULL. */
char *rpc_sockaddr2uaddr(const sockaddr *sap, gfp_t gfp);

inline unsigned short rpc_get_port(const sockaddr *sap)
{
	if (sap->sa_family == AF_INET)
		return ntohs(reinterpret_cast<const sockaddr_in *>(sap)->sin_port);
	if (sap->sa_family == AF_INET6)
		return ntohs(reinterpret_cast<const sockaddr_in6 *>(sap)->sin6_port);
	return 0;
}

inline void rpc_set_port(sockaddr *sap, unsigned short port)
{
	if (sap->sa_family == AF_INET)
		reinterpret_cast<sockaddr_in *>(sap)->sin_port = htons(port);
	else if (sap->sa_family == AF_INET6)
		reinterpret_cast<sockaddr_in6 *>(sap)->sin6_port = htons(port);
}
