# RPCSEC_GSS calls packed from RFC 2203's layouts with the test mechanism's
# tokens (read back by tshark where the host has it), for
# tests/net/sunrpc/auth_gss_test.cpp.
qarno_test_data(gss_clnt_vectors gss-clnt-vectors "Packing RPCSEC_GSS call vectors")
