/* NFS version 4 calls and replies packed from the protocol's XDR layouts (tests/vectors/nfs4-xdr-vectors). */
#pragma once

#include "tests/fs/nfs/nfs_xdr_vectors.h"

extern const nfs_xdr_vector nfs4_xdr_vectors[]; /* ends with a null name */

inline const nfs_xdr_vector *nfs4_xdr_vector_find(const char *name)
{
	for (const nfs_xdr_vector *v = nfs4_xdr_vectors; v->name; v++)
		if (!strcmp(v->name, name))
			return v;
	return nullptr;
}
