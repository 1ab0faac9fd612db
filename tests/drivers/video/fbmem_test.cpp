/*
 * Drives the frame buffer core from both sides: through an opened character device, as user space
 * does, and through direct kernel calls, with memory-backed devices standing in for hardware. Most
 * device tests build a node table and a device, open a file on its minor, then compare results
 * with what the driver saw or what the fb_info now holds. Registered devices, notifier clients,
 * video options and the counters in static variables are global state, so tests undo or reset what
 * they change. Many case tables depend on order, because each case starts from the state left by
 * the one before.
 */
#include <qarno/console.h>
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/video/memfb.h"
#include "tests/ktest/log_text.h"
#include "tests/mm/user_process.h"

using namespace fbt;

namespace {

// Ties an open frame buffer file to a block, so that leaving the block is what closes it; several
// tests rely on that moment. f holds either an open file or an error pointer.
struct fbfile {
	file *f;
	fbfile(chardevt::nodes &t, int minor) : f(t.open(FB_MAJOR, (unsigned)minor)) {}
	~fbfile()
	{
		// A failed open left an error pointer, which has no file behind it to close.
		if (!IS_ERR(f))
			chardevt::close(f);
	}
	// A copy would close the same file a second time.
	fbfile(const fbfile &) = delete;
	long ioctl(unsigned cmd, unsigned long arg) { return f->f_op->unlocked_ioctl(f, cmd, arg); }
	// With this overload beside the integer one, a plain 0 argument would be ambiguous, which is
	// why callers write 0ul for a number and nullptr for an address.
	long ioctl(unsigned cmd, const void *arg) { return ioctl(cmd, (unsigned long)arg); }
	// pos is a by-value parameter, so the position advanced by the call is discarded and every
	// read starts exactly where the caller says.
	long read_at(loff_t pos, void *buf, size_t n) { return vfs_read(f, static_cast<char *>(buf), n, &pos); }
	long write_at(loff_t pos, const void *buf, size_t n)
	{
		return vfs_write(f, static_cast<const char *>(buf), n, &pos);
	}
};

} // namespace

