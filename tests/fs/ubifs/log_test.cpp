/*
 * The UBIFS log on a host-made image: references appended for new buds,
 * the journal and the log found full, a commit's start group, retired buds
 * and freed log LEBs, and the log compacted at mount.
 */
#include <qarno/crc32.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/journal_fixture.h"
#include "tests/ktest/log_text.h"

using ubifst::journal;

namespace {

u32 le32_at(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u64 le64_at(const u8 *p) { return u64(le32_at(p)) | u64(le32_at(p + 4)) << 32; }

/* A node's common header as the bytes hold it, its CRC checked independently of the node code. */
bool node_at(const u8 *p, int type, int len)
{
	return le32_at(p) == UBIFS_NODE_MAGIC && int(le32_at(p + 16)) == len && p[20] == type &&
	       le32_at(p + 4) == crc32_le(UBIFS_CRC32_INIT, p + 8, size_t(len - 8));
}

bool ref_at(const u8 *p, int lnum, int offs, int jhead)
{
	return node_at(p, UBIFS_REF_NODE, 64) && int(le32_at(p + 24)) == lnum && int(le32_at(p + 28)) == offs &&
	       int(le32_at(p + 32)) == jhead;
}

bool cs_at(const u8 *p, u64 cmt_no) { return node_at(p, UBIFS_CS_NODE, 32) && le64_at(p + 24) == cmt_no; }

/* A log node made as the kernel makes one, written raw at offs. */
void put_ref(journal &j, int log_lnum, int offs, int lnum, int bud_offs, int jhead)
{
	ubifs_ref_node ref = {};
	ref.ch.node_type = UBIFS_REF_NODE;
	ref.lnum.set(u32(lnum));
	ref.offs.set(u32(bud_offs));
	ref.jhead.set(u32(jhead));
	ubifs_prepare_node(j.c, &ref, UBIFS_REF_NODE_SZ, 0);
	ubi_leb_write(j.v.desc, log_lnum, &ref, offs, UBIFS_REF_NODE_SZ);
}

void put_cs(journal &j, int log_lnum, u64 cmt_no)
{
	ubifs_cs_node cs = {};
	cs.ch.node_type = UBIFS_CS_NODE;
	cs.cmt_no.set(cmt_no);
	ubifs_prepare_node(j.c, &cs, UBIFS_CS_NODE_SZ, 0);
	ubi_leb_write(j.v.desc, log_lnum, &cs, 0, UBIFS_CS_NODE_SZ);
}

} // namespace

KTEST(ubifs_log, buds_get_references_until_the_journal_or_the_log_is_full)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	const int leb = c->leb_size, a = c->main_first + 5, b = c->main_first + 6;
	int head = c->log_head_offs;
	KT_ASSERT_EQ(c->log_head_lnum, UBIFS_LOG_LNUM);
	KT_ASSERT_EQ(ubi_is_mapped(j.v.desc, a), 0);

