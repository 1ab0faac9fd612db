/*
 * Hostile images: nodes with bad CRCs, nodes overlapping on the flash or in
 * a file, directories that name each other, lengths no node can have, and
 * summaries whose CRCs hold but whose contents do not.
 * Each image mounts or is refused with its message, and walking the whole
 * tree afterwards shows exactly the names and bytes its valid nodes hold.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/stat.h>
#include "fs/jffs2/compr.h"
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

using jffs2t::fs;
constexpr u32 ES = 0x10000;

/* Nodes placed one after another in block 0, after its clean marker. */
struct image {
	jfm::flash &f;
	u32 at = JFFS2_HEADER_SIZE;

	void put(const void *p, u32 len) { f.dev.put(at, p, len), at += len; }
	void end_node(u32 start, u32 totlen) { at = start + jffs2_pad(totlen); }

	void dirent(u32 parent, u32 version, u32 ino, const char *name, u8 type)
	{
		jffs2_raw_dirent rd = fs::dirent_header(parent, version, ino, name, type);
		dirent_as(rd, name);
	}
	void dirent_as(const jffs2_raw_dirent &rd, const char *name)
	{
		u32 start = at;
		put(&rd, sizeof(rd));
		put(name, u32(strlen(name)));
		end_node(start, rd.totlen);
	}
	/* A stored data node; mode a directory's when data is null and len 0. */
	static jffs2_raw_inode node(u32 ino, u32 version, u32 mode, u32 offset, const void *data, u32 len,
				    u32 file_size)
	{
		jffs2_raw_inode ri = fs::inode_header(ino, version, offset, len, len, JFFS2_COMPR_NONE, file_size, data);
		ri.mode = mode;
		fs::seal(ri);
		return ri;
	}
	void inode_as(const jffs2_raw_inode &ri, const void *data, u32 len)
	{
		u32 start = at;
		put(&ri, sizeof(ri));
		if (len)
			put(data, len);
		end_node(start, ri.totlen);
	}
	void file(u32 ino, u32 version, u32 offset, const char *text, u32 file_size)
	{
		u32 len = u32(strlen(text));
		inode_as(node(ino, version, S_IFREG | 0644, offset, text, len, file_size), text, len);
	}
	void dir(u32 ino) { inode_as(node(ino, 1, S_IFDIR | 0755, 0, nullptr, 0, 0), nullptr, 0); }
};

u8 bulk[60000];

void bad_header_crc(image &m)
{
	jffs2_raw_dirent rd = fs::dirent_header(1, 1, 2, "a", JFFS2_DT_REG);
	rd.hdr_crc ^= 1;
	m.dirent_as(rd, "a");
	m.file(2, 1, 0, "lost", 4);
	m.dirent(1, 2, 3, "b", JFFS2_DT_REG);
	m.file(3, 1, 0, "kept", 4);
}

void bad_node_crc(image &m)
{
	m.dirent(1, 1, 2, "a", JFFS2_DT_REG);
	jffs2_raw_inode ri = image::node(2, 1, S_IFREG | 0644, 0, "hello", 5, 5);
	ri.node_crc ^= 1;
	m.inode_as(ri, "hello", 5);
	m.dirent(1, 2, 3, "b", JFFS2_DT_REG);
	m.file(3, 1, 0, "kept", 4);
}

void bad_data_crc(image &m)
{
	m.dirent(1, 1, 2, "a", JFFS2_DT_REG);
	m.file(2, 1, 0, "old!", 4);
	jffs2_raw_inode ri = image::node(2, 2, S_IFREG | 0644, 0, "NEW!", 4, 4);
	m.inode_as(ri, "new!", 4); /* the bytes differ from those the CRC covers */
}

void overlapping_versions(image &m)
{
	m.dirent(1, 1, 2, "a", JFFS2_DT_REG);
	m.file(2, 3, 2, "bb", 8);
	m.file(2, 1, 0, "AAAAAAAA", 8);
	m.file(2, 2, 5, "ccccc", 10);
}

