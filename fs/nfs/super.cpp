/*
 * NFS superblocks: a mount's (or submount's) nfs_server becomes a
 * superblock, shared with an earlier mount of the same export with the
 * same options and freed at once when shared. Also the operations that
 * concern a whole mount: statistics, remount (which never changes NFS
 * parameters), forced unmount, and the texts of /proc/mounts and
 * /proc/self/mountstats.
 */
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/stats.h>
#include <qarno/backing-dev.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>

#include "fscache.h"
#include "internal.h"
#include "pnfs.h"

namespace {
constexpr unsigned long NFS_SUPER_MAGIC = 0x6969;
constexpr loff_t MAX_LFS_FILESIZE_NFS = 8796093022207ll; /* 2^43 - 1: the page cache's limit */
// Pins the mask to the flags spelled out here; nfs_compare_mount_options lets two mounts share a
// superblock only if they agree on all of them.
static_assert(NFS_MS_MASK == (MS_RDONLY | 0x2 /* nosuid */ | 0x4 /* nodev */ | 0x8 /* noexec */ | MS_SYNCHRONOUS));

// Carries the new server and its flags through sget's untyped argument to nfs_compare_super and
// nfs_set_super.
struct nfs_sb_mountdata {
	nfs_server *server;
	int mntflags;
};

// Sets up a superblock for which sget found no match. Storing the server in s_fs_info is also how
// nfs_fs_mount_common later tells a new superblock from a shared one. On failure the server still
// belongs to the caller.
int nfs_set_super(super_block *s, void *data)
{
	nfs_sb_mountdata *sb_mntdata = static_cast<nfs_sb_mountdata *>(data);
	nfs_server *server = sb_mntdata->server;
	s->s_flags = sb_mntdata->mntflags;
	s->s_fs_info = server;
	s->s_d_op = server->nfs_client->rpc_ops->dentry_ops;
	int ret = set_anon_super(s, server);
	if (ret == 0)
		server->s_dev = s->s_dev;
	return ret;
}

bool nfs_compare_remount_addr(const sockaddr *a, const sockaddr *b) { return nfs_sockaddr_match_ipaddr(a, b); }

// Address and port must both match; families other than IPv4 and IPv6 never compare equal, so such
// mounts are not shared.
bool nfs_compare_super_address(const nfs_server *server1, const nfs_server *server2)
{
	const sockaddr *sap1 = reinterpret_cast<const sockaddr *>(&server1->nfs_client->cl_addr);
	const sockaddr *sap2 = reinterpret_cast<const sockaddr *>(&server2->nfs_client->cl_addr);
	if (sap1->sa_family != sap2->sa_family)
		return false;
	switch (sap1->sa_family) {
	case AF_INET: {
		const sockaddr_in *a = reinterpret_cast<const sockaddr_in *>(sap1);
		const sockaddr_in *b = reinterpret_cast<const sockaddr_in *>(sap2);
		return a->sin_addr.s_addr == b->sin_addr.s_addr && a->sin_port == b->sin_port;
	}
	case AF_INET6: {
		const sockaddr_in6 *a = reinterpret_cast<const sockaddr_in6 *>(sap1);
		const sockaddr_in6 *b = reinterpret_cast<const sockaddr_in6 *>(sap2);
		return ipv6_addr_equal(&a->sin6_addr, &b->sin6_addr) && a->sin6_port == b->sin6_port;
	}
	}
	return false;
}

// Returns 1 when the mounts may share. The transfer sizes and attribute cache times belong to the
// server structure, so a shared mount would silently get the older mount's values if they were not
// compared.
int nfs_compare_mount_options(const super_block *s, const nfs_server *b, int flags)
{
	const nfs_server *a = static_cast<const nfs_server *>(s->s_fs_info);
	if ((s->s_flags & NFS_MS_MASK) != (flags & NFS_MS_MASK))
		return 0;
	if (a->nfs_client != b->nfs_client)
		return 0;
	if (a->flags != b->flags || a->wsize != b->wsize || a->rsize != b->rsize || a->acregmin != b->acregmin ||
	    a->acregmax != b->acregmax || a->acdirmin != b->acdirmin || a->acdirmax != b->acdirmax)
		return 0;
	if (a->client->cl_auth->au_flavor != b->client->cl_auth->au_flavor)
		return 0;
	return 1;
}

// The match test of sget: 1 shares the existing superblock, 0 goes on looking. The cheaper
// identity checks on address and fsid come before the options.
int nfs_compare_super(super_block *sb, void *data)
{
	nfs_sb_mountdata *sb_mntdata = static_cast<nfs_sb_mountdata *>(data);
	nfs_server *server = sb_mntdata->server, *old = NFS_SB(sb);
	if (!nfs_compare_super_address(old, server))
		return 0;
	// The new mount's own wish not to share is handled in nfs_fs_mount_common; this check protects
	// an existing mount that asked for it.
	if (old->flags & NFS_MOUNT_UNSHARED)
		return 0;
	if (old->fsid.major != server->fsid.major || old->fsid.minor != server->fsid.minor)
		return 0;
	return nfs_compare_mount_options(sb, server, sb_mntdata->mntflags);
}

// Common end of both fill paths. It expects s_blocksize to be set already, or 0 to have it derived
// from wsize.
void nfs_initialise_sb(super_block *sb)
{
	nfs_server *server = NFS_SB(sb);
	sb->s_magic = NFS_SUPER_MAGIC;
	// The device number as major and 20-bit minor: 0x10002B gives "1:43".
	snprintf(sb->s_id, sizeof(sb->s_id), "%u:%u", (unsigned)(sb->s_dev >> 20), (unsigned)(sb->s_dev & 0xFFFFF));
	if (sb->s_blocksize == 0) {
		unsigned char bits = 0;
		unsigned long size = server->wsize;
		unsigned char b = 31;
		// Finds the highest set bit, which rounds wsize down to a power of two: 65000 gives bit 15
		// and a block of 32768, 1048576 gives bit 20 and stays as it is. A wsize of 0 leaves both
		// fields 0.
		while (b && !(size & (1UL << b)))
			b--;
		bits = b;
		sb->s_blocksize = size ? 1UL << bits : 0;
		sb->s_blocksize_bits = size ? bits : 0;
	}
	sb->s_bdi = &server->backing_dev_info;
	loff_t maxfilesize = (loff_t)server->maxfilesize;
	// A server limit of 2^63 or more turns negative in the signed type; like 0 and anything above
	// the cap, it becomes the cap.
	sb->s_maxbytes = (maxfilesize <= 0 || maxfilesize > MAX_LFS_FILESIZE_NFS) ? MAX_LFS_FILESIZE_NFS : maxfilesize;
}

// Looks the flavour up for the "sec=" text; a number not in the table gives "unknown", so the
// result is never null.
const char *nfs_pseudoflavour_to_name(u32 flavour)
{
	static const struct {
		u32 flavour;
		const char *str;
	} sec_flavours[] = {
		{0, "null"}, {1, "sys"}, {390003, "krb5"}, {390004, "krb5i"}, {390005, "krb5p"}, {390006, "lkey"},
		{390007, "lkeyi"}, {390008, "lkeyp"}, {390009, "spkm"}, {390010, "spkmi"}, {390011, "spkmp"},
	};
	for (const auto &f : sec_flavours)
		if (f.flavour == flavour)
			return f.str;
	return "unknown";
}

void nfs_show_mountd_netid(seq_file *m, const nfs_server *nfss, int showdefaults)
{
	const sockaddr *sap = reinterpret_cast<const sockaddr *>(&nfss->mountd_address);
	seq_puts(m, ",mountproto=");
	// A known pair of family and protocol returns at once; everything else drops through to the
	// "auto" case below.
	switch (sap->sa_family) {
	case AF_INET:
		switch (nfss->mountd_protocol) {
		case XPRT_TRANSPORT_UDP:
			seq_puts(m, "udp");
			return;
		case XPRT_TRANSPORT_TCP:
			seq_puts(m, "tcp");
			return;
		}
		break;
	case AF_INET6:
		switch (nfss->mountd_protocol) {
		case XPRT_TRANSPORT_UDP:
			seq_puts(m, "udp6");
			return;
		case XPRT_TRANSPORT_TCP:
			seq_puts(m, "tcp6");
			return;
		}
		break;
	}
	if (showdefaults)
		seq_puts(m, "auto");
}

// Writes the mount protocol's part of the options. With showdefaults unset, an unspecified
// address, a version of 0 and a port of 0 or 65535 are left out.
void nfs_show_mountd_options(seq_file *m, const nfs_server *nfss, int showdefaults)
{
	const sockaddr *sap = reinterpret_cast<const sockaddr *>(&nfss->mountd_address);
	if (nfss->flags & NFS_MOUNT_LEGACY_INTERFACE)
		return;
	switch (sap->sa_family) {
	case AF_INET:
		seq_printf(m, ",mountaddr=%pI4", &reinterpret_cast<const sockaddr_in *>(sap)->sin_addr.s_addr);
		break;
	case AF_INET6:
		seq_printf(m, ",mountaddr=%pI6c", &reinterpret_cast<const sockaddr_in6 *>(sap)->sin6_addr);
		break;
	default:
		if (showdefaults)
			seq_puts(m, ",mountaddr=unspecified");
	}
	if (nfss->mountd_version || showdefaults)
		seq_printf(m, ",mountvers=%u", nfss->mountd_version);
	if ((nfss->mountd_port && nfss->mountd_port != 65535) || showdefaults)
		seq_printf(m, ",mountport=%u", nfss->mountd_port);
	nfs_show_mountd_netid(m, nfss, showdefaults);
}

// Writes the options common to /proc/mounts and mountstats. nfs_show_options passes showdefaults 0
// and gets only cache times that differ from the defaults, while nfs_show_stats passes 1 and gets
// them all.
void nfs_show_mount_options(seq_file *m, nfs_server *nfss, int showdefaults)
{
	static const struct {
		unsigned flag;
		const char *str, *nostr;
	} nfs_info[] = {
		{NFS_MOUNT_SOFT, ",soft", ",hard"},	  {NFS_MOUNT_POSIX, ",posix", ""},
		{NFS_MOUNT_NOCTO, ",nocto", ""},	  {NFS_MOUNT_NOAC, ",noac", ""},
		{NFS_MOUNT_NONLM, ",nolock", ""},	  {NFS_MOUNT_NOACL, ",noacl", ""},
		{NFS_MOUNT_NORDIRPLUS, ",nordirplus", ""}, {NFS_MOUNT_UNSHARED, ",nosharecache", ""},
		{NFS_MOUNT_NORESVPORT, ",noresvport", ""},
	};
	nfs_client *clp = nfss->nfs_client;
	u32 version = clp->rpc_ops->version;
	seq_printf(m, ",vers=%u", version);
	if (version == 4)
		seq_printf(m, ".%u", clp->cl_minorversion);
	seq_printf(m, ",rsize=%u", nfss->rsize);
	seq_printf(m, ",wsize=%u", nfss->wsize);
	if (nfss->bsize != 0)
		seq_printf(m, ",bsize=%u", nfss->bsize);
	seq_printf(m, ",namlen=%u", nfss->namelen);
	// Compared in stored units but printed divided by 1000: 3000 is the default and is omitted,
	// 3500 differs and prints as 3.
	if (nfss->acregmin != 3 * 1000u || showdefaults)
		seq_printf(m, ",acregmin=%u", nfss->acregmin / 1000);
	if (nfss->acregmax != 60 * 1000u || showdefaults)
		seq_printf(m, ",acregmax=%u", nfss->acregmax / 1000);
	if (nfss->acdirmin != 30 * 1000u || showdefaults)
		seq_printf(m, ",acdirmin=%u", nfss->acdirmin / 1000);
	if (nfss->acdirmax != 60 * 1000u || showdefaults)
		seq_printf(m, ",acdirmax=%u", nfss->acdirmax / 1000);
	// Flags with an empty second text show up only when set; soft and hard is the one pair where
	// either state prints.
	for (const auto &i : nfs_info)
		seq_puts(m, (nfss->flags & i.flag) ? i.str : i.nostr);
	const char *netid = rpc_peeraddr2str(nfss->client, RPC_DISPLAY_NETID);
	seq_printf(m, ",proto=%s", netid ? netid : "");
	// Version 4 omits the port when it is the standard one, the other versions when it is 0.
	if (version == 4) {
		if (nfss->port != NFS_PORT)
			seq_printf(m, ",port=%u", nfss->port);
	} else if (nfss->port)
		seq_printf(m, ",port=%u", nfss->port);
	// Converted to tenths of a second: an initial timeout of 60000 prints as 600. nfs_remount uses
	// the same formula, so the two must stay in step.
	seq_printf(m, ",timeo=%lu", 10U * nfss->client->cl_timeout->to_initval / 1000);
	seq_printf(m, ",retrans=%u", nfss->client->cl_timeout->to_retries);
	seq_printf(m, ",sec=%s", nfs_pseudoflavour_to_name(nfss->client->cl_auth->au_flavor));
	if (version == 4)
		seq_printf(m, ",clientaddr=%s", clp->cl_ipaddr);
	else
		nfs_show_mountd_options(m, nfss, showdefaults);
	if (nfss->options & NFS_OPTION_FSCACHE)
		seq_puts(m, ",fsc");
	if (nfss->options & NFS_OPTION_MIGRATION)
		seq_puts(m, ",migration");
	// The second flag is looked at only when the first is set; with neither, no lookupcache option
	// is printed.
	if (nfss->flags & NFS_MOUNT_LOOKUP_CACHE_NONEG)
		seq_puts(m, (nfss->flags & NFS_MOUNT_LOOKUP_CACHE_NONE) ? ",lookupcache=none" : ",lookupcache=pos");
	unsigned local_flock = nfss->flags & NFS_MOUNT_LOCAL_FLOCK, local_fcntl = nfss->flags & NFS_MOUNT_LOCAL_FCNTL;
	// Two separate flags make four cases: flock alone prints "flock", fcntl alone prints "posix".
	if (!local_flock && !local_fcntl)
		seq_puts(m, ",local_lock=none");
	else if (local_flock && local_fcntl)
		seq_puts(m, ",local_lock=all");
	else if (local_flock)
		seq_puts(m, ",local_lock=flock");
	else
		seq_puts(m, ",local_lock=posix");
}
} // namespace

