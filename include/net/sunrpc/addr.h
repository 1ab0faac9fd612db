/*
 * RPC's textual forms of socket addresses: the presentation form (with a
 * "%scope" suffix for link-local IPv6) and the universal address of
 * rpcbind, "address.port-high.port-low" (the conversions: clnt.h). The
 * parsers take outside text and write the address only on success.
 */
#pragma once

#include <net/sunrpc/clnt.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/net.h>
#include <qarno/types.h>

struct net;

/* The longest universal address, its NUL not counted. */
constexpr size_t RPCBIND_MAXUADDRLEN = 57;
constexpr size_t RPCBIND_MAXUADDR4LEN = sizeof("255.255.255.255.255.255") - 1;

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
