# The character sets of tests/fs/nls/nls_test.cpp as the host's Python
# codecs give them, made at build time.
qarno_test_data(nls_tables nls-tables "Making the character-set tables with Python's codecs")