// However many users are counted in server->active, together they hold one reference on the
// superblock. Going from 0 to 1 adds to s_active without testing it, so the caller must already be
// keeping the superblock alive.
void nfs_sb_active(super_block *sb)
{
	nfs_server *server = NFS_SB(sb);
	if (__atomic_fetch_add(&server->active, 1, __ATOMIC_SEQ_CST) == 0)
		__atomic_add_fetch(&sb->s_active, 1, __ATOMIC_SEQ_CST);
}

void nfs_sb_deactive(super_block *sb)
{
	nfs_server *server = NFS_SB(sb);
	// The last user gives back the single reference taken by the first, which may shut the
	// superblock down.
	if (__atomic_sub_fetch(&server->active, 1, __ATOMIC_SEQ_CST) == 0)
		deactivate_super(sb);
}

int nfs_set_sb_security(super_block *, dentry *, nfs_mount_context *) { return 0; }

// A submount's root must be a directory: if the inode found does not have the directory
// operations, the handle no longer leads to what was crossed into, and the mount fails with
// -ESTALE.
int nfs_clone_sb_security(super_block *s, dentry *mntroot, nfs_mount_context *)
{
	if (mntroot->d_inode->i_op != NFS_SB(s)->nfs_client->rpc_ops->dir_inode_ops)
		return -ESTALE;
	return 0;
}

