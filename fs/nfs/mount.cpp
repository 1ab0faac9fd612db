/*
 * Mount options and mounting: mount(2) data of "nfs" and "nfs4", text or
 * one of the two binary records, becomes one parsed request; the version
 * it names finishes the mount (for versions 2 and 3: the root handle from
 * the server's MOUNT service, then the server record and the superblock).
 * Binary records come from user space: every length and handle size in
 * them is checked before it is used, and strings are copied bounded.
 */
#include <net/sunrpc/clnt.h>
#include <net/net_namespace.h>
#include <net/sunrpc/addr.h>
#include <net/sunrpc/xprt.h>
#include <qarno/nsproxy.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/parser.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

#include "internal.h"

namespace {
// Each token pairs with a row of nfs_mount_option_tokens and is handled in one of three places: a
// case of nfs_parse_mount_options, flag_options or number_options. A token found in none of them,
// such as Opt_err, counts as an unknown option, so a new option needs its token, its pattern and
// one handler.
enum {
	Opt_bg, Opt_fg, Opt_retry, Opt_sloppy,
	Opt_soft, Opt_hard, Opt_intr, Opt_nointr, Opt_posix, Opt_noposix, Opt_cto, Opt_nocto, Opt_ac, Opt_noac,
	Opt_lock, Opt_nolock, Opt_udp, Opt_tcp, Opt_rdma, Opt_acl, Opt_noacl, Opt_rdirplus, Opt_nordirplus,
	Opt_sharecache, Opt_nosharecache, Opt_resvport, Opt_noresvport, Opt_fscache, Opt_nofscache,
	Opt_migration, Opt_nomigration,
	Opt_port, Opt_rsize, Opt_wsize, Opt_bsize, Opt_timeo, Opt_retrans, Opt_acregmin, Opt_acregmax,
	Opt_acdirmin, Opt_acdirmax, Opt_actimeo, Opt_namelen, Opt_mountport, Opt_mountvers, Opt_minorversion,
	Opt_vers, Opt_sec, Opt_proto, Opt_mountproto, Opt_mounthost, Opt_addr, Opt_mountaddr, Opt_clientaddr,
	Opt_lookupcache, Opt_fscache_uniq, Opt_local_lock, Opt_err,
};

// Three spellings give Opt_vers. "vers=%s" stands ahead of "v%s" because the short form would also
// match "vers=3" and capture "ers=3", which is no version. The row with the null pattern ends the
// table and catches whatever matched nothing before it.
constexpr match_pattern nfs_mount_option_tokens[] = {
	{Opt_bg, "bg"}, {Opt_fg, "fg"}, {Opt_retry, "retry=%s"}, {Opt_sloppy, "sloppy"},
	{Opt_soft, "soft"}, {Opt_hard, "hard"}, {Opt_intr, "intr"}, {Opt_nointr, "nointr"},
	{Opt_posix, "posix"}, {Opt_noposix, "noposix"}, {Opt_cto, "cto"}, {Opt_nocto, "nocto"},
	{Opt_ac, "ac"}, {Opt_noac, "noac"}, {Opt_lock, "lock"}, {Opt_nolock, "nolock"},
	{Opt_udp, "udp"}, {Opt_tcp, "tcp"}, {Opt_rdma, "rdma"}, {Opt_acl, "acl"}, {Opt_noacl, "noacl"},
	{Opt_rdirplus, "rdirplus"}, {Opt_nordirplus, "nordirplus"}, {Opt_sharecache, "sharecache"},
	{Opt_nosharecache, "nosharecache"}, {Opt_resvport, "resvport"}, {Opt_noresvport, "noresvport"},
	{Opt_fscache, "fsc"}, {Opt_nofscache, "nofsc"}, {Opt_migration, "migration"},
	{Opt_nomigration, "nomigration"},
	{Opt_port, "port=%s"}, {Opt_rsize, "rsize=%s"}, {Opt_wsize, "wsize=%s"}, {Opt_bsize, "bsize=%s"},
	{Opt_timeo, "timeo=%s"}, {Opt_retrans, "retrans=%s"}, {Opt_acregmin, "acregmin=%s"},
	{Opt_acregmax, "acregmax=%s"}, {Opt_acdirmin, "acdirmin=%s"}, {Opt_acdirmax, "acdirmax=%s"},
	{Opt_actimeo, "actimeo=%s"}, {Opt_namelen, "namlen=%s"}, {Opt_mountport, "mountport=%s"},
	{Opt_mountvers, "mountvers=%s"}, {Opt_minorversion, "minorversion=%s"},
	{Opt_vers, "nfsvers=%s"}, {Opt_vers, "vers=%s"}, {Opt_vers, "v%s"},
	{Opt_sec, "sec=%s"}, {Opt_proto, "proto=%s"}, {Opt_mountproto, "mountproto=%s"},
	{Opt_mounthost, "mounthost=%s"}, {Opt_addr, "addr=%s"}, {Opt_mountaddr, "mountaddr=%s"},
	{Opt_clientaddr, "clientaddr=%s"}, {Opt_lookupcache, "lookupcache=%s"},
	{Opt_fscache_uniq, "fsc=%s"}, {Opt_local_lock, "local_lock=%s"},
	{Opt_err, nullptr},
};

/* Options that only set and clear mount flags. */
struct flag_option {
	int token;
	// The parser clears first and sets second; a zero mask leaves the flags alone.
	unsigned set, clear;
};
// Several flags are negative, so the positive option clears: "cto" removes NFS_MOUNT_NOCTO and
// "nocto" sets it. As options are applied in order, the last of a contradicting pair wins:
// "nolock,lock" ends with the three lock flags clear.
constexpr flag_option flag_options[] = {
	{Opt_soft, NFS_MOUNT_SOFT, 0},
	{Opt_hard, 0, NFS_MOUNT_SOFT},
	{Opt_posix, NFS_MOUNT_POSIX, 0},
	{Opt_noposix, 0, NFS_MOUNT_POSIX},
	{Opt_cto, 0, NFS_MOUNT_NOCTO},
	{Opt_nocto, NFS_MOUNT_NOCTO, 0},
	{Opt_ac, 0, NFS_MOUNT_NOAC},
	{Opt_noac, NFS_MOUNT_NOAC, 0},
	{Opt_lock, 0, NFS_MOUNT_NONLM | NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL},
	{Opt_nolock, NFS_MOUNT_NONLM | NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL, 0},
	{Opt_acl, 0, NFS_MOUNT_NOACL},
	{Opt_noacl, NFS_MOUNT_NOACL, 0},
	{Opt_rdirplus, 0, NFS_MOUNT_NORDIRPLUS},
	{Opt_nordirplus, NFS_MOUNT_NORDIRPLUS, 0},
	{Opt_sharecache, 0, NFS_MOUNT_UNSHARED},
	{Opt_nosharecache, NFS_MOUNT_UNSHARED, 0},
	{Opt_resvport, 0, NFS_MOUNT_NORESVPORT},
	{Opt_noresvport, NFS_MOUNT_NORESVPORT, 0},
};

/* Options that take one unsigned decimal number within a range. */
struct number_option {
	int token;
	// A pointer to member, so one line of the parser can store into whichever field the row names.
	unsigned nfs_mount_args::*field;
	// Both bounds are inclusive. timeo and retrans start at 1 because 0 in the request stands for
	// the transport's own value: leaving the option out gives 0, writing "timeo=0" is refused.
	unsigned long min, max;
};
constexpr unsigned long ANY = ~0ul;
constexpr number_option number_options[] = {
	{Opt_rsize, &nfs_mount_args::rsize, 0, ANY},
	{Opt_wsize, &nfs_mount_args::wsize, 0, ANY},
	{Opt_bsize, &nfs_mount_args::bsize, 0, ANY},
	{Opt_timeo, &nfs_mount_args::timeo, 1, ANY},
	{Opt_retrans, &nfs_mount_args::retrans, 1, ANY},
	{Opt_acregmin, &nfs_mount_args::acregmin, 0, ANY},
	{Opt_acregmax, &nfs_mount_args::acregmax, 0, ANY},
	{Opt_acdirmin, &nfs_mount_args::acdirmin, 0, ANY},
	{Opt_acdirmax, &nfs_mount_args::acdirmax, 0, ANY},
	{Opt_namelen, &nfs_mount_args::namlen, 0, ANY},
	{Opt_minorversion, &nfs_mount_args::minorversion, 0, 1},
};

// Returns the first row for the token or nullptr; the parser relies on the nullptr to tell that a
// token belongs to neither table.
template <typename T, unsigned N> const T *find_option(const T (&table)[N], int token)
{
	for (const T &o : table)
		if (o.token == token)
			return &o;
	return nullptr;
}

enum { Opt_vers_2, Opt_vers_3, Opt_vers_4, Opt_vers_4_0, Opt_vers_4_1, Opt_vers_err };
// "4" and "4.0" are separate tokens because they treat the minor version differently: "4" keeps
// what minorversion= has set, "4.0" puts it back to 0.
constexpr match_pattern nfs_vers_tokens[] = {
	{Opt_vers_2, "2"}, {Opt_vers_3, "3"}, {Opt_vers_4, "4"}, {Opt_vers_4_0, "4.0"}, {Opt_vers_4_1, "4.1"},
	{Opt_vers_err, nullptr},
};

struct flavour_name {
	const char *name;
	u32 flavour;
};
// "none" and "null" are two names of flavour 0. Flavour 1, "sys", is also what
// nfs_alloc_parsed_mount_data presets when no sec= is given.
constexpr flavour_name nfs_sec_tokens[] = {
	{"none", 0}, {"null", 0}, {"sys", 1}, {"krb5", 390003}, {"krb5i", 390004}, {"krb5p", 390005},
	{"lkey", 390006}, {"lkeyi", 390007}, {"lkeyp", 390008}, {"spkm3", 390009}, {"spkm3i", 390010},
	{"spkm3p", 390011},
};

struct xprt_name {
	const char *name;
	unsigned short protocol;
	// Used just for the check at the end of parsing that the address given has the family the
	// protocol name implies, so "tcp6" with an IPv4 address fails.
	unsigned short family;
};
constexpr xprt_name nfs_xprt_protocol_tokens[] = {
	{"udp", XPRT_TRANSPORT_UDP, AF_INET}, {"udp6", XPRT_TRANSPORT_UDP, AF_INET6},
	{"tcp", XPRT_TRANSPORT_TCP, AF_INET}, {"tcp6", XPRT_TRANSPORT_TCP, AF_INET6},
	{"rdma", 256, AF_INET},
};

// The "rdma" row above spells this value as a number, as it comes before the constant. The two
// must stay equal, or proto=rdma would no longer be recognised by the comparisons with this name.
constexpr unsigned short XPRT_TRANSPORT_RDMA = 256;

// Presets in seconds. Text options may replace them one by one or all together with actimeo=; both
// binary records overwrite all four.
void nfs_default_ac(nfs_mount_args *mnt)
{
	mnt->acregmin = 3;
	mnt->acregmax = 60;
	mnt->acdirmin = 30;
	mnt->acdirmax = 60;
}

// Tells whether a usable address was given: IPv4 or IPv6 and not all zero. A request whose address
// was never filled in still has family 0 from its zeroed allocation and fails here too, which is
// how a text mount without addr= is refused.
bool nfs_verify_server_address(const sockaddr *addr)
{
	switch (addr->sa_family) {
	case AF_INET:
		return reinterpret_cast<const sockaddr_in *>(addr)->sin_addr.s_addr != 0;
	case AF_INET6: {
		const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr;
		for (unsigned i = 0; i < 16; i++)
			if (a.s6_addr[i])
				return true;
		return false;
	}
	}
	return false;
}

bool nfs_get_option_ul(const substring *s, unsigned long *option)
{
	// A substring is a pair of pointers, not a C string, so the number is copied out with its NUL
	// before conversion. kstrtoul wants the whole text to be a number: "80" passes, "80x" and
	// "0x50" do not in base 10. Running out of memory also returns false and is then reported as a
	// bad value.
	char *string = match_strdup(s);
	if (!string)
		return false;
	int rc = kstrtoul(string, 10, option);
	kfree(string);
	return rc == 0;
}

bool replace_string(char **dst, const substring *s)
{
	char *string = match_strdup(s);
	if (!string)
		return false;
	// The old string goes only once the new copy exists, so a failed allocation leaves *dst valid
	// for the final free, and an option given twice does not leak its first value.
	kfree(*dst);
	*dst = string;
	return true;
}

// Returns the length of the parsed socket address, or 0 for failure; callers store it as addrlen
// and test for 0.
size_t parse_addr(::net *n, const substring *s, sockaddr_storage *out)
{
	char buf[64];
	size_t len = match_strlcpy(buf, s, sizeof(buf));
	// match_strlcpy returns the full length of the value even when it had to cut it. A value of 63
	// characters fits with its NUL; one of 64 is refused instead of being parsed in part.
	if (len >= sizeof(buf))
		return 0;
	return rpc_pton(n, buf, len, reinterpret_cast<sockaddr *>(out), sizeof(*out));
}
} // namespace

