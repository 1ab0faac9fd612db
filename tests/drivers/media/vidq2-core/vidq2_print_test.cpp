/*
 * Trace printers: the argument texts of the video ioctls, exactly, for
 * records whose layout or special cases are easy to get wrong.
 */
#include "drivers/media/vidq2-core/vidq2-print.h"
#include "tests/drivers/media/vidq2-core/node_fixture.h"
#include "tests/ktest/log_text.h"

using namespace vidqt;

namespace {

/* What one printer logged, as the consoles show it. */
const char *printed(void (*printer)(const void *, bool), const void *arg, bool write_only = false)
{
	// Taking the mark before the prefix is printed leaves earlier messages out of the search
	// below. The prefix then opens a debug line that the printer's own text continues.
	u64 mark = ring_mark();
	printk(KERN_DEBUG "T: ");
	printer(arg, write_only);
	size_t len;
	const char *text = ring_text_since(mark, &len);
	/* The last one: a line left open by the printer before may be flushed after the mark. */
	const char *start = nullptr;
	for (const char *p = strstr(text, "T: "); p; p = strstr(p + 1, "T: "))
		start = p;
	// The 3 skips the marker itself, so the expected strings begin with the printer's first
	// character. With no marker found, all the text since the mark comes back and the comparison
	// shows it.
	return start ? start + 3 : text;
}

} // namespace

KTEST(vidq2_print, buffers_split_their_timestamp_and_print_the_time_code)
{
	// Static storage starts out zeroed, so fields the test leaves alone, such as flags and
	// sequence, print as 0.
	static vidq2_buffer b;
	b.index = 2;
	b.type = 1;
	b.field = 1;
	// 3725 s is 1 * 3600 + 2 * 60 + 5, hence 01:02:05 in the expected text.
	b.ts_sec = 3725;
	b.ts_usec = 500000;
	b.memory = 1;
	b.bytesused = 100;
	b.m = 0x1000;
	b.length = 4096;
	// The order is type, flags, frames, seconds, minutes, hours, user bits: 5, 4, 3 must come out
	// reversed as 03:04:05.
	b.timecode = { 1, 0, 24, 5, 4, 3, { 0, 0, 0, 0 } };
	KT_EXPECT_STREQ(printed(vidq_print_buffer, &b),
			"01:02:05.00500000 index=2, type=vid-cap, flags=0x00000000, field=none, sequence=0, memory=mmap"
			"bytesused=100, offset/userptr=0x1000, length=4096\n"
			"timecode=03:04:05 type=1, flags=0x00000000, frames=24, userbits=0x00000000\n");
}

KTEST(vidq2_print, multi_planar_formats_and_buffers_print_each_plane)
{
	static vidq2_format f;
	f.type = 9;
	f.fmt.pix_mp.width = 1920;
	f.fmt.pix_mp.height = 1080;
	f.fmt.pix_mp.pixelformat = vidq_fourcc('N', 'M', '1', '2');
	f.fmt.pix_mp.field = 1;
	f.fmt.pix_mp.colorspace = 8;
	// The size comes first here and the line length second, the reverse of the printed order.
	// Plane 1 has its own line length, 1024, so printing plane 0 twice would fail.
	f.fmt.pix_mp.plane_fmt[0] = { 2073600, 1920, {} };
	f.fmt.pix_mp.plane_fmt[1] = { 1036800, 1024, {} };
	// This count bounds the plane lines: two are expected.
	f.fmt.pix_mp.num_planes = 2;
	KT_EXPECT_STREQ(printed(vidq_print_format, &f),
			"type=vid-cap-mplane, width=1920, height=1080, format=NM12, field=none, colorspace=8, "
			"num_planes=2\n"
			"plane 0: bytesperline=1920 sizeimage=2073600\n"
			"plane 1: bytesperline=1024 sizeimage=1036800\n");
	/* Each plane: bytesused, length, offset or user pointer, data_offset, then reserved words. */
	static u32 planes[2][15] = { { 100, 4096, 0x2000, 16 }, { 50, 2048, 0x3000, 0 } };
	static vidq2_buffer b;
	b.index = 1;
	b.type = 10;
	b.memory = 2;
	// For a multi-planar type this field holds the address of the plane array, and length counts
	// planes, not bytes. The cast keeps 32 bits, so the array's address has to fit in them. Plane
	// 1 is found only by stepping a whole 15-word record.
	b.m = (u32)(unsigned long)planes;
	b.length = 2;
	KT_EXPECT_STREQ(printed(vidq_print_buffer, &b),
			"00:00:00.00000000 index=1, type=vid-out-mplane, flags=0x00000000, field=any, sequence=0, "
			"memory=userptr\n"
			"plane 0: bytesused=100, data_offset=0x00000010 offset/userptr=0x2000, length=4096\n"
			"plane 1: bytesused=50, data_offset=0x00000000 offset/userptr=0x3000, length=2048\n"
			"timecode=00:00:00 type=0, flags=0x00000000, frames=0, userbits=0x00000000\n");
}