// Fills the superblock of a direct mount. The block size is cleared first and set only for an
// explicit bsize; left at 0, it makes nfs_initialise_sb derive it from wsize.
int nfs_fill_super(super_block *sb, nfs_mount_context *mount_info)
{
	nfs_mount_args *data = mount_info->parsed;
	nfs_server *server = NFS_SB(sb);
	sb->s_blocksize_bits = 0;
	sb->s_blocksize = 0;
	sb->s_xattr = server->nfs_client->cl_nfs_mod->xattr;
	sb->s_op = server->nfs_client->cl_nfs_mod->sops;
	if (data && data->bsize) {
		unsigned char bits;
		sb->s_blocksize = nfs_block_size(data->bsize, &bits);
		sb->s_blocksize_bits = bits;
	}
	if (server->nfs_client->rpc_ops->version != 2) {
		sb->s_flags |= MS_POSIXACL;
		sb->s_time_gran = 1;
	}
	nfs_initialise_sb(sb);
	return 0;
}

// Fills a submount's superblock from the one it was reached through. The inherited block size, if
// not 0, is kept by nfs_initialise_sb, so parent and submount report the same.
void nfs_clone_super(super_block *sb, nfs_mount_context *mount_info)
{
	const super_block *old_sb = mount_info->cloned->sb;
	nfs_server *server = NFS_SB(sb);
	sb->s_blocksize_bits = old_sb->s_blocksize_bits;
	sb->s_blocksize = old_sb->s_blocksize;
	sb->s_maxbytes = old_sb->s_maxbytes;
	sb->s_xattr = old_sb->s_xattr;
	sb->s_op = old_sb->s_op;
	sb->s_time_gran = 1;
	if (server->nfs_client->rpc_ops->version != 2)
		sb->s_flags |= MS_POSIXACL;
	nfs_initialise_sb(sb);
}

