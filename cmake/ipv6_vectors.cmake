# IPv6 addresses with the classes Python's ipaddress module gives them, and UDP checksums over IPv6.
qarno_test_data(ipv6_vectors ipv6-vectors "Making the IPv6 vectors with Python's ipaddress")