	KT_ASSERT_EQ(ubifs_add_bud_to_log(c, BASEHD, a, 0), 0);
	KT_ASSERT_EQ(ubifs_add_bud_to_log(c, DATAHD, b, 2048), 0);
	KT_EXPECT_TRUE(ref_at(j.leb(UBIFS_LOG_LNUM) + head, a, 0, BASEHD));
	KT_EXPECT_TRUE(ref_at(j.leb(UBIFS_LOG_LNUM) + head + c->ref_node_alsz, b, 2048, DATAHD));
	KT_EXPECT_EQ(c->log_head_offs, head + 2 * c->ref_node_alsz);
	/* A bud from offset 0 is mapped before its reference can name it; one inside a used LEB is not. */
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, a), 1);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, b), 0);
	KT_EXPECT_EQ(c->bud_bytes, 2ll * leb - 2048);
	KT_EXPECT_EQ(ubifs_get_wbuf(c, b), &j.heads[DATAHD].wbuf);
	KT_EXPECT_NULL(ubifs_get_wbuf(c, a + 2));
	KT_EXPECT_EQ(list_first_entry(&j.heads[BASEHD].buds_list, ubifs_bud, list)->lnum, a);
	KT_EXPECT_EQ(c->cmt_state, COMMIT_RESTING);

	/* Past the background threshold a commit is asked for, and the bud still goes in. */
	c->bg_commit_bytes = c->bud_bytes;
	KT_ASSERT_EQ(ubifs_add_bud_to_log(c, DATAHD, b + 1, 0), 0);
	KT_EXPECT_EQ(c->cmt_state, COMMIT_BACKGROUND);

	/* A bud that would pass the journal's size, or a reference the log has no room for: a commit first. */
	struct {
		const char *what;
		unsigned long long max_bud_bytes;
		int tail;
	} full[] = {
		{"journal", (unsigned long long)c->bud_bytes + leb - 1, UBIFS_LOG_LNUM},
		{"log", ~0ull >> 1, UBIFS_LOG_LNUM + 1},
	};
	for (auto &f : full) {
		c->cmt_state = COMMIT_RESTING;
		c->max_bud_bytes = f.max_bud_bytes;
		c->log_tail_lnum = f.tail;
		c->log_head_lnum = f.tail - 1;
		c->log_head_offs = leb - c->ref_node_alsz;
		long long bytes = c->bud_bytes;
		KT_EXPECT_EQ(ubifs_add_bud_to_log(c, BASEHD, b + 2, 0), -EAGAIN);
		KT_EXPECT_EQ(c->cmt_state, COMMIT_REQUIRED);
		KT_EXPECT_EQ(c->bud_bytes, bytes);
		KT_EXPECT_NULL(ubifs_search_bud(c, b + 2));
	}
	/*
	 * The last slot of a log LEB stays usable while the tail is elsewhere; the next goes to the next
	 * LEB, unmapped first of what an older turn of the log left there.
	 */
	c->log_tail_lnum = UBIFS_LOG_LNUM;
	c->log_head_lnum = UBIFS_LOG_LNUM;
	c->log_head_offs = leb - c->ref_node_alsz + 8;
	put_ref(j, UBIFS_LOG_LNUM + 1, 512, a, 0, BASEHD);
	KT_ASSERT_EQ(ubifs_add_bud_to_log(c, BASEHD, b + 2, 4096), 0);
	KT_EXPECT_EQ(c->log_head_lnum, UBIFS_LOG_LNUM + 1);
	const u8 *next = j.leb(UBIFS_LOG_LNUM + 1);
	KT_EXPECT_TRUE(ref_at(next, b + 2, 4096, BASEHD));
	KT_EXPECT_EQ(le32_at(next + 512), 0xFFFFFFFFu);
	KT_EXPECT_EQ(dbg_check_bud_bytes(c), 0);

	u64 mark = ring_mark();
	c->bud_bytes += 8;
	KT_EXPECT_EQ(dbg_check_bud_bytes(c), -EINVAL);
	char want[96];
	snprintf(want, sizeof(want), "bad bud_bytes %lld, calculated %lld\n", c->bud_bytes, c->bud_bytes - 8);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
}