namespace {
// Gives nfs_clone_super the return type that the fill_super hook expects.
int nfs_clone_super_fill(super_block *sb, nfs_mount_context *mount_info)
{
	nfs_clone_super(sb, mount_info);
	return 0;
}
} // namespace

// Returns a referenced dentry for the mount's handle, which on a shared superblock need not be
// s_root. Both allocations precede the server call, and the exit labels undo them in reverse
// order.
dentry *nfs_get_root(super_block *sb, nfs_fh *mntfh, const char *devname)
{
	nfs_server *server = NFS_SB(sb);
	char *name = kstrdup(devname, GFP_KERNEL);
	if (!name)
		return ERR_PTR<dentry>(-ENOMEM);
	nfs_fsinfo fsinfo = {};
	fsinfo.fattr = nfs_alloc_fattr();
	dentry *ret;
	::inode *i;
	int error;
	if (!fsinfo.fattr) {
		ret = ERR_PTR<dentry>(-ENOMEM);
		goto out_name;
	}
	error = server->nfs_client->rpc_ops->getroot(server, mntfh, &fsinfo);
	if (error < 0) {
		ret = ERR_PTR<dentry>(error);
		goto out_fattr;
	}
	i = nfs_fhget(sb, mntfh, fsinfo.fattr);
	if (IS_ERR(i)) {
		ret = ERR_PTR<dentry>(PTR_ERR(i));
		goto out_fattr;
	}
	// The first mount on this superblock also makes s_root. d_make_root uses up one inode
	// reference even when it fails, and d_obtain_alias below needs another, hence the extra one
	// here and the iput on failure.
	if (!sb->s_root) {
		/* The superblock's own root: never handed out by an alias search. */
		ihold(i);
		sb->s_root = d_make_root(i);
		if (!sb->s_root) {
			iput(i);
			ret = ERR_PTR<dentry>(-ENOMEM);
			goto out_fattr;
		}
		// Off the alias list, s_root cannot be returned by d_obtain_alias, so the mount gets a
		// dentry of its own even when both stand for the same inode.
		hlist_del_init(&sb->s_root->d_alias);
	}
	ret = d_obtain_alias(i);
	if (IS_ERR(ret))
		goto out_fattr;
	// Only a dentry that is its own parent takes the device name; a silly-renamed one keeps its
	// d_fsdata. Clearing name hands the string over, otherwise the kfree at the end would free it.
	if (ret->d_parent == ret && !(ret->d_flags & DCACHE_NFSFS_RENAMED)) {
		kfree(ret->d_fsdata);
		ret->d_fsdata = name;
		name = nullptr;
	}
out_fattr:
	nfs_free_fattr(fsinfo.fattr);
out_name:
	kfree(name);
	return ret;
}

