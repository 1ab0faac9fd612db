# The rubin streams of tests/fs/jffs2/compr_test.cpp, coded by the host's
# Python with an encoder of the stream format of its own.
qarno_test_data(rubin_vectors rubin-vectors "Coding the rubin streams with Python"
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/fs/jffs2/rubin_vectors.h)
