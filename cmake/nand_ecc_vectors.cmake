# The NAND software ECC's reference codes, computed by the host at build time.
qarno_test_data(nand_ecc_vectors nand-ecc-vectors "Making the NAND ECC reference codes")