// Takes over the server in every case: it ends up owned by the new superblock or is freed. On
// success the superblock stays locked as sget returned it, which the mount path expects; the
// failure paths drop it with deactivate_locked_super.
dentry *nfs_fs_mount_common(nfs_server *server, int flags, const char *dev_name, nfs_mount_context *mount_info,
			    nfs_subversion *sv)
{
	int (*compare_super)(super_block *, void *) = nfs_compare_super;
	nfs_sb_mountdata sb_mntdata = {.server = server, .mntflags = flags};
	// Without a compare function sget cannot find a match and makes a new superblock.
	if (server->flags & NFS_MOUNT_UNSHARED)
		compare_super = nullptr;
	// Must be done before sget, since the flag takes part in the comparison and is stored by
	// nfs_set_super.
	if (server->flags & NFS_MOUNT_NOAC)
		sb_mntdata.mntflags |= MS_SYNCHRONOUS;
	// The lookup uses the version module's own type and not the type being mounted, so a submount
	// and a direct mount of the same export can share.
	super_block *s = sget(sv->nfs_fs, compare_super, nfs_set_super, sb_mntdata.mntflags, &sb_mntdata);
	if (IS_ERR(s)) {
		nfs_free_server(server);
		return ERR_PTR<dentry>(PTR_ERR(s));
	}
	int error;
	dentry *mntroot;
	// An existing superblock was matched, so the new server is surplus. Setting it to null also
	// tells the error path that the backing device belongs to someone else.
	if (s->s_fs_info != server) {
		nfs_free_server(server);
		server = nullptr;
	} else {
		// Registered only for a new superblock. If this fails, the server is not freed here,
		// because deactivate_locked_super reaches nfs_kill_super, which does it.
		error = bdi_register_dev(&server->backing_dev_info, server->s_dev);
		if (error) {
			mntroot = ERR_PTR<dentry>(error);
			deactivate_locked_super(s);
			return mntroot;
		}
	}
	// No root yet means nobody has filled this superblock; a shared one skips both the filling and
	// the cache cookie.
	if (!s->s_root) {
		mount_info->fill_super(s, mount_info);
		nfs_server *nfss = NFS_SB(s);
		if (mount_info->cloned) {
			/* A submount caches under its parent's name: two parents told apart by "fsc=" stay apart below. */
			const nfs_server *parent = NFS_SB(mount_info->cloned->sb);
			if (parent->options & NFS_OPTION_FSCACHE) {
				auto *key = static_cast<const nfs_fscache_superblock_key *>(parent->fscache_key);
				nfs_fscache_get_super_cookie(s, key ? key->key.uniquifier : nullptr, key ? key->key.uniq_len : 0);
			}
		} else if (nfss->options & NFS_OPTION_FSCACHE) {
			const char *uniq = mount_info->parsed ? mount_info->parsed->fscache_uniq : nullptr;
			nfs_fscache_get_super_cookie(s, uniq, uniq ? strlen(uniq) : 0);
		}
	}
	mntroot = nfs_get_root(s, mount_info->mntfh, dev_name);
	if (IS_ERR(mntroot)) {
		error = PTR_ERR(mntroot);
		goto error_splat_super;
	}
	error = mount_info->set_security(s, mntroot, mount_info);
	if (error)
		goto error_splat_root;
	s->s_flags |= MS_ACTIVE;
	return mntroot;

error_splat_root:
	dput(mntroot);
error_splat_super:
	// nfs_put_super unregisters the device, but shutdown calls it only for a superblock that has a
	// root. Without one it must be done here; with one, doing it here would unregister twice.
	if (server && !s->s_root)
		bdi_unregister(&server->backing_dev_info);
	deactivate_locked_super(s);
	return ERR_PTR<dentry>(error);
}

