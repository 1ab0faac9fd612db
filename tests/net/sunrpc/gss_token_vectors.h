/* GSS token headers read back by openssl (tests/vectors/gss-token-vectors). */
#pragma once

#include <qarno/types.h>

struct gss_token_vector {
	unsigned body_len;   /* the mechanism's body after the header */
	unsigned total;      /* the token's bytes: openssl's header length plus length */
	unsigned der_header; /* openssl's header length of the outer element */
	unsigned header_len;
	u8 header[16];       /* tag, length, OID */
};

extern const u8 gss_vector_oid[9]; /* 1.2.840.113554.1.2.2 */
extern const gss_token_vector gss_token_vectors[];
extern const unsigned gss_token_vector_count;
