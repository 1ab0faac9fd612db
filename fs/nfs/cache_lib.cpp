/*
 * Helpers for upcall caches of the NFS client: the helper program that
 * answers them, a bounded wait for its answer, and a cache's directory in
 * rpc_pipefs. No cache of this client uses them (names go through the DNS
 * resolver); they stay for caches that do.
 */
#include <net/sunrpc/cache.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <qarno/completion.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/kmod.h>
#include <qarno/moduleparam.h>
#include <qarno/slab.h>

#include "internal.h"

// Writable storage, since both the module parameter and nfs_cache_upcall change it. An empty
// string means that upcalls are off.
char nfs_cache_getent_prog[256] = "/sbin/nfs_cache_getent";
// Multiplied by 1000 for the wait, so the default 15 gives a limit of 15000 jiffies.
unsigned long nfs_cache_getent_timeout = 15;

namespace {
param_string_arg nfs_cache_getent_arg = {.maxlen = sizeof(nfs_cache_getent_prog), .string = nfs_cache_getent_prog};
} // namespace
kernel_param_named("nfs.cache_getent", nfs_cache_getent_arg, param_ops_string, 0600);
kernel_param_named("nfs.cache_getent_timeout", nfs_cache_getent_timeout, param_ops_ulong, 0600);

// Shared by the waiter and the cache that deferred the request; whichever drops the last reference
// frees it.
struct nfs_cache_wait_record {
	cache_request_handle req;
	cache_deferred_handle deferred_req;
	::completion completion;
	// Starts at 1 for the allocator, and a deferral makes it 2. The revisit brings it back to 1,
	// and the waiter's own put frees the record at 0.
	int count; /* [a] */
};

int nfs_cache_upcall(cache_detail *cd, char *entry_name)
{
	static char *envp[] = {const_cast<char *>("HOME=/"), const_cast<char *>("TERM=qarno"),
			       const_cast<char *>("PATH=/sbin:/usr/sbin:/bin:/usr/bin"), nullptr};
	char *argv[] = {nfs_cache_getent_prog, const_cast<char *>(cd->name), entry_name, nullptr};
	if (nfs_cache_getent_prog[0] == '\0')
		return -EACCES;
	// Waits only until the helper has been executed, not until it ends. Success therefore says
	// nothing about the answer, which is awaited through nfs_cache_wait_for_upcall.
	int ret = call_usermodehelper(argv[0], argv, envp, UMH_WAIT_EXEC);
	/* A missing or unusable helper disables the upcall until the parameter is set again. */
	if (ret == -ENOENT || ret == -EACCES)
		nfs_cache_getent_prog[0] = '\0';
	return ret < 0 ? ret : 0;
}

void nfs_cache_defer_req_put(nfs_cache_wait_record *dreq)
{
	if (__atomic_sub_fetch(&dreq->count, 1, __ATOMIC_SEQ_CST) == 0)
		kfree(dreq);
}

namespace {
void nfs_dns_cache_revisit(cache_deferred_handle *d, int)
{
	nfs_cache_wait_record *dreq = container_of(d, nfs_cache_wait_record, deferred_req);
	// Completion comes before the put, because the put may free the record.
	complete_all(&dreq->completion);
	nfs_cache_defer_req_put(dreq);
}

cache_deferred_handle *nfs_dns_cache_defer(cache_request_handle *req)
{
	nfs_cache_wait_record *dreq = container_of(req, nfs_cache_wait_record, req);
	dreq->deferred_req.revisit = nfs_dns_cache_revisit;
	// This reference belongs to the deferral and is dropped in nfs_dns_cache_revisit.
	__atomic_add_fetch(&dreq->count, 1, __ATOMIC_SEQ_CST);
	return &dreq->deferred_req;
}
} // namespace

nfs_cache_wait_record *nfs_cache_defer_req_alloc()
{
	nfs_cache_wait_record *dreq =
		static_cast<nfs_cache_wait_record *>(kmalloc(sizeof(*dreq), GFP_KERNEL | __GFP_ZERO));
	if (dreq) {
		init_completion(&dreq->completion);
		dreq->count = 1;
		dreq->req.defer = nfs_dns_cache_defer;
	}
	return dreq;
}

// A timeout leaves the references as they are: the caller still drops its own, and a late revisit
// finds the record valid.
int nfs_cache_wait_for_upcall(nfs_cache_wait_record *dreq)
{
	if (wait_for_completion_timeout(&dreq->completion, nfs_cache_getent_timeout * 1000) == 0)
		return -ETIMEDOUT;
	return 0;
}

int nfs_cache_register_sb(super_block *sb, cache_detail *cd)
{
	dentry *dir = rpc_d_lookup_sb(sb, "cache");
	if (!dir)
		return -ENOENT;
	int ret = sunrpc_cache_register_pipefs(dir, cd->name, 0600, cd);
	dput(dir);
	return ret;
}

// Without an rpc_pipefs superblock for this namespace the cache is only initialised and 0 is
// returned. If registration fails, the initialisation is undone here.
int nfs_cache_register_net(::net *n, cache_detail *cd)
{
	sunrpc_init_cache_detail(cd);
	super_block *pipefs_sb = rpc_get_sb_net(n);
	int ret = 0;
	if (pipefs_sb) {
		ret = nfs_cache_register_sb(pipefs_sb, cd);
		rpc_put_sb_net(n);
		if (ret)
			sunrpc_destroy_cache_detail(cd);
	}
	return ret;
}

void nfs_cache_unregister_sb(super_block *, cache_detail *cd)
{
	// Null if the cache never got a directory, as when no pipefs existed at registration.
	if (cd->u.pipefs)
		sunrpc_cache_unregister_pipefs(cd);
}

void nfs_cache_unregister_net(::net *n, cache_detail *cd)
{
	super_block *pipefs_sb = rpc_get_sb_net(n);
	if (pipefs_sb) {
		nfs_cache_unregister_sb(pipefs_sb, cd);
		rpc_put_sb_net(n);
	}
	// Last, once the pipefs entries that refer to the cache are gone, and done even without a
	// pipefs.
	sunrpc_destroy_cache_detail(cd);
}
