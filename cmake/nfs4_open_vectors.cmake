# NFSv4 open and close COMPOUNDs packed from the RFC layouts, for tests/fs/nfs/nfs4_open_test.cpp.
qarno_test_data(nfs4_open_vectors nfs4-open-vectors "Packing NFSv4 open vectors from the RFC layouts")
