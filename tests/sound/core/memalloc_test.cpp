/* Sound DMA memory: the page counter, reserved buffers and /proc/driver/snd-page-alloc. */
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/sound/memalloc.h>
#include <qarno/string.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

// One open, one write, one close, so each call hands the file a complete command. The result is
// the error of the open or whatever the write returned, and len leaves out any closing zero.
long write_proc(const char *text, size_t len)
{
	file *f = filp_open("/proc/driver/snd-page-alloc", O_WRONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	long r = vfs_write(f, text, len, &pos);
	proct::close(f);
	return r;
}

long write_proc(const char *text) { return write_proc(text, strlen(text)); }

// Both a failed read and an empty file give "", so callers can compare without a null check. The
// buffer is static: a pointer from one call shows the new text after the next.
const char *read_proc()
{
	static char buf[1024];
	return proct::read_file("/proc/driver/snd-page-alloc", buf, sizeof(buf)) < 0 ? "" : buf;
}

// Looks only at log text written after the mark, so messages of earlier tests don't count.
bool logged(u64 mark, const char *text)
{
	size_t len;
	return strstr(ring_text_since(mark, &len), text) != nullptr;
}

} // namespace

KTEST(snd_memalloc, pages_are_counted)
{
	// The zero size and the zero flags below each set off a warning, which has to be announced
	// before it comes.
	kt_expect_warning("snd_dma_alloc_pages");
	kt_expect_warning("snd_malloc_pages");
	long before = snd_allocated_pages;
	snd_dma_buffer dmab = {};
	KT_ASSERT_EQ(snd_dma_alloc_pages(SND_DMA_TYPE_CONTINUOUS, snd_dma_continuous_data(GFP_KERNEL), 10000, &dmab),
		     0);
	KT_EXPECT_EQ(dmab.bytes, size_t(10000));
	// 10,000 bytes need three pages, and an order 2 block has four. The counter follows the pages
	// taken while dmab.bytes keeps the size asked for.
	KT_EXPECT_EQ(snd_allocated_pages, before + 4); /* order 2 */
	snd_dma_free_pages(&dmab);
	KT_EXPECT_EQ(snd_allocated_pages, before);

	// The device type works without a device record, and the buffer must then have a bus address.
	KT_ASSERT_EQ(snd_dma_alloc_pages(SND_DMA_TYPE_DEV, nullptr, 4096, &dmab), 0);
	KT_EXPECT_NE(dmab.addr, 0u);
	KT_EXPECT_EQ(snd_allocated_pages, before + 1);
	snd_dma_free_pages(&dmab);
	KT_EXPECT_EQ(snd_allocated_pages, before);

	u64 mark = ring_mark();
	KT_EXPECT_EQ(snd_dma_alloc_pages(SND_DMA_TYPE_DEV_SG, nullptr, 4096, &dmab), -ENXIO);
	KT_EXPECT_TRUE(logged(mark, "snd-malloc: invalid device type 3\n"));
	KT_EXPECT_NULL(dmab.area);
	KT_EXPECT_EQ(snd_dma_alloc_pages(SND_DMA_TYPE_CONTINUOUS, nullptr, 0, &dmab), -ENXIO);
	KT_EXPECT_TRUE(logged(mark, "sound/core/memalloc"));
	KT_EXPECT_NULL(snd_malloc_pages(4096, 0));
}

KTEST(snd_memalloc, reserved_buffers_are_taken_by_id_and_device)
{
	snd_dma_buffer dmab = {};
	KT_ASSERT_EQ(snd_dma_alloc_pages(SND_DMA_TYPE_CONTINUOUS, snd_dma_continuous_data(GFP_KERNEL), 8192, &dmab), 0);
	unsigned char *area = dmab.area;
	// From here the reserved list holds the memory, so dmab must not be freed by the test.
	KT_EXPECT_EQ(snd_dma_reserve_buf(&dmab, 0x11110001), 0);

	snd_dma_buffer other = {};
	other.dev.type = SND_DMA_TYPE_DEV; /* another device record: not this one */
	// Just an address that differs from the reserved buffer's device.
	other.dev.dev = reinterpret_cast<device *>(&other);
	KT_EXPECT_EQ(snd_dma_get_reserved_buf(&other, 0x11110001), size_t(0));
	snd_dma_buffer mine = {};
	KT_EXPECT_EQ(snd_dma_get_reserved_buf(&mine, 0x11110002), size_t(0));
	// The zeroed record names no device, and then the id alone is enough to find the buffer.
	KT_EXPECT_EQ(snd_dma_get_reserved_buf(&mine, 0x11110001), size_t(8192));
	KT_EXPECT_EQ(mine.area, area);
	KT_EXPECT_EQ(snd_dma_get_reserved_buf(&mine, 0x11110001), size_t(0)); /* taken */
	// Taking the buffer also took over the duty to free it.
	snd_dma_free_pages(&mine);
}

