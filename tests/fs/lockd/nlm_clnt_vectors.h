/* NLM call arguments of the client tests packed from the protocol's layouts (tests/vectors/nlm-clnt-vectors), the cookie left out. */
#pragma once

#include <qarno/string.h>
#include <qarno/types.h>

struct nlm_clnt_vector {
	const char *name;
	unsigned len;
	const u8 *bytes;
};

extern const nlm_clnt_vector nlm_clnt_vectors[]; /* ends with a null name */

inline const nlm_clnt_vector *nlm_clnt_vector_find(const char *name)
{
	for (const nlm_clnt_vector *v = nlm_clnt_vectors; v->name; v++)
		if (!strcmp(v->name, name))
			return v;
	return nullptr;
}