// The steps build on each other: var carries its changes from one ioctl to the next, and the pan
// limits further down follow from the height set here.
KTEST(fbmem, screen_information_ioctls)
{
	chardevt::nodes t;
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	fbfile fb(t, s.m.info->node);
	KT_ASSERT_TRUE(!IS_ERR(fb.f));
	fb_fix_screeninfo fix;
	KT_ASSERT_EQ(fb.ioctl(FBIOGET_FSCREENINFO, &fix), 0);
	KT_EXPECT_STREQ(fix.id, "qarno memfb");
	KT_EXPECT_EQ(fix.smem_len, SMEM_LEN);
	fb_var_screeninfo var;
	KT_ASSERT_EQ(fb.ioctl(FBIOGET_VSCREENINFO, &var), 0);
	KT_EXPECT_EQ(var.xres, 64u);
	KT_EXPECT_EQ(var.yres_virtual, 128u);

	/* Unchanged and not forced: the driver is not asked. */
	KT_EXPECT_EQ(fb.ioctl(FBIOPUT_VSCREENINFO, &var), 0);
	KT_EXPECT_EQ(s.m.check_calls, 0);
	// FORCE gets the unchanged mode past the shortcut and TEST stops after the check, so
	// check_calls rises to 1 while set_par_calls stays 0.
	var.activate = FB_ACTIVATE_FORCE | FB_ACTIVATE_TEST;
	KT_EXPECT_EQ(fb.ioctl(FBIOPUT_VSCREENINFO, &var), 0);
	KT_EXPECT_EQ(s.m.check_calls, 1);
	KT_EXPECT_EQ(s.m.set_par_calls, 0);
	var.activate = FB_ACTIVATE_NOW;
	var.yres = 32;
	KT_EXPECT_EQ(fb.ioctl(FBIOPUT_VSCREENINFO, &var), 0);
	KT_EXPECT_EQ(s.m.set_par_calls, 1);
	KT_EXPECT_EQ(s.m.info->var.yres, 32u);
	// A refused mode must leave the current one alone: 65 comes back as -EINVAL and the device
	// still has 64.
	var.xres = 65;
	KT_EXPECT_EQ(fb.ioctl(FBIOPUT_VSCREENINFO, &var), -EINVAL);
	KT_EXPECT_EQ(s.m.info->var.xres, 64u);

	// The height is now 32 of 128 virtual lines, so the largest plain vertical offset is 128 - 32
	// = 96, and 97 is one too many.
	struct {
		u32 xoff, yoff, vmode;
		long result;
	} pans[] = {
		{ 3, 0, 0, -EINVAL },  /* not a multiple of xpanstep 2 */
		{ 2, 0, 0, -EINVAL },  /* beyond xres_virtual - xres */
		{ 0, 96, 0, 0 },       /* yres_virtual - yres */
		{ 0, 97, 0, -EINVAL },
		{ 0, 4, FB_VMODE_YWRAP, -EINVAL }, /* no y-wrap step */
	};
	for (auto &p : pans) {
		fb_var_screeninfo pv = s.m.info->var;
		pv.xoffset = p.xoff, pv.yoffset = p.yoff, pv.vmode = p.vmode;
		KT_EXPECT_EQ(fb.ioctl(FBIOPAN_DISPLAY, &pv), p.result);
	}
	// The two refused pans after the accepted one did not disturb its offset.
	KT_EXPECT_EQ(s.m.info->var.yoffset, 96u);
	// Given a wrap step, offset 128 is accepted although a plain pan ends at 96: a wrapped screen
	// continues at the top, so the visible height is not subtracted from the limit.
	s.m.info->fix.ywrapstep = 4;
	fb_var_screeninfo wrap = s.m.info->var;
	wrap.yoffset = 128, wrap.vmode = FB_VMODE_YWRAP;
	KT_EXPECT_EQ(fb.ioctl(FBIOPAN_DISPLAY, &wrap), 0);
	KT_EXPECT_EQ(s.m.info->var.vmode & FB_VMODE_YWRAP, FB_VMODE_YWRAP);

	// A level above the highest is lowered rather than refused: 7 reaches the driver as 4.
	KT_EXPECT_EQ(fb.ioctl(FBIOBLANK, 7ul), 0);
	KT_EXPECT_EQ(s.m.blank_level, 4);
	KT_EXPECT_EQ(fb.ioctl(FBIO_CURSOR, 0ul), -EINVAL);
	KT_EXPECT_EQ(fb.ioctl(0x4680, 0ul), -ENOTTY);
	// Consoles are numbered from 1, so 0 is refused. For console 1 the framebuffer field, 0 on the
	// way in, comes back as 0xffffffff, which is -1 in an unsigned field.
	fb_con2fbmap map = { 0, 0 };
	KT_EXPECT_EQ(fb.ioctl(FBIOGET_CON2FBMAP, &map), -EINVAL);
	map.console = 1;
	KT_EXPECT_EQ(fb.ioctl(FBIOGET_CON2FBMAP, &map), 0);
	KT_EXPECT_EQ(map.framebuffer, 0xffffffffu);
	KT_EXPECT_EQ(fb.ioctl(FBIOGET_VSCREENINFO, nullptr), -EFAULT);
}

KTEST(fbmem, reads_and_writes_stop_at_the_end_of_the_memory)
{
	chardevt::nodes t;
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	fbfile fb(t, s.m.info->node);
	KT_ASSERT_TRUE(!IS_ERR(fb.f));
	char buf[16] = "0123456789";
	// At the very end an empty write succeeds, one byte gets -ENOSPC, and a start past the end
	// gets -EFBIG. A write that straddles the end is shortened: 4 bytes at SMEM_LEN - 2 store 2.
	struct {
		loff_t pos;
		size_t count;
		long result;
	} writes[] = {
		{ SMEM_LEN, 0, 0 },         { SMEM_LEN, 1, -ENOSPC }, { SMEM_LEN + 1, 1, -EFBIG },
		{ SMEM_LEN - 2, 4, 2 },     { 100, 10, 10 },
	};
	for (auto &w : writes)
		KT_EXPECT_EQ(fb.write_at(w.pos, buf, w.count), w.result);
	KT_EXPECT_MEMEQ(s.m.mem + 100, "0123456789", 10);
	KT_EXPECT_MEMEQ(s.m.mem + SMEM_LEN - 2, "01", 2);
	char back[16] = {};
	// Reading at the end is an ordinary end of file, 0, where writing there is an error.
	KT_EXPECT_EQ(fb.read_at(SMEM_LEN, back, 4), 0);
	KT_EXPECT_EQ(fb.read_at(SMEM_LEN - 2, back, 4), 2);
	KT_EXPECT_MEMEQ(back, "01", 2);
	KT_EXPECT_EQ(fb.read_at(100, back, 10), 10);
	KT_EXPECT_MEMEQ(back, "0123456789", 10);
	/* A write larger than the whole memory: what fits, from 0. */
	static char big[SMEM_LEN + 100];
	memset(big, 'x', sizeof(big));
	KT_EXPECT_EQ(fb.write_at(0, big, sizeof(big)), (long)SMEM_LEN);
	// A non-zero state is what fb_set_suspend leaves on a suspended device; its memory is then
	// refused to readers.
	s.m.info->state = 1;
	KT_EXPECT_EQ(fb.read_at(0, back, 1), -EPERM);
	s.m.info->state = 0;
}

