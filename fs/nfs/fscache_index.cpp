/*
 * The NFS client's entries in the caching layer: the netfs "nfs" and the
 * three index levels below its primary index, "NFS.server" (one per
 * nfs_client), "NFS.super" (one per superblock that asked for caching)
 * and "NFS.fh" (one per regular file), with their keys and auxiliary data
 * as the cache stores them.
 */
#include "fscache.h"
#include "internal.h"
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/pagevec.h>
#include <qarno/printk.h>
#include <qarno/mm.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>

// Tells the cache how to name what it stores for NFS and how to judge whether a stored file is
// still good. The key callbacks flatten a client, a superblock or a file handle into bytes, and
// return 0 when they have no key to give or the buffer is too small. Through the definition tables
// the cache calls back with an untyped pointer that is cast without a check, so the cookie of each
// level must carry the matching object: nfs_client, nfs_server or nfs_inode. Auxiliary data is
// filled by one helper for both storing and checking.
fscache_netfs nfs_fscache_netfs = { .version = 0, .name = "nfs", .primary_index = nullptr, .link = {} };

int nfs_fscache_register() { return __fscache_register_netfs(&nfs_fscache_netfs); }

void nfs_fscache_unregister() { __fscache_unregister_netfs(&nfs_fscache_netfs); }

namespace {

/* The "NFS.server" key: version, family and port, then the address (12 or 24 bytes in all). */
struct nfs_server_key {
	u16 nfsversion;
	u16 family;
	__be16 port;
	u16 pad;
	union {
		in_addr ipv4_addr;
		in6_addr ipv6_addr;
	};
} __attribute__((packed));
static_assert(sizeof(nfs_server_key) == 24 && __builtin_offsetof(nfs_server_key, ipv4_addr) == 8);

} // namespace

static u16 nfs_server_get_key(const void *cookie_netfs_data, void *buffer, u16 bufmax)
{
	const nfs_client *clp = static_cast<const nfs_client *>(cookie_netfs_data);
	// Zeroed because the key is copied out as raw bytes: stray stack contents in pad would give
	// one server a different key on each call.
	nfs_server_key key = {};
	u16 len;
	key.nfsversion = (u16)clp->rpc_ops->version;
	key.family = clp->cl_addr.ss_family;
	switch (clp->cl_addr.ss_family) {
	case AF_INET: {
		const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(&clp->cl_addr);
		key.port = sin->sin_port;
		key.ipv4_addr = sin->sin_addr;
		// Only the used part of the union counts: 8 + 4 = 12 bytes here, against 8 + 16 = 24 for
		// IPv6.
		len = __builtin_offsetof(nfs_server_key, ipv4_addr) + sizeof(in_addr);
		break;
	}
	case AF_INET6: {
		const sockaddr_in6 *sin6 = reinterpret_cast<const sockaddr_in6 *>(&clp->cl_addr);
		key.port = sin6->sin6_port;
		key.ipv6_addr = sin6->sin6_addr;
		len = sizeof(key);
		break;
	}
	default:
		printk(KERN_WARNING "NFS: Unknown network family '%d'\n", clp->cl_addr.ss_family);
		return 0;
	}
	if (len > bufmax)
		return 0;
	memcpy(buffer, &key, len);
	return len;
}

const fscache_cookie_def nfs_fscache_server_index_def = {
	.name = "NFS.server",
	.type = FSCACHE_COOKIE_TYPE_INDEX,
	.get_key = nfs_server_get_key,
};

/* The 64-byte block and then the whole uniquifier. */
static u16 nfs_super_get_key(const void *cookie_netfs_data, void *buffer, u16 bufmax)
{
	// The cookie data is the nfs_server, not the key record; fscache_key must be set before the
	// cache asks for the key, as it is dereferenced at once.
	const nfs_server *nfss = static_cast<const nfs_server *>(cookie_netfs_data);
	const nfs_fscache_superblock_key *key = static_cast<const nfs_fscache_superblock_key *>(nfss->fscache_key);
	// uniq_len is a u8, so the sum is at most 64 + 255 = 319 and cannot wrap a u16.
	u16 len = sizeof(key->key) + key->key.uniq_len;
	if (len > bufmax)
		return 0;
	memcpy(buffer, &key->key, sizeof(key->key));
	// Reads on past uniquifier[3], so the record must be allocated with room for the remaining
	// uniq_len - 3 bytes. The first three bytes appear twice in the key: a uniquifier of 5 bytes
	// gives 64 + 5 = 69.
	memcpy(static_cast<u8 *>(buffer) + sizeof(key->key), key->key.uniquifier, key->key.uniq_len);
	return len;
}

const fscache_cookie_def nfs_fscache_super_index_def = {
	.name = "NFS.super",
	.type = FSCACHE_COOKIE_TYPE_INDEX,
	.get_key = nfs_super_get_key,
};