KTEST(ubifs_log, a_commit_writes_its_start_group_retires_buds_and_frees_the_old_log)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	const int leb = c->leb_size, a = c->main_first + 5, b = a + 1, d = a + 2;
	KT_ASSERT_EQ(ubifs_add_bud_to_log(c, BASEHD, a, 0), 0);
	KT_ASSERT_EQ(ubifs_add_bud_to_log(c, BASEHD, b, 0), 0);
	KT_ASSERT_EQ(ubifs_add_bud_to_log(c, DATAHD, d, 0), 0);
	const int taken[] = {a, b, d};
	for (int lnum : taken)
		KT_ASSERT_EQ(ubifs_change_one_lp(c, lnum, LP_NO_CHANGE, LP_NO_CHANGE, LPROPS_TAKEN, 0, 0), 0);
	/* The base head writes on in b; the data head filled d. */
	ubifs_wbuf_seek_nolock(&j.heads[BASEHD].wbuf, b, 2048);
	ubifs_wbuf_seek_nolock(&j.heads[DATAHD].wbuf, d, leb);

	c->cmt_no++;
	int tail = -1;
	KT_ASSERT_EQ(ubifs_log_start_commit(c, &tail), 0);
	KT_EXPECT_EQ(tail, UBIFS_LOG_LNUM + 1);
	const u8 *log = j.leb(tail);
	KT_EXPECT_TRUE(cs_at(log, c->cmt_no));
	KT_EXPECT_TRUE(ref_at(log + 32, b, 2048, BASEHD));
	KT_EXPECT_EQ(le32_at(log + 96), 0xFFFFFFFFu);
	KT_EXPECT_EQ(c->log_head_offs, 96);
	KT_EXPECT_EQ(c->commit_bud_bytes, 2ll * leb + 2048);
	KT_EXPECT_EQ(ubifs_search_bud(c, b)->start, 2048);
	KT_EXPECT_NULL(ubifs_search_bud(c, a));
	/* A full current LEB stays its head's, with nothing left to account. */
	KT_EXPECT_EQ(ubifs_search_bud(c, d)->start, leb);
	KT_EXPECT_EQ(c->min_log_space, 0);

	KT_ASSERT_EQ(ubifs_log_end_commit(c, tail), 0);
	KT_EXPECT_EQ(c->log_tail_lnum, tail);
	KT_EXPECT_EQ(c->bud_bytes, (long long)leb - 2048);
	KT_EXPECT_EQ(c->min_log_space, leb);

	KT_ASSERT_EQ(ubifs_log_post_commit(c, UBIFS_LOG_LNUM), 0);
	KT_EXPECT_TRUE(list_empty(&c->old_bud_list));
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, UBIFS_LOG_LNUM), 0);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, tail), 1);
	ubifs_lprops lp;
	KT_ASSERT_EQ(ubifs_read_one_lp(c, a, &lp), 0);
	KT_EXPECT_EQ(lp.flags & LPROPS_TAKEN, 0);
	const int kept[] = {b, d};
	for (int lnum : kept) {
		KT_ASSERT_EQ(ubifs_read_one_lp(c, lnum, &lp), 0);
		KT_EXPECT_EQ(lp.flags & LPROPS_TAKEN, LPROPS_TAKEN);
	}
}

KTEST(ubifs_log, compaction_keeps_the_first_commit_start_and_one_reference_a_bud)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	const int a = c->main_first + 5, b = a + 1, d = a + 2;
	const u64 cmt = c->cmt_no;
	ubi_leb_unmap(j.v.desc, UBIFS_LOG_LNUM);
	put_cs(j, UBIFS_LOG_LNUM, cmt);
	put_ref(j, UBIFS_LOG_LNUM, 32, a, 0, BASEHD);
	put_ref(j, UBIFS_LOG_LNUM, 96, b, 0, DATAHD);
	put_ref(j, UBIFS_LOG_LNUM, 160, a, 0, BASEHD);
	put_cs(j, UBIFS_LOG_LNUM + 1, cmt + 1);
	put_ref(j, UBIFS_LOG_LNUM + 1, 32, b, 512, DATAHD);
	put_ref(j, UBIFS_LOG_LNUM + 1, 96, d, 0, GCHD);
	c->log_tail_lnum = UBIFS_LOG_LNUM;
	c->log_head_lnum = UBIFS_LOG_LNUM + 1;
	c->log_head_offs = 160;

	KT_ASSERT_EQ(ubifs_consolidate_log(c), 0);
	const u8 *log = j.leb(UBIFS_LOG_LNUM);
	KT_EXPECT_TRUE(cs_at(log, cmt));
	KT_EXPECT_TRUE(ref_at(log + 32, a, 0, BASEHD));
	KT_EXPECT_TRUE(ref_at(log + 96, b, 0, DATAHD));
	KT_EXPECT_TRUE(ref_at(log + 160, d, 0, GCHD));
	KT_EXPECT_EQ(le32_at(log + 224), 0xFFFFFFFFu);
	KT_EXPECT_EQ(ubi_is_mapped(j.v.desc, UBIFS_LOG_LNUM + 1), 0);
	KT_EXPECT_EQ(c->log_head_lnum, UBIFS_LOG_LNUM);
	KT_EXPECT_EQ(c->log_head_offs, 224);

	/* A log of one LEB gains nothing. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_consolidate_log(c), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "log is too full\n"));
}
