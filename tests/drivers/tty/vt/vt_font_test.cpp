/*
 * Font requests on a back-end that takes and gives glyph data: the old
 * interface's height search, the checks of a set, the ordered size tests
 * of a get, the default font, copies, and missing operations.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "tests/drivers/tty/vt/shown_console.h"

using namespace vtbt;

namespace {

/* Room for the largest font: 512 glyphs of 32 rows of 4 bytes. */
alignas(4) u8 glyphs[512 * 32 * 4];

console_font_op set_op(unsigned width, unsigned height, unsigned count, unsigned flags = 0)
{
	return console_font_op{ KD_FONT_OP_SET, flags, width, height, count, glyphs };
}

void answer_font(unsigned width, unsigned height, unsigned count)
{
	be.get_font = { width, height, count, nullptr };
	for (unsigned i = 0; i < sizeof(be.get_data); i++)
		be.get_data[i] = u8(i * 13 + 1);
}

} // namespace

KTEST(vt_font, the_old_interface_finds_the_height_from_the_last_row_set_in_any_glyph)
{
	shown_console s;
	s.vc.sw = &font_con;
	memset(glyphs, 0, sizeof(glyphs));
	glyphs[65 * 32 + 3] = 0x18;
	glyphs[200 * 32 + 13] = 0x81; /* row 14 of glyph 200 */
	console_font_op op = set_op(8, 0, 256, KD_FONT_FLAG_OLD);
	KT_ASSERT_EQ(con_font_op(&s.vc, &op), 0);
	KT_EXPECT_EQ(op.height, 14u);
	KT_EXPECT_EQ(be.set_font.height, 14u);
	KT_EXPECT_EQ(be.set_font.width, 8u);
	KT_EXPECT_EQ(be.set_font.charcount, 256u);
	KT_EXPECT_EQ(be.set_flags, KD_FONT_FLAG_OLD);
	/* The whole 32-row glyphs reach the back-end. */
	KT_EXPECT_MEMEQ(be.set_data, glyphs, sizeof(be.set_data));

	/* A wider font's rows are two bytes: only the second byte of row 10 of glyph 1 is set. */
	memset(glyphs, 0, sizeof(glyphs));
	glyphs[64 + 9 * 2 + 1] = 0x01;
	op = set_op(16, 0, 4, KD_FONT_FLAG_OLD);
	KT_ASSERT_EQ(con_font_op(&s.vc, &op), 0);
	KT_EXPECT_EQ(op.height, 10u);
	KT_EXPECT_EQ(be.set_font.height, 10u);

	/* No row set anywhere, or no glyphs: no height. */
	memset(glyphs, 0, sizeof(glyphs));
	op = set_op(8, 0, 256, KD_FONT_FLAG_OLD);
	KT_EXPECT_EQ(con_font_op(&s.vc, &op), -EINVAL);
	op = set_op(8, 0, 0, KD_FONT_FLAG_OLD);
	KT_EXPECT_EQ(con_font_op(&s.vc, &op), -EINVAL);
	/* The search reads user memory: the glyphs are unreachable. */
	op = set_op(8, 0, 256, KD_FONT_FLAG_OLD);
	op.data = bad_user();
	KT_EXPECT_EQ(as_user([&] { return con_font_op(&s.vc, &op); }), -EFAULT);
}

KTEST(vt_font, a_set_refuses_bad_sizes_missing_data_and_graphics_mode)
{
	shown_console s;
	s.vc.sw = &font_con;
	struct {
		unsigned width, height, count, flags;
		int result;
	} cases[] = {
		{ 8, 16, 256, 0, 0 },       { 32, 32, 128, 0, 0 },     { 8, 0, 256, 0, -EINVAL }, /* height 0, new interface */
		{ 0, 16, 256, 0, -EINVAL }, { 33, 16, 256, 0, -EINVAL }, { 8, 33, 256, 0, -EINVAL },
		{ 8, 16, 513, 0, -EINVAL },
	};
	for (auto &c : cases) {
		console_font_op op = set_op(c.width, c.height, c.count, c.flags);
		KT_EXPECT_EQ(con_font_op(&s.vc, &op), c.result);
	}
	console_font_op op = set_op(8, 16, 256);
	op.data = nullptr;
	KT_EXPECT_EQ(con_font_op(&s.vc, &op), -EINVAL);
	op = set_op(8, 16, 256);
	op.data = bad_user();
	KT_EXPECT_EQ(as_user([&] { return con_font_op(&s.vc, &op); }), -EFAULT);
	s.vc.mode = KD_GRAPHICS;
	op = set_op(8, 16, 256);
	KT_EXPECT_EQ(con_font_op(&s.vc, &op), -EINVAL);
	/* The mode is asked for at the back-end call: unreadable glyphs fault first. */
	op = set_op(8, 16, 256);
	op.data = bad_user();
	KT_EXPECT_EQ(as_user([&] { return con_font_op(&s.vc, &op); }), -EFAULT);
	s.vc.mode = KD_TEXT;
}

