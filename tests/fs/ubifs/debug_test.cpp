/*
 * UBIFS diagnostics: key texts, node and LEB dumps as the log shows them,
 * and the power-cut emulation behind its switch.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/index_fixture.h"
#include "tests/fs/ubifs/mount_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::mounting;

namespace {

// The length is dropped because callers search the result as a C string with strstr.
const char *log_since(u64 mark)
{
	size_t len;
	return ring_text_since(mark, &len);
}

// Shared by header() and dumped(). The largest use is a data node of 48 bytes of header and 4096 +
// 64 of data, 4208 bytes in all.
u8 node[8192];

/* A header at node, not prepared: the dumps print it as it is. */
template <typename Node> Node *header(u8 type, u32 len)
{
	// Clears the whole buffer, so no byte of the previous node can show up in the next dump.
	// Pointers from earlier header() calls refer to this same storage, so finish with one node
	// before building another.
	memset(node, 0, sizeof(node));
	Node *n = reinterpret_cast<Node *>(node);
	n->ch.magic.set(UBIFS_NODE_MAGIC);
	n->ch.crc.set(0x12345678);
	n->ch.sqnum.set(9);
	n->ch.len.set(len);
	n->ch.node_type = type;
	return n;
}

/* What dumping the node at node logged. */
const char *dumped(const ubifs_fs_info *c)
{
	// The mark has to be taken before the dump; otherwise the text would miss its first lines.
	u64 mark = ring_mark();
	ubifs_dump_node(c, node);
	return log_since(mark);
}

// Fields not set here stay zero. That includes key_fmt, where 0 is the simple format the key texts
// depend on.
ubifs_fs_info plain()
{
	ubifs_fs_info c = {};
	c.key_len = UBIFS_SK_LEN;
	c.fanout = 8;
	c.leb_size = ubivt::LEB;
	c.min_io_size = 8;
	return c;
}

} // namespace

KTEST(ubifs_debug, key_texts)
{
	ubifs_fs_info c = plain();
	// The key type sits in the top three bits of the second word. 6 << 29 | 1 is 0xc0000001, a
	// type without a name, so both words are printed raw. Hashes are padded to six hex digits but
	// not cut to them: 0x1234 gives 0x001234, while 0x1abcdef keeps its seven.
	static const struct {
		ubifs_key key;
		const char *text;
	} cases[] = {
		{ data_key_init(5, 7), "(5, data, 7)" },
		{ ino_key_init(1), "(1, inode)" },
		{ dent_key_init_hash(3, 0x1234), "(3, direntry, 0x001234)" },
		{ xent_key_init_hash(4, 0x1abcdef), "(4, xentry, 0x1abcdef)" },
		{ trun_key_init(9), "(9, truncate)" },
		{ { { 5, 6u << 29 | 1 } }, "(bad key type: 0x000005, 0xc0000001)" },
	};
	char buf[48];
	for (const auto &t : cases)
		KT_EXPECT_STREQ(dbg_snprintf_key(&c, &t.key, buf, sizeof(buf)), t.text);
	// The same key printed properly above, so the text can differ only because of the format
	// number.
	c.key_fmt = 1;
	KT_EXPECT_STREQ(dbg_snprintf_key(&c, &cases[0].key, buf, sizeof(buf)), "bad key format 1");
	KT_EXPECT_STREQ(dbg_ntype(UBIFS_IDX_NODE), "indexing node");
	// 12 here, and 6 and 3 below, are the first numbers past the known node types, commit states
	// and journal heads.
	KT_EXPECT_STREQ(dbg_ntype(12), "unknown node");
	KT_EXPECT_STREQ(dbg_cstate(COMMIT_RUNNING_BACKGROUND), "BACKGROUND commit running");
	KT_EXPECT_STREQ(dbg_cstate(6), "unknown commit state");
	KT_EXPECT_STREQ(dbg_jhead(DATAHD), "2 (data)");
	KT_EXPECT_STREQ(dbg_jhead(3), "unknown journal head");
}

