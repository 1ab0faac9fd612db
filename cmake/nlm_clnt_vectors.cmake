# NLM call arguments packed from the protocol's XDR layouts, for
# tests/fs/lockd/nlm_clnt_test.cpp.
qarno_test_data(nlm_clnt_vectors nlm-clnt-vectors "Packing the NLM client's call vectors from the protocol layouts")
