/*
 * The file-data coders and their registry. Streams of the host's tools
 * (mkfs.jffs2, python3's zlib) check the formats; the rubin streams come
 * from an encoder of the stream format written apart from the kernel's
 * coder (tests/fs/jffs2/rubin_vectors.h).
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>

#include "fs/jffs2/compr.h"
#include "tests/crypto/vectors.h"
#include "tests/fs/jffs2/inode_fixture.h"
#include "tests/fs/jffs2/rubin_vectors.h"
#include "tests/ktest/log_text.h"

namespace {

using crypto_test::unhex;

/* "line 0000 of the page\n", "line 0001 ...": its first 300 bytes are the host file of the vectors. */
u8 lines[4096];
u8 (&text)[300] = reinterpret_cast<u8 (&)[300]>(lines);

void fill_text()
{
	char line[32];
	for (unsigned i = 0, n = 0; n < sizeof(lines); i++) {
		snprintf(line, sizeof(line), "line %04u of the page\n", i);
		for (const char *s = line; *s && n < sizeof(lines); s++)
			lines[n++] = u8(*s);
	}
}

/* mkfs.jffs2 -X lzo / zlib / rtime of that file, each coder alone. */
constexpr char MKFS_LZO[] =
	"176c696e65203040000a206f662074686520706167650af50231335500323355003333550034335500353355003633550037"
	"335500383355003932550031336d0331336d0331336d0331ac1b110000";
/* Also python3: compressobj(3, DEFLATED, 15, 8), partial flushes after 288 and 300 bytes, then finish. */
constexpr char MKFS_ZLIB[] =
	"785ecac9cc4b5530000285fc3485928c548582c4f454ae1ca8a821565123aca2c658454db08a9a621535c32a6a8e55d402aba8"
	"25365143ac7e33c4ea374374bf01041038740c217e030830006b175aaa";
constexpr char MKFS_RTIME[] =
	"6c0069006e00650020003000300220006f006600200074006800650170006100670065000a08310020006f13320020143300"
	"201434002014350020143600201437002014380020143900201331003000201431002014321431003305";
/* Bytes no coder shrinks. */
void fill_noise(u8 *p, size_t n)
{
	u32 x = 0x9e3779b9;
	while (n--)
		*p++ = u8((x = x * 1664525 + 1013904223) >> 24);
}

constexpr size_t guard_size = 64;
constexpr u8 guard_byte = 0x5a;
u8 packed[8192];
u8 out[8192 + guard_size];

/* Prepares `out` for n bytes followed by a guard. */
u8 *guarded(size_t n)
{
	memset(out, 0, n);
	memset(out + n, guard_byte, guard_size);
	return out;
}

bool guard_intact(size_t n)
{
	for (size_t i = 0; i < guard_size; i++)
		if (out[n + i] != guard_byte)
			return false;
	return true;
}

jffs2_compressor *registered(const char *name)
{
	jffs2_compressor *comp;
	list_for_each_entry(comp, &jffs2_compressor_list, list)
		if (!strcmp(comp->name, name))
			return comp;
	return nullptr;
}

using compress_fn = int (*)(u8 *, u8 *, u32 *, u32 *);
using decompress_fn = int (*)(u8 *, u8 *, u32, u32);

u8 *mut(const void *p) { return static_cast<u8 *>(const_cast<void *>(p)); }

} // namespace

KTEST(jffs2_compr, rtime_pairs)
{
	u8 runs[300];
	memset(runs, 'V', sizeof(runs));
	const struct {
		const u8 *in;
		u32 len, room;
		const char *stream; /* nullptr: cannot compress */
	} rows[] = {
		{ reinterpret_cast<const u8 *>("abcabcabc"), 9, 9, "610062006306" },
		{ reinterpret_cast<const u8 *>("abc"), 3, 3, nullptr },
		{ reinterpret_cast<const u8 *>(""), 0, 9, nullptr },
		{ reinterpret_cast<const u8 *>("abcabcabc"), 9, 1, nullptr },
		/* The first run copies from position 0 while producing it, and stops at 255. */
		{ runs, 300, 300, "56ff562b" },
	};
	for (const auto &r : rows) {
		u8 want[16];
		u32 slen = r.len, dlen = r.room;
		memset(packed, 0xee, 16);
		int ret = jffs2_rtime_compress(mut(r.in), packed, &slen, &dlen);
		if (!r.stream) {
			KT_EXPECT_EQ(ret, -1);
			if (r.room == 1)
				KT_EXPECT_EQ(packed[0], 0xee);
			continue;
		}
		u32 n = unhex(r.stream, want);
		KT_EXPECT_EQ(ret, 0);
		KT_EXPECT_EQ(slen, r.len);
		KT_EXPECT_EQ(dlen, n);
		KT_EXPECT_MEMEQ(packed, want, n);
		KT_EXPECT_EQ(jffs2_rtime_decompress(want, guarded(r.len), n, r.len), 0);
		KT_EXPECT_MEMEQ(out, r.in, r.len);
		KT_EXPECT_TRUE(guard_intact(r.len));
	}
}