// Mounts a filesystem met while crossing below an existing mount. raw_data is an nfs_clone_args,
// not option text, and the new server is cloned from the parent's. mount_info lives on the stack
// and must not be kept beyond the call.
dentry *nfs_xdev_mount(fs_type *, int flags, const char *dev_name, void *raw_data)
{
	nfs_clone_args *data = static_cast<nfs_clone_args *>(raw_data);
	nfs_mount_context mount_info = {
		.fill_super = nfs_clone_super_fill,
		.set_security = nfs_clone_sb_security,
		.parsed = nullptr,
		.cloned = data,
		.mntfh = data->fh,
	};
	nfs_server *parent = NFS_SB(data->sb);
	nfs_subversion *sv = parent->nfs_client->cl_nfs_mod;
	nfs_server *server = sv->rpc_ops->clone_server(parent, data->fh, data->fattr, data->authflavor);
	if (IS_ERR(server))
		return ERR_PTR<dentry>(PTR_ERR(server));
	return nfs_fs_mount_common(server, flags, dev_name, &mount_info, sv);
}

// The order matters: kill_anon_super evicts the inodes and runs nfs_put_super, both of which still
// need the server. The cache cookie goes next and the server last.
void nfs_kill_super(super_block *s)
{
	nfs_server *server = NFS_SB(s);
	kill_anon_super(s);
	nfs_fscache_release_super_cookie(s);
	nfs_free_server(server);
}

void nfs_put_super(super_block *s) { bdi_unregister(&NFS_SB(s)->backing_dev_info); }

int nfs_statfs(dentry *d, kstatfs *buf)
{
	nfs_server *server = NFS_SB(d->d_sb);
	unsigned char blockbits = d->d_sb->s_blocksize_bits;
	nfs_fsstat res = {};
	res.fattr = nfs_alloc_fattr();
	if (!res.fattr)
		return -ENOMEM;
	int error = server->nfs_client->rpc_ops->statfs(server, NFS_FH(d->d_inode), &res);
	if (error < 0) {
		// The handle is dead on the server, so what is cached for the parent may be out of date
		// too; dropping it makes the next lookup ask again.
		if (error == -ESTALE && d->d_parent && d->d_parent->d_inode)
			nfs_zap_caches(d->d_parent->d_inode);
		nfs_free_fattr(res.fattr);
		return nfs_user_errno(error);
	}
	nfs_free_fattr(res.fattr);
	buf->f_type = NFS_SUPER_MAGIC;
	buf->f_bsize = d->d_sb->s_blocksize;
	buf->f_frsize = d->d_sb->s_blocksize;
	/* Round up in 64 bits, the sum kept from wrapping: a count near 2^64 stays the largest. */
	u64 blockres = (1ull << blockbits) - 1;
	// With 1 MiB blocks blockbits is 20 and 1 byte counts as 1 block. For 2^64 - 1 bytes a plain
	// sum would wrap to 1048574 and give 0 blocks; the guard gives 2^44 - 1.
	auto blocks = [&](u64 bytes) { return (bytes > ~0ull - blockres ? ~0ull : bytes + blockres) >> blockbits; };
	buf->f_blocks = blocks(res.tbytes);
	buf->f_bfree = blocks(res.fbytes);
	buf->f_bavail = blocks(res.abytes);
	buf->f_files = res.tfiles;
	// Free files are reported from afiles, the number available to the caller.
	buf->f_ffree = res.afiles;
	buf->f_namelen = server->namelen;
	return 0;
}