KTEST(fbmem, colour_maps_through_the_ioctls)
{
	chardevt::nodes t;
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	fbfile fb(t, s.m.info->node);
	u16 r[4] = { 1, 2, 3, 4 }, g[4] = { 5, 6, 7, 8 }, b[4] = { 9, 10, 11, 12 };
	// Entry i of the arrays belongs to colour 2 + i, so r[0] = 1 lands in palette[2] and b[3] = 12
	// in palette[5].
	fb_cmap_user put = { 2, 4, r, g, b, nullptr };
	KT_EXPECT_EQ(fb.ioctl(FBIOPUTCMAP, &put), 0);
	KT_EXPECT_EQ(s.m.palette[2][0], 1);
	KT_EXPECT_EQ(s.m.palette[5][2], 12);
	/* Read back the overlap of [0, 8) with the device's [0, 16). */
	u16 rr[8], gg[8], bb[8];
	fb_cmap_user get = { 0, 8, rr, gg, bb, nullptr };
	KT_EXPECT_EQ(fb.ioctl(FBIOGETCMAP, &get), 0);
	// Colours 2 to 5 are the ones just stored; 0, 1, 6 and 7 still have the values of the default
	// 16-colour map.
	const u16 want_r[8] = { 0x0000, 0x0000, 1, 2, 3, 4, 0xaaaa, 0xaaaa };
	KT_EXPECT_MEMEQ(rr, want_r, sizeof(want_r));
	// At two bytes an entry this length needs 0x100000002 bytes, which cut to 32 bits would be
	// just 2. It has to be refused before such a size is used.
	put.len = 0x80000001u;
	KT_EXPECT_EQ(fb.ioctl(FBIOPUTCMAP, &put), -E2BIG);
}

KTEST(fbmem, colour_map_copies_take_the_overlap)
{
	fb_cmap a = {}, c = {};
	KT_ASSERT_EQ(fb_alloc_cmap(&a, 16, 0), 0);
	KT_ASSERT_EQ(fb_alloc_cmap(&c, 16, 1), 0);
	const u16 green16[] = { 0x0000, 0x0000, 0xaaaa, 0xaaaa, 0x0000, 0x0000, 0x5555, 0xaaaa,
				0x5555, 0x5555, 0xffff, 0xffff, 0x5555, 0x5555, 0xffff, 0xffff };
	KT_EXPECT_MEMEQ(a.green, green16, sizeof(green16));
	// Colours 16 to 31 share nothing with the target's 0 to 15, and an empty overlap is an error
	// rather than a copy of nothing.
	a.start = 16;
	KT_EXPECT_EQ(fb_copy_cmap(&a, &c), -EINVAL);
	// Now colours 8 to 15 overlap: a's index 0 is colour 8 and goes to c's index 8, while c's
	// index 7 keeps its default.
	a.start = 8;
	a.red[0] = 0x1234;
	KT_EXPECT_EQ(fb_copy_cmap(&a, &c), 0);
	KT_EXPECT_EQ(c.red[8], 0x1234);
	KT_EXPECT_EQ(c.red[7], 0xaaaa);
	// The argument is a number of colours, answered with a table at least that long: 1 gives 2
	// entries and 5 gives 8.
	const fb_cmap *two = fb_default_cmap(1), *eight = fb_default_cmap(5);
	KT_EXPECT_EQ(two->len, 2u);
	KT_EXPECT_EQ(eight->len, 8u);
	fb_dealloc_cmap(&a);
	fb_dealloc_cmap(&c);
}

KTEST(fbmem, the_table_holds_32_devices)
{
	chardevt::nodes t;
	// Minor 32 lies beyond the table and minor 5 is an empty slot in it; both read as no such
	// device.
	KT_EXPECT_EQ(chardevt::open_error(t.open(FB_MAJOR, 32)), -ENODEV);
	KT_EXPECT_EQ(chardevt::open_error(t.open(FB_MAJOR, 5)), -ENODEV);
	static memfb many[33];
	int up = 0;
	for (int i = 0; i < 32; i++)
		up += memfb_up(&many[i]) == 0;
	KT_EXPECT_EQ(up, 32);
	KT_EXPECT_EQ(num_registered_fb, 32);
	// With slots 0 to 31 taken, the next device is refused and the count does not move.
	KT_EXPECT_EQ(memfb_up(&many[32]), -ENXIO);
	KT_EXPECT_EQ(num_registered_fb, 32);
	KT_EXPECT_EQ(many[31].info->node, 31);
	// The loop includes many[32], which never got a slot, so memfb_down has to cope with a device
	// that is not registered.
	for (auto &m : many)
		memfb_down(&m);
	KT_EXPECT_EQ(num_registered_fb, 0);
}

