# NFS version 2 and 3 wire bytes packed from the RFC layouts, for
# tests/fs/nfs/nfs2xdr_test.cpp and nfs3xdr_test.cpp.
qarno_test_data(nfs_xdr_vectors nfs-xdr-vectors "Packing NFS XDR vectors from the RFC layouts")