nfs_mount_args *nfs_alloc_parsed_mount_data()
{
	// Zeroed memory matters beyond tidiness: null strings can be freed at any stage, a zero family
	// means no address yet, and a zero MOUNT version or protocol means that it is still to be
	// chosen.
	nfs_mount_args *data = static_cast<nfs_mount_args *>(kmalloc(sizeof(*data), GFP_KERNEL | __GFP_ZERO));
	if (!data)
		return nullptr;
	nfs_default_ac(data);
	// Ports cannot use 0 for "not given", since "port=0" is a valid option; nfs_set_port replaces
	// this marker with a default later.
	data->mount_server.port = NFS_UNSPEC_PORT;
	data->nfs_server.port = NFS_UNSPEC_PORT;
	data->nfs_server.protocol = XPRT_TRANSPORT_TCP;
	data->auth_flavors[0] = 1;
	data->auth_flavor_len = 1;
	data->minorversion = 0;
	// Stays true for text options, which name a path and no root handle. The version-2/3 record
	// carries the handle and clears it.
	data->need_mount = true;
	// The namespace is borrowed: no reference is taken here and nfs_free_parsed_mount_data drops
	// none. A task without an nsproxy gets the initial namespace.
	data->net = current->nsproxy ? current->nsproxy->net_ns : &init_net;
	return data;
}

