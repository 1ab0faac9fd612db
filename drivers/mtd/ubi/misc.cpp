/*
 * Small routines of UBI shared by several layers: the data length of a
 * static LEB, the check of a static volume's data, and the PEBs kept back
 * for replacing PEBs that go bad.
 */
#include <qarno/errno.h>
#include <qarno/sched/core.h>
#include <qarno/vmalloc.h>
#include "ubi.h"

int ubi_calc_data_len(const ubi_device *ubi, const void *buf, int length)
{
	ubi_assert(length % ubi->min_io_size == 0);
	const u8 *p = static_cast<const u8 *>(buf);
	int i = length - 1;
	while (i >= 0 && p[i] == 0xFF)
		i--;
	/* Trailing 0xFF bytes need not be written, but whole I/O units must. */
	return (i + 1 + ubi->min_io_size - 1) / ubi->min_io_size * ubi->min_io_size;
}

int ubi_check_volume(ubi_device *ubi, int vol_id)
{
	ubi_volume *vol = ubi->volumes[vol_id];
	if (vol->vol_type != UBI_VTYPE_STATIC)
		return 0;

	void *buf = vmalloc(size_t(vol->usable_leb_size));
	if (!buf)
		return -ENOMEM;
	int err = 0;
	for (int i = 0; i < vol->used_ebs; i++) {
		_cond_resched();
		int size = i == vol->used_ebs - 1 ? vol->last_eb_bytes : vol->usable_leb_size;
		err = ubi_eba_read_leb(ubi, vol, i, buf, 0, size, 1);
		if (err) {
			if (err == -EBADMSG)
				err = 1;
			break;
		}
	}
	vfree(buf);
	return err;
}

void ubi_calculate_reserved(ubi_device *ubi)
{
	ubi->reserved_for_bad_level = ubi->bad_peb_limit - ubi->bad_peb_count;
	if (ubi->reserved_for_bad_level < 0) {
		ubi_warn("number of bad PEBs (%d) is above the expected limit (%d), not reserving any PEBs for bad PEB handling, will use available PEBs (if any)",
			 ubi->bad_peb_count, ubi->bad_peb_limit);
		ubi->reserved_for_bad_level = 0;
	}
}

void ubi_update_reserved(ubi_device *ubi)
{
	int need = ubi->reserved_for_bad_level - ubi->reserved_for_bad;
	if (need <= 0 || ubi->avail_pebs <= 0)
		return;
	need = min(need, ubi->avail_pebs);
	ubi->avail_pebs -= need;
	ubi->total_reserved_pebs += need;
	ubi->reserved_for_bad += need;
	ubi_msg("reserved more %d PEBs for bad PEB handling", need);
}
