# The lock manager's wire bytes packed from the NLM, NSM and rpcbind layouts,
# for tests/fs/lockd/.
qarno_test_data(nlm_xdr_vectors nlm-xdr-vectors "Packing NLM XDR vectors from the protocol layouts")