// Accepts null and partly filled requests, so a validator may return at its first error and leave
// the strings it has already stored for this one call to free.
void nfs_free_parsed_mount_data(nfs_mount_args *data)
{
	if (!data)
		return;
	kfree(data->client_address);
	kfree(data->mount_server.hostname);
	kfree(data->nfs_server.export_path);
	kfree(data->nfs_server.hostname);
	kfree(data->fscache_uniq);
	kfree(data);
}

// Returns 1 for success and 0 for failure, not an errno. Options take effect as they are met, so
// after a failure the request is partly changed and fit only for freeing. Checks that compare two
// options wait until the loop has ended, because options may come in any order.
int nfs_parse_mount_options(char *raw, nfs_mount_args *mnt)
{
	if (!raw)
		return 1;
	bool sloppy = false, invalid_option = false;
	unsigned short protofamily = AF_UNSPEC, mountfamily = AF_UNSPEC;
	char *p;
	const char *item = nullptr;
	// strsep writes a NUL over each comma, so the caller's text is consumed. It also means that
	// item, printed in the error messages, shows just the option that failed. Empty items, as in
	// "soft,,tcp", are skipped.
	while ((p = strsep(&raw, ",")) != nullptr) {
		if (!*p)
			continue;
		item = p;
		substring args[MAX_OPT_ARGS];
		unsigned long option;
		int token = match_token(p, nfs_mount_option_tokens, args);
		switch (token) {
		// Accepted without effect on the request; the value of retry= is not even looked at.
		case Opt_bg:
		case Opt_fg:
		case Opt_retry:
		case Opt_intr:
		case Opt_nointr:
			break;
		case Opt_sloppy:
			sloppy = true;
			break;
		case Opt_udp:
			mnt->flags &= ~NFS_MOUNT_TCP;
			mnt->nfs_server.protocol = XPRT_TRANSPORT_UDP;
			break;
		case Opt_tcp:
			mnt->flags |= NFS_MOUNT_TCP;
			mnt->nfs_server.protocol = XPRT_TRANSPORT_TCP;
			break;
		case Opt_rdma:
			// RDMA shares the TCP flag, so the flag alone does not tell the two apart;
			// nfs_server.protocol does.
			mnt->flags |= NFS_MOUNT_TCP;
			mnt->nfs_server.protocol = XPRT_TRANSPORT_RDMA;
			xprt_load_transport("rdma");
			break;
		case Opt_fscache:
			mnt->options |= NFS_OPTION_FSCACHE;
			// Plain "fsc" turns caching on without an identifier, so one left by an earlier
			// "fsc=name" has to go.
			kfree(mnt->fscache_uniq);
			mnt->fscache_uniq = nullptr;
			break;
		case Opt_nofscache:
			mnt->options &= ~NFS_OPTION_FSCACHE;
			kfree(mnt->fscache_uniq);
			mnt->fscache_uniq = nullptr;
			break;
		case Opt_migration:
			mnt->options |= NFS_OPTION_MIGRATION;
			break;
		case Opt_nomigration:
			mnt->options &= ~NFS_OPTION_MIGRATION;
			break;

		case Opt_port:
			if (!nfs_get_option_ul(args, &option) || option > 65535)
				goto out_invalid_value;
			mnt->nfs_server.port = (int)option;
			break;
		case Opt_actimeo:
			if (!nfs_get_option_ul(args, &option))
				goto out_invalid_value;
			mnt->acregmin = mnt->acregmax = mnt->acdirmin = mnt->acdirmax = option;
			break;
		case Opt_mountport:
			if (!nfs_get_option_ul(args, &option) || option > 65535)
				goto out_invalid_value;
			mnt->mount_server.port = (int)option;
			break;
		case Opt_mountvers:
			if (!nfs_get_option_ul(args, &option) || option < NFS_MNT_VERSION || option > NFS_MNT3_VERSION)
				goto out_invalid_value;
			mnt->mount_server.version = option;
			break;
		case Opt_vers: {
			// Cleared before the version is known, so that "vers=3,vers=4" does not keep the
			// version-3 flag.
			mnt->flags &= ~NFS_MOUNT_VER3;
			// The value runs to the end of the option, which strsep has ended with a NUL, so it
			// can be matched as a string in its own right. args is then reused for the inner
			// match, whose patterns capture nothing.
			switch (match_token(args[0].from, nfs_vers_tokens, args)) {
			case Opt_vers_2:
				mnt->version = 2;
				break;
			case Opt_vers_3:
				mnt->flags |= NFS_MOUNT_VER3;
				mnt->version = 3;
				break;
			case Opt_vers_4:
				mnt->version = 4;
				break;
			case Opt_vers_4_0:
				mnt->version = 4;
				mnt->minorversion = 0;
				break;
			case Opt_vers_4_1:
				mnt->version = 4;
				mnt->minorversion = 1;
				break;
			default:
				goto out_invalid_value;
			}
			break;
		}
		case Opt_sec: {
			const flavour_name *found = nullptr;
			// The lengths must agree as well as the characters. With strncmp alone, "krb5" would
			// also match "krb5i" and "krb5p", and since the loop keeps the last hit, the mount
			// would get 390005 instead of 390003.
			for (const flavour_name &f : nfs_sec_tokens)
				if (strlen(f.name) == (size_t)(args[0].to - args[0].from) &&
				    !strncmp(f.name, args[0].from, args[0].to - args[0].from))
					found = &f;
			if (!found)
				return 0;
			mnt->flags |= NFS_MOUNT_SECFLAVOUR;
			mnt->auth_flavors[0] = found->flavour;
			mnt->auth_flavor_len = 1;
			break;
		}
		case Opt_proto:
		case Opt_mountproto: {
			const xprt_name *found = nullptr;
			for (const xprt_name &x : nfs_xprt_protocol_tokens)
				if (strlen(x.name) == (size_t)(args[0].to - args[0].from) &&
				    !strncmp(x.name, args[0].from, args[0].to - args[0].from))
					found = &x;
			if (!found)
				return 0;
			if (token == Opt_proto) {
				// The family is only remembered here, as addr= may still follow.
				protofamily = found->family;
				if (found->protocol == XPRT_TRANSPORT_UDP)
					mnt->flags &= ~NFS_MOUNT_TCP;
				else
					mnt->flags |= NFS_MOUNT_TCP;
				mnt->nfs_server.protocol = found->protocol;
				if (found->protocol == XPRT_TRANSPORT_RDMA)
					xprt_load_transport("rdma");
			} else {
				// The MOUNT client speaks UDP or TCP, so "rdma" is valid for proto= but not for
				// mountproto=.
				if (found->protocol == XPRT_TRANSPORT_RDMA)
					return 0;
				mountfamily = found->family;
				mnt->mount_server.protocol = found->protocol;
			}
			break;
		}
		case Opt_addr:
			mnt->nfs_server.addrlen = parse_addr(mnt->net, args, &mnt->nfs_server.address);
			if (mnt->nfs_server.addrlen == 0)
				goto out_invalid_address;
			break;
		case Opt_mountaddr:
			mnt->mount_server.addrlen = parse_addr(mnt->net, args, &mnt->mount_server.address);
			if (mnt->mount_server.addrlen == 0)
				goto out_invalid_address;
			break;
		case Opt_clientaddr:
			if (!replace_string(&mnt->client_address, args))
				goto out_nomem;
			break;
		case Opt_mounthost:
			if (!replace_string(&mnt->mount_server.hostname, args))
				goto out_nomem;
			break;
		case Opt_lookupcache: {
			size_t len = args[0].to - args[0].from;
			const char *v = args[0].from;
			// Two flags encode three settings: "all" has neither, "pos" has NONEG alone, "none"
			// has both. Each branch settles both flags, so a later lookupcache= fully replaces an
			// earlier one.
			if (len == 3 && !strncmp(v, "all", 3))
				mnt->flags &= ~(NFS_MOUNT_LOOKUP_CACHE_NONEG | NFS_MOUNT_LOOKUP_CACHE_NONE);
			else if ((len == 3 && !strncmp(v, "pos", 3)) || (len == 8 && !strncmp(v, "positive", 8))) {
				mnt->flags |= NFS_MOUNT_LOOKUP_CACHE_NONEG;
				mnt->flags &= ~NFS_MOUNT_LOOKUP_CACHE_NONE;
			} else if (len == 4 && !strncmp(v, "none", 4))
				mnt->flags |= NFS_MOUNT_LOOKUP_CACHE_NONEG | NFS_MOUNT_LOOKUP_CACHE_NONE;
			else
				return 0;
			break;
		}
		case Opt_fscache_uniq:
			if (!replace_string(&mnt->fscache_uniq, args))
				goto out_nomem;
			mnt->options |= NFS_OPTION_FSCACHE;
			break;
		case Opt_local_lock: {
			size_t len = args[0].to - args[0].from;
			const char *v = args[0].from;
			// "flock" and "posix" add their own flag and leave the other as it is, so giving both
			// in turn equals "all"; "none" clears the two.
			if (len == 3 && !strncmp(v, "all", 3))
				mnt->flags |= NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL;
			else if (len == 5 && !strncmp(v, "flock", 5))
				mnt->flags |= NFS_MOUNT_LOCAL_FLOCK;
			else if (len == 5 && !strncmp(v, "posix", 5))
				mnt->flags |= NFS_MOUNT_LOCAL_FCNTL;
			else if (len == 4 && !strncmp(v, "none", 4))
				mnt->flags &= ~(NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL);
			else
				return 0;
			break;
		}
		default: {
			const flag_option *f = find_option(flag_options, token);
			const number_option *num = find_option(number_options, token);
			if (f) {
				// Clearing before setting lets a row that had a bit in both masks end with it set.
				mnt->flags = (mnt->flags & ~f->clear) | f->set;
			} else if (num) {
				if (!nfs_get_option_ul(args, &option) || option < num->min || option > num->max)
					goto out_invalid_value;
				mnt->*num->field = option;
			} else
				invalid_option = true;
			break;
		}
		}
	}

	// sloppy forgives unknown option names and nothing else: a bad value of a known option has
	// already ended the parse.
	if (!sloppy && invalid_option)
		return 0;
	// Holds for any order of the options: "minorversion=1,vers=4" passes, "vers=3,minorversion=1"
	// fails. The version compared is the caller's preset when no vers= was given.
	if (mnt->minorversion && mnt->version != 4) {
		printk(KERN_INFO "NFS: mount option vers=%u does not support minorversion=%u\n", mnt->version,
		       mnt->minorversion);
		return 0;
	}
	if (protofamily != AF_UNSPEC && protofamily != mnt->nfs_server.address.ss_family) {
		printk(KERN_INFO "NFS: server address does not match proto= option\n");
		return 0;
	}
	if (mountfamily != AF_UNSPEC) {
		// Without mountaddr= the MOUNT call goes to the NFS server's address, as nfs_request_mount
		// arranges, so that is the family to compare with.
		unsigned short fam = mnt->mount_server.addrlen ? mnt->mount_server.address.ss_family
							       : mnt->nfs_server.address.ss_family;
		if (mountfamily != fam) {
			printk(KERN_INFO "NFS: mount server address does not match mountproto= option\n");
			return 0;
		}
	}
	return 1;

out_invalid_value:
	printk(KERN_INFO "NFS: bad mount option value specified: %s\n", item);
	return 0;
out_invalid_address:
	printk(KERN_INFO "NFS: bad IP address specified: %s\n", item);
	return 0;
out_nomem:
	printk(KERN_INFO "NFS: not enough memory to parse option\n");
	return 0;
}

