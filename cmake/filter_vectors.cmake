# Frames with the filter programs the host's tcpdump compiles and what its own filtering keeps of each.
qarno_test_data(filter_vectors filter-vectors "Making the socket filter vectors with tcpdump")
