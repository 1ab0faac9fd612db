/* Lock manager and status-monitor arguments and results packed from the protocols' XDR (tests/vectors/nlm-xdr-vectors). */
#pragma once

#include <qarno/string.h>
#include <qarno/types.h>

struct nlm_xdr_vector {
	const char *name;
	unsigned len;
	const u8 *bytes;
};

extern const nlm_xdr_vector nlm_xdr_vectors[]; /* ends with a null name */

inline const nlm_xdr_vector *nlm_xdr_vector_find(const char *name)
{
	for (const nlm_xdr_vector *v = nlm_xdr_vectors; v->name; v++)
		if (!strcmp(v->name, name))
			return v;
	return nullptr;
}
