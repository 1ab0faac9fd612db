# NFS version 4.0 and 4.1 wire bytes packed from the protocol's XDR layouts
# (the calls also read back by tshark where the host has it), for
# tests/fs/nfs/nfs4xdr_*_test.cpp.
qarno_test_data(nfs4_xdr_vectors nfs4-xdr-vectors "Packing NFSv4 XDR vectors")