KTEST(jffs2_compr, host_streams)
{
	fill_text();
	const struct {
		const char *name, *stream;
		compress_fn compress; /* nullptr: our bytes differ, only decoding is checked */
		decompress_fn decompress;
		u32 room;
	} rows[] = {
		{ "rtime", MKFS_RTIME, jffs2_rtime_compress, jffs2_rtime_decompress, 300 },
		{ "zlib", MKFS_ZLIB, jffs2_zlib_compress, jffs2_zlib_decompress, 300 },
		{ "lzo", MKFS_LZO, nullptr, jffs2_lzo_decompress, 300 },
		{ "dynrubin", rubin_dynrubin_300, jffs2_dynrubin_compress, jffs2_dynrubin_decompress, 300 },
		{ "rubinmips", rubin_rubinmips_400, nullptr, jffs2_rubinmips_decompress, 400 },
	};
	jffs2t::compressors_up(); /* zlib's streams need the work areas of its set-up */
	for (const auto &r : rows) {
		printk("case %s\n", r.name);
		static u8 want[512];
		u32 n = unhex(r.stream, want);
		KT_EXPECT_EQ(r.decompress(want, guarded(sizeof(text)), n, sizeof(text)), 0);
		KT_EXPECT_MEMEQ(out, text, sizeof(text));
		KT_EXPECT_TRUE(guard_intact(sizeof(text)));
		if (!r.compress)
			continue;
		u32 slen = sizeof(text), dlen = r.room;
		KT_EXPECT_EQ(r.compress(text, packed, &slen, &dlen), 0);
		KT_EXPECT_EQ(slen, sizeof(text));
		KT_EXPECT_EQ(dlen, n);
		KT_EXPECT_MEMEQ(packed, want, n);
	}
}

/* Every coder gives back what it took, for the lengths a page write offers. */
KTEST(jffs2_compr, round_trips)
{
	jffs2t::compressors_up();
	const struct {
		const char *name;
		compress_fn compress;
		decompress_fn decompress;
	} coders[] = {
		{ "rtime", jffs2_rtime_compress, jffs2_rtime_decompress },
		{ "dynrubin", jffs2_dynrubin_compress, jffs2_dynrubin_decompress },
		{ "zlib", jffs2_zlib_compress, jffs2_zlib_decompress },
		{ "lzo", jffs2_lzo_compress, jffs2_lzo_decompress },
	};
	/* Text, then a value 256 times (dynrubin's 8-bit counter wraps to 0) ahead of text. */
	fill_text();
	memset(lines + 1024, 0x07, 256);
	for (const auto &c : coders) {
		static const u32 lens[] = { 300, 1280, 4096 };
		for (u32 len : lens) {
			printk("case %s %u\n", c.name, len);
			u32 slen = len, dlen = len;
			u8 *in = len == 1280 ? lines + 1024 : lines;
			KT_ASSERT_EQ(c.compress(in, packed, &slen, &dlen), 0);
			KT_EXPECT_LT(dlen, slen);
			KT_EXPECT_EQ(c.decompress(packed, guarded(slen), dlen, slen), 0);
			KT_EXPECT_MEMEQ(out, in, slen);
			KT_EXPECT_TRUE(guard_intact(slen));
		}
	}
}

/*
 * Damaged streams whose data CRC would still pass: the decoders never write
 * past the expected length nor read past the stored bytes, and say so.
 */
