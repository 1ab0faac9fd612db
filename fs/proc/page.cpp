/*
 * /proc/kpagecount and /proc/kpageflags: one 64-bit word per page frame,
 * at position frame * 8.
 */
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/mm.h>
#include <qarno/proc_fs.h>
#include <qarno/uaccess.h>
#include "internal.h"

constexpr unsigned long PG_slab_bit = 7;

static bool frame_valid(unsigned long pfn) { return mem_map && pfn >= min_low_pfn && pfn < max_mapnr; }

/* Frames from *ppos on, one word each from value(pfn); the bytes stored or an error. */
static ssize_t read_frames(char *buf, size_t count, loff_t *ppos, u64 (*value)(unsigned long pfn))
{
	unsigned long pfn = (unsigned long)(*ppos / 8);
	loff_t limit = loff_t(max_pfn) * 8 - *ppos;
	if (limit < 0)
		limit = 0;
	if (loff_t(count) > limit)
		count = size_t(limit);
	if ((*ppos % 8) || (count % 8))
		return -EINVAL;
	ssize_t ret = 0;
	while (count > 0) {
		u64 word = value(pfn);
		if (user_write_block(buf, &word, 8)) {
			ret = -EFAULT;
			break;
		}
		pfn++;
		buf += 8;
		count -= 8;
		*ppos += 8;
		ret += 8;
	}
	return ret;
}

/*
 * A free block's first page keeps -128 in its map count, and other typed
 * pages other negative marks: they are mapped nowhere.
 */
static u64 page_count_word(unsigned long pfn)
{
	if (!frame_valid(pfn))
		return 0;
	page *p = pfn_to_page(pfn);
	if (test_bit(PG_slab_bit, &p->flags) || p->_mapcount < -1)
		return 0;
	return u64(p->_mapcount + 1);
}

static ssize_t kpagecount_read(file *, char *buf, size_t count, loff_t *ppos)
{
	return read_frames(buf, count, ppos, page_count_word);
}

constexpr u64 KPF_BUDDY = 10, KPF_MMAP = 11, KPF_ANON = 12, KPF_NOPAGE = 20;

/* Page flag bits, by the word's bit they land in. */
static const struct {
	u8 word_bit, page_bit;
} flag_map[] = {
	{ 0, 0 },   { 1, 1 },   { 2, 2 },   { 3, 3 },	{ 4, 4 },   { 5, 5 },	{ 6, 6 },   { 7, 7 },  { 8, 13 },
	{ 9, 18 },  { 13, 16 }, { 14, 19 }, { 15, 14 }, { 16, 15 }, { 18, 20 }, { 32, 10 }, { 33, 21 }, { 34, 17 },
	{ 35, 11 }, { 36, 12 }, { 37, 8 },  { 38, 9 },
};

static u64 page_flags_word(unsigned long pfn)
{
	if (!frame_valid(pfn))
		return 1ull << KPF_NOPAGE;
	page *p = pfn_to_page(pfn);
	u64 word = 0;
	for (const auto &f : flag_map)
		if (p->flags & (1ul << f.page_bit))
			word |= 1ull << f.word_bit;
	if (p->_mapcount == -128)
		word |= 1ull << KPF_BUDDY;
	if (!(p->flags & (1ul << PG_slab_bit)) && p->_mapcount >= 0)
		word |= 1ull << KPF_MMAP;
	if ((unsigned long)p->mapping & 1)
		word |= 1ull << KPF_ANON;
	return word;
}

static ssize_t kpageflags_read(file *, char *buf, size_t count, loff_t *ppos)
{
	return read_frames(buf, count, ppos, page_flags_word);
}

static constinit const file_operations proc_kpagecount_operations = {
	.llseek = mem_lseek,
	.read = kpagecount_read,
};

static constinit const file_operations proc_kpageflags_operations = {
	.llseek = mem_lseek,
	.read = kpageflags_read,
};

static int __init proc_page_init()
{
	proc_create("kpagecount", 0400, nullptr, &proc_kpagecount_operations);
	proc_create("kpageflags", 0400, nullptr, &proc_kpageflags_operations);
	return 0;
}
device_initcall(proc_page_init, 220);
