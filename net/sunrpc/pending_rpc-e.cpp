/* Stand-ins for what other RPC branches build, until they are merged. */
#include <net/sunrpc/netns.h>
#include <net/net_namespace.h>
#include <qarno/proc_fs.h>

__attribute__((weak)) sunrpc_net *sunrpc_net_of(const net *ns)
{
	static sunrpc_net sn;
	if (!sn.proc_net_rpc)
		sn.proc_net_rpc = proc_mkdir("rpc", const_cast<net *>(ns)->proc_net);
	return &sn;
}
