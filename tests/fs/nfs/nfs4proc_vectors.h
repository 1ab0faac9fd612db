/* NFSv4 wire bytes packed from the RFC layouts (tests/vectors/nfs4-proc-vectors). */
#pragma once

#include "tests/fs/nfs/nfs_xdr_vectors.h"

extern const nfs_xdr_vector nfs4_proc_vectors[]; /* ends with a null name */

inline const nfs_xdr_vector *nfs4_proc_vector(const char *name)
{
	for (const nfs_xdr_vector *v = nfs4_proc_vectors; v->name; v++)
		if (!strcmp(v->name, name))
			return v;
	return nullptr;
}
