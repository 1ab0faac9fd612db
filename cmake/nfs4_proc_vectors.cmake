# NFSv4 wire bytes packed from the RFC layouts, for tests/fs/nfs/nfs4proc_wire_test.cpp.
qarno_test_data(nfs4_proc_vectors nfs4-proc-vectors "Packing NFSv4 procedure vectors from the RFC layouts")
