/* Stand-ins for what other RPC branches build, until they are merged. */
#include <net/sunrpc/netns.h>
#include <net/net_namespace.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/xprt.h>
#include <qarno/init.h>
#include <qarno/workqueue.h>
#include <qarno/in.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/proc_fs.h>
#include <qarno/string.h>

// Turns address text into a socket address, and serves client notifier, reference count and
// address string calls. The buffer is cleared first, so the port stays 0. IPv4 is tried before
// IPv6, and 0 means that neither parsed or the buffer was too small.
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

__attribute__((weak)) int rpc_clients_notifier_register() { return 0; }
__attribute__((weak)) void rpc_clients_notifier_unregister() {}
// Drops one reference and does nothing further when the count reaches zero.
__attribute__((weak)) void rpc_release_client(rpc_clnt *clnt) { __atomic_sub_fetch(&clnt->cl_count, 1, __ATOMIC_ACQ_REL); }
__attribute__((weak)) const char *rpc_peeraddr2str(rpc_clnt *clnt, rpc_display_format_t format)
{
	// The format is used directly as an index, so it must lie within address_strings; an unset
	// string gives a printable fallback.
	const char *s = clnt->cl_xprt->address_strings[format];
	return s ? s : "unprintable";
}
