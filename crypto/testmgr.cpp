/*
 * The self-test entry a registration goes through. No test vectors are
 * built in: every algorithm passes at once.
 */
#include <qarno/crypto.h>

int alg_test(const char *, const char *, u32, u32) { return 0; }
