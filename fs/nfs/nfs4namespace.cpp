/*
 * Crossing into other file systems below a version-4 mount: a server-side
 * mount point becomes a submount of the same server with the flavour the
 * server wants there, and a referral becomes a mount of the first of its
 * locations that answers. Locations and flavour lists come from the
 * server, so every name and count in them is checked before it shapes a
 * path, a device name or an address.
 */
#include <net/sunrpc/addr.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/gss_api.h>
#include <net/sunrpc/msg_prot.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/slab.h>
#include <qarno/string.h>

#include "internal.h"
#include "nfs4_fs.h"

namespace {

constexpr size_t NFS4_PATH_PAGE = 4096, NFS4_ADDR_BUFLEN = 128;
constexpr unsigned short NFS_PORT = 2049;

/* The path part of a canonical nfs_path: what follows "server:" or "[server]:". */
char *nfs_path_component(char *nfspath, const char *end)
{
	char *p;
	if (*nfspath == '[') {
		p = strchr(nfspath, ']');
		if (p && ++p < end && *p == ':')
			return p + 1;
	} else {
		p = strchr(nfspath, ':');
		if (p && p < end)
			return p + 1;
	}
	return nfspath;
}

/*
 * A path from the server joins other paths byte for byte: an empty
 * component (but the root's own), ".", "..", or one holding "/" or NUL
 * would make it name another place than the server meant.
 */
bool nfs4_pathname_sound(const nfs4_pathname *path)
{
	if (path->ncomponents == 0 || path->ncomponents > NFS4_PATHNAME_MAXCOMPONENTS)
		return false;
	if (path->ncomponents == 1 && path->components[0].len == 0)
		return true;
	for (unsigned i = 0; i < path->ncomponents; i++) {
		const nfs4_string *c = &path->components[i];
		if (c->len == 0 || memchr(c->data, '/', c->len) || memchr(c->data, '\0', c->len))
			return false;
		if ((c->len == 1 && c->data[0] == '.') || (c->len == 2 && c->data[0] == '.' && c->data[1] == '.'))
			return false;
	}
	return true;
}

/* "/c1/c2..." written backwards from the end of buf. */
char *nfs4_pathname_string(const nfs4_pathname *path, char *buf, size_t buflen)
{
	char *end = buf + buflen;
	*--end = '\0';
	buflen--;
	for (unsigned i = path->ncomponents; i-- > 0;) {
		const nfs4_string *c = &path->components[i];
		if (c->len >= buflen) /* the component and its "/" */
			return ERR_PTR<char>(-ENAMETOOLONG);
		buflen -= c->len + 1;
		end -= c->len;
		memcpy(end, c->data, c->len);
		*--end = '/';
	}
	return end;
}

/* The referral must lie below the file-system root the server reports for it. */
int nfs4_validate_fspath(dentry *d, const nfs4_fs_locations *locations, char *page, char *page2)
{
	char *limit;
	char *path = nfs_path(&limit, d, page, NFS4_PATH_PAGE, NFS_PATH_CANONICAL);
	if (IS_ERR(path))
		return static_cast<int>(PTR_ERR(path));
	path = nfs_path_component(path, limit);
	if (!nfs4_pathname_sound(&locations->fs_path))
		return -ENOENT;
	char *fs_path = nfs4_pathname_string(&locations->fs_path, page2, NFS4_PATH_PAGE);
	if (IS_ERR(fs_path))
		return static_cast<int>(PTR_ERR(fs_path));
	size_t n = strlen(fs_path);
	if (strncmp(path, fs_path, n) != 0)
		return -ENOENT;
	/* /export/ab does not lie below /export/a */
	if (n > 0 && fs_path[n - 1] != '/' && path[n] != '\0' && path[n] != '/')
		return -ENOENT;
	return 0;
}

/*
 * A host name goes into the device name and the client's server name:
 * only the bytes of a DNS name or a numeric address are taken, so a name
 * cannot carry a path, a scope ("%") or a second host.
 */
bool nfs4_server_name_sound(const nfs4_string *s)
{
	for (unsigned i = 0; i < s->len; i++) {
		char c = s->data[i];
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
		      c == '-' || c == ':'))
			return false;
	}
	return true;
}