/* A node whose length covers the next one: the covered node is its data, not a node. */
void node_over_the_next(image &m)
{
	m.dirent(1, 1, 2, "a", JFFS2_DT_REG);
	u32 start = m.at;
	m.at += sizeof(jffs2_raw_inode);
	m.dirent(1, 2, 3, "hidden", JFFS2_DT_REG);
	u32 len = m.at - start - u32(sizeof(jffs2_raw_inode));
	u8 inner[64];
	for (u32 i = 0; i < len; i++)
		inner[i] = m.f.dev.byte(start + sizeof(jffs2_raw_inode) + i);
	m.at = start;
	m.inode_as(image::node(2, 1, S_IFREG | 0644, 0, inner, len, len), inner, len);
}

/* Directories are never hard links: a second name for one is a loop here. */
void directory_inside_itself(image &m)
{
	m.dirent(1, 1, 2, "d", JFFS2_DT_DIR);
	m.dir(2);
	m.dirent(2, 2, 2, "self", JFFS2_DT_DIR);
	m.dirent(2, 3, 3, "f", JFFS2_DT_REG);
	m.file(3, 1, 0, "x", 1);
}

void directories_naming_each_other(image &m)
{
	m.dirent(1, 1, 2, "d1", JFFS2_DT_DIR);
	m.dir(2);
	m.dirent(2, 2, 3, "d2", JFFS2_DT_DIR);
	m.dir(3);
	m.dirent(3, 3, 2, "up", JFFS2_DT_DIR);
}

/* Not a loop: the directory's one dentry goes to whichever name was looked up last. */
void directory_in_two_places(image &m)
{
	m.dirent(1, 1, 2, "a", JFFS2_DT_DIR);
	m.dir(2);
	m.dirent(1, 2, 3, "b", JFFS2_DT_DIR);
	m.dir(3);
	m.dirent(3, 3, 2, "x", JFFS2_DT_DIR);
	m.dirent(2, 4, 4, "f", JFFS2_DT_REG);
	m.file(4, 1, 0, "y", 1);
}

void entry_of_a_missing_inode(image &m)
{
	m.dirent(1, 1, 9, "ghost", JFFS2_DT_REG);
	m.dirent(1, 2, 3, "b", JFFS2_DT_REG);
	m.file(3, 1, 0, "kept", 4);
}

void length_past_the_block(image &m)
{
	m.dirent(1, 1, 2, "a", JFFS2_DT_REG);
	jffs2_raw_inode ri = image::node(2, 1, S_IFREG | 0644, 0, "x", 1, 1);
	ri.totlen = 0x7fffffff;
	fs::seal(ri);
	m.inode_as(ri, "x", 1);
	m.at = 0x400;
	m.dirent(1, 2, 3, "b", JFFS2_DT_REG);
	m.file(3, 1, 0, "kept", 4);
}

/* A stored node claiming more bytes than its page, CRCs all valid. */
void stored_past_its_page(image &m)
{
	memset(bulk, 'L', sizeof(bulk));
	m.dirent(1, 1, 2, "a", JFFS2_DT_REG);
	jffs2_raw_inode ri = fs::inode_header(2, 1, 0, 4096, 60000, JFFS2_COMPR_NONE, 4096, bulk);
	m.inode_as(ri, bulk, 60000);
}

void device_number_too_long(image &m)
{
	memset(bulk, 'D', 100);
	m.dirent(1, 1, 2, "dev", JFFS2_DT_CHR);
	jffs2_raw_inode ri = fs::inode_header(2, 1, 0, 2, 100, JFFS2_COMPR_NONE, 0, bulk);
	ri.mode = S_IFCHR | 0600;
	fs::seal(ri);
	m.inode_as(ri, bulk, 100);
}

