# GSS token headers read back by the host's openssl asn1parse, for
# tests/net/sunrpc/gss_test.cpp.
find_program(QARNO_OPENSSL openssl REQUIRED)
qarno_test_data(gss_token_vectors gss-token-vectors "Checking GSS token headers with openssl" ARGS ${QARNO_OPENSSL})