KTEST(jffs2_compr, damaged_streams_fail_within_bounds)
{
	fill_text();
	jffs2t::compressors_up();
	static u8 zs[128], lz[128], dyn[512], mips[512], rt[128];
	u32 zn = unhex(MKFS_ZLIB, zs), ln = unhex(MKFS_LZO, lz), dn = unhex(rubin_dynrubin_300, dyn);
	u32 mn = unhex(rubin_rubinmips_400, mips), rn = unhex(MKFS_RTIME, rt);
	u8 overrun[] = { 'a', 0, 'a', 200 }; /* a run past the 10 bytes expected */
	const struct {
		const char *name;
		decompress_fn decompress;
		const u8 *in;
		u32 len, want;
		bool fails;
	} rows[] = {
		{ "zlib cut short", jffs2_zlib_decompress, zs, zn - 20, 300, true },
		{ "zlib more than expected", jffs2_zlib_decompress, zs, zn, 200, true },
		{ "zlib less than expected", jffs2_zlib_decompress, zs, zn, 400, true },
		{ "lzo cut short", jffs2_lzo_decompress, lz, ln - 10, 300, true },
		{ "lzo less than expected", jffs2_lzo_decompress, lz, ln, 400, true },
		{ "rtime cut short", jffs2_rtime_decompress, rt, rn - 4, 300, true },
		{ "rtime run cut at the end", jffs2_rtime_decompress, overrun, 4, 10, false },
		{ "dynrubin cut short", jffs2_dynrubin_decompress, dyn, dn / 2, 300, true },
		{ "dynrubin probabilities only", jffs2_dynrubin_decompress, dyn, 7, 300, true },
		{ "rubinmips cut short", jffs2_rubinmips_decompress, mips, mn / 2, 300, true },
	};
	for (const auto &r : rows) {
		printk("case %s\n", r.name);
		int ret = r.decompress(mut(r.in), guarded(r.want), r.len, r.want);
		if (r.fails)
			KT_EXPECT_NE(ret, 0);
		else
			KT_EXPECT_EQ(ret, 0);
		KT_EXPECT_TRUE(guard_intact(r.want));
	}
	KT_EXPECT_MEMEQ(guarded(10), "\0\0\0\0\0\0\0\0\0\0", 10);
	jffs2_rtime_decompress(overrun, out, 4, 10);
	KT_EXPECT_MEMEQ(out, "aaaaaaaaaa", 10);
}

/*
 * python3: compressobj(3, DEFLATED, 15, 8, zdict=b"line ") of the 300 bytes.
 * Its header is valid but for the dictionary flag, so the stream is not
 * taken raw: zlib itself asks for the dictionary.
 */
KTEST(jffs2_compr, a_stream_with_a_preset_dictionary_is_inflated_as_zlib)
{
	jffs2t::compressors_up();
	static const char dict_stream[] =
		"787d05f901c9cb01110640a0909fa6509291aa5090989eca051335c42a6a8455d418aba809565153aca2665845cdb18a5a"
		"6015b5c4266a88d56f8658fd6688d56f8610bf01006b175aaa";
	static u8 zs[128];
	u32 n = unhex(dict_stream, zs);
	u64 mark = ring_mark();
	size_t len;
	KT_EXPECT_NE(jffs2_zlib_decompress(zs, guarded(300), n, 300), 0);
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "jffs2: inflate returned 2\n");
	KT_EXPECT_TRUE(guard_intact(300));
}

KTEST(jffs2_compr, coders_refuse_small_room)
{
	fill_text();
	jffs2t::compressors_up();
	u8 noise[100];
	fill_noise(noise, sizeof(noise));
	const struct {
		const char *name;
		compress_fn compress;
		const u8 *in;
		u32 len, room;
	} rows[] = {
		{ "zlib 12", jffs2_zlib_compress, text, 300, 12 },
		{ "dynrubin 12", jffs2_dynrubin_compress, text, 300, 12 },
		{ "lzo result above the room", jffs2_lzo_compress, noise, 100, 100 },
		{ "zlib no gain", jffs2_zlib_compress, noise, 100, 100 },
	};
	for (const auto &r : rows) {
		printk("case %s\n", r.name);
		u32 slen = r.len, dlen = r.room;
		KT_EXPECT_EQ(r.compress(mut(r.in), packed, &slen, &dlen), -1);
	}
}