void range_past_4_gib(image &m)
{
	m.dirent(1, 1, 2, "a", JFFS2_DT_REG);
	m.file(2, 1, 0xfffffffc, "wrap", 0xffffffff);
	m.dirent(1, 2, 3, "b", JFFS2_DT_REG);
	m.file(3, 1, 0, "kept", 4);
}

void name_longer_than_node(image &m)
{
	jffs2_raw_dirent rd = fs::dirent_header(1, 1, 2, "abc", JFFS2_DT_REG);
	rd.nsize = 200;
	fs::seal(rd);
	m.dirent_as(rd, "abc");
	m.at = 0x400;
	m.dirent(1, 2, 3, "b", JFFS2_DT_REG);
	m.file(3, 1, 0, "kept", 4);
}

/* A zlib stream cut short, its data CRC over what is stored. */
void zlib_cut_short(image &m)
{
	static u8 plain[300], packed[512];
	for (u32 i = 0; i < sizeof(plain); i++)
		plain[i] = u8('a' + i % 7);
	u32 slen = sizeof(plain), zlen = sizeof(plain);
	if (jffs2_zlib_compress(plain, packed, &slen, &zlen))
		return;
	m.dirent(1, 1, 2, "z", JFFS2_DT_REG);
	jffs2_raw_inode ri = fs::inode_header(2, 1, 0, 300, zlen - 20, JFFS2_COMPR_ZLIB, 300, packed);
	m.inode_as(ri, packed, zlen - 20);
}

/* A hole of older writers: its length in csize, dsize 0; the bytes it covers on the flash are not its data. */
void hole_sized_by_csize(image &m)
{
	static u8 junk[100];
	memset(junk, 'j', sizeof(junk));
	m.dirent(1, 1, 2, "h", JFFS2_DT_REG);
	m.inode_as(fs::inode_header(2, 1, 0, 0, 100, JFFS2_COMPR_ZERO, 100, junk), junk, sizeof(junk));
}

void incompatible_node(image &m)
{
	m.dirent(1, 1, 2, "a", JFFS2_DT_REG);
	jffs2_node_header h = jffs2_make_header(JFFS2_FEATURE_INCOMPAT | JFFS2_NODE_ACCURATE | 0x77, 16);
	u32 start = m.at;
	m.put(&h, sizeof(h));
	m.end_node(start, 16);
}

/* ---- Summaries: a node at block 0's end listing nodes, its CRCs all valid ---- */

struct summary {
	u8 body[256]; /* the entries */
	u32 used = 0;
	u32 count = 0;
	u32 cleanmarker = JFFS2_HEADER_SIZE;
	u32 len = 0x200;      /* the node's length: it starts at the block's end minus this */
	u32 marker_at = 0;    /* the marker's offset, when not the node's own */

	void inode(u32 ino, u32 version, u32 ofs, u32 totlen)
	{
		jffs2_sum_inode_entry e = { JFFS2_NODETYPE_INODE, ino, version, ofs, totlen };
		memcpy(body + used, &e, sizeof(e));
		used += sizeof(e), count++;
	}
	void dirent(u32 parent, u32 version, u32 ino, u32 ofs, u32 totlen, const char *name)
	{
		u8 nsize = u8(strlen(name));
		jffs2_sum_dirent_entry e = { JFFS2_NODETYPE_DIRENT, totlen, ofs, parent, version, ino, nsize,
					     JFFS2_DT_REG };
		memcpy(body + used, &e, sizeof(e));
		memcpy(body + used + sizeof(e), name, nsize);
		used += u32(sizeof(e)) + nsize, count++;
	}
	void put(image &m) const
	{
		static u8 node[0x200];
		memset(node, 0xff, len);
		jffs2_summary_node *n = reinterpret_cast<jffs2_summary_node *>(node);
		jffs2_node_header h = jffs2_make_header(JFFS2_NODETYPE_SUMMARY, len);
		memcpy(n, &h, sizeof(h));
		n->entry_count = count;
		n->cleanmarker_size = cleanmarker;
		n->padded_size = 0;
		memcpy(n->entries, body, used);
		jffs2_sum_marker mk = { marker_at ? marker_at : ES - len, JFFS2_SUM_MAGIC };
		memcpy(node + len - JFFS2_SUM_MARKER_SIZE, &mk, sizeof(mk));
		n->entries_crc = jffs2_crc(node + JFFS2_SUMMARY_NODE_SIZE, len - JFFS2_SUMMARY_NODE_SIZE);
		n->node_crc = jffs2_crc(n, 24);
		m.f.dev.put(ES - len, node, len);
	}
};

