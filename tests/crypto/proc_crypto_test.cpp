/* /proc/crypto read through the file system: one block per list entry, as crypto_show_alg prints it. */
#include <qarno/crypto.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include "tests/fs/proc/proc_fixture.h"

using namespace proct;

// Runs at the mounts stage because it reads the listing through a mounted /proc.
KTEST_AT(KT_STAGE_MOUNTS, crypto_proc, listing_in_small_reads)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kstat st;
	KT_ASSERT_EQ(vfs_stat("/proc/crypto", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0444));
	static char text[16384];
	// Reading 100 bytes at a time makes the listing resume in the middle of entries. A block
	// dropped or repeated at such a point would upset the count against crypto_alg_list below.
	long len = read_file("/proc/crypto", text, sizeof(text), 100);
	KT_ASSERT_GT(len, 0l);
	unsigned blocks = 0, entries = 0;
	// text is static and so starts zeroed, which ends the search after a listing shorter than the
	// buffer. Stepping p by one keeps the same match from being found again.
	for (const char *p = text; (p = strstr(p, "name         : ")); p++)
		blocks++;
	list_head *pos;
	list_for_each(pos, &crypto_alg_list)
		entries++;
	KT_EXPECT_EQ(blocks, entries);
	KT_EXPECT_NOT_NULL(strstr(text, "name         : sha256\n"
					"driver       : sha256-generic\n"
					"module       : kernel\n"
					"priority     : 0\n"
					"refcnt       : 1\n"
					"selftest     : passed\n"
					"type         : shash\n"
					"blocksize    : 64\n"
					"digestsize   : 32\n\n"));
	/* The registration's reference and UBIFS's transform, held from start-up. */
	KT_EXPECT_NOT_NULL(strstr(text, "name         : deflate\n"
					"driver       : deflate-generic\n"
					"module       : kernel\n"
					"priority     : 0\n"
					"refcnt       : 2\n"
					"selftest     : passed\n"
					"type         : compression\n\n"));
	// Even the last block ends with its blank line.
	KT_EXPECT_STREQ(text + len - 2, "\n\n");
}