void nfs_set_port(sockaddr *sap, int *port, unsigned short default_port)
{
	// The chosen port is written back to *port as well as into the address, so the request and the
	// socket address agree afterwards. A port already inside the address is overwritten, even by
	// 0.
	if (*port == NFS_UNSPEC_PORT)
		*port = default_port;
	if (sap->sa_family == AF_INET || sap->sa_family == AF_INET6)
		rpc_set_port(sap, (unsigned short)*port);
}

/*
 * host:path, [host]:path or host,...:path; the host and the path copied within their limits.
 * A comma before the colon ends the host in the name itself, so later users see the host alone.
 */
int nfs_parse_devname(char *dev_name, char **hostname, size_t maxnamlen, char **export_path,
		      size_t maxpathlen)
{
	size_t len;
	const char *end;
	if (*dev_name == '[') {
		// The brackets let the host contain colons. For "[fe80::1]:/srv" the name starts after
		// '[', len becomes 7, and end moves from ']' to the colon, where the other branch also
		// leaves it.
		end = strchr(++dev_name, ']');
		if (!end || end[1] != ':')
			return -EINVAL;
		len = end - dev_name;
		end++;
	} else {
		end = strchr(dev_name, ':');
		if (!end)
			return -EINVAL;
		len = end - dev_name;
		// For "a,b:/srv" the NUL goes over the comma and len becomes 1, giving host "a". The colon
		// was located beforehand, so the path beyond the NUL is still reached through end.
		char *comma = strchr(dev_name, ',');
		if (comma && comma < end) {
			*comma = '\0';
			len = comma - dev_name;
		}
	}
	if (len > maxnamlen)
		return -ENAMETOOLONG;
	*hostname = kstrndup(dev_name, len, GFP_KERNEL);
	if (!*hostname)
		return -ENOMEM;
	end++;
	len = strlen(end);
	// From here on *hostname is already allocated. It is not freed on these errors: it belongs to
	// the request and goes with it.
	if (len > maxpathlen)
		return -ENAMETOOLONG;
	*export_path = kstrndup(end, len, GFP_KERNEL);
	if (!*export_path)
		return -ENOMEM;
	return 0;
}

