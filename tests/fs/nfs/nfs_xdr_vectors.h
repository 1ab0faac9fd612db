/* NFS version 2 and 3 arguments and replies packed from the RFC layouts (tests/vectors/nfs-xdr-vectors). */
#pragma once

#include <qarno/string.h>
#include <qarno/types.h>

struct nfs_xdr_vector {
	const char *name;
	unsigned len;
	const u8 *bytes;
};

extern const nfs_xdr_vector nfs_xdr_vectors[]; /* ends with a null name */

inline const nfs_xdr_vector *nfs_xdr_vector_find(const char *name)
{
	for (const nfs_xdr_vector *v = nfs_xdr_vectors; v->name; v++)
		if (!strcmp(v->name, name))
			return v;
	return nullptr;
}
