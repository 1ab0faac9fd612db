# Images of tests/fs/ubifs/: UBIFS made by the host's mkfs.ubifs at build time.
qarno_test_data(ubifs_images ubifs-images "Making the UBIFS images with mkfs.ubifs"
  ARGS tests/fs/ubifs/ubifs_images.h DEPENDS ${CMAKE_SOURCE_DIR}/tests/fs/ubifs/ubifs_images.h)
