# IPv6 packets and what scapy makes of them, for the segmentation and merging tests;
# the distribution's python3 carries scapy (python3-scapy, scripts/setup).
find_program(QARNO_DISTRO_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
qarno_test_data(ipv6_offload_vectors ipv6-offload-vectors "Making the IPv6 offload vectors with scapy"
  PYTHON ${QARNO_DISTRO_PYTHON3})
