/*
 * The server's ACL as one extended attribute, passed to and from user
 * space in the XDR form the server keeps. The last ACL read is cached
 * per inode, within a page, so the usual pair of calls (the length, then
 * the value) costs one exchange.
 */
#include "delegation.h"
#include "internal.h"
#include "nfs4_fs.h"
#include <asm/page.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xdr.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/xattr.h>

namespace {

// Reads, writes and lists a file's NFSv4 ACL through one xattr handler. A read checks server
// support, revalidates the inode and tries the per-inode record before it sends GETACL, whose
// reply refills that record. A write copies the user's bytes into pages, sends SETACL and then
// drops the record, so the next read goes to the server. Both directions run in a loop that
// nfs4_handle_exception controls, and both limit the buffer to NFS4ACL_MAXPAGES pages.
constexpr char XATTR_NAME_NFSV4_ACL[] = "system.nfs4_acl";
// With 4096-byte pages this allows 65536 bytes; a buffer of 65537 bytes needs 17 pages and gets
// -ERANGE.
constexpr unsigned NFS4ACL_MAXPAGES = 16;
/* A cached ACL keeps its data when the ACL and an 8-byte header fit in a page. */
constexpr size_t ACL_CACHE_HEADER = 8;
/* the longest length the attribute's int result can report */
constexpr size_t ACL_LEN_MAX = 0x7fffffff;

struct nfs4_acl_cache_record {
	int cached; /* 1: data follows; 0: only the length is known */
	size_t len;
	char data[];
};

// Both ALLOW and DENY entries must be supported; a server with only one kind is treated as having
// no ACL support.
bool nfs4_server_supports_acls(const nfs_server *server)
{
	return (server->caps & NFS_CAP_ACLS) && (server->acl_bitmask & ACL4_SUPPORT_ALLOW_ACL) &&
	       (server->acl_bitmask & ACL4_SUPPORT_DENY_ACL);
}

// Takes ownership of acl, which may be null to empty the cache. The record it replaces is freed
// here, so no caller may go on using a pointer to it.
void nfs4_set_cached_acl(inode *i, nfs4_acl_cache_record *acl)
{
	nfs_inode *nfsi = NFS_I(i);
	kfree(nfsi->nfs4_acl);
	nfsi->nfs4_acl = acl;
}

/* From the cache: the length or the copied ACL, or -ENOENT when the cache cannot answer. */
ssize_t nfs4_read_cached_acl(inode *i, char *buf, size_t buflen)
{
	auto *acl = static_cast<nfs4_acl_cache_record *>(NFS_I(i)->nfs4_acl);
	if (!acl)
		return -ENOENT;
	// A null buf asks for the length alone, which a record without data can also answer, so this
	// test comes before the one on cached.
	if (!buf)
		return (ssize_t)acl->len;
	if (!acl->cached)
		return -ENOENT;
	if (acl->len > buflen)
		return -ERANGE;
	memcpy(buf, acl->data, acl->len);
	return (ssize_t)acl->len;
}

void nfs4_write_cached_acl(inode *i, page **pages, size_t pgbase, size_t acl_len)
{
	nfs4_acl_cache_record *acl;
	if (acl_len + ACL_CACHE_HEADER <= PAGE_SIZE) {
		acl = static_cast<nfs4_acl_cache_record *>(kmalloc(sizeof(*acl) + acl_len, GFP_KERNEL));
		if (acl) {
			acl->cached = 1;
			_copy_from_pages(acl->data, pages, pgbase, acl_len);
		}
	} else {
		acl = static_cast<nfs4_acl_cache_record *>(kmalloc(sizeof(*acl), GFP_KERNEL));
		if (acl)
			acl->cached = 0;
	}
	if (acl)
		acl->len = acl_len;
	// Runs even when kmalloc failed: acl is then null, and the cache ends up empty rather than
	// holding the previous ACL.
	nfs4_set_cached_acl(i, acl);
}

rpc_message message(unsigned proc, void *argp, void *resp) { return { &nfs4_procedures[proc], argp, resp, nullptr }; }

ssize_t __nfs4_get_acl_uncached(inode *i, void *buf, size_t buflen)
{
	// Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 2 pages, and a size query
	// with buflen 0 still takes 1 to receive the reply.
	size_t npages = buflen ? (buflen + PAGE_SIZE - 1) / PAGE_SIZE : 1;
	if (npages > NFS4ACL_MAXPAGES)
		return -ERANGE;
	page *pages[NFS4ACL_MAXPAGES] = {};
	nfs_getaclargs args = {};
	args.fh = NFS_FH(i);
	args.acl_pages = pages;
	args.acl_len = npages * PAGE_SIZE;
	nfs_getaclres res = {};
	ssize_t ret = -ENOMEM;
	for (size_t k = 0; k < npages; k++)
		if (!(pages[k] = alloc_page(GFP_KERNEL)))
			goto out_free;
	/* decoding across page ends */
	res.acl_scratch = alloc_page(GFP_KERNEL);
	if (!res.acl_scratch)
		goto out_free;
	{
		rpc_message msg = message(NFSPROC4_CLNT_GETACL, &args, &res);
		nfs_server *server = NFS_SERVER(i);
		ret = nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 0);
	}
	if (ret)
		goto out_free;
	// Handled before the cache is written, because the pages do not hold the whole ACL here.
	if (res.acl_flags & NFS4_ACL_TRUNC) {
		/* a size query still learns the length, unless it would not fit the result */
		ret = buf || res.acl_len > ACL_LEN_MAX ? -ERANGE : (ssize_t)res.acl_len;
		goto out_free;
	}
	// Cached before the check against buflen, so a caller whose buffer was too short can retry
	// without another exchange if the data was stored.
	nfs4_write_cached_acl(i, pages, res.acl_data_offset, res.acl_len);
	if (buf) {
		if (res.acl_len > buflen) {
			ret = -ERANGE;
			goto out_free;
		}
		_copy_from_pages(static_cast<char *>(buf), pages, res.acl_data_offset, res.acl_len);
	}
	ret = (ssize_t)res.acl_len;
out_free:
	// The page array and acl_scratch start out null, so this path also serves a run of allocations
	// that stopped halfway.
	for (size_t k = 0; k < npages; k++)
		if (pages[k])
			__free_page(pages[k]);
	if (res.acl_scratch)
		__free_page(res.acl_scratch);
	return ret;
}