size_t nfs_parse_server_name(const nfs4_string *s, sockaddr *sa, size_t salen, nfs_server *parent)
{
	net *n = rpc_net_ns(parent->client);
	size_t ret = rpc_pton(n, s->data, s->len, sa, salen);
	if (ret == 0 && !memchr(s->data, ':', s->len)) {
		ssize_t r = nfs_dns_resolve_name(n, s->data, s->len, sa, salen);
		ret = r < 0 ? 0 : static_cast<size_t>(r);
	}
	return ret;
}

vfsmount *try_location(nfs_clone_args *mountdata, char *page, char *page2, const nfs4_fs_location *location)
{
	char *mnt_path = nfs4_pathname_string(&location->rootpath, page2, NFS4_PATH_PAGE);
	if (IS_ERR(mnt_path))
		return ERR_PTR<vfsmount>(PTR_ERR(mnt_path));
	mountdata->mnt_path = mnt_path;
	size_t maxbuflen = static_cast<size_t>(mnt_path - 1 - page2);
	mountdata->addr = static_cast<sockaddr *>(kmalloc(NFS4_ADDR_BUFLEN, GFP_KERNEL));
	if (!mountdata->addr)
		return ERR_PTR<vfsmount>(-ENOMEM);
	vfsmount *mnt = ERR_PTR<vfsmount>(-ENOENT);
	unsigned nservers = location->nservers;
	if (nservers > NFS4_FS_LOCATION_MAXSERVERS)
		nservers = NFS4_FS_LOCATION_MAXSERVERS;
	for (unsigned s = 0; s < nservers; s++) {
		const nfs4_string *buf = &location->servers[s];
		if (buf->len == 0 || buf->len >= maxbuflen || memchr(buf->data, '%', buf->len) ||
		    !nfs4_server_name_sound(buf))
			continue;
		/* the name must be a string of its own for the resolver and the client */
		memcpy(page2, buf->data, buf->len);
		page2[buf->len] = '\0';
		nfs4_string name = { buf->len, page2 };
		mountdata->addrlen = nfs_parse_server_name(&name, mountdata->addr, NFS4_ADDR_BUFLEN,
							   NFS_SB(mountdata->sb));
		if (mountdata->addrlen == 0)
			continue;
		rpc_set_port(mountdata->addr, NFS_PORT);
		mountdata->hostname = page2;
		/* an IPv6 literal is bracketed so that the device name stays host:path */
		if (mountdata->addr->sa_family == AF_INET6)
			snprintf(page, NFS4_PATH_PAGE, "[%s]:%s", mountdata->hostname, mountdata->mnt_path);
		else
			snprintf(page, NFS4_PATH_PAGE, "%s:%s", mountdata->hostname, mountdata->mnt_path);
		mnt = vfs_kern_mount(&nfs4_referral_fs_type, 0, page, mountdata);
		if (!IS_ERR(mnt))
			break;
	}
	kfree(mountdata->addr);
	mountdata->addr = nullptr;
	return mnt;
}

vfsmount *nfs_follow_referral(dentry *d, const nfs4_fs_locations *locations)
{
	vfsmount *mnt = ERR_PTR<vfsmount>(-ENOENT);
	if (locations == nullptr || locations->nlocations <= 0)
		return mnt;
	char *page = reinterpret_cast<char *>(__get_free_page(GFP_USER));
	char *page2 = reinterpret_cast<char *>(__get_free_page(GFP_USER));
	if (page && page2) {
		int err = nfs4_validate_fspath(d, locations, page, page2);
		if (err != 0) {
			mnt = ERR_PTR<vfsmount>(err);
		} else {
			nfs_clone_args mountdata = {
				.sb = d->d_sb,
				.dentry = d,
				.fh = nullptr,
				.fattr = nullptr,
				.hostname = nullptr,
				.mnt_path = nullptr,
				.addr = nullptr,
				.addrlen = 0,
				.authflavor = NFS_SB(d->d_sb)->client->cl_auth->au_flavor,
			};
			unsigned nlocations = static_cast<unsigned>(locations->nlocations);
			if (nlocations > NFS4_FS_LOCATIONS_MAXENTRIES)
				nlocations = NFS4_FS_LOCATIONS_MAXENTRIES;
			for (unsigned loc = 0; loc < nlocations; loc++) {
				const nfs4_fs_location *location = &locations->locations[loc];
				if (location->nservers == 0 || location->rootpath.ncomponents == 0 ||
				    !nfs4_pathname_sound(&location->rootpath))
					continue;
				mnt = try_location(&mountdata, page, page2, location);
				if (!IS_ERR(mnt))
					break;
			}
		}
	}
	if (page)
		free_page(reinterpret_cast<unsigned long>(page));
	if (page2)
		free_page(reinterpret_cast<unsigned long>(page2));
	return mnt;
}