KTEST(ubifs_debug, node_dumps)
{
	ubifs_fs_info c = plain();

	/* Not a node: the header's bytes alone. */
	memset(node, 0, sizeof(node));
	// Fills 64 bytes although 24 are expected in the dump, so that a dump running too far would
	// show more letters. The first four bytes, 41 42 43 44, are not the UBIFS magic.
	for (int i = 0; i < 64; i++)
		node[i] = u8(0x41 + i % 26);
	const char *log = dumped(&c);
	KT_EXPECT_NOT_NULL(strstr(log, "Not a node, first 24 bytes:\n00000000: 41 42 43 44 45 46 47 48 "));
	KT_EXPECT_NOT_NULL(strstr(log, " 56 57 58 "));
	// The 24th byte is 0x58, an X. The newline right after it proves the row stops there, as a
	// 25th byte would add a Y.
	KT_EXPECT_NOT_NULL(strstr(log, "  ABCDEFGHIJKLMNOPQRSTUVWX\n"));
	KT_EXPECT_NULL(strstr(log, "\tmagic"));

	ubifs_ino_node *ino = header<ubifs_ino_node>(UBIFS_INO_NODE, 160);
	key_write(ino_key_init(1), ino->key);
	ino->creat_sqnum.set(7);
	ino->size.set(160);
	ino->nlink.set(2);
	ino->atime_sec.set(1000);
	ino->atime_nsec.set(5);
	// Seconds are printed signed, so all ones reads as -1. Nanoseconds follow the dot without
	// padding, which is why the atime of 1000 s and 5 ns reads 1000.5.
	ino->mtime_sec.set(u64(-1));
	ino->uid.set(3);
	ino->gid.set(4);
	// 0x41ED is octal 040755, a directory with mode 0755; the dump prints it in decimal as 16877.
	ino->mode.set(0x41ED);
	ino->flags.set(UBIFS_COMPR_FL);
	ino->compr_type.set(UBIFS_COMPR_ZLIB);
	// A single search for the whole block also checks the order of the lines and that nothing
	// comes between them. The header's sqnum 9 and creat_sqnum 7 differ, so a mix-up of the two
	// would show.
	KT_EXPECT_NOT_NULL(strstr(dumped(&c), "\tmagic          0x6101831\n"
					      "\tcrc            0x12345678\n"
					      "\tnode_type      0 (inode node)\n"
					      "\tgroup_type     0 (no node group)\n"
					      "\tsqnum          9\n"
					      "\tlen            160\n"
					      "\tkey            (1, inode)\n"
					      "\tcreat_sqnum    7\n"
					      "\tsize           160\n"
					      "\tnlink          2\n"
					      "\tatime          1000.5\n"
					      "\tmtime          -1.0\n"
					      "\tctime          0.0\n"
					      "\tuid            3\n"
					      "\tgid            4\n"
					      "\tmode           16877\n"
					      "\tflags          0x1\n"
					      "\txattr_cnt      0\n"
					      "\txattr_size     0\n"
					      "\txattr_names    0\n"
					      "\tcompr_type     0x2\n"
					      "\tdata len       0\n"));

	/* Entry names: up to nlen or a zero byte; a length past 255 is not followed. */
	static const struct {
		int nlen;
		const char *name;
		const char *line;
	} names[] = {
		{ 3, "abc", "\tname           abc\n" },
		{ 3, "a\0c", "\tname           a\n" },
		{ 300, "abc", "\tname           (bad name length, not printing, bad or corrupted node)\n" },
	};
	for (const auto &n : names) {
		// The node length fits a three-byte name and its zero byte in each case, so in the last
		// one nlen alone is wrong.
		ubifs_dent_node *dent = header<ubifs_dent_node>(UBIFS_DENT_NODE, u32(UBIFS_DENT_NODE_SZ + 4));
		key_write(dent_key_init_hash(1, 0x5000), dent->key);
		dent->inum.set(70);
		dent->type = UBIFS_ITYPE_DIR;
		dent->nlen.set(u16(n.nlen));
		// Copies three bytes whatever they are. A string copy would stop at the zero in "a\0c" and
		// leave out the c that the dump must not reach.
		memcpy(dent->name, n.name, 3);
		log = dumped(&c);
		// These lines are expected for the bad name length too: it suppresses the name, not the
		// fields before it.
		KT_EXPECT_NOT_NULL(strstr(log, "\tkey            (1, direntry, 0x005000)\n"
					       "\tinum           70\n"
					       "\ttype           1\n"));
		KT_EXPECT_NOT_NULL(strstr(log, n.line));
	}

	/* An index node as full as the fanout shows one branch fewer. */
	ubifs_idx_node *idx = header<ubifs_idx_node>(UBIFS_IDX_NODE, u32(ubifs_idx_node_sz(&c, 8)));
	idx->child_cnt.set(8);
	idx->level.set(1);
	for (int i = 0; i < 8; i++) {
		// Branches cannot be indexed as a plain array, since each is followed by its key. The step
		// is therefore the branch size plus the 8 bytes of a simple key.
		ubifs_branch *br = reinterpret_cast<ubifs_branch *>(idx->branches + i * (UBIFS_BRANCH_SZ + 8));
		br->lnum.set(u32(20 + i));
		br->offs.set(48);
		br->len.set(160);
		key_write_idx(ino_key_init(u32(70 + i)), br->key);
	}
	log = dumped(&c);
	KT_EXPECT_NOT_NULL(strstr(log, "\tchild_cnt      8\n\tlevel          1\n\tBranches:\n"
				       "\t0: LEB 20:48 len 160 key (70, inode)\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "\t6: LEB 26:48 len 160 key (76, inode)\n"));
	KT_EXPECT_NULL(strstr(log, "\t7: "));

	// The node stores no count of inode numbers. The dump derives it from the length: 16 bytes
	// past the header, at 8 bytes each, make 2.
	ubifs_orph_node *orph = header<ubifs_orph_node>(UBIFS_ORPH_NODE, UBIFS_ORPH_NODE_SZ + 16);
	// The top bit marks the last orphan node of a commit and the rest is the commit number, so
	// this prints as 5 with flag 1.
	orph->cmt_no.set(1ull << 63 | 5);
	orph->inos[0].set(70);
	orph->inos[1].set(71);
	KT_EXPECT_NOT_NULL(strstr(dumped(&c), "\tcommit number  5\n\tlast node flag 1\n\t2 orphan inode numbers:\n"
					      "\t  ino 70\n\t  ino 71\n"));

	ubifs_trun_node *trun = header<ubifs_trun_node>(UBIFS_TRUN_NODE, UBIFS_TRUN_NODE_SZ);
	trun->inum.set(70);
	trun->old_size.set(5000);
	trun->new_size.set(100);
	KT_EXPECT_NOT_NULL(strstr(dumped(&c), "\tinum           70\n\told_size       5000\n\tnew_size       100\n"));

	// Called for its effect on the buffer alone. The magic is right, so the common header is
	// printed before the unknown type is reported.
	header<ubifs_cs_node>(13, 24);
	KT_EXPECT_NOT_NULL(strstr(dumped(&c), "\tnode_type      13 (unknown node)\n"
					      "\tgroup_type     0 (no node group)\n"));
	KT_EXPECT_NOT_NULL(strstr(dumped(&c), "node type 13 was not recognized\n"));
}

KTEST(ubifs_debug, a_damaged_length_keeps_the_dump_within_the_node)
{
	ubifs_fs_info c = plain();
	// The data size is the length less the 48 bytes before the data: 88 gives 40, and 8 gives -40,
	// which must print no rows. Rows hold 32 bytes, so 40 bytes end in a row at 0x20 with 8 of
	// them. The huge length is cut to one block, whose last row starts at 4096 - 32 = 0xfe0.
	static const struct {
		u32 len;
		const char *size_line;
		const char *last_row; /* null: no data rows */
	} cases[] = {
		{ 48 + 40, "\tdata size      40\n", "\t00000020: 07 08 09 0a 0b 0c 0d 0e\n" },
		{ 48, "\tdata size      0\n", nullptr },
		{ 0x7fffffff, nullptr, "\t00000fe0: " },
		{ 8, "\tdata size      -40\n", nullptr },
	};
	for (const auto &t : cases) {
		ubifs_data_node *dn = header<ubifs_data_node>(UBIFS_DATA_NODE, t.len);
		key_write(data_key_init(5, 7), dn->key);
		dn->size.set(4096);
		dn->compr_type.set(UBIFS_COMPR_LZO);
		// Fills 64 bytes past a block, so there is data for a row at 0x1000 if the dump went that
		// far. The values wrap at 256: byte 32 is 0x20 + 0xe7 = 0x107, stored as 07, which starts
		// the expected row at 0x20.
		for (int i = 0; i < 4096 + 64; i++)
			dn->data[i] = u8(i + 0xe7);
		const char *log = dumped(&c);
		/* A whole block's rows push the head of the dump out of the log. */
		if (t.len < 4096) {
			KT_EXPECT_NOT_NULL(strstr(log, "\tkey            (5, data, 7)\n\tsize           4096\n\tcompr_typ      1\n"));
			KT_EXPECT_NOT_NULL(strstr(log, t.size_line));
		}
		if (t.last_row)
			KT_EXPECT_NOT_NULL(strstr(log, t.last_row));
		else
			KT_EXPECT_NULL(strstr(log, "\t00000000: "));
		/* No row beyond a block, whatever the length says. */
		KT_EXPECT_NULL(strstr(log, "\t00001000: "));
	}
}

KTEST(ubifs_debug, superblock_master_and_leb_dumps_of_an_image)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	m.load(ubifs_img_opts);
	KT_ASSERT_EQ(m.mount_to_master(), 0);
	// Taken after the mount, so that what mounting logged cannot satisfy the searches below.
	u64 mark = ring_mark();
	ubifs_dump_node(m.c, m.leb(0));
	const char *log = log_since(mark);
	/* As mkfs.ubifs was told: -k test -f 4 -l 4 -p 2 -c 100 -x zlib -j 65024. */
	KT_EXPECT_NOT_NULL(strstr(log, "\tnode_type      6 (superblock node)\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "\tkey_hash       1 (test)\n\tkey_fmt        0 (simple)\n\tflags          0x0\n"
				       "\t  big_lpt      0\n\t  space_fixup  0\n\tmin_io_size    8\n"
				       "\tleb_size       16256\n"));
	// The -j value of 65024 is exactly four LEBs of 16256 bytes.
	KT_EXPECT_NOT_NULL(strstr(log, "\tmax_leb_cnt    100\n\tmax_bud_bytes  65024\n\tlog_lebs       4\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "\torph_lebs      2\n\tjhead_cnt      1\n\tfanout         4\n"
				       "\tlsave_cnt      256\n\tdefault_compr  2\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "\tfmt_version    4\n\ttime_gran      1000000000\n\tUUID           "));

	mark = ring_mark();
	ubifs_dump_leb(m.c, UBIFS_MST_LNUM);
	log = log_since(mark);
	char want[160];
	// The pid is known only at run time, so the text is built here. LEB 1 holds a single master
	// node of 512 bytes at offset 0, hence both the end and the length of 512.
	snprintf(want, sizeof(want),
		 "(pid %d) start dumping LEB 1\nLEB 1 has 1 nodes ending at 512\nDumping node at LEB 1:0 len 512\n"
		 "\tmagic          0x6101831\n",
		 task_pid_nr(current));
	KT_EXPECT_NOT_NULL(strstr(log, want));
	KT_EXPECT_NOT_NULL(strstr(log, "\thighest_inum   "));
	KT_EXPECT_NOT_NULL(strstr(log, "\tcommit number  0\n\tflags          0"));
	snprintf(want, sizeof(want), "(pid %d) finish dumping LEB 1\n", task_pid_nr(current));
	KT_EXPECT_NOT_NULL(strstr(log, want));
}

KTEST(ubifs_debug, power_cuts_fail_changes_only_while_switched_on)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	ubifs_fs_info *c = m.c;
	// Creates c->dbg, which the lines below write through; ubifs_debugging_exit() at the end takes
	// it away again.
	KT_ASSERT_EQ(ubifs_debugging_init(c), 0);
	// This test does not mount, so the bounds of the volume's areas are set by hand. LEB 10, used
	// below, lies outside them.
	c->log_last = 4;
	c->lpt_first = 5;
	c->lpt_last = 6;
	c->orph_first = c->orph_last = 7;
	c->ihead_lnum = 8;
	static u8 buf[512];

	/* Switched off, the emulation's state is never looked at. */
	c->dbg->pc_happened = 1;
	memset(buf, 0x11, sizeof(buf));
	KT_EXPECT_EQ(ubifs_leb_write(c, 10, buf, 0, 512), 0);
	KT_EXPECT_EQ(ubifs_leb_unmap(c, 10), 0);
	KT_EXPECT_FALSE(c->ro_error);

	/* Switched on (here globally), a cut once made fails every change. */
	ubifs_dbg = UBIFS_DBG_TST_RCVRY;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_leb_change(c, 10, buf, 512), -EROFS);
	KT_EXPECT_TRUE(c->ro_error);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "changing 512 bytes in LEB 10 failed, error -30\n"));
	// The switch is global and would otherwise make cuts possible in whatever runs later. Only
	// KT_EXPECT checks stand between setting and clearing it, so a failed check does not skip this
	// line.
	ubifs_dbg = 0;

	/* In the mount's bits, with the delay decided (none): writes to LEB 0 are cut 1 time in 40. */
	c->ro_error = 0;
	c->dbg->pc_happened = 0;
	c->dbg->pc_cnt = 1;
	c->dbg->bits = UBIFS_DBG_TST_RCVRY;
	int err = 0, writes = 0;
	mark = ring_mark();
	ubi_leb_unmap(m.v.desc, 0);
	for (; writes < 4000 && !err; writes++) {
		// Goes straight to UBI, past the emulation, so it neither triggers a cut nor is stopped by
		// one. Each round needs an erased LEB, as the write starts at offset 0 again.
		ubi_leb_unmap(m.v.desc, 0);
		memset(buf, 0x22, sizeof(buf));
		err = ubifs_leb_write(c, 0, buf, 0, 512);
	}
	KT_ASSERT_EQ(err, -EROFS);
	const char *log = log_since(mark);
	/* Each warning in the name of the routine that decides it. */
	static const struct {
		const char *func, *text;
	} warned[] = {
		{ "power_cut_emulated", "failing in super block LEB 0\n" },
		{ "power_cut_emulated", "========== Power cut emulated ==========\n" },
		{ "dbg_leb_write", "filled bytes " },
		{ "dbg_leb_write", "actually write " },
	};
	char want[96];
	// The routine's name is part of each text, so a warning issued through a shared helper under
	// the helper's name would not match.
	for (const auto &w : warned) {
		snprintf(want, sizeof(want), "UBIFS warning (pid %d): %s: %s", task_pid_nr(current), w.func, w.text);
		KT_EXPECT_NOT_NULL(strstr(log, want));
	}
	KT_EXPECT_NOT_NULL(strstr(log, "(the buffer was corrupted)\n"));
	KT_EXPECT_TRUE(c->dbg->pc_happened);
	KT_EXPECT_TRUE(c->ro_error);
	/* What reached the LEB: the data up to the cut, then the filler or nothing. */
	const char *cut = strstr(log, "actually write ");
	KT_ASSERT_NOT_NULL(cut);
	// 15 is the length of "actually write ", so the parse starts at the byte count.
	int written = simple_strtol(cut + 15, nullptr, 10);
	KT_EXPECT_LE(written, 512);
	const u8 *leb = m.leb(0);
	int i = 0;
	while (i < 512 && leb[i] == 0x22)
		i++;
	// i counts the leading bytes that arrived intact. It may be less than written, because the
	// tail of what was written can be filler. Filler that happens to be 0x22 cannot push it past
	// written, since the bytes beyond read 0xff.
	KT_EXPECT_LE(i, written);
	for (int j = written; j < 512; j++)
		if (leb[j] != 0xff) {
			// Reached only on a mismatch, so this reports the first wrong byte and the loop stops
			// there instead of logging up to 512 failures.
			KT_EXPECT_EQ(leb[j], 0xff);
			break;
		}

	/* After the cut nothing reaches the volume, also with the mount writable again. */
	c->ro_error = 0;
	KT_EXPECT_EQ(ubifs_leb_map(c, 11), -EROFS);
	// Asks UBI directly, which shows that the map request was stopped before it got there.
	KT_EXPECT_EQ(ubi_is_mapped(m.v.desc, 11), 0);
	ubifs_debugging_exit(c);
	KT_EXPECT_NULL(c->dbg);
}

