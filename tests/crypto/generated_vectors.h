/*
 * Vectors made when the tests are built (tests/vectors/crypto-vectors): random
 * keys, IVs and data whose expected outputs the host's openssl computed.
 */
#pragma once

#include <qarno/types.h>

namespace crypto_test {

struct generated_vector {
	const char *alg; /* "sha256", "hmac(sha256)" or "ctr(aes)" */
	const char *key;
	unsigned keylen;
	const char *iv; /* 16 bytes for ctr(aes) */
	const char *data;
	unsigned len;
	const char *expect;
	unsigned expectlen;
};

extern const generated_vector generated_vectors[];
extern const unsigned generated_vector_count;

} // namespace crypto_test
