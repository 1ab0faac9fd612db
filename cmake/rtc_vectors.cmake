# Vectors of tests/drivers/rtc/rtc_test.cpp: times whose calendar form the
# host's date command gives, made at build time.
find_program(QARNO_DATE date REQUIRED)
set(QARNO_RTC_VECTORS ${CMAKE_BINARY_DIR}/generated/rtc_vectors.cpp)
add_custom_command(OUTPUT ${QARNO_RTC_VECTORS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_PYTHON3} ${CMAKE_SOURCE_DIR}/scripts/rtc-vectors ${QARNO_RTC_VECTORS} ${QARNO_DATE}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/rtc-vectors
  COMMENT "Making the RTC vectors with date"
  VERBATIM)
list(APPEND QARNO_TEST_DATA_SRCS ${QARNO_RTC_VECTORS})