/* The nodes the summaries list: "a" (ino 2, "data") at 0x0c and 0x38, "b" (ino 3, "kept") at 0x80 and 0xac. */
void listed_nodes(image &m)
{
	m.dirent(1, 1, 2, "a", JFFS2_DT_REG);
	m.file(2, 1, 0, "data", 4);
	m.dirent(1, 2, 3, "b", JFFS2_DT_REG);
	m.file(3, 1, 0, "kept", 4);
}
void list_b(summary &s)
{
	s.dirent(1, 2, 3, 0x80, 41, "b");
	s.inode(3, 1, 0xac, 72);
}

/* The listed nodes with the summary s over them. */
void listed(image &m, const summary &s)
{
	listed_nodes(m);
	s.put(m);
}

void summary_of_no_entries_and_a_huge_clean_marker(image &m)
{
	summary s;
	s.cleanmarker = 0xfffffff0;
	listed(m, s);
}
void summary_whose_clean_marker_pads_past_4_gib(image &m)
{
	summary s;
	s.cleanmarker = 0xfffffffe;
	listed(m, s);
}
void summary_of_no_entries(image &m) { listed(m, summary{}); }
/* The node holds a 13-byte name; its entry says 1 and a length to match. */
void summary_entry_shorter_than_its_dirent(image &m)
{
	m.dirent(1, 1, 2, "a-longer-name", JFFS2_DT_REG);
	m.file(2, 1, 0, "data", 4);
	m.dirent(1, 2, 3, "b", JFFS2_DT_REG);
	m.file(3, 1, 0, "kept", 4);
	summary s;
	s.dirent(1, 1, 2, 0x0c, 41, "a");
	s.inode(2, 1, 0x44, 72);
	s.dirent(1, 2, 3, 0x8c, 41, "b");
	s.inode(3, 1, 0xb8, 72);
	s.put(m);
}
/* "a" listed first, its inode node with the given length; then "b" with its inode's. */
void listed_lengths(image &m, u32 a_len, u32 b_len)
{
	summary s;
	s.dirent(1, 1, 2, 0x0c, 41, "a");
	s.inode(2, 1, 0x38, a_len);
	s.dirent(1, 2, 3, 0x80, 41, "b");
	s.inode(3, 1, 0xac, b_len);
	listed(m, s);
}
void summary_entry_shorter_than_its_inode(image &m) { listed_lengths(m, 68, 72); }
void summary_entry_longer_than_its_inode(image &m) { listed_lengths(m, 72, 0x100); }
void summary_counting_more_entries_than_it_holds(image &m)
{
	summary s;
	list_b(s);
	s.count = 40;
	s.len = 84; /* one byte after the entries before the marker */
	listed(m, s);
}
/* "b" listed, then an inode entry of ino 3 at ofs. */
void listed_b_and(image &m, u32 ofs, u32 totlen)
{
	summary s;
	list_b(s);
	s.inode(3, 2, ofs, totlen);
	listed(m, s);
}
void summary_entry_past_the_block(image &m) { listed_b_and(m, ES - 0x100, 0x200); }
void summary_entry_offset_out_of_range(image &m) { listed_b_and(m, 0xfffffffc, 72); }
void summary_entry_off_a_node_boundary(image &m) { listed_b_and(m, 0x1fd, 72); }
void summary_marker_pointing_outside_the_block(image &m)
{
	summary s;
	list_b(s);
	s.marker_at = ES + 0x100;
	listed(m, s);
}

