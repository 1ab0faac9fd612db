/*
 * The on-flash formats, keys, name hashes and compression against images
 * the host's mkfs.ubifs made: every node's CRC and length, every entry's
 * key and hash, and every data node decompressed back to the file.
 */
#include <qarno/crc32.h>
#include <qarno/crypto.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "fs/ubifs/key.h"
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

namespace {

// The CRC covers the node from byte 8, just past the magic and the CRC field itself, to its end.
// The length is read from the media and sets how far the sum reads, so the node walk calls
// length_ok first.
bool crc_ok(const ubifs_ch *ch)
{
	u32 len = ch->len.get();
	return crc32_le(UBIFS_CRC32_INIT, reinterpret_cast<const u8 *>(ch) + 8, len - 8) == ch->crc.get();
}

/* The length range of each node type; the index's for a fanout of 8 and simple keys. */
bool length_ok(int type, u32 len)
{
	// Indexed by node type, which is range-checked before the lookup. A data node, for example,
	// runs from its bare 48-byte header to 48 + 4096 = 4144 bytes; an index node from 28 + 20 for
	// one branch to 28 + 8 * 20 = 188.
	static const struct {
		u32 min, max;
	} range[UBIFS_NODE_TYPES_CNT] = {
		{ 160, 4256 }, { 48, 4144 }, { 56, 312 }, { 56, 312 }, { 56, 56 }, { 28, 28 },
		{ 4096, 4096 }, { 512, 512 }, { 64, 64 }, { 48, 28 + 8 * 20 }, { 32, 32 }, { 40, 16256 },
	};
	return type < UBIFS_NODE_TYPES_CNT && len >= range[type].min && len <= range[type].max;
}

void compressors_up()
{
	// Each test calls this for itself, so none depends on another having run first; a filled slot
	// for the "none" type tells that the set-up was done.
	if (!ubifs_compressors[UBIFS_COMPR_NONE])
		KT_EXPECT_EQ(ubifs_compressors_init(), 0);
}

/* Bytes that do not compress. */
void random_bytes(u8 *p, int n, u32 seed)
{
	for (int i = 0; i < n; i++) {
		// The u32 arithmetic wraps and the same seed gives the same bytes on each run, so block
		// sizes that depend on them are repeatable.
		seed = seed * 1103515245 + 12345;
		p[i] = u8(seed >> 16);
	}
}

// A data node noted during the walk and decompressed after it. The data pointer goes into the
// image buffer, so it is good only while that ubifs_image_bytes lives.
struct data_ref {
	u32 inum, block, size;
	int compr_type;
	const u8 *data;
	int len;
};

} // namespace

