/*
 * Running the partition-table scanners over a disk. Each scan builds one
 * log line naming the partitions found, printed when the scan ends.
 */
#include "check.h"

#include <qarno/bootmem.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>


// check_partition hands one parsed_partitions to the scanners in the order of this null-terminated
// table until one returns a positive result. They read sectors through read_part_sector, return
// them with put_part_sector and record finds with put_partition, which also extends the shared log
// line. efi_partition comes first because, with force_gpt set, it accepts disks whose MBR
// msdos_partition would claim.
static int (*const check_part[])(parsed_partitions *) = {
	efi_partition,
	msdos_partition,
	mac_partition,
	nullptr,
};

u8 *read_part_sector(parsed_partitions *state, u64 n, Sector *p)
{
	part_source *bdev = state->bdev;
	if (n >= bdev->capacity) {
		state->access_beyond_eod = true;
		p->v = nullptr;
		return nullptr;
	}
	return bdev->read_dev_sector(bdev->dev, n, p);
}

void put_part_sector(parsed_partitions *state, Sector *p)
{
	if (p->v)
		state->bdev->put_dev_sector(state->bdev->dev, p);
	// Clearing v makes a second put do nothing.
	p->v = nullptr;
}

void part_log(parsed_partitions *state, const char *fmt, ...)
{
	size_t len = strlen(state->pp_buf);
	va_list args;
	va_start(args, fmt);
	// The text never fills the page, so there is room for the terminator; what does not fit is cut
	// off.
	vsnprintf(state->pp_buf + len, PAGE_SIZE - len, fmt, args);
	va_end(args);
}

void put_partition(parsed_partitions *state, int n, u64 from, u64 size)
{
	if (n < state->limit) {
		state->parts[n].from = from;
		state->parts[n].size = size;
		part_log(state, " %s%d", state->name, n);
	}
}

unsigned sector_factor(const parsed_partitions *state)
{
	// 4096-byte blocks give 8; an unknown size of 0 gives 1.
	unsigned bs = state->bdev->logical_block_size;
	return bs >= 512 ? bs / 512 : 1;
}

void free_partitions(parsed_partitions *state)
{
	// The log page is not released here: check_partition frees it separately.
	kfree(state->parts);
	kfree(state);
}

static parsed_partitions *allocate_partitions(part_source *bdev)
{
	parsed_partitions *state = (parsed_partitions *)kmalloc(sizeof(*state), GFP_KERNEL | __GFP_ZERO);
	if (!state)
		return nullptr;
	state->limit = bdev->max_parts;
	state->parts = (parsed_partition *)kmalloc(state->limit * sizeof(parsed_partition), GFP_KERNEL | __GFP_ZERO);
	if (!state->parts) {
		kfree(state);
		return nullptr;
	}
	state->pp_buf = (char *)__get_free_page(GFP_KERNEL);
	if (!state->pp_buf) {
		free_partitions(state);
		return nullptr;
	}
	state->pp_buf[0] = '\0';
	state->bdev = bdev;
	return state;
}

parsed_partitions *check_partition(part_source *bdev)
{
	parsed_partitions *state = allocate_partitions(bdev);
	if (!state)
		return nullptr;

	/* "mmcblk0" then "p1": a digit after a digit would read as one number. */
	size_t len = strlen(bdev->disk_name);
	if (len && isdigit(bdev->disk_name[len - 1]))
		strlcpy(state->name, "p", sizeof(state->name));
	else
		strlcpy(state->name, bdev->disk_name, sizeof(state->name));
	part_log(state, " %s:", bdev->disk_name);

	int res = 0, err = 0;
	for (int i = 0; !res && check_part[i]; i++) {
		// A scanner can fail after filling slots, as mac_partition does on a late read error.
		memset(state->parts, 0, state->limit * sizeof(parsed_partition));
		res = check_part[i](state);
		if (res < 0) {
			// A later scanner may still succeed, so the error only counts when none does.
			err = res;
			res = 0;
		}
	}
	if (res > 0) {
		printk(KERN_INFO "%s", state->pp_buf);
		free_page((unsigned long)state->pp_buf);
		state->pp_buf = nullptr;
		return state;
	}
	if (state->access_beyond_eod)
		err = -ENOSPC;
	part_log(state, err ? " unable to read partition table\n" : " unknown partition table\n");
	printk(KERN_INFO "%s", state->pp_buf);
	free_page((unsigned long)state->pp_buf);
	free_partitions(state);
	// With err 0 this is a null pointer, meaning no table was recognised.
	return ERR_PTR<parsed_partitions>(err);
}
