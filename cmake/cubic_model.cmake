# CUBIC's cube root and window curve of tests/net/ipv4/tcp_cubic_test.cpp,
# computed by the host's Python from the algorithm's integer steps.
qarno_test_data(cubic_model cubic-model "Computing CUBIC's window curve with Python")