KTEST(ubifs_media, images_of_the_host_tool_check_node_by_node)
{
	static const struct {
		const ubifs_image *img;
		int compr;
	} images[] = { { &ubifs_img_lzo, UBIFS_COMPR_LZO }, { &ubifs_img_zlib, UBIFS_COMPR_ZLIB }, { &ubifs_img_none, UBIFS_COMPR_NONE } };
	compressors_up();
	for (const auto &t : images) {
		ubifs_image_bytes im(*t.img);
		KT_ASSERT_NOT_NULL(im.bytes);
		const ubifs_sb_node *sb = reinterpret_cast<const ubifs_sb_node *>(im.leb(UBIFS_SB_LNUM));
		KT_ASSERT_EQ(sb->ch.magic.get(), UBIFS_NODE_MAGIC);
		KT_EXPECT_EQ(sb->ch.node_type, UBIFS_SB_NODE);
		KT_EXPECT_EQ(sb->ch.len.get(), 4096u);
		KT_EXPECT_TRUE(crc_ok(&sb->ch));
		KT_EXPECT_EQ(sb->min_io_size.get(), 8u);
		KT_EXPECT_EQ(sb->leb_size.get(), 16256u);
		KT_EXPECT_EQ(sb->key_hash, UBIFS_KEY_HASH_R5);
		KT_EXPECT_EQ(sb->key_fmt, UBIFS_SIMPLE_KEY_FMT);
		KT_EXPECT_EQ(int(sb->default_compr.get()), t.compr);
		// A fresh image has its master node at the start of both master LEBs. The comparison below
		// starts at ch.len, 16 bytes in, past magic, CRC and sequence number.
		const ubifs_mst_node *m1 = reinterpret_cast<const ubifs_mst_node *>(im.leb(UBIFS_MST_LNUM));
		const ubifs_mst_node *m2 = reinterpret_cast<const ubifs_mst_node *>(im.leb(UBIFS_MST_LNUM + 1));
		KT_EXPECT_EQ(m1->ch.node_type, UBIFS_MST_NODE);
		KT_EXPECT_TRUE(crc_ok(&m1->ch));
		/* The two copies differ only in their sequence numbers and CRCs. */
		KT_EXPECT_MEMEQ(&m1->ch.len, &m2->ch.len, sizeof(*m1) - 16);
		KT_EXPECT_TRUE(crc_ok(&m2->ch));
		KT_EXPECT_EQ(m1->leb_cnt.get(), sb->leb_cnt.get());

		// LEB 0 is the superblock and LEBs 1 and 2 the master copies; the log, LPT and orphan
		// areas follow, then the main area.
		int main_first = 3 + int(sb->log_lebs.get() + sb->lpt_lebs.get() + sb->orph_lebs.get());
		int lebs = int(im.img.size / im.img.leb_size);
		static data_ref refs[64];
		int nrefs = 0, bad = 0, dents = 0;
		// Inode number of each file, by its place in img.files, so an image may hold at most 8
		// files. 0 means no entry was seen.
		u32 inum_of[8] = {};
		for (int lnum = main_first; lnum < lebs; lnum++) {
			const u8 *leb = im.leb(lnum);
			for (u32 offs = 0; offs + UBIFS_CH_SZ <= im.img.leb_size;) {
				const u8 *p = leb + offs;
				if (p[0] == 0xff && p[1] == 0xff && p[2] == 0xff && p[3] == 0xff)
					break; /* empty space */
				// Gaps too short for a pad node are filled with padding bytes. Nodes start on
				// 8-byte boundaries, so stepping by 8 cannot jump over one.
				if (p[0] == UBIFS_PADDING_BYTE) {
					offs += 8;
					continue;
				}
				const ubifs_ch *ch = reinterpret_cast<const ubifs_ch *>(p);
				u32 len = ch->len.get();
				// The order matters: the length is believed only after the magic matches, and
				// summed over only when in range. After a bad node there is no telling where the
				// next one starts, so the rest of the LEB is given up.
				if (ch->magic.get() != UBIFS_NODE_MAGIC || !length_ok(ch->node_type, len) || !crc_ok(ch)) {
					bad++;
					break;
				}
				if (ch->node_type == UBIFS_PAD_NODE) {
					// The pad node's own header is not counted in pad_len: a pad_len of 100 moves
					// on by 28 + 100 = 128 bytes.
					offs += UBIFS_PAD_NODE_SZ + reinterpret_cast<const ubifs_pad_node *>(p)->pad_len.get();
					continue;
				}
				if (ch->node_type == UBIFS_DENT_NODE) {
					const ubifs_dent_node *d = reinterpret_cast<const ubifs_dent_node *>(p);
					int nlen = d->nlen.get();
					ubifs_key key = key_read(d->key);
					const char *name = reinterpret_cast<const char *>(d->name);
					bad += key_type(key) != UBIFS_DENT_KEY || len != u32(UBIFS_DENT_NODE_SZ + nlen + 1) ||
					       d->name[nlen] != 0 || key_hash(key) != key_r5_hash(name, nlen);
					dents++;
					// Leaf names are unique, so the parent directory need not be looked at.
					for (u32 f = 0; f < im.img.nfiles; f++)
						if (nlen == im.img.files[f].nlen && !memcmp(name, im.img.files[f].name, nlen))
							inum_of[f] = u32(d->inum.get());
				}
				if (ch->node_type == UBIFS_INO_NODE) {
					const ubifs_ino_node *ino = reinterpret_cast<const ubifs_ino_node *>(p);
					bad += key_type(key_read(ino->key)) != UBIFS_INO_KEY ||
					       len != UBIFS_INO_NODE_SZ + ino->data_len.get();
				}
				// Decompression waits until the walk is over, because a data node may lie before
				// the entry that ties its inode to a file.
				if (ch->node_type == UBIFS_DATA_NODE && nrefs < 64) {
					const ubifs_data_node *dn = reinterpret_cast<const ubifs_data_node *>(p);
					ubifs_key key = key_read(dn->key);
					bad += key_type(key) != UBIFS_DATA_KEY;
					refs[nrefs++] = { key_inum(key), key_block(key), dn->size.get(), dn->compr_type.get(), dn->data,
							  int(len) - UBIFS_DATA_NODE_SZ };
				}
				if (ch->node_type == UBIFS_IDX_NODE) {
					const ubifs_idx_node *idx = reinterpret_cast<const ubifs_idx_node *>(p);
					// Three children, for example, make 28 + 3 * (12 + 8) = 88 bytes.
					bad += len != u32(UBIFS_IDX_NODE_SZ + idx->child_cnt.get() * (UBIFS_BRANCH_SZ + UBIFS_SK_LEN));
				}
				// The length is unpadded: an entry with a 4-letter name has 56 + 4 + 1 = 61 bytes,
				// and the next node starts 64 bytes on.
				offs += (len + 7) & ~7u;
			}
		}
		KT_EXPECT_EQ(bad, 0);
		KT_EXPECT_EQ(dents, int(im.img.nfiles) + 1); /* and "dir" */

		/* Every data node decompresses to its block of the file; text compresses, random bytes do not. */
		static u8 block[UBIFS_BLOCK_SIZE];
		int compressed = 0, mismatched = 0;
		for (int r = 0; r < nrefs; r++) {
			int f = -1;
			for (u32 k = 0; k < im.img.nfiles; k++)
				if (inum_of[k] == refs[r].inum)
					f = int(k);
			if (f < 0) {
				mismatched++;
				continue;
			}
			const ubifs_image_file &file = im.img.files[f];
			int out_len = sizeof(block);
			int err = ubifs_decompress(refs[r].data, refs[r].len, block, &out_len, refs[r].compr_type);
			u32 at = refs[r].block * UBIFS_BLOCK_SIZE;
			// The bounds test stands before memcmp, so a wrong block number or size counts as a
			// mismatch instead of reading past the file's bytes.
			mismatched += err || u32(out_len) != refs[r].size || at + refs[r].size > file.len ||
				      memcmp(block, file.bytes + at, refs[r].size);
			compressed += refs[r].compr_type != UBIFS_COMPR_NONE;
		}
		KT_EXPECT_EQ(mismatched, 0);
		// Guards against a walk that found next to nothing and so had nothing to mismatch.
		KT_EXPECT_GT(nrefs, 5);
		if (t.compr == UBIFS_COMPR_NONE)
			KT_EXPECT_EQ(compressed, 0);
		else
			KT_EXPECT_GT(compressed, 0);
	}
}