KTEST(fbmem, a_mode_change_from_user_space_reaches_the_clients)
{
	chardevt::nodes t;
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	// The notifier is a plain function pointer, so its lambda cannot capture locals and records
	// into statics. These survive the test, hence the reset of nevents.
	static unsigned long events[8];
	static int nevents;
	nevents = 0;
	notifier_block nb = { [](notifier_block *, unsigned long ev, void *) {
				     if (nevents < 8)
					     events[nevents++] = ev;
				     return 0;
			     },
			      nullptr, 0 };
	fb_register_client(&nb);
	fbfile fb(t, s.m.info->node);
	fb_var_screeninfo var = s.m.info->var;
	var.yres = 48;
	KT_EXPECT_EQ(fb.ioctl(FBIOPUT_VSCREENINFO, &var), 0);
	var.yres = 40;
	var.activate = FB_ACTIVATE_ALL;
	KT_EXPECT_EQ(fb.ioctl(FBIOPUT_VSCREENINFO, &var), 0);
	/* A kernel caller's change is not announced. */
	var.yres = 44;
	var.activate = 0;
	KT_EXPECT_EQ(fb_set_var(s.m.info, &var), 0);
	// nb lives on the stack and must leave the client list before the test returns.
	fb_unregister_client(&nb);
	KT_EXPECT_EQ(nevents, 2);
	KT_EXPECT_EQ(events[0], (unsigned long)FB_EVENT_MODE_CHANGE);
	KT_EXPECT_EQ(events[1], (unsigned long)FB_EVENT_MODE_CHANGE_ALL);
	/* The current mode cannot be deleted. */
	var = s.m.info->var;
	var.activate = FB_ACTIVATE_INV_MODE;
	KT_EXPECT_EQ(fb_set_var(s.m.info, &var), -EINVAL);
}

KTEST(fbmem, glyph_rows_padded_into_the_screen)
{
	const u8 src[] = { 1, 2, 3, 4, 5, 6 };
	u8 dst[10];
	memset(dst, 0xee, sizeof(dst));
	// Rows of 3 bytes go to rows 5 bytes apart; the two bytes between them are not the glyph's and
	// keep their 0xee.
	fb_pad_aligned_buffer(dst, 5, src, 3, 2);
	const u8 aligned[] = { 1, 2, 3, 0xee, 0xee, 4, 5, 6, 0xee, 0xee };
	KT_EXPECT_MEMEQ(dst, aligned, sizeof(aligned));

	/* Twelve pixels a row at bit 4: the high nibble of the first byte stays, the rest follows. */
	const u8 glyph[] = { 0xab, 0xc0, 0x12, 0x30 };
	// Row one is ab c0, shifted by 4: f is kept and a joins it as fa, then b and c make bc. With
	// mod 8 the leftover low nibble 0 is written to the third byte as 00; with mod 4 it is dropped
	// and that byte stays ff.
	struct {
		u32 mod;
		u8 want[8];
	} const cases[] = {
		{ 8, { 0xfa, 0xbc, 0x00, 0xff, 0xf1, 0x23, 0x00, 0xff } },
		/* The last byte's low bits do not reach the next byte. */
		{ 4, { 0xfa, 0xbc, 0xff, 0xff, 0xf1, 0x23, 0xff, 0xff } },
	};
	for (const auto &c : cases) {
		u8 row[8];
		memset(row, 0xff, sizeof(row));
		fb_pad_unaligned_buffer(row, 4, glyph, 1, 2, 4, 4, c.mod);
		KT_EXPECT_MEMEQ(row, c.want, sizeof(row));
	}
}

namespace {

int pixmap_syncs;

// Takes the place of a driver's wait for its drawing to finish, so a test can tell whether the
// buffer was synced before reuse.
int count_sync(fb_info *)
{
	pixmap_syncs++;
	return 0;
}

} // namespace

