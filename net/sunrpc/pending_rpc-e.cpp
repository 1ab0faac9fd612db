/* Stand-ins for what other RPC branches build, until they are merged. */
#include <net/sunrpc/netns.h>
#include <net/net_namespace.h>
#include <net/sunrpc/clnt.h>
#include <qarno/in.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/proc_fs.h>
#include <qarno/string.h>

__attribute__((weak)) sunrpc_net *sunrpc_net_of(const net *ns)
{
	static sunrpc_net sn;
	if (!sn.proc_net_rpc)
		sn.proc_net_rpc = proc_mkdir("rpc", const_cast<net *>(ns)->proc_net);
	return &sn;
}

__attribute__((weak)) size_t rpc_pton(net *, const char *buf, size_t buflen, sockaddr *sap, size_t salen)
{
	memset(sap, 0, salen);
	if (salen >= sizeof(sockaddr_in) && in4_pton(buf, buflen, reinterpret_cast<u8 *>(&reinterpret_cast<sockaddr_in *>(sap)->sin_addr), '\0', nullptr)) {
		sap->sa_family = AF_INET;
		return sizeof(sockaddr_in);
	}
	if (salen >= 28 && in6_pton(buf, buflen, reinterpret_cast<u8 *>(sap) + 8, '\0', nullptr)) {
		sap->sa_family = AF_INET6;
		return 28;
	}
	return 0;
}
