/*
 * The index of the host's many-file volumes (16256-byte LEBs with LZO,
 * 130944-byte LEBs with zlib) walked from its root in host processor
 * time: every index node loaded and every leaf node read and checked, the
 * in-memory index dropped between rounds so that each one reads it all.
 */
#include <qarno/ktest.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/ubi_image_fixture.h"
#include "tests/ktest/bench_rate.h"

namespace {

u8 leaf_buf[UBIFS_MAX_INO_NODE_SZ];

struct leaf_reader {
	ubifs_fs_info *c;
	u64 read = 0;
	int operator()(ubifs_zbranch *zbr)
	{
		read++;
		return ubifs_tnc_read_node(c, zbr, leaf_buf);
	}
};

void traverse(const ubifs_ubi_image &img, const char *what)
{
	constexpr int ROUNDS = 5;
	ubifst::ubi_image_mount m(img);
	KT_ASSERT_EQ(m.err, 0);
	u64 spent = 0, nodes = 0;
	for (int r = 0; r < ROUNDS; r++) {
		ubifs_tnc_close(&m.c);
		leaf_reader leaves = { &m.c };
		u64 start = host::cpu_ns(host::RUSAGE_SELF);
		int err = ubifst::walk_index(&m.c, &m.c.root_zbranch, nullptr, 0, leaves);
		spent += host::cpu_ns(host::RUSAGE_SELF) - start;
		KT_ASSERT_EQ(err, 0);
		KT_EXPECT_EQ(leaves.read, u64(img.nodes[0] + img.nodes[1] + img.nodes[2]));
		nodes += leaves.read + u64(m.c.clean_zn_cnt);
	}
	bench_print_rate(what, nodes, spent);
}

} // namespace

KTEST(bench_ubifs_index, traversal_of_the_host_made_index)
{
	traverse(ubifs_ubi_lzo16k, "UBIFS index and leaf nodes traversed, 16256-byte LEBs, LZO");
	traverse(ubifs_ubi_zlib128k, "UBIFS index and leaf nodes traversed, 130944-byte LEBs, zlib");
}
