/* What the transports and the rpcbind client call of the RPC client until it lands. */
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <qarno/errno.h>
#include <qarno/string.h>

// Makes creating or calling through an RPC client fail with -ENOSYS, while release and shutdown do
// nothing. Failures come back as error pointers, never null.
__attribute__((weak)) rpc_clnt *rpc_create(rpc_create_record *) { return static_cast<rpc_clnt *>(ERR_PTR(-ENOSYS)); }
__attribute__((weak)) rpc_clnt *rpc_bind_new_program(rpc_clnt *, const rpc_program_record *, u32)
{
	return static_cast<rpc_clnt *>(ERR_PTR(-ENOSYS));
}
__attribute__((weak)) void rpc_release_client(rpc_clnt *) {}
__attribute__((weak)) void rpc_shutdown_client(rpc_clnt *) {}
__attribute__((weak)) rpc_task *rpc_run_task(const rpc_task_setup_record *setup)
{
	// The task will never run, so the caller's callback data is released here, as its completion
	// would have done.
	if (setup->callback_ops && setup->callback_ops->rpc_release)
		setup->callback_ops->rpc_release(setup->callback_data);
	return static_cast<rpc_task *>(ERR_PTR(-ENOSYS));
}
__attribute__((weak)) int rpc_call_sync(rpc_clnt *, const rpc_message *, int) { return -ENOSYS; }
__attribute__((weak)) size_t rpc_peeraddr(rpc_clnt *clnt, sockaddr *buf, size_t bufsize)
{
	// Cut to the buffer: a 28-byte address in a 16-byte buffer gives 16.
	size_t len = clnt->cl_xprt->addrlen < bufsize ? clnt->cl_xprt->addrlen : bufsize;
	memcpy(buf, &clnt->cl_xprt->addr, len);
	return len;
}