KTEST(jffs2_compr, registry_order_and_refusals)
{
	jffs2t::compressors_up();
	const char *order[] = { "lzo", "zlib", "rtime", "dynrubin", "rubinmips" };
	jffs2_compressor *comp;
	unsigned i = 0;
	list_for_each_entry(comp, &jffs2_compressor_list, list) {
		KT_ASSERT_LT(i, 5u);
		KT_EXPECT_STREQ(comp->name, order[i++]);
	}
	KT_EXPECT_EQ(i, 5u);
	KT_EXPECT_EQ(jffs2_compression_mode, JFFS2_COMPR_MODE_FAVOURLZO);

	/* Equal priority goes after the ones there, before the lower ones. */
	jffs2_compressor same = { .priority = JFFS2_ZLIB_PRIORITY, .name = "same", .type = 0x40 };
	KT_EXPECT_EQ(jffs2_register_compressor(&same), 0);
	KT_EXPECT_EQ(same.list.prev, &registered("zlib")->list);
	KT_EXPECT_EQ(same.list.next, &registered("rtime")->list);

	u64 mark = ring_mark();
	same.use_count = 1;
	KT_EXPECT_EQ(jffs2_unregister_compressor(&same), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Compressor module is in use. Unregister failed.\n"));
	same.use_count = 0;
	KT_EXPECT_EQ(jffs2_unregister_compressor(&same), 0);
	KT_EXPECT_NULL(registered("same"));

	jffs2_compressor nameless = { .priority = 1 };
	KT_EXPECT_EQ(jffs2_register_compressor(&nameless), -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: NULL compressor name at registering JFFS2 compressor. Failed.\n"));
}

namespace {

/* Stand-ins for lzo and zlib whose results have lengths chosen by the test. */
u32 fake_lzo_len, fake_zlib_len;

int fake_compress(u32 len, u8 *cpage_out, u32 *sourcelen, u32 *dstlen)
{
	if (len > *dstlen)
		return -1;
	memset(cpage_out, 0, len);
	*dstlen = len;
	(void)sourcelen;
	return 0;
}

int fake_lzo(u8 *, u8 *o, u32 *s, u32 *d) { return fake_compress(fake_lzo_len, o, s, d); }
int fake_zlib(u8 *, u8 *o, u32 *s, u32 *d) { return fake_compress(fake_zlib_len, o, s, d); }

/* Sets the real coders aside for the fakes; restores them when it goes. */
struct fake_pair {
	jffs2_compressor lzo = { .priority = 90, .name = "lzo", .type = JFFS2_COMPR_LZO, .compress = fake_lzo };
	jffs2_compressor zlib = { .priority = 89, .name = "zlib", .type = JFFS2_COMPR_ZLIB, .compress = fake_zlib };
	int saved[8] = {};
	fake_pair()
	{
		jffs2t::compressors_up();
		unsigned i = 0;
		jffs2_compressor *comp;
		list_for_each_entry(comp, &jffs2_compressor_list, list) {
			saved[i++] = comp->disabled;
			comp->disabled = 1;
		}
		jffs2_register_compressor(&lzo);
		jffs2_register_compressor(&zlib);
	}
	~fake_pair()
	{
		jffs2_unregister_compressor(&lzo);
		jffs2_unregister_compressor(&zlib);
		unsigned i = 0;
		jffs2_compressor *comp;
		list_for_each_entry(comp, &jffs2_compressor_list, list)
			comp->disabled = saved[i++];
	}
};

} // namespace

KTEST(jffs2_compr, favour_lzo_rule)
{
	fake_pair fakes;
	const struct {
		u32 lzo, zlib;
		u16 want;
	} rows[] = {
		{ 1000, 850, JFFS2_COMPR_LZO },  /* 850 is not below 800 */
		{ 1000, 790, JFFS2_COMPR_ZLIB }, /* below 80 % of lzo's */
		{ 1000, 1200, JFFS2_COMPR_LZO },
		{ 5000, 790, JFFS2_COMPR_ZLIB }, /* lzo cannot: room is 4096 */
	};
	for (const auto &r : rows) {
		fake_lzo_len = r.lzo;
		fake_zlib_len = r.zlib;
		u8 *buf = nullptr;
		u32 slen = sizeof(lines), dlen = sizeof(lines);
		KT_EXPECT_EQ(jffs2_compress_mode(JFFS2_COMPR_MODE_FAVOURLZO, lines, &buf, &slen, &dlen), r.want);
		KT_EXPECT_EQ(dlen, r.want == JFFS2_COMPR_LZO ? r.lzo : r.zlib);
		KT_EXPECT_NE(buf, lines);
		jffs2_free_comprbuf(buf, lines);
	}
}

KTEST(jffs2_compr, modes_store_uncompressed_when_nothing_serves)
{
	fill_text();
	jffs2t::compressors_up();
	u8 noise[200];
	fill_noise(noise, sizeof(noise));
	u32 blocks = none_stat_compr_blocks;
	u8 *buf = nullptr;
	/* No coder shrinks noise: stored as is, taking all the room. */
	u32 slen = sizeof(noise), dlen = 150;
	KT_EXPECT_EQ(jffs2_compress_mode(JFFS2_COMPR_MODE_FAVOURLZO, noise, &buf, &slen, &dlen), JFFS2_COMPR_NONE);
	KT_EXPECT_EQ(buf, noise);
	KT_EXPECT_EQ(slen, 150u);
	KT_EXPECT_EQ(none_stat_compr_blocks, blocks + 1);

	slen = dlen = sizeof(lines);
	KT_EXPECT_EQ(jffs2_compress_mode(JFFS2_COMPR_MODE_NONE, lines, &buf, &slen, &dlen), JFFS2_COMPR_NONE);
	KT_EXPECT_EQ(buf, lines);
	KT_EXPECT_EQ(jffs2_compress_mode(JFFS2_COMPR_MODE_FORCEZLIB, lines, &buf, &slen, &dlen), JFFS2_COMPR_ZLIB);
	jffs2_free_comprbuf(buf, lines);
	slen = dlen = sizeof(lines);
	KT_EXPECT_EQ(jffs2_compress_mode(JFFS2_COMPR_MODE_FORCELZO, lines, &buf, &slen, &dlen), JFFS2_COMPR_LZO);
	jffs2_free_comprbuf(buf, lines);

	/* zlib without its work areas is not registered: forcing it stores as is. */
	jffs2_zlib_exit();
	slen = dlen = sizeof(lines);
	KT_EXPECT_EQ(jffs2_compress_mode(JFFS2_COMPR_MODE_FORCEZLIB, lines, &buf, &slen, &dlen), JFFS2_COMPR_NONE);
	KT_EXPECT_EQ(buf, lines);
	KT_EXPECT_EQ(jffs2_zlib_init(), 0);

	/* A mount's "compr=none" stands above the system-wide mode; without it the system's applies. */
	jffs2_fs_info c = {};
	c.compr_override = true;
	c.compr = JFFS2_COMPR_MODE_NONE;
	slen = dlen = sizeof(lines);
	KT_EXPECT_EQ(jffs2_compress(&c, nullptr, lines, &buf, &slen, &dlen), JFFS2_COMPR_NONE);
	KT_EXPECT_EQ(buf, lines);
	c.compr_override = false;
	KT_EXPECT_NE(jffs2_compress(&c, nullptr, lines, &buf, &slen, &dlen), JFFS2_COMPR_NONE);
	jffs2_free_comprbuf(buf, lines);

	u64 mark = ring_mark();
	KT_EXPECT_EQ(jffs2_compress_mode(7, lines, &buf, &slen, &dlen), JFFS2_COMPR_NONE);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: unknown compression mode\n"));
}

KTEST(jffs2_compr, decompress_by_stored_type)
{
	fill_text();
	jffs2t::compressors_up();
	static u8 zs[128], rt[128], dyn[512];
	u32 zn = unhex(MKFS_ZLIB, zs), rn = unhex(MKFS_RTIME, rt), dn = unhex(rubin_dynrubin_300, dyn);
	const struct {
		u16 type;
		const u8 *in;
		u32 len;
		int want;
		const char *logged;
	} rows[] = {
		{ 0x0006, zs, zn, 0, nullptr },
		{ 0x0106, zs, zn, 0, nullptr }, /* the requested type in the high byte is dropped */
		{ 0x0002, rt, rn, 0, nullptr },
		{ 0x0003, dyn, dn, 0, nullptr }, /* dynrubin is disabled for writing only */
		{ 0x0004, zs, zn, -EIO, "jffs2: compression type 0x04 not available\n" },
		{ 0x0107, zs, zn, -EIO, "jffs2: compression type 0x107 not available\n" },
		{ 0x0007, zs, zn, -1, "jffs2: Decompressor \"lzo\" returned -1\n" },
	};
	for (const auto &r : rows) {
		printk("case %#x\n", r.type);
		u64 mark = ring_mark();
		int ret = jffs2_decompress(nullptr, nullptr, r.type, mut(r.in), guarded(sizeof(text)), r.len, sizeof(text));
		KT_EXPECT_EQ(ret, r.want);
		if (!r.want)
			KT_EXPECT_MEMEQ(out, text, sizeof(text));
		if (r.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, r.logged));
	}
	/* Stored as is and holes. */
	KT_EXPECT_EQ(jffs2_decompress(nullptr, nullptr, 0, text, guarded(100), 100, 100), 0);
	KT_EXPECT_MEMEQ(out, text, 100);
	memset(out, 1, 100);
	KT_EXPECT_EQ(jffs2_decompress(nullptr, nullptr, 1, nullptr, out, 0, 100), 0);
	static const u8 zeros[100] = {};
	KT_EXPECT_MEMEQ(out, zeros, 100);
}