KTEST(snd_memalloc, proc_file_lists_and_takes_commands)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	// Clears what earlier tests may have reserved, so the file shows its first line alone.
	write_proc("erase");
	char want[128];
	snprintf(want, sizeof(want), "pages  : %li bytes (%li pages per 4kB)\n", snd_allocated_pages * 4096,
		 snd_allocated_pages);
	KT_EXPECT_STREQ(read_proc(), want);

	/* No such PCI device: the buffers are made anyway and reserved under vendor << 16 | device. */
	const char add[] = "add 0x1234 0x9999 0 64k 2\n";
	KT_EXPECT_EQ(write_proc(add), long(sizeof(add) - 1));
	const char *text = read_proc();
	KT_EXPECT_NOT_NULL(strstr(text, "buffer 1 : ID 12349999 : type DEV\n"));
	KT_EXPECT_NOT_NULL(strstr(text, "buffer 2 : ID 12349999 : type DEV\n"));
	KT_EXPECT_NOT_NULL(strstr(text, ", size = 65536 bytes\n"));
	KT_EXPECT_NULL(strstr(text, "buffer 3"));
	snd_dma_buffer dmab = {};
	// Both buffers have this id, and one request takes one of them. The other stays listed until
	// the closing erase.
	KT_EXPECT_EQ(snd_dma_get_reserved_buf(&dmab, 0x12349999), size_t(65536));
	snd_dma_free_pages(&dmab);

	/* The simulated board's card 1234:5678 takes them under its own id. */
	KT_EXPECT_EQ(write_proc("add 4660 0x5678 0 65536 1"), 25l);
	KT_EXPECT_NOT_NULL(strstr(read_proc(), "ID 12345678 : type DEV\n"));
	/* A 32-bit DMA mask is a number >= 0 on a 32-bit processor too. */
	const char mask32[] = "add 0x1234 0x9998 0xffffffff 64k 1";
	KT_EXPECT_EQ(write_proc(mask32), long(sizeof(mask32) - 1));
	KT_EXPECT_NOT_NULL(strstr(read_proc(), "ID 12349998 : type DEV\n"));

	u64 mark = ring_mark();
	static constexpr struct {
		const char *text;
		const char *message;
	} refused[] = {
		{"add 0x1234 0x9999 0 32k 2", "snd-page-alloc: invalid proc write format\n"}, /* too small */
		{"add 0x1234 0x9999 0 64k 5", "snd-page-alloc: invalid proc write format\n"}, /* too many */
		{"add 0 0x9999 0 64k 1", "snd-page-alloc: invalid proc write format\n"},
		{"add 0x1234", "snd-page-alloc: invalid proc write format\n"},
		{"drop", "snd-page-alloc: invalid proc cmd\n"},
	};
	for (const auto &c : refused) {
		// A refused command still counts as fully written, so the log is the one place where the
		// refusal shows.
		KT_EXPECT_EQ(write_proc(c.text), long(strlen(c.text)));
		KT_EXPECT_TRUE(logged(mark, c.message));
	}
	KT_EXPECT_EQ(write_proc("# a comment"), 11l);
	KT_EXPECT_EQ(write_proc(""), 0l);
	char big[128];
	memset(big, ' ', sizeof(big));
	// 128 bytes are one too many and 127 are accepted. A line of blanks is no command and is
	// ignored like the comment above.
	KT_EXPECT_EQ(write_proc(big, sizeof(big)), long(-EINVAL));
	KT_EXPECT_EQ(write_proc(big, sizeof(big) - 1), 127l);

	KT_EXPECT_EQ(write_proc("erase\n"), 6l);
	KT_EXPECT_NULL(strstr(read_proc(), "buffer"));
}

/* Exit: the file goes, the reserved buffers are freed and pages still held elsewhere are named. */
KTEST(snd_memalloc, exit_frees_the_reserved_list_and_names_pages_still_held)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	snd_dma_buffer dmab = {};
	KT_ASSERT_EQ(snd_dma_alloc_pages(SND_DMA_TYPE_CONTINUOUS, snd_dma_continuous_data(GFP_KERNEL), 8192, &dmab), 0);
	KT_ASSERT_EQ(snd_dma_reserve_buf(&dmab, 0x11110003), 0);
	// Held outside the reserved list, so the exit can't free this page and has to report it.
	void *held = snd_malloc_pages(4096, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(held);
	long before = snd_allocated_pages;

	u64 mark = ring_mark();
	snd_mem_exit();
	// With its file gone, read_proc fails to open it and gives "".
	KT_EXPECT_STREQ(read_proc(), "");
	snd_dma_buffer again = {};
	KT_EXPECT_EQ(snd_dma_get_reserved_buf(&again, 0x11110003), size_t(0));
	// The two pages of the 8192-byte buffer. This holds as long as no earlier test left a buffer
	// of its own on the reserved list.
	KT_EXPECT_EQ(snd_allocated_pages, before - 2);
	char want[64];
	// Built from the live counter, as pages held elsewhere would be part of the reported number
	// too.
	snprintf(want, sizeof(want), "snd-malloc: Memory leak?  pages not freed = %li\n", snd_allocated_pages);
	KT_EXPECT_TRUE(logged(mark, want));

	snd_free_pages(held, 4096);
	// Sets the allocator up again, so that later tests find the file in place.
	KT_EXPECT_EQ(snd_mem_init(), 0);
	KT_EXPECT_NOT_NULL(strstr(read_proc(), "pages  : "));
}