ssize_t nfs4_get_acl_uncached(inode *i, void *buf, size_t buflen)
{
	nfs4_error_retry exception = {};
	ssize_t ret;
	do {
		ret = __nfs4_get_acl_uncached(i, buf, buflen);
		// A length of 0 or more ends the loop at once; only errors go to nfs4_handle_exception,
		// which decides through exception.retry whether to ask again.
		if (ret >= 0)
			break;
		ret = nfs4_handle_exception(NFS_SERVER(i), (int)ret, &exception);
	} while (exception.retry);
	return ret;
}

ssize_t nfs4_proc_get_acl(inode *i, void *buf, size_t buflen)
{
	nfs_server *server = NFS_SERVER(i);
	if (!nfs4_server_supports_acls(server))
		return -EOPNOTSUPP;
	int ret = nfs_revalidate_inode(server, i);
	if (ret < 0)
		return ret;
	// Tested after the revalidation, which may have set the flag, and before the cache is
	// consulted, so that a stale record is not returned.
	if (NFS_I(i)->cache_validity & NFS_INO_INVALID_ACL)
		nfs_zap_acl_cache(i);
	ssize_t cached = nfs4_read_cached_acl(i, static_cast<char *>(buf), buflen);
	// -ERANGE from the cache is a final answer too; only -ENOENT leads to the server.
	if (cached != -ENOENT)
		return cached;
	return nfs4_get_acl_uncached(i, buf, buflen);
}

