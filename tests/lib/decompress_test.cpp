/*
 * The start-up decompressors: recognition by magic bytes, gunzip over
 * members deflated here, unxz over the xz tests' streams.
 */
#include <qarno/decompress.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/zlib.h>
#include "tests/lib/zlib_workspace.h"

extern const u8 xz_test_input[], xz_test_crc32[], xz_test_crc64[];
extern const size_t xz_test_input_size, xz_test_crc32_size, xz_test_crc64_size;

namespace {

u8 packed[128 * 1024];
u8 output[96 * 1024];
size_t output_len;
const char *last_error;
int errors;

void record_error(const char *message)
{
	last_error = message;
	errors++;
}

/* A flush that collects into output; short_at makes it refuse part of a call. */
long short_at = -1;
long collect(void *buffer, unsigned long size)
{
	long take = long(size);
	if (short_at >= 0 && long(output_len + size) > short_at)
		take = short_at - long(output_len);
	if (output_len + size_t(take) > sizeof(output))
		return 0;
	memcpy(output + output_len, buffer, size_t(take));
	output_len += size_t(take);
	return take;
}

/* A fill that hands over `source` in pieces of at most 700 bytes, then
 * fails with fail_after set and the source used up. */
const u8 *source;
size_t source_len, source_pos;
bool fail_after;
long feed(void *buffer, unsigned long size)
{
	if (source_pos == source_len && fail_after)
		return -1;
	size_t n = min(min(size_t(size), size_t(700)), source_len - source_pos);
	memcpy(buffer, source + source_pos, n);
	source_pos += n;
	return long(n);
}

void reset(const u8 *src = nullptr, size_t len = 0)
{
	memset(output, 0, sizeof(output));
	output_len = 0;
	last_error = nullptr;
	errors = 0;
	short_at = -1;
	source = src;
	source_len = len;
	source_pos = 0;
	fail_after = false;
}

/* A gzip member of xz_test_input with the file name "a"; its length. */
size_t make_gzip()
{
	static const u8 header[12] = { 0x1f, 0x8b, 0x08, 0x08, 0, 0, 0, 0, 0, 3, 'a', 0 };
	memcpy(packed, header, sizeof(header));
	zlib_stream s = {};
	s.workspace = zlib_test_deflate_ws;
	if (zlib_deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		return 0;
	s.next_in = xz_test_input;
	s.avail_in = unsigned(xz_test_input_size);
	s.next_out = packed + sizeof(header);
	s.avail_out = unsigned(sizeof(packed) - sizeof(header) - 8);
	int ret = zlib_deflate(&s, Z_FINISH);
	zlib_deflateEnd(&s);
	if (ret != Z_STREAM_END)
		return 0;
	size_t n = sizeof(header) + s.total_out;
	memset(packed + n, 0, 8); /* trailer: not checked */
	return n + 8;
}

} // namespace

KTEST(lib_decompress, the_method_follows_the_first_two_bytes)
{
	static const struct {
		u8 in[2];
		long len;
		decompress_fn *fn;
		const char *name;
	} cases[] = {
		{ { 0x1f, 0x8b }, 2, gunzip, "gzip" },  { { 0x1f, 0x9e }, 2, gunzip, "gzip" },
		{ { 0x42, 0x5a }, 2, nullptr, "bzip2" }, { { 0x5d, 0x00 }, 2, nullptr, "lzma" },
		{ { 0xfd, 0x37 }, 2, unxz, "xz" },       { { 0x89, 0x4c }, 2, nullptr, "lzo" },
		{ { 0x00, 0x00 }, 2, nullptr, nullptr }, { { 0x1f, 0x00 }, 2, nullptr, nullptr },
	};
	for (const auto &c : cases) {
		const char *name = "unset";
		KT_EXPECT_TRUE(decompress_method(c.in, c.len, &name) == c.fn);
		if (c.name)
			KT_EXPECT_STREQ(name, c.name);
		else
			KT_EXPECT_NULL(name);
	}
	const char *name = "unset";
	KT_EXPECT_TRUE(decompress_method(cases[0].in, 1, &name) == nullptr);
	KT_EXPECT_STREQ(name, "unset");
	KT_EXPECT_TRUE(decompress_method(cases[4].in, 2, nullptr) == unxz);
}

/* gunzip's member carries a file name, which it must skip; both count its trailer as used. */
KTEST(lib_decompress, both_decompress_in_one_buffer_and_through_callbacks)
{
	KT_ASSERT_LE(xz_test_input_size, sizeof(output));
	size_t gz_len = make_gzip();
	KT_ASSERT_NE(gz_len, 0u);
	const struct {
		decompress_fn *fn;
		const u8 *in;
		size_t len;
	} cases[] = { { gunzip, packed, gz_len }, { unxz, xz_test_crc32, xz_test_crc32_size } };
	for (const auto &c : cases) {
		/* Straight into the output buffer. */
		reset();
		long used = -1;
		KT_EXPECT_EQ(c.fn(const_cast<u8 *>(c.in), long(c.len), nullptr, nullptr, output, &used,
				  record_error),
			     0);
		KT_EXPECT_EQ(used, long(c.len));
		KT_EXPECT_MEMEQ(output, xz_test_input, xz_test_input_size);

		/* Input through fill only, output through flush. */
		reset(c.in, c.len);
		used = -1;
		KT_EXPECT_EQ(c.fn(nullptr, 0, feed, collect, nullptr, &used, record_error), 0);
		KT_EXPECT_EQ(used, long(c.len));
		KT_EXPECT_EQ(errors, 0);
		KT_ASSERT_EQ(output_len, xz_test_input_size);
		KT_EXPECT_MEMEQ(output, xz_test_input, xz_test_input_size);
	}
}

KTEST(lib_decompress, gunzip_reports_each_failure)
{
	size_t n = make_gzip();
	KT_ASSERT_NE(n, 0u);
	static u8 bad[64];

	/* Nine bytes of a valid header: too short. */
	reset();
	long used = -1;
	KT_EXPECT_EQ(gunzip(packed, 9, nullptr, nullptr, output, &used, record_error), -1);
	KT_EXPECT_EQ(used, 0);
	KT_EXPECT_STREQ(last_error, "Not a gzip file");

	/* Method other than deflate. */
	memcpy(bad, packed, sizeof(bad));
	bad[2] = 7;
	reset();
	KT_EXPECT_EQ(gunzip(bad, sizeof(bad), nullptr, nullptr, output, nullptr, record_error), -1);
	KT_EXPECT_STREQ(last_error, "Not a gzip file");

	/* A file name that runs to the end of the input. */
	memcpy(bad, packed, 10);
	memset(bad + 10, 'x', sizeof(bad) - 10);
	reset();
	KT_EXPECT_EQ(gunzip(bad, sizeof(bad), nullptr, nullptr, output, nullptr, record_error), -1);
	KT_EXPECT_STREQ(last_error, "header error");

	/* Reserved block type 3 right after the header. */
	memcpy(bad, packed, 12);
	memset(bad + 12, 0xff, sizeof(bad) - 12);
	reset();
	KT_EXPECT_EQ(gunzip(bad, sizeof(bad), nullptr, nullptr, output, nullptr, record_error), -1);
	KT_EXPECT_STREQ(last_error, "uncompression error");

	/* The member cut short, with a fill that then fails. */
	reset(packed, n / 2);
	fail_after = true;
	KT_EXPECT_EQ(gunzip(nullptr, 0, feed, collect, nullptr, nullptr, record_error), -1);
	KT_EXPECT_STREQ(last_error, "read error");

	/* A flush that takes less than offered. */
	reset();
	short_at = 1000;
	KT_EXPECT_EQ(gunzip(packed, long(n), nullptr, collect, nullptr, nullptr, record_error), -1);
	KT_EXPECT_STREQ(last_error, "write error");
	KT_EXPECT_EQ(errors, 1);
}

KTEST(lib_decompress, unxz_reports_each_failure)
{
	static u8 not_xz[32] = { 0x1f, 0x8b, 0x08 };
	const struct {
		const u8 *in;
		size_t len;
		bool flush;
		long short_at;
		const char *message;
	} cases[] = {
		{ not_xz, sizeof(not_xz), false, -1, "Input is not in the XZ format (wrong magic bytes)" },
		{ xz_test_crc64, xz_test_crc64_size, false, -1,
		  "Input was encoded with settings that are not supported by this XZ decoder" },
		{ xz_test_crc32, xz_test_crc32_size / 2, true, -1, "XZ-compressed data is corrupt" },
		{ xz_test_crc32, xz_test_crc32_size, true, 5000, "XZ-compressed data is corrupt" },
	};
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		reset();
		short_at = cases[i].short_at;
		long used = -1;
		int ret = unxz(const_cast<u8 *>(cases[i].in), long(cases[i].len), nullptr,
			       cases[i].flush ? collect : nullptr, output, &used, record_error);
		KT_EXPECT_EQ(ret, -1);
		KT_EXPECT_EQ(errors, 1);
		KT_EXPECT_STREQ(last_error, cases[i].message);
		KT_EXPECT_LE(used, long(cases[i].len));
	}
}