namespace {

// Turns option text and device name into a complete request. Parsing comes first since the version
// decides the limits, the default port and which flags survive. The address must come from addr=;
// the host name in the device name is copied but not resolved here.
int nfs_validate_text_mount_data(void *options, nfs_mount_args *args, char *dev_name)
{
	if (nfs_parse_mount_options(static_cast<char *>(options), args) == 0)
		return -EINVAL;
	sockaddr *sap = reinterpret_cast<sockaddr *>(&args->nfs_server.address);
	if (!nfs_verify_server_address(sap))
		return -EINVAL;
	size_t max_namelen, max_pathlen;
	int port;
	if (args->nfs_server.protocol != XPRT_TRANSPORT_UDP && args->nfs_server.protocol != XPRT_TRANSPORT_TCP &&
	    args->nfs_server.protocol != XPRT_TRANSPORT_RDMA)
		args->nfs_server.protocol = XPRT_TRANSPORT_TCP;
	if (args->version == 4) {
		// These flags are dropped for version 4 whatever the options said, so "vers=4,nolock"
		// parses but nolock has no effect.
		args->flags &= ~(NFS_MOUNT_VER3 | NFS_MOUNT_NONLM | NFS_MOUNT_NOACL | NFS_MOUNT_LOCAL_FLOCK |
				 NFS_MOUNT_LOCAL_FCNTL);
		port = NFS_PORT;
		max_namelen = 255;
		max_pathlen = 4096;
	} else {
		// Without mountproto= the MOUNT call follows the NFS transport, except that RDMA becomes
		// TCP.
		if (args->mount_server.protocol != XPRT_TRANSPORT_UDP &&
		    args->mount_server.protocol != XPRT_TRANSPORT_TCP)
			args->mount_server.protocol =
				args->nfs_server.protocol == XPRT_TRANSPORT_UDP ? XPRT_TRANSPORT_UDP : XPRT_TRANSPORT_TCP;
		port = 0;
		max_namelen = 4096;
		max_pathlen = 1024;
	}
	nfs_set_port(sap, &args->nfs_server.port, (unsigned short)port);
	if (args->auth_flavor_len > 1)
		return -EINVAL;
	return nfs_parse_devname(dev_name, &args->nfs_server.hostname, max_namelen, &args->nfs_server.export_path,
				 max_pathlen);
}

/* The version-2/3 record, the kernel's own copy of one page of it. */
int nfs23_validate_mount_data(void *options, nfs_mount_args *args, nfs_fh *mntfh)
{
	nfs_mount_data *data = static_cast<nfs_mount_data *>(options);
	/* The page holds at least the record; fields past its version are not read. */
	switch (data->version) {
	case 1:
		data->namlen = 0;
		[[fallthrough]];
	case 2:
		data->bsize = 0;
		[[fallthrough]];
	case 3:
		// Records up to version 3 carry their handle in old_root, which has the fixed version-2
		// size, so they cannot describe a version-3 mount.
		if (data->flags & NFS_MOUNT_VER3)
			return -EINVAL;
		data->root.size = NFS2_FHSIZE;
		memcpy(data->root.data, data->old_root.data, NFS2_FHSIZE);
		[[fallthrough]];
	case 4:
		// pseudoflavor is read further down when this flag is set, so a record too old to have
		// that field must not set it.
		if (data->flags & NFS_MOUNT_SECFLAVOUR)
			return -EINVAL;
		[[fallthrough]];
	case 5:
		memset(data->context, 0, sizeof(data->context));
		[[fallthrough]];
	case 6:
		break;
	default:
		return -EINVAL;
	}
	if (data->flags & NFS_MOUNT_VER3) {
		// This bound is what keeps the memcpy below within both handle buffers, as the size comes
		// from user space.
		if (data->root.size == 0 || data->root.size > NFS3_FHSIZE)
			return -EINVAL;
		mntfh->size = data->root.size;
		args->version = 3;
	} else {
		mntfh->size = NFS2_FHSIZE;
		args->version = 2;
	}
	memcpy(mntfh->data, data->root.data, mntfh->size);
	// The tail is cleared so that the unused part of the handle holds known bytes.
	if (mntfh->size < sizeof(mntfh->data))
		memset(mntfh->data + mntfh->size, 0, sizeof(mntfh->data) - mntfh->size);

	args->flags = (data->flags & 0xFFFF) | NFS_MOUNT_LEGACY_INTERFACE;
	args->rsize = data->rsize;
	args->wsize = data->wsize;
	args->timeo = data->timeo;
	args->retrans = data->retrans;
	args->acregmin = data->acregmin;
	args->acregmax = data->acregmax;
	args->acdirmin = data->acdirmin;
	args->acdirmax = data->acdirmax;
	// The record brought the root handle, so nfs_try_mount skips the MOUNT call; export_path stays
	// null on this route.
	args->need_mount = false;

	sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&args->nfs_server.address);
	sin->sin_family = data->addr.sin_family;
	sin->sin_port = data->addr.sin_port;
	sin->sin_addr.s_addr = data->addr.sin_addr;
	args->nfs_server.addrlen = sizeof(sockaddr_in);
	if (!nfs_verify_server_address(reinterpret_cast<sockaddr *>(sin)))
		return -EINVAL;
	// The socket address keeps network byte order while the request's port field is in host order.
	args->nfs_server.port = ntohs(data->addr.sin_port);
	// With the flag set, the TCP preset of nfs_alloc_parsed_mount_data stands.
	if (!(data->flags & NFS_MOUNT_TCP))
		args->nfs_server.protocol = XPRT_TRANSPORT_UDP;
	/* A name of 256 bytes without its NUL is cut, never read past. */
	args->nfs_server.hostname = kstrndup(data->hostname, sizeof(data->hostname) - 1, GFP_KERNEL);
	if (!args->nfs_server.hostname)
		return -ENOMEM;
	args->namlen = data->namlen;
	args->bsize = data->bsize;
	if (data->flags & NFS_MOUNT_SECFLAVOUR)
		args->auth_flavors[0] = data->pseudoflavor;
	// A mount without the lock manager keeps both kinds of lock local; otherwise the two flags are
	// cleared, whatever the record's own bits said.
	if (data->flags & NFS_MOUNT_NONLM)
		args->flags |= NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL;
	else
		args->flags &= ~(NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL);
	// Only a version-6 record can fail here, as the context of older ones was zeroed above. A
	// non-empty context is refused, not ignored.
	if (data->context[0])
		return -EINVAL;
	return 0;
}

