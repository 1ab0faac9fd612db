# IPv6 addresses with the classes Python's ipaddress module gives them.
qarno_test_data(ipv6_addr_classes ipv6-addr-classes "Classing IPv6 addresses with Python's ipaddress")