// Accepts a remount only if the options, once parsed, still describe the mount as it is. No NFS
// parameter is written back; the sole output is the synchronous bit in flags.
int nfs_remount(super_block *sb, int *flags, char *raw_data)
{
	nfs_server *nfss = NFS_SB(sb);
	u32 nfsvers = nfss->nfs_client->rpc_ops->version;
	if (!raw_data)
		return 0;
	// Binary mount data starts with a small version number, which option text cannot look like
	// when its first four characters are read as an int. Such data is accepted without being
	// compared.
	int first = *reinterpret_cast<int *>(raw_data);
	if ((nfsvers == 4 && first == 1) || (nfsvers != 4 && first >= 1 && first <= 6))
		return 0;
	nfs_mount_args *data = static_cast<nfs_mount_args *>(kmalloc(sizeof(*data), GFP_KERNEL | __GFP_ZERO));
	if (!data)
		return -ENOMEM;
	// Prefilled from the running mount, so an option the text leaves out compares equal below. A
	// parameter added to the comparison must be filled in here too, or plain remounts would be
	// refused.
	data->flags = nfss->flags;
	data->rsize = nfss->rsize;
	data->wsize = nfss->wsize;
	data->retrans = nfss->client->cl_timeout->to_retries;
	data->auth_flavors[0] = nfss->client->cl_auth->au_flavor;
	data->acregmin = nfss->acregmin / 1000;
	data->acregmax = nfss->acregmax / 1000;
	data->acdirmin = nfss->acdirmin / 1000;
	data->acdirmax = nfss->acdirmax / 1000;
	data->timeo = 10U * nfss->client->cl_timeout->to_initval / 1000;
	data->nfs_server.port = nfss->port;
	data->nfs_server.addrlen = nfss->nfs_client->cl_addrlen;
	data->version = nfsvers;
	data->net = nfss->nfs_client->cl_net;
	memcpy(&data->nfs_server.address, &nfss->nfs_client->cl_addr, data->nfs_server.addrlen);
	int error = -EINVAL;
	if (!nfs_parse_mount_options(raw_data, data))
		goto out;
	// The prefilled flags carry an earlier noac along, so a remount that does not mention it keeps
	// the mount synchronous.
	if (data->flags & NFS_MOUNT_NOAC)
		*flags |= MS_SYNCHRONOUS;
	// Times are compared after the same division by 1000 that prefilled them: a stored 3500 became
	// 3 and is compared with 3. The address check leaves out the port, which has its own test.
	if (data->flags != nfss->flags || data->rsize != nfss->rsize || data->wsize != nfss->wsize ||
	    data->retrans != nfss->client->cl_timeout->to_retries ||
	    data->auth_flavors[0] != nfss->client->cl_auth->au_flavor || data->acregmin != nfss->acregmin / 1000 ||
	    data->acregmax != nfss->acregmax / 1000 || data->acdirmin != nfss->acdirmin / 1000 ||
	    data->acdirmax != nfss->acdirmax / 1000 ||
	    data->timeo != (10U * nfss->client->cl_timeout->to_initval / 1000) ||
	    data->nfs_server.port != nfss->port || data->nfs_server.addrlen != nfss->nfs_client->cl_addrlen ||
	    !nfs_compare_remount_addr(reinterpret_cast<sockaddr *>(&data->nfs_server.address),
				      reinterpret_cast<sockaddr *>(&nfss->nfs_client->cl_addr)))
		goto out;
	error = 0;
out:
	// These strings may have been allocated by the parser even if it failed halfway. The structure
	// was zeroed, so those never set are null, which kfree ignores.
	kfree(data->client_address);
	kfree(data->mount_server.hostname);
	kfree(data->nfs_server.export_path);
	kfree(data->nfs_server.hostname);
	kfree(data->fscache_uniq);
	kfree(data);
	return error;
}

// Forced unmount: ends the pending RPC tasks so that callers waiting on an unresponsive server
// return. Either client pointer may hold an error value instead of a client, hence the checks.
void nfs_umount_begin(super_block *sb)
{
	nfs_server *server = NFS_SB(sb);
	if (!IS_ERR(server->client_acl))
		rpc_killall_tasks(server->client_acl);
	if (!IS_ERR(server->client))
		rpc_killall_tasks(server->client);
}

int nfs_show_options(seq_file *m, dentry *root)
{
	nfs_server *nfss = NFS_SB(root->d_sb);
	nfs_show_mount_options(m, nfss, 0);
	const char *addr = rpc_peeraddr2str(nfss->nfs_client->cl_rpcclient, RPC_DISPLAY_ADDR);
	seq_printf(m, ",addr=%s", addr ? addr : "");
	return 0;
}

int nfs_show_devname(seq_file *m, dentry *root)
{
	char *page = reinterpret_cast<char *>(__get_free_page(GFP_KERNEL));
	if (!page)
		return -ENOMEM;
	char *dummy;
	// The result points somewhere inside page, so it must be written out before the page is freed,
	// and it is the page that is freed. The length given must not exceed the page.
	char *devname = nfs_path(&dummy, root, page, 4096, 0);
	int err = 0;
	if (IS_ERR(devname))
		err = PTR_ERR(devname);
	else
		seq_escape(m, devname, " \t\n\\");
	free_page(reinterpret_cast<unsigned long>(page));
	return err;
}

int nfs_show_path(seq_file *m, dentry *)
{
	seq_puts(m, "/");
	return 0;
}

