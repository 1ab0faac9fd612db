/*
 * Steps with the codes the host computed for them from the parity layout
 * (tests/vectors/nand-ecc-vectors), to check the NAND software ECC against.
 */
#pragma once

#include <qarno/types.h>

namespace nand_ecc_test {

struct ecc_vector {
	unsigned size; /* 256 or 512 */
	const u8 *data;
	u8 code[3];
};

extern const ecc_vector ecc_vectors[];
extern const unsigned ecc_vector_count;

} // namespace nand_ecc_test
