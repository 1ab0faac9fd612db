/*
 * The top of the cookie tree: the static top index, below which hangs
 * each netfs's primary index, keyed by the netfs's name and checked
 * against its version.
 */
#include <qarno/string.h>

#include "internal.h"

// Defines the two cookie kinds at the root of the tree and the callbacks that supply and check the
// identity of a netfs's primary index. Each callback receives the fscache_netfs record itself,
// which __fscache_register_netfs stores as netfs_data.
const fscache_cookie_def fscache_fsdef_index_def = {
	.name = ".FS-Cache",
	.type = FSCACHE_COOKIE_TYPE_INDEX,
};

// With no parent set, this cookie ends the upward recursion in fscache_alloc_object.
fscache_cookie fscache_fsdef_index = {
	.usage = 1,
	.backing_objects = { nullptr },
	.def = &fscache_fsdef_index_def,
	.stores = RADIX_TREE_INIT(__GFP_IO),
};

u16 fscache_fsdef_netfs_get_key(const void *cookie_netfs_data, void *buffer, u16 bufmax)
{
	const fscache_netfs *netfs = static_cast<const fscache_netfs *>(cookie_netfs_data);
	size_t klen = strlen(netfs->name);
	// A name that does not fit is refused with 0 and not cut short, since two long names could
	// share a prefix. A three-letter name gives 3: the terminator is not part of the key.
	if (klen > bufmax)
		return 0;
	memcpy(buffer, netfs->name, klen);
	return klen;
}

u16 fscache_fsdef_netfs_get_aux(const void *cookie_netfs_data, void *buffer, u16 bufmax)
{
	const fscache_netfs *netfs = static_cast<const fscache_netfs *>(cookie_netfs_data);
	if (bufmax < sizeof(netfs->version))
		return 0;
	memcpy(buffer, &netfs->version, sizeof(netfs->version));
	return sizeof(netfs->version);
}

fscache_checkaux fscache_fsdef_netfs_check_aux(void *cookie_netfs_data, const void *data, u16 datalen)
{
	const fscache_netfs *netfs = static_cast<const fscache_netfs *>(cookie_netfs_data);
	u32 version;
	if (datalen != sizeof(version))
		return FSCACHE_CHECKAUX_OBSOLETE;
	// Copied out because data need not be aligned for a u32.
	memcpy(&version, data, sizeof(version));
	if (version != netfs->version)
		return FSCACHE_CHECKAUX_OBSOLETE;
	return FSCACHE_CHECKAUX_OKAY;
}

const fscache_cookie_def fscache_fsdef_netfs_def = {
	.name = "FSDEF.netfs",
	.type = FSCACHE_COOKIE_TYPE_INDEX,
	.get_key = fscache_fsdef_netfs_get_key,
	.get_aux = fscache_fsdef_netfs_get_aux,
	.check_aux = fscache_fsdef_netfs_check_aux,
};