/* ---- The walk: every name below the root with its kind, size and bytes ---- */

struct names {
	char name[16][64];
	unsigned n;
};
int add_name(void *buf, const char *name, int len, loff_t, u64, unsigned)
{
	auto *l = static_cast<names *>(buf);
	if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.'))
		return 0;
	if (l->n < 16)
		snprintf(l->name[l->n++], 64, "%.*s", len, name);
	return 0;
}

struct walk_text {
	char text[512];
	size_t used;
	void add(const char *fmt, const char *a, const char *b)
	{
		used += size_t(snprintf(text + used, sizeof(text) - used, fmt, a, b));
		if (used >= sizeof(text))
			used = sizeof(text) - 1;
	}
};

/* Regular files show their bytes (read errors their number); depth is bounded for looping trees. */
void walk(const char *rel, int depth, walk_text &out)
{
	static names levels[4];
	if (depth >= 4) {
		out.add("%s%s:too deep ", rel, "");
		return;
	}
	names &l = levels[depth];
	l.n = 0;
	file *d = filp_open(jfm::at(rel), O_RDONLY | O_DIRECTORY, 0);
	if (IS_ERR(d)) {
		out.add("%s%s:no dir ", rel, "");
		return;
	}
	vfs_readdir(d, add_name, &l);
	jfm::close(d);
	for (unsigned i = 0; i < l.n; i++) {
		char path[128];
		snprintf(path, sizeof(path), "%s/%s", rel, l.name[i]);
		jfm::attrs a;
		if (!jfm::stat_of(path, &a)) {
			out.add("%s%s:gone ", path, "");
			continue;
		}
		if (S_ISDIR(a.mode)) {
			out.add("%s%s/ ", path, "");
			walk(path, depth + 1, out);
		} else if (S_ISREG(a.mode)) {
			long len;
			u8 *bytes = jfm::read_all(path, &len);
			char shown[40];
			if (len < 0)
				snprintf(shown, sizeof(shown), "size %lld error %ld", (long long)a.size, len);
			else if (len <= 16)
				snprintf(shown, sizeof(shown), "\"%.*s\"", int(len), reinterpret_cast<char *>(bytes));
			else
				snprintf(shown, sizeof(shown), "%ld bytes crc %08x", len, jfm::zcrc(bytes, size_t(len)));
			vfree(bytes);
			out.add("%s=%s ", path, shown);
		} else {
			char shown[40];
			snprintf(shown, sizeof(shown), "mode %o rdev %x", a.mode, a.rdev);
			out.add("%s:%s ", path, shown);
		}
	}
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, jffs2_crafted, hostile_images_mount_or_are_refused_cleanly)
{
	/* A node whose lengths cannot be its own: the name stays, the inode cannot be read. */
	static const char CUT[] = "inode node header CRC is corrupted at 0x000038";
	/* Both listed nodes, as a node-by-node scan finds them. */
	static const char BOTH[] = "/a=\"data\" /b=\"kept\" ";
	static const struct {
		const char *what;
		void (*build)(image &);
		long mount;
		const char *message; /* logged while mounting and walking, or null */
		const char *tree;
	} cases[] = {
		{ "a bad header CRC", bad_header_crc, 0, "has invalid CRC", "/b=\"kept\" " },
		{ "a bad node CRC", bad_node_crc, 0,
		  "CRC failed on node at 0x00000038: Read 0x21d7b6e1, calculated 0x21d7b6e0", "/b=\"kept\" " },
		{ "a bad data CRC", bad_data_crc, 0, "wrong data CRC in data node at 0x00000080", "/a=\"old!\" " },
		{ "versions overlapping in a file", overlapping_versions, 0, nullptr, "/a=\"AAbbAccc\" " },
		/* The CRC of the covered entry's 48 bytes, worked out on the host. */
		{ "a node over the next", node_over_the_next, 0, nullptr, "/a=48 bytes crc db780d2d " },
		{ "a directory inside itself", directory_inside_itself, 0, "Lookup of 'self' in jffs2",
		  "/d/ /d/f=\"x\" /d/self:gone " },
		{ "directories naming each other", directories_naming_each_other, 0, "Lookup of 'up' in jffs2",
		  "/d1/ /d1/d2/ /d1/d2/up:gone " },
		{ "a directory in two places", directory_in_two_places, 0, "appears to be a hard link",
		  "/a/ /a/f=\"y\" /b/ /b/x/ /b/x/f=\"y\" " },
		{ "an entry of a missing inode", entry_of_a_missing_inode, 0, nullptr, "/b=\"kept\" " },
		{ "a length past the block", length_past_the_block, 0, "would run over the end of the erase block",
		  "/b=\"kept\" " },
		{ "stored 60000 bytes for 4096", stored_past_its_page, 0, CUT, "/a:gone " },
		{ "a device number of 100 bytes", device_number_too_long, 0, CUT, "/dev:gone " },
		{ "a range past 4 GiB", range_past_4_gib, 0, CUT, "/a:gone /b=\"kept\" " },
		{ "a name longer than its node", name_longer_than_node, 0, nullptr, "/b=\"kept\" " },
		{ "a zlib stream cut short", zlib_cut_short, 0, "Decompressor \"zlib\" returned -5",
		  "/z=size 300 error -5 " },
		/* The CRC of 100 zero bytes. */
		{ "a hole sized by csize", hole_sized_by_csize, 0, nullptr, "/h=100 bytes crc 9988c6ca " },
		{ "an incompatible node", incompatible_node, -EINVAL, "Incompatible feature node (0xe077) found at offset",
		  "" },
		/* A summary that cannot stand is set aside and the block read node by node. */
		{ "a summary of no entries and a huge clean marker", summary_of_no_entries_and_a_huge_clean_marker, 0,
		  nullptr, BOTH },
		{ "a summary whose clean marker pads past 4 GiB", summary_whose_clean_marker_pads_past_4_gib, 0, nullptr,
		  BOTH },
		{ "a summary of no entries", summary_of_no_entries, 0, nullptr, "" },
		{ "a summary entry shorter than its dirent", summary_entry_shorter_than_its_dirent, 0,
		  "illegal nsize in node at 0x00000c: nsize 0xd, totlen 0x35", "/b=\"kept\" " },
		{ "a summary entry shorter than its inode", summary_entry_shorter_than_its_inode, 0,
		  "inode node header CRC is corrupted at 0x000038", "/a:gone /b=\"kept\" " },
		{ "a summary entry longer than its inode", summary_entry_longer_than_its_inode, 0,
		  "inode node header CRC is corrupted at 0x0000ac", "/a=\"data\" /b:gone " },
		{ "a summary counting more entries than it holds", summary_counting_more_entries_than_it_holds, 0,
		  nullptr, BOTH },
		{ "a summary entry past the block", summary_entry_past_the_block, 0, nullptr, BOTH },
		{ "a summary entry offset out of range", summary_entry_offset_out_of_range, 0, nullptr, BOTH },
		{ "a summary entry off a node boundary", summary_entry_off_a_node_boundary, 0, nullptr, BOTH },
		{ "a summary marker pointing outside the block", summary_marker_pointing_outside_the_block, 0, nullptr,
		  BOTH },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s\n", c.what);
		jfm::flash f(8 * ES, ES);
		f.format();
		image m{ f };
		c.build(m);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(f.mount(MS_RDONLY), c.mount);
		walk_text out = {};
		if (f.mounted)
			walk("", 0, out);
		if (c.message)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		KT_EXPECT_STREQ(out.text, c.tree);
		KT_EXPECT_EQ(f.unmount(), 0L);
	}
}
