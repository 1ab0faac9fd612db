# 802.11 frames and radiotap headers built by scapy, for the wireless utilities' tests;
# the distribution's python3 carries scapy (python3-scapy, scripts/setup).
find_program(QARNO_DISTRO_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
qarno_test_data(wireless_vectors wireless-vectors "Making the 802.11 vectors with scapy"
  PYTHON ${QARNO_DISTRO_PYTHON3})