/* A user string of at most maxlen bytes (its own length word), or an error. */
char *copy_user_string(const nfs_string &s, unsigned maxlen)
{
	if (s.len > maxlen)
		return ERR_PTR<char>(-ENAMETOOLONG);
	// The copy from user space has exactly s.len bytes and no NUL. The second copy, by kstrndup,
	// adds one and stops early at a NUL inside the data, so the result is a proper C string.
	char *str = static_cast<char *>(memdup_user(reinterpret_cast<const void *>((unsigned long)s.data), s.len));
	if (IS_ERR(str))
		return str;
	char *copy = kstrndup(str, s.len, GFP_KERNEL);
	kfree(str);
	return copy ? copy : ERR_PTR<char>(-ENOMEM);
}

int nfs4_validate_mount_data(void *options, nfs_mount_args *args)
{
	nfs4_mount_data *data = static_cast<nfs4_mount_data *>(options);
	sockaddr *sap = reinterpret_cast<sockaddr *>(&args->nfs_server.address);
	// The length is checked against the whole storage before the copy; a shorter address leaves
	// the remaining bytes zero.
	if (data->host_addrlen == 0 || data->host_addrlen > sizeof(args->nfs_server.address))
		return -EINVAL;
	if (user_read_block(sap, reinterpret_cast<const void *>((unsigned long)data->host_addr), data->host_addrlen))
		return -EFAULT;
	args->nfs_server.addrlen = data->host_addrlen;
	if (!nfs_verify_server_address(sap))
		return -EINVAL;
	// The cast serves IPv6 as well, since the port sits at the same offset in both address types.
	args->nfs_server.port = ntohs(reinterpret_cast<sockaddr_in *>(sap)->sin_port);
	// A count of 0 keeps the preset flavour 1. More than one is refused because the request has
	// room for one.
	if (data->auth_flavourlen) {
		if (data->auth_flavourlen > 1)
			return -EINVAL;
		u32 flavour;
		if (user_read_block(&flavour, reinterpret_cast<const void *>((unsigned long)data->auth_flavours),
				    sizeof(flavour)))
			return -EFAULT;
		args->auth_flavors[0] = flavour;
	}
	char *c = copy_user_string(data->hostname, 255);
	if (IS_ERR(c))
		return PTR_ERR(c);
	// Each string is stored in the request as soon as it is copied, so a failure on a later one
	// leaves nothing for this function to free.
	args->nfs_server.hostname = c;
	c = copy_user_string(data->mnt_path, 4096);
	if (IS_ERR(c))
		return PTR_ERR(c);
	args->nfs_server.export_path = c;
	c = copy_user_string(data->client_addr, 16);
	if (IS_ERR(c))
		return PTR_ERR(c);
	args->client_address = c;
	args->flags = data->flags & 0x9033;
	args->rsize = data->rsize;
	args->wsize = data->wsize;
	args->timeo = data->timeo;
	args->retrans = data->retrans;
	args->acregmin = data->acregmin;
	args->acregmax = data->acregmax;
	args->acdirmin = data->acdirmin;
	args->acdirmax = data->acdirmax;
	unsigned short proto = (unsigned short)data->proto;
	// An unknown protocol number becomes TCP and is no error.
	args->nfs_server.protocol =
		(proto == XPRT_TRANSPORT_UDP || proto == XPRT_TRANSPORT_TCP || proto == XPRT_TRANSPORT_RDMA)
			? proto
			: (unsigned short)XPRT_TRANSPORT_TCP;
	return 0;
}
} // namespace