/* Drawing space handed out from the pixmap buffer: aligned pieces, a wrap to the start, the driver's sync before reuse. */
KTEST(fbmem, pixmap_space_is_handed_out_aligned_and_wraps)
{
	static u8 buf[64];
	fb_ops ops = {};
	ops.fb_sync = count_sync;
	fb_info info = {};
	info.fbops = &ops;
	info.pixmap.addr = buf;
	info.pixmap.size = sizeof(buf);
	info.pixmap.buf_align = 4;
	// The cases run in order on one buffer. An offset is rounded up to 4 before use: after 10
	// bytes the next piece starts at 12 and ends at 22, the next starts at 24. Once the offset is
	// 64, a single byte no longer fits and goes to 0, without a sync because the flag is not set.
	struct {
		u32 flags, size;
		u32 at, offset_after;
		int syncs;
	} const cases[] = {
		{ 0, 10, 0, 10, 0 },
		{ 0, 10, 12, 22, 0 },
		/* 24 + 40 is the buffer's end exactly: no wrap. */
		{ 0, 40, 24, 64, 0 },
		{ 0, 1, 0, 1, 0 },
		{ FB_PIXMAP_SYNC, 3, 4, 7, 0 },
		/* 8 + 60 is past the end: back to 0, after the driver has drawn what the buffer holds. */
		{ FB_PIXMAP_SYNC, 60, 0, 60, 1 },
		/* Memory the driver reads through I/O: always the start, the offset left alone. */
		{ FB_PIXMAP_IO, 30, 0, 60, 0 },
		{ FB_PIXMAP_IO | FB_PIXMAP_SYNC, 30, 0, 60, 1 },
	};
	for (const auto &c : cases) {
		info.pixmap.flags = c.flags;
		pixmap_syncs = 0;
		KT_EXPECT_EQ(fb_get_buffer_offset(&info, &info.pixmap, c.size), buf + c.at);
		KT_EXPECT_EQ(info.pixmap.offset, c.offset_after);
		KT_EXPECT_EQ(pixmap_syncs, c.syncs);
	}
}

namespace {

apertures_struct *ranges(u32 base, u32 size)
{
	// The structure ends in its array of ranges, so room for the one aperture is added to its
	// size.
	auto *a = static_cast<apertures_struct *>(kmalloc(sizeof(apertures_struct) + sizeof(aperture), GFP_KERNEL));
	a->count = 1;
	a->ranges[0] = { base, size };
	return a;
}

} // namespace

KTEST(fbmem, a_driver_displaces_the_firmware_frame_buffer_it_overlaps)
{
	chardevt::nodes t;
	/* The firmware device at 0x10100000; the hardware range a new driver brings, and whether it displaces it. */
	struct {
		u32 hw_base, hw_size;
		bool firmware, removed;
	} const cases[] = {
		{ 0x10100000, 0x1000, true, true },   /* same base */
		{ 0x10000000, 0x200000, true, true }, /* inside the hardware range */
		{ 0x10000000, 0x100000, true, false }, /* ends where the generic one begins */
		{ 0x10100800, 0x1000, true, false },  /* the generic range begins below */
		{ 0x10100000, 0x1000, false, false }, /* a real driver is never displaced */
	};
	// What decides is where the generic range begins: at the hardware base, or inside the hardware
	// range with its end excluded. A hardware range of 0x10000000 plus 0x100000 ends at 0x10100000
	// and misses it. Base 0x10100800 overlaps the generic range but starts after its beginning, so
	// it does not count either.
	for (const auto &c : cases) {
		memfb gen, hw;
		KT_ASSERT_EQ(memfb_make(&gen, "generic fb"), 0);
		gen.info->apertures = ranges(0x10100000, 0x100000);
		if (c.firmware)
			gen.info->flags |= FBINFO_MISC_FIRMWARE;
		KT_ASSERT_EQ(register_framebuffer(gen.info), 0);
		gen.registered = true;
		KT_ASSERT_EQ(memfb_make(&hw, "hw fb"), 0);
		hw.info->apertures = ranges(c.hw_base, c.hw_size);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(register_framebuffer(hw.info), 0);
		hw.registered = true;
		// The new device may have moved into the freed slot, so the slot is compared with the
		// generic device rather than with null.
		KT_EXPECT_EQ(registered_fb[gen.info->node] == gen.info, !c.removed);
		KT_EXPECT_EQ(num_registered_fb, c.removed ? 1 : 2);
		KT_EXPECT_EQ(ring_logged_since(mark, "fb: conflicting fb hw usage hw fb vs generic fb - removing generic driver\n"),
			     c.removed);
		// A displaced device has already been unregistered, and its flag must say so before
		// memfb_down sees it.
		gen.registered = !c.removed;
		memfb_down(&hw);
		memfb_down(&gen);
	}

	/* The primary display takes over a firmware device at the legacy window, whatever the ranges. */
	memfb vga;
	KT_ASSERT_EQ(memfb_make(&vga, "vga fb"), 0);
	vga.info->apertures = ranges(0xA0000, 0x10000);
	vga.info->flags |= FBINFO_MISC_FIRMWARE;
	KT_ASSERT_EQ(register_framebuffer(vga.info), 0);
	vga.registered = true;
	// Without ranges there is nothing to compare, so the primary flag alone makes the difference
	// between the two calls.
	remove_conflicting_framebuffers(nullptr, "hw fb", false);
	KT_EXPECT_EQ(num_registered_fb, 1);
	remove_conflicting_framebuffers(nullptr, "hw fb", true);
	KT_EXPECT_EQ(num_registered_fb, 0);
	vga.registered = false;
	memfb_down(&vga);
}

