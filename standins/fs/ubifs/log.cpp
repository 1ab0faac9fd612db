/*
 * The UBIFS log, until it exists: a mount has no buds, and a LEB is a
 * journal head's while that head's write-buffer sits on it.
 */
#include "../../../fs/ubifs/ubifs.h"

ubifs_bud *ubifs_search_bud(ubifs_fs_info *, int) { return nullptr; }

ubifs_wbuf *ubifs_get_wbuf(ubifs_fs_info *c, int lnum)
{
	if (!c->jheads)
		return nullptr;
	for (int i = 0; i < c->jhead_cnt; i++)
		if (c->jheads[i].wbuf.lnum == lnum)
			return &c->jheads[i].wbuf;
	return nullptr;
}