// Common entry for both file system types. It owns the parsed request and the root handle for the
// length of the call and frees them on success and failure alike, so whatever must outlive the
// mount has to be copied during try_mount.
dentry *nfs_fs_mount(fs_type *type, int flags, const char *dev_name, void *raw_data)
{
	nfs_mount_context mount_info = {
		.fill_super = nfs_fill_super,
		.set_security = nfs_set_sb_security,
		.parsed = nullptr,
		.cloned = nullptr,
		.mntfh = nullptr,
	};
	dentry *mntroot = ERR_PTR<dentry>(-ENOMEM);
	int error;
	nfs_subversion *sv;

	mount_info.parsed = nfs_alloc_parsed_mount_data();
	mount_info.mntfh = nfs_alloc_fhandle();
	if (!mount_info.parsed || !mount_info.mntfh)
		goto out;
	if (!raw_data) {
		mntroot = ERR_PTR<dentry>(-EINVAL);
		goto out;
	}
	{
		// The first word tells a binary record, which starts with its version, from text.
		// Printable characters give a far larger number: "v3" reads as 13174 on a little-endian
		// machine. The surrounding block also keeps these initialised variables out of the way of
		// the earlier jumps to out, which C++ would otherwise reject.
		int first = *static_cast<int *>(raw_data);
		nfs_mount_args *args = mount_info.parsed;
		/* Writable: mount(2) and the kernel's own mounts hand a copy of their own. */
		char *name = const_cast<char *>(dev_name);
		if (type == &nfs4_fs_type) {
			args->version = 4;
			error = first == 1 ? nfs4_validate_mount_data(raw_data, args)
					   : nfs_validate_text_mount_data(raw_data, args, name);
		} else {
			// Only a preset: vers= in the text can replace it, so an "nfs" mount with "vers=4"
			// goes on to the version-4 code. A binary record sets 2 or 3 itself.
			args->version = 3;
			error = (first >= 1 && first <= 6) ? nfs23_validate_mount_data(raw_data, args, mount_info.mntfh)
							   : nfs_validate_text_mount_data(raw_data, args, name);
		}
		if (error < 0) {
			mntroot = ERR_PTR<dentry>(error);
			goto out;
		}
		sv = get_nfs_version(args->version);
		if (IS_ERR(sv)) {
			mntroot = ERR_PTR<dentry>(PTR_ERR(sv));
			goto out;
		}
		mntroot = sv->rpc_ops->try_mount(flags, dev_name, &mount_info, sv);
		// Balances get_nfs_version, and waits until try_mount has returned because sv is in use
		// until then.
		put_nfs_version(sv);
	}
out:
	nfs_free_parsed_mount_data(mount_info.parsed);
	nfs_free_fhandle(mount_info.mntfh);
	// The one place on this route where internal error numbers become ones a user program may see,
	// such as -EBADHANDLE to -ESTALE.
	if (IS_ERR(mntroot))
		return ERR_PTR<dentry>(nfs_user_errno(PTR_ERR(mntroot)));
	return mntroot;
}