// Writes one mount's block of /proc/self/mountstats. Programs parse this text, so labels, order
// and separators are an interface; optional parts appear only when the mount has them.
int nfs_show_stats(seq_file *m, dentry *root)
{
	nfs_server *nfss = NFS_SB(root->d_sb);
	seq_printf(m, "statvers=%s", "1.1");
	seq_puts(m, "\n\topts:\t");
	seq_puts(m, (root->d_sb->s_flags & MS_RDONLY) ? "ro" : "rw");
	seq_puts(m, (root->d_sb->s_flags & MS_SYNCHRONOUS) ? ",sync" : "");
	seq_puts(m, (root->d_sb->s_flags & MS_NOATIME) ? ",noatime" : "");
	seq_puts(m, (root->d_sb->s_flags & MS_NODIRATIME) ? ",nodiratime" : "");
	nfs_show_mount_options(m, nfss, 1);
	// The unsigned subtraction stays right when jiffies has wrapped since the mount.
	seq_printf(m, "\n\tage:\t%lu", (jiffies - nfss->mount_time) / HZ);
	const nfs_client *clp = nfss->nfs_client;
	if (const nfs41_impl_id *impl = clp->cl_implid)
		seq_printf(m, "\n\timpl_id:\tname='%s',domain='%s',date='%llu,%u'", impl->name, impl->domain,
			   (unsigned long long)impl->date.seconds, impl->date.nseconds);
	seq_puts(m, "\n\tcaps:\t");
	seq_printf(m, "caps=0x%x", nfss->caps);
	seq_printf(m, ",wtmult=%u", nfss->wtmult);
	seq_printf(m, ",dtsize=%u", nfss->dtsize);
	seq_printf(m, ",bsize=%u", nfss->bsize);
	seq_printf(m, ",namlen=%u", nfss->namelen);
	if (clp->rpc_ops->version == 4) {
		seq_puts(m, "\n\tnfsv4:\t");
		seq_printf(m, "bm0=0x%x", nfss->attr_bitmask[0]);
		seq_printf(m, ",bm1=0x%x", nfss->attr_bitmask[1]);
		seq_printf(m, ",acl=0x%x", nfss->acl_bitmask);
		if (clp->cl_session)
			seq_puts(m, ",sessions");
		seq_printf(m, ",pnfs=%s", nfss->pnfs_curr_ld ? nfss->pnfs_curr_ld->name : "not configured");
	}
	/* the kind's number (6 for every RPCSEC_GSS flavour), then the client's own */
	const rpc_auth *auth = nfss->client->cl_auth;
	// A krb5 mount shows flavor=6,pseudoflavor=390003, a sys mount flavor=1,pseudoflavor=1.
	seq_printf(m, "\n\tsec:\tflavor=%u", auth->au_ops ? auth->au_ops->au_flavor : 0);
	if (auth->au_flavor)
		seq_printf(m, ",pseudoflavor=%u", auth->au_flavor);
	seq_puts(m, "\n\tevents:\t");
	for (unsigned i = 0; i < __NFSIOS_COUNTSMAX; i++)
		seq_printf(m, "%lu ", (unsigned long)nfss->io_stats->events[i]);
	seq_puts(m, "\n\tbytes:\t");
	for (unsigned i = 0; i < __NFSIOS_BYTESMAX; i++)
		seq_printf(m, "%Lu ", (unsigned long long)nfss->io_stats->bytes[i]);
	if (nfss->options & NFS_OPTION_FSCACHE) {
		seq_puts(m, "\n\tfsc:\t");
		for (unsigned i = 0; i < __NFSIOS_FSCACHEMAX; i++)
			seq_printf(m, "%Lu ", (unsigned long long)nfss->io_stats->fscache[i]);
	}
	seq_puts(m, "\n");
	rpc_print_iostats(m, nfss->client);
	return 0;
}

// The shared operations table. put_super and umount_begin act on the nfs_server behind the
// superblock, which is freed only later, by kill_sb.
const super_operations nfs_sops = {
	.alloc_inode = nfs_alloc_inode,
	.destroy_inode = nfs_destroy_inode,
	.dirty_inode = nullptr,
	.write_inode = nfs_write_inode,
	.drop_inode = nfs_drop_inode,
	.evict_inode = nfs_evict_inode,
	.put_super = nfs_put_super,
	.sync_fs = nullptr,
	.freeze_fs = nullptr,
	.unfreeze_fs = nullptr,
	.statfs = nfs_statfs,
	.remount_fs = nfs_remount,
	.umount_begin = nfs_umount_begin,
	.show_options = nfs_show_options,
	.show_devname = nfs_show_devname,
	.show_path = nfs_show_path,
	.show_stats = nfs_show_stats,
};

/* The binary data of "nfs" is passed on unparsed (0x2); a rename moves the dentry itself (0x8000). */
constexpr unsigned FS_BINARY_MOUNTDATA = 0x2, FS_RENAME_DOES_D_MOVE = 0x8000;

fs_type nfs_fs_type = {
	.name = "nfs",
	.fs_flags = FS_RENAME_DOES_D_MOVE | FS_BINARY_MOUNTDATA,
	.mount = nfs_fs_mount,
	.kill_sb = nfs_kill_super,
};
// Differs from "nfs" in name only: mounting and teardown go through the same functions.
fs_type nfs4_fs_type = {
	.name = "nfs4",
	.fs_flags = FS_RENAME_DOES_D_MOVE | FS_BINARY_MOUNTDATA,
	.mount = nfs_fs_mount,
	.kill_sb = nfs_kill_super,
};
// The type for submounts: its mount function expects an nfs_clone_args as data, so it cannot serve
// a mount made with option text.
fs_type nfs_xdev_fs_type = {
	.name = "nfs",
	.fs_flags = FS_RENAME_DOES_D_MOVE | FS_BINARY_MOUNTDATA,
	.mount = nfs_xdev_mount,
	.kill_sb = nfs_kill_super,
};