KTEST(ubifs_media, blocks_are_stored_as_they_are_unless_compression_saves_64_bytes)
{
	compressors_up();
	static u8 in[4096], out[4096 + 256], back[4096];
	for (unsigned i = 0; i < sizeof(in); i++)
		in[i] = u8("abcdefgh"[i % 8] + (i / 512));
	static const int types[] = { UBIFS_COMPR_LZO, UBIFS_COMPR_ZLIB };
	for (int type : types) {
		// Both are in-out: compr goes in as the wanted type and comes back as the one used,
		// out_len goes in as the room and comes back as the length. They must be set again before
		// each call.
		int compr = type, out_len = sizeof(out);
		ubifs_compress(in, 100, out, &out_len, &compr);
		KT_EXPECT_EQ(compr, UBIFS_COMPR_NONE); /* below 128 bytes */
		KT_EXPECT_EQ(out_len, 100);

		compr = type;
		out_len = sizeof(out);
		ubifs_compress(in, 4096, out, &out_len, &compr);
		KT_EXPECT_EQ(compr, type);
		KT_EXPECT_LT(out_len, 4096 - 64);
		int back_len = sizeof(back);
		KT_EXPECT_EQ(ubifs_decompress(out, out_len, back, &back_len, compr), 0);
		KT_EXPECT_EQ(back_len, 4096);
		KT_EXPECT_MEMEQ(back, in, 4096);
	}
	/* Bytes that do not compress: stored, type none. */
	random_bytes(in, sizeof(in), 7);
	int compr = UBIFS_COMPR_LZO, out_len = sizeof(out);
	ubifs_compress(in, 4096, out, &out_len, &compr);
	KT_EXPECT_EQ(compr, UBIFS_COMPR_NONE);
	KT_EXPECT_EQ(out_len, 4096);
	KT_EXPECT_MEMEQ(out, in, 4096);

	u64 mark = ring_mark();
	int back_len = sizeof(back);
	KT_EXPECT_EQ(ubifs_decompress(out, 16, back, &back_len, 5), -EINVAL);
	size_t n;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &n), "ubifs_decompress: invalid compression type 5\n"));
}

