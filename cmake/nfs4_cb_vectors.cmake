# NFSv4 callback calls and replies packed from the callback XDR (read back
# by tshark where the host has it), for tests/fs/nfs/callback_test.cpp.
qarno_test_data(nfs4_cb_vectors nfs4-cb-vectors "Packing NFSv4 callback vectors")
