# Lock manager and status-monitor wire bytes packed from the protocols'
# XDR (checked by tshark when the host has it), for tests/fs/lockd/.
qarno_test_data(nlm_xdr_vectors nlm-xdr-vectors "Packing NLM and NSM XDR vectors from the protocols' layouts")
