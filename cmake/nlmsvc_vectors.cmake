# The lock manager's wire bytes packed from the NLM, NSM and rpcbind layouts,
# for tests/fs/lockd/.
qarno_test_data(nlmsvc_vectors nlmsvc-vectors "Packing the lock manager service vectors from the protocol layouts")
