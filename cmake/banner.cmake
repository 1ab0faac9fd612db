# The version banner: build host and compiler identification come from the build.
cmake_host_system_information(RESULT QARNO_BUILD_HOST QUERY HOSTNAME)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -v ERROR_VARIABLE cc_v OUTPUT_QUIET)
string(REGEX MATCH "gcc version [^\n]*" QARNO_COMPILER_ID "${cc_v}")
string(STRIP "${QARNO_COMPILER_ID}" QARNO_COMPILER_ID)
set(QARNO_BANNER_SRC ${CMAKE_BINARY_DIR}/generated/compile.h)
configure_file(${CMAKE_SOURCE_DIR}/init/compile.h.in ${QARNO_BANNER_SRC} @ONLY)
set(QARNO_BANNER_SRC "")
