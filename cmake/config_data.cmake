# The built-in configuration (/proc/config.gz): kernel/kernel.config
# compressed by zlib into the array of generated/config_data.cpp.
set(QARNO_CONFIG_TEXT ${CMAKE_SOURCE_DIR}/kernel/kernel.config)
set(QARNO_CONFIG_SRC ${CMAKE_BINARY_DIR}/generated/config_data.cpp)
add_custom_command(OUTPUT ${QARNO_CONFIG_SRC}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${QARNO_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/config-data ${QARNO_CONFIG_TEXT} ${QARNO_CONFIG_SRC}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/config-data ${QARNO_CONFIG_TEXT}
  COMMENT "Making the built-in configuration"
  VERBATIM)