vfsmount *nfs_do_refmount(rpc_clnt *client, dentry *d)
{
	page *pg = alloc_page(GFP_KERNEL);
	auto *fs_locations = static_cast<nfs4_fs_locations *>(kmalloc(sizeof(nfs4_fs_locations), GFP_KERNEL));
	vfsmount *mnt = ERR_PTR<vfsmount>(-ENOMEM);
	if (pg && fs_locations) {
		dentry *parent = dget_parent(d);
		int err = nfs4_proc_fs_locations(client, parent->d_inode, &d->d_name, fs_locations, pg);
		dput(parent);
		if (err != 0 || fs_locations->nlocations <= 0 || fs_locations->fs_path.ncomponents <= 0)
			mnt = ERR_PTR<vfsmount>(-ENOENT);
		else
			mnt = nfs_follow_referral(d, fs_locations);
	}
	if (pg)
		__free_page(pg);
	kfree(fs_locations);
	return mnt;
}

} // namespace

u32 nfs_find_best_sec(const nfs4_secinfo_flavors *flavors)
{
	constexpr unsigned fit = (NFS4_PATH_PAGE - sizeof(nfs4_secinfo_flavors)) / sizeof(nfs4_secinfo_flavor);
	unsigned n = flavors->num_flavors < fit ? flavors->num_flavors : fit;
	for (unsigned i = 0; i < n; i++) {
		const nfs4_secinfo_flavor *f = &flavors->flavors[i];
		switch (f->flavor) {
		case RPC_AUTH_NULL:
		case RPC_AUTH_UNIX:
			return f->flavor;
		case RPC_AUTH_GSS: {
			xdr_netobj oid = { f->flavor_info.sec_oid4.len,
					   reinterpret_cast<u8 *>(const_cast<char *>(f->flavor_info.sec_oid4.data)) };
			gss_api_mech *mech = gss_mech_get_by_OID(&oid);
			if (!mech)
				continue;
			u32 pseudoflavor = gss_svc_to_pseudoflavor(mech, f->flavor_info.service);
			gss_mech_put(mech);
			if (pseudoflavor != RPC_AUTH_MAXFLAVOR) /* a service the mechanism lacks */
				return pseudoflavor;
			break;
		}
		default:
			break;
		}
	}
	return RPC_AUTH_UNIX;
}

rpc_clnt *nfs4_create_sec_client(rpc_clnt *clnt, inode *dir, const hashed_name *name)
{
	page *pg = alloc_page(GFP_KERNEL);
	if (!pg)
		return ERR_PTR<rpc_clnt>(-ENOMEM);
	auto *flavors = static_cast<nfs4_secinfo_flavors *>(page_address(pg));
	int err = nfs4_proc_secinfo(dir, name, flavors);
	if (err != 0) {
		__free_page(pg);
		return ERR_PTR<rpc_clnt>(err);
	}
	u32 flavor = nfs_find_best_sec(flavors);
	__free_page(pg);
	return rpc_clone_client_set_auth(clnt, flavor);
}

vfsmount *nfs4_submount(nfs_server *, dentry *d, nfs_fh *fh, nfs_fattr *fattr)
{
	dentry *parent = dget_parent(d);
	rpc_clnt *client = nfs4_proc_lookup_mountpoint(parent->d_inode, &d->d_name, fh, fattr);
	dput(parent);
	if (IS_ERR(client))
		return ERR_PTR<vfsmount>(PTR_ERR(client));
	vfsmount *mnt = (fattr->valid & NFS_ATTR_FATTR_V4_REFERRAL)
				? nfs_do_refmount(client, d)
				: nfs_do_submount(d, fh, fattr, client->cl_auth->au_flavor);
	rpc_shutdown_client(client);
	return mnt;
}
