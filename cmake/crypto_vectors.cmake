# Test vectors of tests/crypto/generated_test.cpp: random inputs whose
# answers the host's openssl computes, made at build time.
find_program(QARNO_OPENSSL openssl REQUIRED)
qarno_test_data(crypto_vectors crypto-vectors "Making the crypto vectors with openssl" ARGS ${QARNO_OPENSSL})
