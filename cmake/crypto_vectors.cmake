# Test vectors of tests/crypto/generated_test.cpp: random inputs whose
# answers the host's openssl computes, made at build time.
find_program(QARNO_OPENSSL openssl REQUIRED)
find_program(QARNO_PYTHON3 python3 REQUIRED)
set(QARNO_CRYPTO_VECTORS ${CMAKE_BINARY_DIR}/generated/crypto_vectors.cpp)
add_custom_command(OUTPUT ${QARNO_CRYPTO_VECTORS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/crypto-vectors ${QARNO_CRYPTO_VECTORS} ${QARNO_OPENSSL}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/crypto-vectors
  COMMENT "Making the crypto vectors with openssl"
  VERBATIM)
list(APPEND QARNO_TEST_DATA_SRCS ${QARNO_CRYPTO_VECTORS})