KTEST(vidq2_print, formats_by_type_including_unknown_ones)
{
	static vidq2_format f;
	f.type = 1;
	f.fmt.pix = { 640, 480, vidq_fourcc('Y', 'U', 'Y', 'V'), 4, 1280, 614400, 1, 0 };
	KT_EXPECT_STREQ(printed(vidq_print_format, &f),
			"type=vid-cap, width=640, height=480, pixelformat=YUYV, field=interlaced, bytesperline=1280 "
			"sizeimage=614400, colorspace=1\n");
	// An unknown type ends the text right after its name, without fields or a newline. That is one
	// way a line stays open for the next call of printed().
	f.type = 12;
	KT_EXPECT_STREQ(printed(vidq_print_format, &f), "type=unknown");
	// Type 0 has a null name instead of "unknown", and printk shows a null string as (null).
	f.type = 0;
	KT_EXPECT_STREQ(printed(vidq_print_format, &f), "type=(null)");
	f.type = 4;
	// The two pairs are the start lines and the line counts of the two fields, each printed as a
	// pair.
	f.fmt.vbi = { 27000000, 244, 1440, vidq_fourcc('G', 'R', 'E', 'Y'), { 10, 273 }, { 16, 16 }, 0, {} };
	KT_EXPECT_STREQ(printed(vidq_print_format, &f),
			"type=vbi-cap, sampling_rate=27000000, offset=244, samples_per_line=1440, sample_format=GREY, "
			"start=10,273, count=16,16\n");
}

KTEST(vidq2_print, control_records)
{
	static vidq2_ext_control c[2];
	// The size decides the form: with 0 the control prints its value in hex (10 as 0xa), while the
	// next one, of size 9, prints that size in decimal.
	c[0] = { 0x980900, 0, {}, {} };
	c[0].value = 10;
	c[1] = { 0x9b0905, 9, {}, {} };
	static vidq2_ext_controls cs = { 0x980000, 2, 2, {}, c };
	KT_EXPECT_STREQ(printed(vidq_print_ext_controls, &cs),
			"class=0x980000, count=2, error_idx=2, id/val=0x980900/0xa, id/size=0x9b0905/9\n");
	static vidq2_query_control q = { 0x980900, 1, "Brightness", 0, 255, 1, 128, 0x20, {} };
	KT_EXPECT_STREQ(printed(vidq_print_queryctrl, &q),
			"id=0x980900, type=1, name=Brightness, min/max=0/255, step=1, default=128, flags=0x00000020\n");
	static vidq2_event ev;
	ev.type = VIDQ2_EVENT_CTRL;
	// The event printer shows the id in decimal, unlike the control printers: 0x980900 is 9963776.
	ev.id = 0x980900;
	ev.pending = 1;
	ev.sequence = 7;
	ev.ts_sec = 12;
	// Nanoseconds are padded to nine digits, so 5 reads .000000005 and not .5.
	ev.ts_nsec = 5;
	ev.u.ctrl = { 1, 1, {}, 0x20, 0, 255, 1, 128 };
	// A negative value shows that the printer treats it as signed.
	ev.u.ctrl.value = -3;
	KT_EXPECT_STREQ(printed(vidq_print_event, &ev),
			"type=0x3, pending=1, sequence=7, id=9963776, timestamp=12.000000005\n"
			"changes=0x1, type=1, value=-3, flags=0x20, minimum=0, maximum=255, step=1, default_value=128\n");
}

KTEST(vidq2_print, sizes_intervals_and_standards)
{
	static vidq2_frmsizeenum s = {};
	s.index = 1;
	s.pixel_format = vidq_fourcc('R', 'G', 'B', '3');
	s.type = 3;
	// Each triple is minimum, maximum, step, first for the width and then for the height. The
	// printer pairs across them: 16x16, 640x480, 8x4.
	s.stepwise = { 16, 640, 8, 16, 480, 4 };
	KT_EXPECT_STREQ(printed(vidq_print_frmsizeenum, &s),
			"index=1, pixelformat=RGB3, type=3 min=16x16, max=640x480, step=8x4\n");
	static vidq2_frmivalenum i = {};
	i.pixel_format = vidq_fourcc('Y', 'U', 'Y', 'V');
	i.width = 320;
	i.height = 240;
	i.type = 1;
	i.discrete = { 1, 25 };
	KT_EXPECT_STREQ(printed(vidq_print_frmivalenum, &i),
			"index=0, pixelformat=YUYV, wxh=320x240, type=1 fps=1/25\n");
	static vidq2_standard st;
	// The frame period and the 625 lines are not passed in: the constructor derives them from the
	// id.
	vidq2_video_std_construct(&st, 0xff, "PAL");
	KT_EXPECT_STREQ(printed(vidq_print_standard, &st), "index=0, id=0xff, name=PAL, fps=1/25, framelines=625\n");
	static u64 norm = 0xb000;
	KT_EXPECT_STREQ(printed(vidq_print_std, &norm), "std=0x0000b000\n");
	// The rectangle is left, top, width, height, but the size is printed first; the left edge of
	// -1 must keep its sign.
	static vidq2_crop c = { 2, { -1, 2, 30, 40 } };
	KT_EXPECT_STREQ(printed(vidq_print_crop, &c), "type=vid-out, wxh=30x40, x,y=-1,2\n");
	// With no record passed, this printer has to give its fixed text without reading the argument.
	KT_EXPECT_STREQ(printed(vidq_print_default, nullptr), "driver-specific ioctl\n");
}
