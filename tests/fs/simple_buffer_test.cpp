/*
 * Files over a kernel buffer: window copies to and from a user window,
 * transaction files, and attribute files read in pieces and written as
 * numbers.
 */
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include "tests/fs/file_fixture.h"

using namespace filet;

namespace {

const char twelve[] = "abcdefghijkl";

u64 value;
u64 set_to;
int set_calls;
int get_value(void *data, u64 *val)
{
	*val = *static_cast<u64 *>(data);
	return 0;
}
int set_value(void *, u64 val)
{
	set_calls++;
	set_to = val;
	return 0;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_simple_buffer, window_copies_keep_the_position)
{
	files_up up;
	user u;
	const struct {
		loff_t pos;
		size_t count;
		u32 to;
		ssize_t result;
		loff_t pos_after;
	} reads[] = {
		{ 5, 10, ua(0), 7, 12 },
		{ 12, 10, ua(0), 0, 12 },
		{ 20, 10, ua(0), 0, 20 },
		{ 0, 0, ua(0), 0, 0 },
		{ -1, 10, ua(0), -EINVAL, -1 },
		{ 0, 4, 0x100, -EFAULT, 0 },
		{ 0, 5, ua(8190), 2, 2 }, /* the window ends after 2 bytes: a short copy */
	};
	for (const auto &r : reads) {
		loff_t pos = r.pos;
		KT_EXPECT_EQ(simple_read_from_buffer(reinterpret_cast<void *>(r.to), r.count, &pos, twelve, 12), r.result);
		KT_EXPECT_EQ(pos, r.pos_after);
	}
	loff_t pos = 5;
	KT_EXPECT_EQ(simple_read_from_buffer(reinterpret_cast<void *>(ua(100)), 10, &pos, twelve, 12), 7l);
	KT_EXPECT_MEMEQ(umem + 100, "fghijkl", 7);

	char dest[8] = "-------";
	memcpy(umem + 200, "XYZW", 4);
	pos = 5;
	KT_EXPECT_EQ(simple_write_to_buffer(dest, 7, &pos, reinterpret_cast<void *>(ua(200)), 4), 2l);
	KT_EXPECT_STREQ(dest, "-----XY");
	KT_EXPECT_EQ(pos, 7ll);
	pos = 0;
	KT_EXPECT_EQ(simple_write_to_buffer(dest, 7, &pos, reinterpret_cast<void *>(0x100), 4), -EFAULT);

	char k[4];
	pos = 10;
	KT_EXPECT_EQ(memory_read_from_buffer(k, 4, &pos, twelve, 12), 2l);
	KT_EXPECT_MEMEQ(k, "kl", 2);
	KT_EXPECT_EQ(memory_read_from_buffer(k, 4, &pos, twelve, 12), 0l);
	pos = -3;
	KT_EXPECT_EQ(memory_read_from_buffer(k, 4, &pos, twelve, 12), -EINVAL);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_simple_buffer, a_transaction_is_one_request_and_its_answer)
{
	files_up up;
	user u;
	file *f = mem_file(RW);
	loff_t pos = 0;
	KT_EXPECT_EQ(simple_transaction_read(f, reinterpret_cast<char *>(ua(0)), 10, &pos), 0l);
	KT_EXPECT_EQ(PTR_ERR(simple_transaction_get(f, reinterpret_cast<char *>(ua(0)), 4092)), -EFBIG);
	memcpy(umem, "request", 7);
	char *req = simple_transaction_get(f, reinterpret_cast<char *>(ua(0)), 4091);
	KT_ASSERT_FALSE(IS_ERR(req));
	KT_EXPECT_MEMEQ(req, "request", 7);
	KT_EXPECT_EQ(PTR_ERR(simple_transaction_get(f, reinterpret_cast<char *>(ua(0)), 1)), -EBUSY);
	memcpy(req, "answer", 6);
	simple_transaction_set(f, 6);
	KT_EXPECT_EQ(simple_transaction_read(f, reinterpret_cast<char *>(ua(100)), 4, &pos), 4l);
	KT_EXPECT_EQ(simple_transaction_read(f, reinterpret_cast<char *>(ua(104)), 4, &pos), 2l);
	KT_EXPECT_MEMEQ(umem + 100, "answer", 6);
	KT_EXPECT_EQ(simple_transaction_release(&ino, f), 0);
	f->private_data = nullptr;

	/* A faulting request leaves its page attached. */
	KT_EXPECT_EQ(PTR_ERR(simple_transaction_get(f, reinterpret_cast<char *>(0x100), 4)), -EFAULT);
	KT_EXPECT_NOT_NULL(f->private_data);
	simple_transaction_release(&ino, f);
	f->private_data = nullptr;
	fput(f);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_simple_buffer, an_attribute_is_read_whole_in_pieces_and_written_as_a_number)
{
	files_up up;
	user u;
	file *f = mem_file(RW);
	ino.i_private = &value;
	value = 12345;
	KT_ASSERT_EQ(simple_attr_open(&ino, f, get_value, set_value, "%llu\n"), 0);
	loff_t pos = 0;
	char *ubuf = reinterpret_cast<char *>(ua(0));
	/* Byte by byte: the value first read, though it changes meanwhile. */
	for (int n = 0; n < 6; n++) {
		KT_EXPECT_EQ(simple_attr_read(f, ubuf + n, 1, &pos), 1l);
		value = 99;
	}
	KT_EXPECT_EQ(simple_attr_read(f, ubuf + 6, 1, &pos), 0l);
	KT_EXPECT_MEMEQ(umem, "12345\n", 6);
	pos = 0;
	KT_EXPECT_EQ(simple_attr_read(f, ubuf + 100, 10, &pos), 3l);
	KT_EXPECT_MEMEQ(umem + 100, "99\n", 3);

	memcpy(umem + 200, "0x10", 4);
	KT_EXPECT_EQ(simple_attr_write(f, ubuf + 200, 4, &pos), 4l);
	KT_EXPECT_EQ(set_to, 16ull);
	memcpy(umem + 200, "017 ", 4);
	KT_EXPECT_EQ(simple_attr_write(f, ubuf + 200, 4, &pos), 4l);
	KT_EXPECT_EQ(set_to, 15ull);
	/* Only the first 23 characters are parsed; all 30 are taken. */
	memcpy(umem + 200, "0x000000000000000000001" "2345678", 30);
	KT_EXPECT_EQ(simple_attr_write(f, ubuf + 200, 30, &pos), 30l);
	KT_EXPECT_EQ(set_to, 1ull);
	KT_EXPECT_EQ(simple_attr_write(f, reinterpret_cast<char *>(0x100), 4, &pos), -EFAULT);
	KT_EXPECT_EQ(set_calls, 3);
	KT_EXPECT_EQ(simple_attr_release(&ino, f), 0);

	/* Without a callback the direction is refused. */
	file *g = mem_file(RW);
	KT_ASSERT_EQ(simple_attr_open(&ino, g, nullptr, nullptr, "%llu\n"), 0);
	pos = 0;
	KT_EXPECT_EQ(simple_attr_read(g, ubuf, 4, &pos), -EACCES);
	KT_EXPECT_EQ(simple_attr_write(g, ubuf, 4, &pos), -EACCES);
	simple_attr_release(&ino, g);
	f->private_data = g->private_data = nullptr;
	fput(f);
	fput(g);
}