/* Where a cut lands decides its warning: each area of the volume by its bounds, then buds by the commit. */
KTEST(ubifs_debug, a_power_cut_names_the_area_of_its_leb)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	ubifs_fs_info *c = m.c;
	KT_ASSERT_EQ(ubifs_debugging_init(c), 0);
	c->dbg->bits = UBIFS_DBG_TST_RCVRY;
	c->log_last = 4;
	c->lpt_first = 5;
	c->lpt_last = 6;
	c->orph_first = c->orph_last = 7;
	c->ihead_lnum = 8;
	auto *heads = static_cast<ubifs_jhead *>(kmalloc(3 * sizeof(ubifs_jhead), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(heads);
	for (int i = 0; i < 3; i++) {
		INIT_LIST_HEAD(&heads[i].buds_list);
		// The zeroed memory would make each head's LEB number 0, a real LEB; -1 matches none.
		heads[i].wbuf.lnum = -1;
	}
	heads[GCHD].wbuf.lnum = 9;
	c->jheads = heads;
	static ubifs_bud bud;
	bud = {};
	bud.lnum = 12;
	bud.jhead = BASEHD;
	// The journal heads must be in place before this, as adding a bud also links it into the
	// buds_list of its head.
	ubifs_add_bud(c, &bud);

	// LEB 10 is no bud, which matters only for a change: unmapped during a commit, it is reported
	// as a bud LEB. COMMIT_REQUIRED counts as not running, because the commit has not started yet.
	static const struct {
		int lnum;
		bool write; /* a change of the LEB, else an unmap */
		int cmt_state;
		const char *text;
	} cases[] = {
		{ 1, false, COMMIT_RESTING, "failing in master LEB 1\n" },
		{ 2, false, COMMIT_RESTING, "failing in master LEB 2\n" },
		{ 3, false, COMMIT_RESTING, "failing in log LEB 3\n" },
		{ 4, false, COMMIT_RESTING, "failing in log LEB 4\n" },
		{ 5, false, COMMIT_RESTING, "failing in LPT LEB 5\n" },
		{ 6, false, COMMIT_RESTING, "failing in LPT LEB 6\n" },
		{ 7, false, COMMIT_RESTING, "failing in orphan LEB 7\n" },
		{ 8, false, COMMIT_RESTING, "failing in index head LEB 8\n" },
		{ 9, false, COMMIT_RESTING, "failing in GC head LEB 9\n" },
		{ 10, true, COMMIT_RESTING, "failing in non-bud LEB 10\n" },
		{ 12, true, COMMIT_RUNNING_BACKGROUND, "failing in bud LEB 12 commit running\n" },
		{ 10, false, COMMIT_RUNNING_REQUIRED, "failing in bud LEB 10 commit running\n" },
		{ 12, false, COMMIT_REQUIRED, "failing in bud LEB 12 commit not running\n" },
	};
	static u8 buf[8];
	char want[112];
	for (const auto &t : cases) {
		// A cut left over from the previous row would fail the first call at once, without a
		// decision and so without the warning this row looks for.
		c->dbg->pc_happened = 0;
		c->dbg->pc_cnt = 1;
		c->cmt_state = t.cmt_state;
		c->ro_error = 0;
		u64 mark = ring_mark();
		int err = 0;
		/* The rarest cut comes 1 time in 10000 decisions; this many misses would be a fault. */
		for (int i = 0; i < 200000 && !err; i++)
			err = t.write ? dbg_leb_change(c, t.lnum, buf, sizeof(buf)) : dbg_leb_unmap(c, t.lnum);
		KT_EXPECT_EQ(err, -EROFS);
		snprintf(want, sizeof(want), "UBIFS warning (pid %d): power_cut_emulated: %s", task_pid_nr(current), t.text);
		KT_EXPECT_NOT_NULL(strstr(log_since(mark), want));
	}

	/* A delay by count lets that many decisions through untouched; one by time lets all through until due. */
	c->dbg->pc_happened = 0;
	c->dbg->pc_cnt = 1;
	c->dbg->pc_delay = 2;
	c->dbg->pc_cnt_max = 1001;
	// A successful unmap takes two decisions, one before and one after the UBI call, so 500 calls
	// raise the count from 1 to 1001. LEB 0 is cut so often without a delay that this many
	// successes show the delay holding.
	for (int i = 0; i < 500; i++)
		KT_EXPECT_EQ(dbg_leb_unmap(c, UBIFS_SB_LNUM), 0);
	KT_EXPECT_EQ(c->dbg->pc_cnt, 1001u);
	c->dbg->pc_delay = 1;
	// Far enough ahead that the 500 calls finish before it is due. The count must stay at 1001, as
	// a delay by time does not advance it.
	c->dbg->pc_timeout = jiffies + 1000000;
	for (int i = 0; i < 500; i++)
		KT_EXPECT_EQ(dbg_leb_unmap(c, UBIFS_SB_LNUM), 0);
	KT_EXPECT_EQ(c->dbg->pc_cnt, 1001u);
	KT_EXPECT_FALSE(c->dbg->pc_happened);

	// The bud is static, not allocated, so it has to leave the tree before anything goes on to
	// free the mount's buds. The heads are likewise detached from c before they are freed.
	rb_erase(&bud.rb, &c->bud_tree);
	c->jheads = nullptr;
	c->cmt_state = COMMIT_RESTING;
	kfree(heads);
	ubifs_debugging_exit(c);
}

KTEST(ubifs_debug, an_in_memory_inode_dumps_its_fields_and_a_directory_its_entries)
{
	ubifst::index_volume v(ubifs_tree_img.img);
	KT_ASSERT_TRUE(v.ok());
	static ubifs_inode ui;
	ui = {};
	// The dump is given the VFS inode and finds the UBIFS one around it, so this has to be the
	// member inside ui and not a separate inode.
	inode *dir = &ui.vfs_inode;
	// The entries come from the index under this inode number, while the fields printed come from
	// memory and need not match the flash.
	dir->i_ino = UBIFS_ROOT_INO;
	dir->i_mode = S_IFDIR | 0755;
	dir->i_nlink = 7;
	dir->i_uid = 1000;
	dir->i_gid = 100;
	dir->i_size = 160;
	dir->i_mtime = { 1700000000, 250 };
	ui.creat_sqnum = 5;
	ui.xattr_cnt = 2;
	ui.ui_size = 160;
	ui.compr_type = 1;
	ui.read_in_a_row = 3;
	u64 mark = ring_mark();
	ubifs_dump_inode(&v.c, dir);
	const char *text = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(text, "Dump in-memory inode:"));
	KT_EXPECT_NOT_NULL(strstr(text, "\tinode          1\n\tsize           160\n\tnlink          7\n"
					"\tuid            1000\n\tgid            100\n\tatime          0.0\n"
					"\tmtime          1700000000.250\n\tctime          0.0\n\tcreat_sqnum    5\n"
					"\txattr_size     0\n\txattr_cnt      2\n\txattr_names    0\n\tdirty          0\n"
					"\txattr          0\n\tbulk_read      0\n\tsynced_i_size  0\n\tui_size        160\n"
					"\tflags          0\n\tcompr_type     1\n\tlast_page_read 0\n\tread_in_a_row  3\n"
					"\tdata_len       0\nList of directory entries:\n"));
	/* Every entry the host put in the root, once, numbered from 2 in index order, with its type. */
	static char line[300];
	unsigned listed = 0;
	for (u32 i = 0; i < ubifs_tree_img.nentries; i++) {
		const ubifs_tree_entry &e = ubifs_tree_img.entries[i];
		if (e.dir != 0)
			continue;
		// The colon before the name and the type after it make the match cover the whole name, so
		// a name that is part of another is not found by mistake. The buffer holds a name of 255
		// bytes with both.
		snprintf(line, sizeof(line), ": %.*s (%s)\n", e.nlen, e.name, e.is_dir ? "dir" : "file");
		KT_EXPECT_NOT_NULL(strstr(text, line));
		listed++;
	}
	// Numbering starts at 2, so the last of n entries has number n + 1. Three entries would be 2,
	// 3 and 4, and a 5 would mean one too many.
	snprintf(line, sizeof(line), "\t%u: ", listed + 1);
	KT_EXPECT_NOT_NULL(strstr(text, line));
	snprintf(line, sizeof(line), "\t%u: ", listed + 2);
	KT_EXPECT_NULL(strstr(text, line));
	KT_EXPECT_NOT_NULL(strstr(text, "\t2: "));

	/* A file lists no entries. */
	dir->i_mode = S_IFREG | 0644;
	// A new mark is needed, as the text since the old one contains the directory's list.
	mark = ring_mark();
	ubifs_dump_inode(&v.c, dir);
	KT_EXPECT_NULL(strstr(log_since(mark), "List of directory entries"));
}
