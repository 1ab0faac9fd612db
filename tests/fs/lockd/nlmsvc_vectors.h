/* The lock manager's calls, results and rpcbind arguments packed from the protocol layouts (tests/vectors/nlmsvc-vectors). */
#pragma once

#include <qarno/string.h>
#include <qarno/types.h>

struct nlmsvc_vector {
	const char *name;
	unsigned len;
	const u8 *bytes;
};

extern const nlmsvc_vector nlmsvc_vectors[]; /* ends with a null name */

inline const nlmsvc_vector *nlmsvc_vector_find(const char *name)
{
	for (const nlmsvc_vector *v = nlmsvc_vectors; v->name; v++)
		if (!strcmp(v->name, name))
			return v;
	return nullptr;
}
