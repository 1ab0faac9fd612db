# Vectors of tests/drivers/rtc/rtc_test.cpp: times whose calendar form the
# host's date command gives, made at build time.
find_program(QARNO_DATE date REQUIRED)
qarno_test_data(rtc_vectors rtc-vectors "Making the RTC vectors with date" ARGS ${QARNO_DATE})