KTEST(fbmem, mapping_places_the_registers_after_the_memory)
{
	chardevt::nodes t;
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	/* Registers of 0x1000 bytes at 0x10000800 span two pages, after the memory's two. */
	s.m.info->fix.mmio_start = 0x10000800;
	s.m.info->fix.mmio_len = 0x1000;
	fbfile fb(t, s.m.info->node);
	KT_ASSERT_TRUE(!IS_ERR(fb.f));
	upt::proc p(upt::RW | VM_SHARED | VM_MAYSHARE);
	vm_area_struct &vma = p.vmas[0];
	const unsigned long mem_pfn = s.m.info->fix.smem_start >> PAGE_SHIFT;
	// Page offsets run through the memory and then the registers: 0 and 1 are memory, 2 and 3 are
	// the register pages 0x10000 and 0x10001. Two pages from offset 3 would need a page 4, which
	// does not exist.
	struct {
		unsigned long pgoff, pages;
		int result;
		unsigned long first_pfn;
	} const cases[] = {
		{ 0, 2, 0, mem_pfn },
		{ 1, 1, 0, mem_pfn + 1 },
		{ 2, 2, 0, 0x10000 },
		{ 3, 1, 0, 0x10001 },
		{ 3, 2, -EINVAL, 0 }, /* past the registers */
		{ 4, 1, -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		// One vma serves all the cases, so its end, offset and protection are set afresh each
		// time.
		vma.vm_end = upt::UBASE + c.pages * PAGE_SIZE;
		vma.vm_pgoff = c.pgoff;
		vma.vm_page_prot = vm_get_page_prot(vma.vm_flags);
		KT_EXPECT_EQ(fb.f->f_op->mmap(fb.f, &vma), c.result);
		if (c.result)
			continue;
		for (unsigned long i = 0; i < c.pages; i++) {
			pte_t e = p.entry(upt::UBASE + i * PAGE_SIZE);
			KT_EXPECT_EQ(pte_pfn(e), c.first_pfn + i);
			// The memory is expected to be mapped uncached just like the registers.
			KT_EXPECT_EQ((e >> pte_bits().cache_shift) & 7, (pte_t)_CACHE_UNCACHED);
		}
		// Drops the entries so that the next case cannot pass on those of this one.
		zap_page_range(&vma, vma.vm_start, vma.vm_end - vma.vm_start, nullptr);
	}
}

KTEST(fbmem, a_console_is_mapped_only_to_a_registered_frame_buffer)
{
	chardevt::nodes t;
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	static fb_con2fbmap seen;
	static int calls;
	calls = 0;
	notifier_block nb = { [](notifier_block *, unsigned long ev, void *data) {
				     if (ev != FB_EVENT_SET_CONSOLE_MAP)
					     return 0;
				     calls++;
				     // The event's data is copied, since it is examined after the ioctl has
				     // returned.
				     seen = *static_cast<fb_con2fbmap *>(static_cast<fb_event *>(data)->data);
				     return 7;
			     },
			      nullptr, 0 };
	fb_register_client(&nb);
	fbfile fb(t, s.m.info->node);
	const u32 node = (u32)s.m.info->node;
	// Consoles 1 to 63 are valid, and the frame buffer must be registered. Only the last case
	// reaches the client, whose 7 becomes the ioctl's result, so calls ends at 1.
	struct {
		u32 console, framebuffer;
		long result;
	} const cases[] = {
		{ 0, node, -EINVAL },
		{ 64, node, -EINVAL },
		{ 1, FB_MAX, -EINVAL },
		{ 1, node + 1, -EINVAL }, /* not registered, and no module brings it */
		{ 63, node, 7 },          /* the clients' answer */
	};
	for (const auto &c : cases) {
		fb_con2fbmap map = { c.console, c.framebuffer };
		KT_EXPECT_EQ(fb.ioctl(FBIOPUT_CON2FBMAP, &map), c.result);
	}
	fb_unregister_client(&nb);
	KT_EXPECT_EQ(calls, 1);
	KT_EXPECT_EQ(seen.console, 63u);
	KT_EXPECT_EQ(seen.framebuffer, node);
	KT_EXPECT_EQ(fb.ioctl(FBIOPUT_CON2FBMAP, nullptr), -EFAULT);
}

namespace {

/* The memory frame buffer's operations with its destroy calls counted in destroyed (reset here). */
int destroyed;
fb_ops counted_ops;
fb_ops *counting_ops()
{
	destroyed = 0;
	// Copying afresh leaves memfb_ops untouched for other devices and discards overrides from an
	// earlier test, such as a failing fb_blank.
	counted_ops = memfb_ops;
	counted_ops.fb_destroy = [](fb_info *) { destroyed++; };
	return &counted_ops;
}

} // namespace

KTEST(fbmem, registration_blanking_and_suspend_tell_the_clients)
{
	chardevt::nodes t;
	fb_ops *ops = counting_ops();
	ops->fb_blank = [](int, fb_info *) { return -EIO; };
	memfb m;
	KT_ASSERT_EQ(memfb_make(&m, "qends"), 0);
	m.info->fbops = ops;
	m.info->flags |= FBINFO_FOREIGN_ENDIAN;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(register_framebuffer(m.info), -ENOSYS);
	KT_EXPECT_TRUE(ring_logged_since(mark, "qends: enable CONFIG_FB_BIG_ENDIAN to support this framebuffer\n"));
	KT_EXPECT_EQ(num_registered_fb, 0);
	m.info->flags &= ~FBINFO_FOREIGN_ENDIAN;

	// Created after the refused registration, so the first event recorded belongs to the one that
	// succeeds.
	recorder r;
	KT_ASSERT_EQ(register_framebuffer(m.info), 0);
	/* The driver refuses: the early blank is taken back. */
	KT_EXPECT_EQ(fb_blank(m.info, 1), -EIO);
	/* A client that objects keeps the device registered. */
	r.veto_event = FB_EVENT_FB_UNBIND, r.veto = 1;
	// Whatever the client's objection, the caller sees -EINVAL, and the device keeps its slot.
	KT_EXPECT_EQ(unregister_framebuffer(m.info), -EINVAL);
	KT_EXPECT_EQ(registered_fb[m.info->node], m.info);
	r.veto = 0;
	fb_set_suspend(m.info, 1);
	KT_EXPECT_EQ(m.info->state, 1u);
	fb_set_suspend(m.info, 0);
	KT_EXPECT_EQ(unregister_framebuffer(m.info), 0);
	// No file is open, so unregistering drops the last reference and destroys the device at once.
	KT_EXPECT_EQ(destroyed, 1);
	/* Suspend is announced while still running, resume once running again. */
	static const unsigned long want[] = { FB_EVENT_FB_REGISTERED, FB_EARLY_EVENT_BLANK, FB_R_EARLY_EVENT_BLANK,
					      FB_EVENT_FB_UNBIND,     FB_EVENT_SUSPEND,     FB_EVENT_RESUME,
					      FB_EVENT_FB_UNBIND,     FB_EVENT_FB_UNREGISTERED };
	KT_ASSERT_EQ(recorder::n, int(ARRAY_SIZE(want)));
	KT_EXPECT_MEMEQ(recorder::events, want, sizeof(want));
	// Entries 4 and 5 are the suspend and the resume; state 0 in both means the device was running
	// when the client heard of them.
	KT_EXPECT_EQ(recorder::states[4], 0u);
	KT_EXPECT_EQ(recorder::states[5], 0u);
	memfb_down(&m);
}

KTEST(fbmem, a_file_outlives_its_device_and_its_close_lets_it_go)
{
	chardevt::nodes t;
	memfb m;
	KT_ASSERT_EQ(memfb_make(&m), 0);
	m.info->fbops = counting_ops();
	KT_ASSERT_EQ(register_framebuffer(m.info), 0);
	{
		// The inner block ends with the file's close, which drops the last reference; destroyed
		// goes from 0 to 1 there.
		fbfile fb(t, m.info->node);
		KT_ASSERT_TRUE(!IS_ERR(fb.f));
		KT_EXPECT_EQ(unregister_framebuffer(m.info), 0);
		KT_EXPECT_EQ(destroyed, 0); /* the open file holds it */
		fb_var_screeninfo var;
		char c;
		KT_EXPECT_EQ(fb.ioctl(FBIOGET_VSCREENINFO, &var), -ENODEV);
		KT_EXPECT_EQ(fb.read_at(0, &c, 1), -ENODEV);
		KT_EXPECT_EQ(fb.write_at(0, &c, 1), -ENODEV);
		/* Another device in the same slot is not the one this file opened. */
		scope other;
		KT_ASSERT_EQ(other.err, 0);
		// The slot number is the same, so the file has to be matched by device and not by minor,
		// or its ioctl would reach the newcomer.
		KT_EXPECT_EQ(other.m.info->node, m.info->node);
		KT_EXPECT_EQ(fb.ioctl(FBIOGET_VSCREENINFO, &var), -ENODEV);
	}
	KT_EXPECT_EQ(destroyed, 1);
	memfb_down(&m);
}

KTEST(fbmem, a_new_mode_list_that_drops_the_chosen_mode_leaves_none_chosen)
{
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	fb_info *info = s.m.info;
	/* A driver's own list, its chosen mode one the driver will refuse. */
	fb_videomode wide;
	fb_var_to_videomode(&wide, &info->var);
	wide.xres = 100;
	KT_ASSERT_EQ(fb_add_videomode(&wide, &info->modelist), 0);
	fb_modelist *m;
	// The list keeps its own copy of a mode, so the chosen mode must point at the list's entry and
	// not at wide.
	list_for_each_entry(m, &info->modelist, list)
		if (m->mode.xres == 100)
			info->mode = &m->mode;
	KT_ASSERT_NOT_NULL(info->mode);
	// The device lock is taken before the console lock, and they are released in reverse.
	KT_ASSERT_EQ(lock_fb_info(info), 1);
	console_lock();
	KT_EXPECT_EQ(fb_new_modelist(info), 0);
	console_unlock();
	unlock_fb_info(info);
	// The pointer led into the dropped entry and would otherwise be left dangling.
	KT_EXPECT_NULL(info->mode);
	size_t n = 0;
	list_for_each_entry(m, &info->modelist, list)
		n++;
	KT_EXPECT_EQ(n, size_t(1));
}

KTEST(fbmem, a_device_whose_driver_took_its_operations_away_is_gone)
{
	chardevt::nodes t;
	scope s;
	KT_ASSERT_EQ(s.err, 0);
	const fb_ops *ops = s.m.info->fbops;
	{
		fbfile fb(t, s.m.info->node);
		KT_ASSERT_TRUE(!IS_ERR(fb.f));
		s.m.info->fbops = nullptr;
		KT_EXPECT_EQ(chardevt::open_error(t.open(FB_MAJOR, (unsigned)s.m.info->node)), -ENODEV);
		fb_var_screeninfo var;
		KT_EXPECT_EQ(fb.ioctl(FBIOGET_VSCREENINFO, &var), -ENODEV);
		/* The file still closes. */
	}
	// The operations come back only after the file has closed without them. A count of 1 shows
	// that neither the failed open nor that close lost or leaked a reference.
	s.m.info->fbops = ops;
	KT_EXPECT_EQ(s.m.info->count, 1);
}

KTEST(fbmem, a_driver_finds_its_video_option)
{
	static char vesa1[] = "vesafb:800x600", vesa2[] = "vesafb:off", offb[] = "offb:1024x768", other[] = "vesa:x";
	char *saved[FB_MAX];
	// The option table is global, so it is saved here and put back at the end, as ofonly is set
	// back to 0.
	memcpy(saved, video_options, sizeof(saved));
	memset(video_options, 0, sizeof(video_options));
	video_options[0] = vesa1, video_options[3] = other, video_options[7] = offb;
	// A name must match up to the colon: "vesa" finds slot 3 and not "vesafb:800x600". The whole
	// table is searched, so "off" in slot 9 wins over slot 0 and gives 1. With ofonly set,
	// "vesafb" is turned down even though it has an entry, while "offb" still gets its own.
	struct {
		const char *name;
		int ofonly;
		char *last; /* put in slot 9 first, when set */
		int result;
		const char *option;
	} cases[] = {
		{ "", 0, nullptr, 0, nullptr },
		{ "vesafb", 0, nullptr, 0, "800x600" },
		{ "vesafb", 0, vesa2, 1, "off" }, /* the last entry for the name counts */
		{ "vesa", 0, nullptr, 0, "x" },
		{ "vga", 0, nullptr, 0, nullptr },
		{ "vesafb", 1, nullptr, 1, nullptr },
		{ "offb", 1, nullptr, 0, "1024x768" },
	};
	for (auto &c : cases) {
		video_options[9] = c.last;
		ofonly = c.ofonly;
		// Starts out non-null, so a null afterwards proves that the call cleared it.
		char *opt = vesa1;
		KT_EXPECT_EQ(fb_get_options(c.name, &opt), c.result);
		KT_EXPECT_STREQ(opt ? opt : "(null)", c.option ? c.option : "(null)");
	}
	ofonly = 0;
	memcpy(video_options, saved, sizeof(saved));
}