/* The file handle's bytes. */
static u16 nfs_fscache_inode_get_key(const void *cookie_netfs_data, void *buffer, u16 bufmax)
{
	const nfs_inode *nfsi = static_cast<const nfs_inode *>(cookie_netfs_data);
	u16 len = nfsi->fh.size;
	// A handle longer than NFS_MAXFHSIZE gets no key even when the buffer could hold it.
	if (len > bufmax || len > NFS_MAXFHSIZE)
		return 0;
	memcpy(buffer, nfsi->fh.data, len);
	return len;
}

static void nfs_fscache_inode_get_attr(const void *cookie_netfs_data, u64 *size)
{
	*size = (u64)static_cast<const nfs_inode *>(cookie_netfs_data)->vfs_inode.i_size;
}

static void nfs_fscache_inode_auxdata_fill(const nfs_inode *nfsi, nfs_fscache_inode_auxdata *aux)
{
	// The record is compared with memcmp, so change_attr must have a fixed value, zero, for
	// versions other than 4.
	memset(aux, 0, sizeof(*aux));
	aux->mtime_sec = (u32)nfsi->vfs_inode.i_mtime.tv_sec;
	aux->mtime_nsec = (u32)nfsi->vfs_inode.i_mtime.tv_nsec;
	aux->ctime_sec = (u32)nfsi->vfs_inode.i_ctime.tv_sec;
	aux->ctime_nsec = (u32)nfsi->vfs_inode.i_ctime.tv_nsec;
	aux->size = (u64)nfsi->vfs_inode.i_size;
	if (NFS_SERVER(&nfsi->vfs_inode)->nfs_client->rpc_ops->version == 4)
		aux->change_attr = nfsi->vfs_inode.i_version;
}

static u16 nfs_fscache_inode_get_aux(const void *cookie_netfs_data, void *buffer, u16 bufmax)
{
	nfs_fscache_inode_auxdata aux;
	nfs_fscache_inode_auxdata_fill(static_cast<const nfs_inode *>(cookie_netfs_data), &aux);
	// A short buffer receives only the leading bytes. nfs_fscache_inode_check_aux then finds a
	// length other than 32 and calls the copy obsolete, so a cut record cannot pass as a match.
	u16 len = bufmax < sizeof(aux) ? bufmax : (u16)sizeof(aux);
	memcpy(buffer, &aux, len);
	return len;
}

static fscache_checkaux nfs_fscache_inode_check_aux(void *cookie_netfs_data, const void *data, u16 datalen)
{
	if (datalen != sizeof(nfs_fscache_inode_auxdata))
		return FSCACHE_CHECKAUX_OBSOLETE;
	nfs_fscache_inode_auxdata aux;
	nfs_fscache_inode_auxdata_fill(static_cast<const nfs_inode *>(cookie_netfs_data), &aux);
	if (memcmp(data, &aux, datalen) != 0)
		return FSCACHE_CHECKAUX_OBSOLETE;
	return FSCACHE_CHECKAUX_OKAY;
}

/* The cache lost the file's object: no page of it is known to the cache any more. */
static void nfs_fscache_inode_now_uncached(void *cookie_netfs_data)
{
	nfs_inode *nfsi = static_cast<nfs_inode *>(cookie_netfs_data);
	pagevec pvec;
	pagevec_init(&pvec, 0);
	pgoff_t next = 0;
	for (;;) {
		unsigned nr_pages = pagevec_lookup(&pvec, nfsi->vfs_inode.i_mapping, next, PAGEVEC_SIZE - pvec.nr);
		if (!nr_pages)
			break;
		for (unsigned k = 0; k < nr_pages; k++)
			ClearPageFsCache(pvec.pages[k]);
		// Read before pagevec_release drops the page references. With pages 3, 4 and 9 found, the
		// next search starts at 10.
		next = pvec.pages[nr_pages - 1]->index + 1;
		// pagevec_release drops as many references as nr says, so the count has to be in place
		// first.
		pvec.nr = nr_pages;
		pagevec_release(&pvec);
		_cond_resched();
	}
}

static void nfs_fh_get_context(void *, void *context) { get_nfs_open_context(static_cast<nfs_open_context *>(context)); }

static void nfs_fh_put_context(void *, void *context)
{
	if (context)
		put_nfs_open_context(static_cast<nfs_open_context *>(context));
}

const fscache_cookie_def nfs_fscache_inode_object_def = {
	.name = "NFS.fh",
	.type = FSCACHE_COOKIE_TYPE_DATAFILE,
	.get_key = nfs_fscache_inode_get_key,
	.get_attr = nfs_fscache_inode_get_attr,
	.get_aux = nfs_fscache_inode_get_aux,
	.check_aux = nfs_fscache_inode_check_aux,
	.get_context = nfs_fh_get_context,
	.put_context = nfs_fh_put_context,
	.now_uncached = nfs_fscache_inode_now_uncached,
};
