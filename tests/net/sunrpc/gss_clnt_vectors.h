/* RPCSEC_GSS calls packed from the protocol's layouts with the test mechanism's tokens (tests/vectors/gss-clnt-vectors). */
#pragma once

#include <qarno/string.h>
#include <qarno/types.h>

struct gss_clnt_vector {
	const char *name;
	unsigned len;
	const u8 *bytes;
};

extern const gss_clnt_vector gss_clnt_vectors[]; /* ends with a null name */

inline const gss_clnt_vector *gss_clnt_vector_find(const char *name)
{
	for (const gss_clnt_vector *v = gss_clnt_vectors; v->name; v++)
		if (!strcmp(v->name, name))
			return v;
	return nullptr;
}
