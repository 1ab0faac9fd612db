/* NFSv4 open and close COMPOUNDs packed from the RFC layouts (tests/vectors/nfs4-open-vectors). */
#pragma once

#include "tests/fs/nfs/nfs_xdr_vectors.h"

extern const nfs_xdr_vector nfs4_open_vectors[]; /* ends with a null name */

inline const nfs_xdr_vector *nfs4_open_vector(const char *name)
{
	for (const nfs_xdr_vector *v = nfs4_open_vectors; v->name; v++)
		if (!strcmp(v->name, name))
			return v;
	return nullptr;
}