/* Blocks whose LZO stream saves exactly 63 and 64 bytes, found by growing a run of zeros before random bytes. */
KTEST(ubifs_media, a_saving_of_64_bytes_is_kept_and_one_of_63_is_not)
{
	compressors_up();
	static u8 in[4096], out[4096 + 256];
	// The compressor is called directly to learn the raw stream length, which ubifs_compress hides
	// when it stores the block as it is.
	crypto_tfm *cc = ubifs_compressors[UBIFS_COMPR_LZO]->cc;
	bool seen[2] = {};
	for (int zeros = 0; zeros < 1024 && !(seen[0] && seen[1]); zeros++) {
		memset(in, 0, size_t(zeros));
		random_bytes(in + zeros, 4096 - zeros, 11);
		unsigned len = sizeof(out);
		KT_ASSERT_EQ(crypto_comp_compress(cc, in, 4096, out, &len), 0);
		int saving = 4096 - int(len);
		if (saving != 63 && saving != 64)
			continue;
		// Slot 0 is for a saving of 63, slot 1 for 64.
		seen[saving - 63] = true;
		int compr = UBIFS_COMPR_LZO, out_len = sizeof(out);
		ubifs_compress(in, 4096, out, &out_len, &compr);
		KT_EXPECT_EQ(compr, saving == 64 ? int(UBIFS_COMPR_LZO) : int(UBIFS_COMPR_NONE));
		// 4096 - 64 = 4032 bytes are kept compressed; a 4033-byte stream is dropped for the plain
		// 4096.
		KT_EXPECT_EQ(out_len, saving == 64 ? 4032 : 4096);
	}
	// Without these two, a search that never met either size would pass having checked nothing.
	KT_EXPECT_TRUE(seen[0]);
	KT_EXPECT_TRUE(seen[1]);
}

