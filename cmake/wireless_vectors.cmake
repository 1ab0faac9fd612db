# 802.11 frames and radiotap headers built by scapy, for the wireless utilities' tests.
qarno_test_data(wireless_vectors wireless-vectors "Making the 802.11 vectors with scapy")
