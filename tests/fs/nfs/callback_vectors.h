/* NFSv4 callback calls and their replies packed from the callback XDR (tests/vectors/nfs4-cb-vectors). */
#pragma once

#include "tests/fs/nfs/nfs_xdr_vectors.h"

extern const nfs_xdr_vector nfs4_cb_calls[];   /* whole RPC calls; ends with a null name */
extern const nfs_xdr_vector nfs4_cb_replies[]; /* whole RPC replies; ends with a null name */

inline const nfs_xdr_vector *nfs4_cb_vector_find(const nfs_xdr_vector *table, const char *name)
{
	for (const nfs_xdr_vector *v = table; v->name; v++)
		if (!strcmp(v->name, name))
			return v;
	return nullptr;
}