int __nfs4_proc_set_acl(inode *i, const void *buf, size_t buflen)
{
	nfs_server *server = NFS_SERVER(i);
	if (!nfs4_server_supports_acls(server))
		return -EOPNOTSUPP;
	size_t npages = buflen ? (buflen + PAGE_SIZE - 1) / PAGE_SIZE : 1;
	if (npages > NFS4ACL_MAXPAGES)
		return -ERANGE;
	page *pages[NFS4ACL_MAXPAGES] = {};
	for (size_t k = 0; k < npages; k++) {
		pages[k] = alloc_page(GFP_KERNEL);
		if (!pages[k]) {
			while (k--)
				__free_page(pages[k]);
			return -ENOMEM;
		}
		// For 5000 bytes and 4096-byte pages, the two pages get 4096 and 904 bytes. With buflen 0
		// one page is allocated and the test below skips the copy.
		size_t len = min(buflen - k * PAGE_SIZE, (size_t)PAGE_SIZE);
		if (k * PAGE_SIZE < buflen)
			memcpy(page_address(pages[k]), static_cast<const char *>(buf) + k * PAGE_SIZE, len);
	}
	nfs4_inode_return_delegation(i);
	nfs_setaclargs args = {};
	args.fh = NFS_FH(i);
	args.acl_pages = pages;
	args.acl_len = buflen;
	nfs_setaclres res = {};
	rpc_message msg = message(NFSPROC4_CLNT_SETACL, &args, &res);
	int ret = nfs4_call_sync(server->client, server, &msg, &args.seq_args, &res.seq_res, 1);
	// put_page drops only this function's reference, so a page that the transport still holds
	// stays allocated until it lets go.
	for (size_t k = 0; k < npages; k++)
		put_page(pages[k]);
	/* the mode and the access rights may follow the new ACL */
	NFS_I(i)->cache_validity |= NFS_INO_INVALID_ATTR;
	// Both caches are dropped whatever ret is, since an error does not prove that the server left
	// the ACL unchanged.
	nfs_access_zap_cache(i);
	nfs_zap_acl_cache(i);
	return ret;
}

int nfs4_proc_set_acl(inode *i, const void *buf, size_t buflen)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(i), __nfs4_proc_set_acl(i, buf, buflen), &exception);
	} while (exception.retry);
	return err;
}

int nfs4_xattr_get_nfs4_acl(dentry *d, const char *key, void *buf, size_t buflen, int)
{
	if (strcmp(key, "") != 0)
		return -EINVAL;
	return (int)nfs4_proc_get_acl(d->d_inode, buf, buflen);
}

int nfs4_xattr_set_nfs4_acl(dentry *d, const char *key, const void *buf, size_t buflen, int, int)
{
	if (strcmp(key, "") != 0)
		return -EINVAL;
	return nfs4_proc_set_acl(d->d_inode, buf, buflen);
}

size_t nfs4_xattr_list_nfs4_acl(dentry *d, char *list, size_t list_len, const char *, size_t, int)
{
	// sizeof counts the ending NUL, which separates names in the list: 15 characters give 16. The
	// length is returned even when list is null or too short, so the caller can size its buffer.
	size_t len = sizeof(XATTR_NAME_NFSV4_ACL);
	if (!nfs4_server_supports_acls(NFS_SERVER(d->d_inode)))
		return 0;
	if (list && len <= list_len)
		memcpy(list, XATTR_NAME_NFSV4_ACL, len);
	return len;
}

const xattr_handler nfs4_xattr_nfs4_acl_handler = {
	.prefix = XATTR_NAME_NFSV4_ACL,
	.flags = 0,
	.list = nfs4_xattr_list_nfs4_acl,
	.get = nfs4_xattr_get_nfs4_acl,
	.set = nfs4_xattr_set_nfs4_acl,
};

} // namespace

void nfs4_zap_acl_attr(inode *i) { nfs4_set_cached_acl(i, nullptr); }

const xattr_handler *nfs4_xattr_handlers[] = { &nfs4_xattr_nfs4_acl_handler, nullptr };
