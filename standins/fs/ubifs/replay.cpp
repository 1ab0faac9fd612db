/* The entry check of UBIFS replay, until replay exists: the index caches only entries that pass it. */
#include <qarno/errno.h>
#include "../../../fs/ubifs/ubifs.h"

int ubifs_validate_entry(ubifs_fs_info *, const ubifs_dent_node *dent)
{
	int key_t = key_type(key_read(dent->key));
	int nlen = dent->nlen.get();
	if (int(dent->ch.len.get()) != nlen + UBIFS_DENT_NODE_SZ + 1 || dent->type >= UBIFS_ITYPES_CNT ||
	    nlen > UBIFS_MAX_NLEN || dent->name[nlen] != 0 || int(strnlen(reinterpret_cast<const char *>(dent->name), size_t(nlen))) != nlen ||
	    dent->inum.get() > 0xFFFFFFFFull) {
		ubifs_err("bad %s node", key_t == UBIFS_DENT_KEY ? "directory entry" : "extended attribute entry");
		return -EINVAL;
	}
	if (key_t != UBIFS_DENT_KEY && key_t != UBIFS_XENT_KEY) {
		ubifs_err("bad key type %d", key_t);
		return -EINVAL;
	}
	return 0;
}