namespace {
// Asks the server's MOUNT service for the root handle, filling gaps in the MOUNT settings from the
// NFS ones. The version, address and port it settles on are left in args, where
// nfs_try_mount_request needs them for a possible unmount.
int nfs_request_mount(nfs_mount_args *args, nfs_fh *root_fh, u32 *server_authlist, unsigned *server_authlist_len)
{
	if (args->mount_server.version == 0)
		args->mount_server.version = args->version == 2 ? NFS_MNT_VERSION : NFS_MNT3_VERSION;
	nfs_mount_call_args request = {
		.sap = reinterpret_cast<sockaddr *>(&args->mount_server.address),
		.salen = args->mount_server.addrlen,
		.hostname = args->mount_server.hostname,
		.dirpath = args->nfs_server.export_path,
		.version = args->mount_server.version,
		.protocol = args->mount_server.protocol,
		.fh = root_fh,
		.noresvport = (args->flags & NFS_MOUNT_NORESVPORT) ? 1 : 0,
		.auth_flav_len = server_authlist_len,
		.auth_flavs = server_authlist,
		.net = args->net,
	};
	if (args->mount_server.address.ss_family == AF_UNSPEC) {
		// request.sap points into args, so this fills the stored MOUNT address too. request.salen
		// was copied by value earlier and has to be updated separately.
		memcpy(request.sap, &args->nfs_server.address, args->nfs_server.addrlen);
		args->mount_server.addrlen = args->nfs_server.addrlen;
		request.salen = args->nfs_server.addrlen;
	}
	if (!request.hostname)
		request.hostname = args->nfs_server.hostname;
	// Must follow the copy above, which brought the NFS port along; this puts mountport= or 0 in
	// its place.
	nfs_set_port(request.sap, &args->mount_server.port, 0);
	return nfs_mount(&request);
}

int nfs_try_mount_request(nfs_mount_context *mount_info)
{
	nfs_mount_args *args = mount_info->parsed;
	u32 authlist[NFS_MAX_SECFLAVORS];
	// Holds the room in authlist on the way in and the number of flavours stored on the way out.
	unsigned authlist_len = NFS_MAX_SECFLAVORS;
	int status = nfs_request_mount(args, mount_info->mntfh, authlist, &authlist_len);
	if (status)
		return status;
	// Flavours are compared only for MOUNT version 3, and an empty list is taken as no objection.
	if (args->mount_server.version != NFS_MNT3_VERSION || authlist_len == 0)
		return 0;
	// Only the request's single flavour is tried; no other is picked from the list. Without sec=
	// that is 1, so a server listing just 390003 makes the mount fail.
	for (unsigned i = 0; i < authlist_len; i++)
		if (authlist[i] == args->auth_flavors[0])
			return 0;
	// The server has already granted the mount, so it is told of the unmount before the error is
	// returned. The host name fallback is repeated because nfs_request_mount applied it to its own
	// request and not to args.
	nfs_mount_call_args request = {
		.sap = reinterpret_cast<sockaddr *>(&args->mount_server.address),
		.salen = args->mount_server.addrlen,
		.hostname = args->mount_server.hostname ? args->mount_server.hostname : args->nfs_server.hostname,
		.dirpath = args->nfs_server.export_path,
		.version = args->mount_server.version,
		.protocol = args->mount_server.protocol,
		.fh = nullptr,
		.noresvport = (args->flags & NFS_MOUNT_NORESVPORT) ? 1 : 0,
		.auth_flav_len = nullptr,
		.auth_flavs = nullptr,
		.net = args->net,
	};
	nfs_umount(&request);
	return -EACCES;
}
} // namespace

dentry *nfs_try_mount(int flags, const char *dev_name, nfs_mount_context *mount_info, nfs_subversion *sv)
{
	// This step comes before create_server so that mount_info->mntfh holds the root handle by
	// then, and so that a refusal leaves no server record to undo.
	if (mount_info->parsed->need_mount) {
		int status = nfs_try_mount_request(mount_info);
		if (status)
			return ERR_PTR<dentry>(status);
	}
	nfs_server *server = sv->rpc_ops->create_server(mount_info, sv);
	if (IS_ERR(server))
		return ERR_PTR<dentry>(PTR_ERR(server));
	return nfs_fs_mount_common(server, flags, dev_name, mount_info, sv);
}

/* nfs.callback_tcpport, read by the version-4 callback service. */
unsigned short nfs_callback_set_tcpport;

namespace {
int param_set_portnr(const char *val, const kernel_param *kp)
{
	// A parameter given without a value arrives as null.
	if (!val)
		return -EINVAL;
	unsigned long num;
	// Base 0 takes decimal, 0x hex and leading-0 octal, so "2049" and "0x801" are the same port.
	// The range check makes the cast below lossless, and a refused value leaves the old one in
	// place.
	if (kstrtoul(val, 0, &num) || num > 65535)
		return -EINVAL;
	*static_cast<unsigned short *>(kp->arg) = (unsigned short)num;
	return 0;
}
int param_get_portnr(char *buffer, const kernel_param *kp)
{
	// Writes at most five digits and a NUL, and returns the length without the NUL.
	return sprintf(buffer, "%u", *static_cast<unsigned short *>(kp->arg));
}
const param_ops param_ops_portnr = {.set = param_set_portnr, .get = param_get_portnr};
} // namespace
// Both handlers cast the argument to unsigned short, so the variable's type has to change together
// with them. Mode 0644 lets everyone read the value and its owner write it.
kernel_param_named("nfs.callback_tcpport", nfs_callback_set_tcpport, param_ops_portnr, 0644);