KTEST(vt_font, a_get_runs_its_size_tests_in_order)
{
	shown_console s;
	s.vc.sw = &font_con;
	static u8 out[256 * 64];
	struct {
		unsigned width, height, count; /* the back-end's font */
		unsigned flags, req_width, req_height, req_count;
		bool data;
		int result;
	} cases[] = {
		/* A 16-pixel-wide font through the old interface. */
		{ 16, 16, 256, KD_FONT_FLAG_OLD, 0, 0, 256, true, -EIO },
		/* The old interface: 8 wide, height within a given one (0: any up to 32). */
		{ 8, 16, 256, KD_FONT_FLAG_OLD, 0, 0, 256, true, 0 },
		{ 8, 16, 256, KD_FONT_FLAG_OLD, 0, 14, 256, true, -ENOSPC },
		/* More glyphs than the request holds. */
		{ 8, 16, 256, 0, 8, 16, 128, true, -ENOSPC },
		{ 8, 16, 256, 0, 8, 16, 128, false, 0 },
		/* Wider or taller than the request. */
		{ 16, 16, 256, 0, 8, 32, 256, true, -ENOSPC },
		{ 8, 24, 256, 0, 8, 16, 256, true, -ENOSPC },
		{ 16, 24, 256, 0, 16, 24, 256, true, 0 },
		/* The old interface's -EIO replaces the count's -ENOSPC. */
		{ 16, 16, 256, KD_FONT_FLAG_OLD, 0, 0, 128, true, -EIO },
	};
	for (auto &c : cases) {
		answer_font(c.width, c.height, c.count);
		memset(out, 0, sizeof(out));
		console_font_op op = { KD_FONT_OP_GET, c.flags, c.req_width, c.req_height, c.req_count,
				       c.data ? out : nullptr };
		KT_EXPECT_EQ(con_font_op(&s.vc, &op), c.result);
		if (c.result)
			continue;
		KT_EXPECT_EQ(op.width, c.width);
		KT_EXPECT_EQ(op.height, c.height);
		KT_EXPECT_EQ(op.charcount, c.count);
		if (c.data) {
			unsigned n = (c.width + 7) / 8 * 32 * c.count;
			KT_EXPECT_MEMEQ(out, be.get_data, n);
			KT_EXPECT_EQ(out[n], 0);
		}
	}
	answer_font(8, 16, 256);
	console_font_op op = { KD_FONT_OP_GET, 0, 8, 16, 256, bad_user() };
	KT_EXPECT_EQ(as_user([&] { return con_font_op(&s.vc, &op); }), -EFAULT);
}

KTEST(vt_font, default_copy_missing_operations_and_unknown_requests)
{
	shown_console s;
	s.vc.sw = &font_con;
	static char name[] = "a-font-name-that-is-longer-than-thirty-one-bytes";
	console_font_op op = { KD_FONT_OP_SET_DEFAULT, 0, 0, 12, 0, reinterpret_cast<u8 *>(name) };
	KT_ASSERT_EQ(con_font_op(&s.vc, &op), 0);
	KT_EXPECT_STREQ(be.default_name, "a-font-name-that-is-longer-than");
	KT_EXPECT_EQ(op.width, 8u);
	KT_EXPECT_EQ(op.height, 12u);
	op = { KD_FONT_OP_SET_DEFAULT, 0, 0, 0, 0, nullptr };
	KT_ASSERT_EQ(con_font_op(&s.vc, &op), 0);
	KT_EXPECT_EQ(be.default_had_name, 0);
	KT_EXPECT_EQ(op.height, 16u);
	op = { KD_FONT_OP_SET_DEFAULT, 0, 0, 0, 0, bad_user() };
	KT_EXPECT_EQ(as_user([&] { return con_font_op(&s.vc, &op); }), -EFAULT);

	/* Copy: the source console in the height field. */
	struct {
		unsigned from;
		int result, copies;
	} copies[] = { { 0, 0, 1 }, { NUM, 0, 0 }, { NUM - 1, -ENOTTY, 0 }, { 63, -ENOTTY, 0 }, { 1000, -ENOTTY, 0 } };
	KT_ASSERT_TRUE(vc_cons_allocated(0));
	for (auto &c : copies) {
		be.copies = 0;
		op = { KD_FONT_OP_COPY, 0, 0, c.from, 0, nullptr };
		KT_EXPECT_EQ(con_font_op(&s.vc, &op), c.result);
		KT_EXPECT_EQ(be.copies, c.copies);
	}
	KT_EXPECT_EQ(be.copy_from, 0);

	op = { 4, 0, 8, 16, 256, glyphs };
	KT_EXPECT_EQ(con_font_op(&s.vc, &op), -ENOSYS);

	s.vc.sw = &bare_con;
	const unsigned ops[] = { KD_FONT_OP_SET, KD_FONT_OP_GET, KD_FONT_OP_SET_DEFAULT, KD_FONT_OP_COPY };
	for (unsigned o : ops) {
		op = { o, 0, 8, o == KD_FONT_OP_COPY ? 0u : 16u, 256, o == KD_FONT_OP_COPY ? nullptr : glyphs };
		KT_EXPECT_EQ(con_font_op(&s.vc, &op), -ENOSYS);
	}
	s.vc.mode = KD_GRAPHICS;
	for (unsigned o : ops) {
		op = { o, 0, 8, o == KD_FONT_OP_COPY ? 0u : 16u, 256, o == KD_FONT_OP_COPY ? nullptr : glyphs };
		KT_EXPECT_EQ(con_font_op(&s.vc, &op), -EINVAL);
	}
	/* Only a copy from another allocated console reaches the back-end: the source and itself are answered first. */
	struct {
		bool graphics;
		unsigned from;
		int result;
	} unreached[] = { { false, NUM, 0 }, { false, NUM - 1, -ENOTTY }, { false, 1000, -ENOTTY },
			  { true, NUM, 0 },  { true, NUM - 1, -ENOTTY },  { true, 63, -ENOTTY } };
	for (auto &c : unreached) {
		s.vc.mode = c.graphics ? KD_GRAPHICS : KD_TEXT;
		op = { KD_FONT_OP_COPY, 0, 0, c.from, 0, nullptr };
		KT_EXPECT_EQ(con_font_op(&s.vc, &op), c.result);
	}
	s.vc.mode = KD_TEXT;
}
