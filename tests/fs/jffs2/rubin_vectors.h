/*
 * The rubin streams of the JFFS2 coder tests, made when the tests are
 * built by an encoder of the stream format written apart from the
 * kernel's coder (tests/vectors/rubin-vectors), as hex text: the 300-byte
 * page text coded by dynrubin in 300 bytes of room, and by rubinmips in 400.
 */
#pragma once

extern const char rubin_dynrubin_300[], rubin_rubinmips_400[];