/* A compressor's failure leaves the block stored as it is; a stream that does not decode fails the read. */
KTEST(ubifs_media, compressor_errors)
{
	compressors_up();
	static u8 in[4096], out[4096 + 256], back[4096];
	random_bytes(in, sizeof(in), 3);
	size_t n;
	u64 mark = ring_mark();
	/* Room for 200 bytes only: deflate cannot finish the stream. */
	int compr = UBIFS_COMPR_ZLIB, out_len = 200;
	// The 200 limits only the compressor. The fallback copies all 4096 bytes whatever out_len
	// said, so the real buffer must hold a whole block.
	ubifs_compress(in, 4096, out, &out_len, &compr);
	KT_EXPECT_EQ(compr, int(UBIFS_COMPR_NONE));
	KT_EXPECT_EQ(out_len, 4096);
	KT_EXPECT_MEMEQ(out, in, 4096);
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &n),
				  "ubifs_compress: cannot compress 4096 bytes, compressor zlib, error -22, leave data "
				  "uncompressed\n"));

	static const struct {
		int type;
		const char *msg;
	} bad[] = {
		{UBIFS_COMPR_LZO, "ubifs_decompress: cannot decompress 16 bytes, compressor lzo, error -22\n"},
		{UBIFS_COMPR_ZLIB, "ubifs_decompress: cannot decompress 16 bytes, compressor zlib, error -22\n"},
	};
	// From here out serves as the input stream. In deflate, for one, block type bits 11 are
	// reserved, so all-ones bytes cannot decode.
	memset(out, 0xff, 16);
	for (auto &t : bad) {
		mark = ring_mark();
		int back_len = sizeof(back);
		KT_EXPECT_EQ(ubifs_decompress(out, 16, back, &back_len, t.type), -EINVAL);
		KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &n), t.msg));
	}
}

KTEST(ubifs_media, name_hashes_and_keys)
{
	// The test hash takes the name's first bytes as a little-endian number: 0x61 + 0x62 * 256 =
	// 25185.
	KT_EXPECT_EQ(key_test_hash("ab", 2), 25185u);
	KT_EXPECT_EQ(key_r5_hash("", 0), 3u);
	KT_EXPECT_EQ(key_test_hash("", 0), 3u);
	/* A byte above 0x7F counts as negative. */
	KT_EXPECT_EQ(key_r5_hash("\xff", 1), 0x1fffff45u);
	// Hashing stops at a NUL even when the length given goes on.
	KT_EXPECT_EQ(key_r5_hash("abc\0def", 7), key_r5_hash("abc", 3));

	ubifs_key k = data_key_init(77, 0x12345);
	u8 media[UBIFS_MAX_KEY_LEN];
	// The filler shows that key_write itself zeroes the 8 bytes after the simple key.
	memset(media, 0xaa, sizeof(media));
	// The inode number 77 is 0x4d. The second word holds the type, 1 for data, in its top 3 bits
	// and the block below: 0x20000000 + 0x12345 = 0x20012345, stored little-endian.
	key_write(k, media);
	KT_EXPECT_MEMEQ(media, "\x4d\x00\x00\x00\x45\x23\x01\x20\0\0\0\0\0\0\0\0", 16);
	ubifs_key back = key_read(media);
	KT_EXPECT_EQ(key_inum(back), 77u);
	KT_EXPECT_EQ(key_type(back), int(UBIFS_DATA_KEY));
	KT_EXPECT_EQ(key_block(back), 0x12345u);
	/* Inode numbers first, then type and value. */
	KT_EXPECT_LT(keys_cmp(ino_key_init(5), data_key_init(5, 0)), 0);
	// 0x1fffffff is the largest block number 29 bits hold; even so the key stays below the next
	// inode's, and below an entry key of its own inode.
	KT_EXPECT_LT(keys_cmp(data_key_init(5, 0x1fffffff), ino_key_init(6)), 0);
	KT_EXPECT_GT(keys_cmp(dent_key_init_hash(5, 3), data_key_init(5, 0x1fffffff)), 0);
	KT_EXPECT_EQ(keys_cmp(xent_key_init_hash(9, 7), xent_key_init_hash(9, 7)), 0);
}
