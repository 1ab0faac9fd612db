/*
 * UBI's only way to the flash: reads, writes and erasures of one PEB by
 * number and offset, the reading, checking and writing of its two
 * headers, the torture test of a PEB that failed, and bad-block queries.
 *
 * A header that is empty or damaged is a result (UBI_IO_*), not an error:
 * the caller decides what it means. Only a header whose CRC is right and
 * whose contents are not gives -EINVAL.
 */
#include <qarno/errno.h>
#include <qarno/hexdump.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <qarno/wait.h>
#include "ubi.h"

namespace {

// Both factors are widened before the multiplication, because a flash address can exceed an int:
// PEB 20000 of 131072 bytes starts at 2621440000, past the int limit of 2147483647.
u64 peb_addr(const ubi_device *ubi, int pnum, int offset) { return u64(pnum) * u64(ubi->peb_size) + u64(offset); }

// Runs only with I/O checks enabled. A bad block comes back from ubi_io_is_bad() as a positive
// number and is turned into -EINVAL here, so that callers which pass the result on cannot hand out
// a positive value that reads as a UBI_IO_* code.
int self_check_not_bad(const ubi_device *ubi, int pnum)
{
	if (!ubi_dbg_chk_io(ubi))
		return 0;
	int err = ubi_io_is_bad(ubi, pnum);
	if (!err)
		return 0;
	ubi_err("self-check failed for PEB %d", pnum);
	dump_stack();
	return err > 0 ? -EINVAL : err;
}

// Returns 1 rather than an error code for a header that does not fit this device; the callers turn
// that into -EINVAL. Magic and CRC are not looked at here and must be checked by the caller.
int validate_ec_hdr(const ubi_device *ubi, const ubi_ec_hdr *ec_hdr)
{
	long long ec = (long long)ec_hdr->ec.get();
	int vid_hdr_offset = int(ec_hdr->vid_hdr_offset.get());
	int leb_start = int(ec_hdr->data_offset.get());

	if (ec_hdr->version != UBI_VERSION) {
		ubi_err("node with incompatible UBI version found: this UBI version is %d, image version is %d",
			UBI_VERSION, ec_hdr->version);
		goto bad;
	}
	// Both offsets must equal those of the attached device, since every later access to the VID
	// header and the data uses the device's values and not the ones stored in the PEB.
	if (vid_hdr_offset != ubi->vid_hdr_offset) {
		ubi_err("bad VID header offset %d, expected %d", vid_hdr_offset, ubi->vid_hdr_offset);
		goto bad;
	}
	if (leb_start != ubi->leb_start) {
		ubi_err("bad data offset %d, expected %d", leb_start, ubi->leb_start);
		goto bad;
	}
	if (ec < 0 || ec > UBI_MAX_ERASECOUNTER) {
		ubi_err("bad erase counter %lld", ec);
		goto bad;
	}
	return 0;

bad:
	ubi_err("bad EC header");
	ubi_dump_ec_hdr(ec_hdr);
	dump_stack();
	return 1;
}

// User volumes must carry compat 0, which is what ubi_get_compat() writes for them. Volume ids
// from UBI_INTERNAL_VOL_START on must name one of the four known behaviours, so 0 is accepted
// there only if it is one of them.
bool valid_compat(int vol_id, int compat)
{
	if (vol_id < UBI_INTERNAL_VOL_START)
		return compat == 0;
	return compat == UBI_COMPAT_DELETE || compat == UBI_COMPAT_RO || compat == UBI_COMPAT_PRESERVE ||
	       compat == UBI_COMPAT_REJECT;
}

// Checks the fields against each other and against the LEB size, returning 0 or 1 like
// validate_ec_hdr(). A change to what the eba.cpp writers put in a header must agree with these
// rules, or the header is refused with -EINVAL when it is read back.
int validate_vid_hdr(const ubi_device *ubi, const ubi_vid_hdr *vid_hdr)
{
	int vol_type = vid_hdr->vol_type;
	int copy_flag = vid_hdr->copy_flag;
	int vol_id = int(vid_hdr->vol_id.get());
	int lnum = int(vid_hdr->lnum.get());
	int compat = vid_hdr->compat;
	int data_size = int(vid_hdr->data_size.get());
	int used_ebs = int(vid_hdr->used_ebs.get());
	int data_pad = int(vid_hdr->data_pad.get());
	u32 data_crc = vid_hdr->data_crc.get();
	int usable_leb_size = ubi->leb_size - data_pad;

	if (copy_flag != 0 && copy_flag != 1) {
		ubi_err("bad copy_flag");
		goto bad;
	}
	// The fields are unsigned on flash and were cast to int, so a value with the top bit set shows
	// up as negative. Rejecting it here lets the comparisons below work with plain non-negative
	// numbers.
	if (vol_id < 0 || lnum < 0 || data_size < 0 || used_ebs < 0 || data_pad < 0) {
		ubi_err("negative values");
		goto bad;
	}
	if (vol_id >= UBI_MAX_VOLUMES && vol_id < UBI_INTERNAL_VOL_START) {
		ubi_err("bad vol_id");
		goto bad;
	}
	if (!valid_compat(vol_id, compat)) {
		ubi_err("bad compat");
		goto bad;
	}
	if (vol_type != UBI_VID_DYNAMIC && vol_type != UBI_VID_STATIC) {
		ubi_err("bad vol_type");
		goto bad;
	}
	if (data_pad >= ubi->leb_size / 2) {
		ubi_err("bad data_pad");
		goto bad;
	}
	/* Readers take data_size bytes into a buffer of one LEB: more is no LEB of ours. */
	if (data_size > usable_leb_size) {
		ubi_err("bad data_size");
		goto bad;
	}

	// In a static volume every LEB but the last is full. With used_ebs 3, LEBs 0 and 1 must hold
	// exactly usable_leb_size bytes, LEB 2 may hold from 1 byte up to that size, and LEB 3 is
	// refused.
	if (vol_type == UBI_VID_STATIC) {
		if (used_ebs == 0) {
			ubi_err("zero used_ebs");
			goto bad;
		}
		if (data_size == 0) {
			ubi_err("zero data_size");
			goto bad;
		}
		if (lnum < used_ebs - 1) {
			if (data_size != usable_leb_size) {
				ubi_err("bad data_size");
				goto bad;
			}
		} else if (lnum != used_ebs - 1) {
			ubi_err("too high lnum");
			goto bad;
		}
	} else {
		// An ordinary dynamic write leaves size and CRC at zero, because the LEB may still be
		// appended to. Only a copy or an atomic change, marked by copy_flag 1, records them, and
		// then the size cannot be zero: ubi_eba_copy_leb() leaves these fields alone when there
		// are no data.
		if (copy_flag == 0) {
			if (data_crc != 0) {
				ubi_err("non-zero data CRC");
				goto bad;
			}
			if (data_size != 0) {
				ubi_err("non-zero data_size");
				goto bad;
			}
		} else if (data_size == 0) {
			ubi_err("zero data_size of copy");
			goto bad;
		}
		if (used_ebs != 0) {
			ubi_err("bad used_ebs");
			goto bad;
		}
	}
	return 0;

bad:
	ubi_err("bad VID header");
	ubi_dump_vid_hdr(vid_hdr);
	dump_stack();
	return 1;
}

// Checks a header in memory, before it is written or after it was read back. The header CRC is not
// compared here; self_check_peb_ec_hdr() does that for a header taken from flash.
int self_check_ec_hdr(const ubi_device *ubi, int pnum, const ubi_ec_hdr *ec_hdr)
{
	if (!ubi_dbg_chk_io(ubi))
		return 0;
	u32 magic = ec_hdr->magic.get();
	if (magic != UBI_EC_HDR_MAGIC) {
		ubi_err("bad magic %#08x, must be %#08x", magic, UBI_EC_HDR_MAGIC);
		goto fail;
	}
	if (validate_ec_hdr(ubi, ec_hdr)) {
		ubi_err("self-check failed for PEB %d", pnum);
		goto fail;
	}
	return 0;

fail:
	ubi_dump_ec_hdr(ec_hdr);
	dump_stack();
	return -EINVAL;
}

// The VID counterpart of self_check_ec_hdr(). ubi_io_write_vid_hdr() calls it before touching the
// flash, so with checks enabled an inconsistent header is stopped with -EINVAL instead of being
// written.
int self_check_vid_hdr(const ubi_device *ubi, int pnum, const ubi_vid_hdr *vid_hdr)
{
	if (!ubi_dbg_chk_io(ubi))
		return 0;
	u32 magic = vid_hdr->magic.get();
	if (magic != UBI_VID_HDR_MAGIC) {
		ubi_err("bad VID header magic %#08x at PEB %d, must be %#08x", magic, pnum, UBI_VID_HDR_MAGIC);
		goto fail;
	}
	if (validate_vid_hdr(ubi, vid_hdr)) {
		ubi_err("self-check failed for PEB %d", pnum);
		goto fail;
	}
	return 0;

fail:
	ubi_dump_vid_hdr(vid_hdr);
	dump_stack();
	return -EINVAL;
}

// Reads the EC header back from flash and verifies its CRC, magic and contents. It guards the
// writes that presuppose an EC header: the VID header and the data.
int self_check_peb_ec_hdr(ubi_device *ubi, int pnum)
{
	if (!ubi_dbg_chk_io(ubi))
		return 0;
	auto *ec_hdr = static_cast<ubi_ec_hdr *>(kmalloc(size_t(ubi->ec_hdr_aligned_size), GFP_NOFS | __GFP_ZERO));
	if (!ec_hdr)
		return -ENOMEM;
	int err = ubi_io_read(ubi, ec_hdr, pnum, 0, UBI_EC_HDR_SIZE);
	// Bit-flips and ECC errors are let through because the CRC below tells whether the header
	// survived. The final check overwrites err, so a readable header with bit-flips yields 0 and
	// does not block the write.
	if (err && err != UBI_IO_BITFLIPS && err != -EBADMSG)
		goto out;

	{
		u32 crc = ubi_crc32(ec_hdr, UBI_EC_HDR_SIZE_CRC);
		u32 hdr_crc = ec_hdr->hdr_crc.get();
		if (hdr_crc != crc) {
			ubi_err("bad CRC, calculated %#08x, read %#08x", crc, hdr_crc);
			ubi_err("self-check failed for PEB %d", pnum);
			ubi_dump_ec_hdr(ec_hdr);
			dump_stack();
			err = -EINVAL;
			goto out;
		}
	}
	err = self_check_ec_hdr(ubi, pnum, ec_hdr);
out:
	kfree(ec_hdr);
	return err;
}

int self_check_peb_vid_hdr(ubi_device *ubi, int pnum)
{
	if (!ubi_dbg_chk_io(ubi))
		return 0;
	ubi_vid_hdr *vid_hdr = ubi_zalloc_vid_hdr(ubi, GFP_NOFS);
	if (!vid_hdr)
		return -ENOMEM;
	// The I/O covers the aligned region around the header, which begins vid_hdr_shift bytes before
	// the structure. ubi_zalloc_vid_hdr() allocated that leading space.
	u8 *p = reinterpret_cast<u8 *>(vid_hdr) - ubi->vid_hdr_shift;
	int err = ubi_io_read(ubi, p, pnum, ubi->vid_hdr_aligned_offset, ubi->vid_hdr_aligned_size);
	if (err && err != UBI_IO_BITFLIPS && err != -EBADMSG)
		goto out;

	{
		u32 crc = ubi_crc32(vid_hdr, UBI_VID_HDR_SIZE_CRC);
		u32 hdr_crc = vid_hdr->hdr_crc.get();
		if (hdr_crc != crc) {
			ubi_err("bad VID header CRC at PEB %d, calculated %#08x, read %#08x", pnum, crc, hdr_crc);
			ubi_err("self-check failed for PEB %d", pnum);
			ubi_dump_vid_hdr(vid_hdr);
			dump_stack();
			err = -EINVAL;
			goto out;
		}
	}
	err = self_check_vid_hdr(ubi, pnum, vid_hdr);
out:
	ubi_free_vid_hdr(ubi, vid_hdr);
	return err;
}

// Reads the range back after a write and compares it byte by byte with the caller's buffer. When
// no memory is available the comparison is skipped and 0 returned, so a lack of memory for a
// debugging aid does not fail a write that succeeded.
int self_check_write(ubi_device *ubi, const void *buf, int pnum, int offset, int len)
{
	if (!ubi_dbg_chk_io(ubi))
		return 0;
	auto *back = static_cast<u8 *>(vmalloc(size_t(len)));
	if (!back) {
		ubi_err("cannot allocate memory to check writes");
		return 0;
	}
	size_t read;
	int err = mtd_read(ubi->mtd, peb_addr(ubi, pnum, offset), size_t(len), &read, back);
	if (err && err != -EUCLEAN)
		goto out;
	// Forgets a corrected bit-flip: the bytes were delivered and can be compared, and a non-zero
	// err would otherwise be returned even when they match.
	err = 0;
	for (int i = 0; i < len; i++) {
		const u8 *orig = static_cast<const u8 *>(buf);
		if (orig[i] == back[i])
			continue;
		ubi_err("self-check failed for PEB %d:%d, len %d", pnum, offset, len);
		ubi_msg("data differ at position %d", i);
		ubi_msg("hex dump of the original buffer from %d to %d", i, len);
		print_hex_dump(KERN_DEBUG, "", DUMP_PREFIX_OFFSET, 32, 1, orig + i, size_t(len - i), true);
		ubi_msg("hex dump of the read buffer from %d to %d", i, len);
		print_hex_dump(KERN_DEBUG, "", DUMP_PREFIX_OFFSET, 32, 1, back + i, size_t(len - i), true);
		dump_stack();
		err = -EINVAL;
		// One report is enough, as the dumps already run from the first difference to the end of
		// the range.
		break;
	}
out:
	vfree(back);
	return err;
}

// Wakes the sleeper in wait_for_erase(); priv carries the address of the wait queue set up by
// do_sync_erase().
void erase_callback(erase_info *ei) { wake_up_interruptible(reinterpret_cast<wait_queue_head *>(ei->priv)); }

bool erase_ended(const erase_info *ei)
{
	u8 state = __atomic_load_n(&ei->state, __ATOMIC_RELAXED);
	return state == MTD_ERASE_STATE_DONE || state == MTD_ERASE_STATE_FAILED;
}

/* 0, or -EINTR when a signal came first; the request may still end later, so only the caller's frame may go. */
int wait_for_erase(wait_queue_head *wq, const erase_info *ei)
{
	wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	int err = 0;
	for (;;) {
		// The task is queued and marked as sleeping before the state is tested. In the other
		// order, a callback arriving between the test and the sleep would find nobody to wake and
		// the wake-up would be lost.
		prepare_to_wait(wq, &wait, TASK_INTERRUPTIBLE);
		if (erase_ended(ei))
			break;
		if (signal_pending(current)) {
			err = -EINTR;
			break;
		}
		schedule();
	}
	finish_wait(wq, &wait);
	return err;
}

// Erases one PEB and waits for the end. An erasure is tried up to UBI_IO_RETRIES + 1 times,
// whether the request is refused at once or fails later; an interrupted wait is not retried.
int do_sync_erase(ubi_device *ubi, int pnum)
{
	ubi_assert(pnum >= 0 && pnum < ubi->peb_count);
	if (ubi->ro_mode) {
		ubi_err("read-only mode");
		return -EROFS;
	}

	for (int retries = 0;; retries++) {
		wait_queue_head wq;
		init_waitqueue_head(&wq);
		// Built anew for each attempt, so that a failed state left by the previous one is not
		// taken for the result of this one.
		erase_info ei = {};
		ei.mtd = ubi->mtd;
		ei.addr = peb_addr(ubi, pnum, 0);
		ei.len = u64(ubi->peb_size);
		ei.callback = erase_callback;
		ei.priv = reinterpret_cast<unsigned long>(&wq);

		int err = mtd_erase(ubi->mtd, &ei);
		if (err) {
			if (retries < UBI_IO_RETRIES) {
				ubi_warn("error %d while erasing PEB %d, retry", err, pnum);
				yield();
				continue;
			}
			ubi_err("cannot erase PEB %d, error %d", pnum, err);
			dump_stack();
			return err;
		}

		if (wait_for_erase(&wq, &ei)) {
			ubi_err("interrupted PEB %d erasure", pnum);
			return -EINTR;
		}

		// A zero from mtd_erase() only says that the request was accepted; the outcome of the
		// erasure itself is in the state.
		if (ei.state == MTD_ERASE_STATE_FAILED) {
			if (retries < UBI_IO_RETRIES) {
				ubi_warn("error while erasing PEB %d, retry", pnum);
				yield();
				continue;
			}
			ubi_err("cannot erase PEB %d", pnum);
			dump_stack();
			return -EIO;
		}
		break;
	}

	int err = ubi_self_check_all_ff(ubi, pnum, 0, ubi->peb_size);
	if (err)
		return err;
	if (ubi_dbg_is_erase_failure(ubi)) {
		ubi_err("cannot erase PEB %d (emulated)", pnum);
		return -EIO;
	}
	return 0;
}

constexpr u8 torture_patterns[] = { 0xA5, 0x5A, 0x00 };

/* UBI_TORTURE_ERASURES when the PEB holds every pattern, else a negative error. */
int torture_peb(ubi_device *ubi, int pnum)
{
	int err;
	ubi_msg("run torture test for PEB %d", pnum);
	mutex_lock(&ubi->buf_mutex);
	for (u8 patt : torture_patterns) {
		err = do_sync_erase(ubi, pnum);
		if (err)
			goto out;

		err = ubi_io_read(ubi, ubi->peb_buf, pnum, 0, ubi->peb_size);
		// Any non-zero result ends the test, including UBI_IO_BITFLIPS, which elsewhere means
		// usable data. It is turned into -EIO at the end.
		if (err)
			goto out;
		if (!ubi_check_pattern(ubi->peb_buf, 0xFF, ubi->peb_size)) {
			ubi_err("erased PEB %d, but a non-0xFF byte found", pnum);
			err = -EIO;
			goto out;
		}

		memset(ubi->peb_buf, patt, size_t(ubi->peb_size));
		// Starts at offset 0, below leb_start, so ubi_io_write() does not look for the headers,
		// which the erasure has just removed.
		err = ubi_io_write(ubi, ubi->peb_buf, pnum, 0, ubi->peb_size);
		if (err)
			goto out;

		// The buffer is filled with the inverse pattern first, 0x5A when 0xA5 was written, so that
		// bytes the read did not deliver cannot pass as a match.
		memset(ubi->peb_buf, ~patt, size_t(ubi->peb_size));
		err = ubi_io_read(ubi, ubi->peb_buf, pnum, 0, ubi->peb_size);
		if (err)
			goto out;
		if (!ubi_check_pattern(ubi->peb_buf, patt, ubi->peb_size)) {
			ubi_err("pattern %x checking failed for PEB %d", patt, pnum);
			err = -EIO;
			goto out;
		}
	}
	err = UBI_TORTURE_ERASURES;
	ubi_msg("PEB %d passed torture test, do not mark it as bad", pnum);

out:
	mutex_unlock(&ubi->buf_mutex);
	if (err == UBI_IO_BITFLIPS || err == -EBADMSG) {
		/* A freshly erased PEB that does not read back cleanly is worn out. */
		ubi_err("read problems on freshly erased PEB %d, must be bad", pnum);
		err = -EIO;
	}
	return err;
}

// A header that reads as valid, even with bit-flips, does not qualify, and neither does
// UBI_IO_EMPTY_BITFLIPS or a negative read error.
bool safe_to_erase(int read_result)
{
	return read_result == UBI_IO_BAD_HDR || read_result == UBI_IO_BAD_HDR_ECC || read_result == UBI_IO_EMPTY;
}

/*
 * A NOR erasure cut by a power loss can leave a PEB that looks valid, so
 * both magics are spoilt first. When that fails, erasing is still safe if
 * neither header reads as valid any more.
 */
int nor_erase_prepare(ubi_device *ubi, int pnum)
{
	static const u8 zeros[4] = {};
	size_t written;
	// Goes to the MTD layer directly, since ubi_io_write() demands whole subpages and, with checks
	// enabled, an erased target. NOR flash can clear bits without an erasure, so zeros can be
	// written over a header in use.
	int err = mtd_write(ubi->mtd, peb_addr(ubi, pnum, 0), sizeof(zeros), &written, zeros);
	if (!err) {
		err = mtd_write(ubi->mtd, peb_addr(ubi, pnum, ubi->vid_hdr_aligned_offset), sizeof(zeros), &written,
				zeros);
		if (!err)
			return 0;
	}

	ubi_vid_hdr *vid_hdr = ubi_zalloc_vid_hdr(ubi, GFP_NOFS);
	if (!vid_hdr)
		return -ENOMEM;
	// Read quietly, with verbose 0, because a damaged header is the hoped-for result here. The EC
	// header is read only if the VID header is already unusable.
	int err1 = ubi_io_read_vid_hdr(ubi, pnum, vid_hdr, 0);
	ubi_free_vid_hdr(ubi, vid_hdr);
	if (safe_to_erase(err1)) {
		ubi_ec_hdr ec_hdr;
		err1 = ubi_io_read_ec_hdr(ubi, pnum, &ec_hdr, 0);
		if (safe_to_erase(err1))
			return 0;
	}

	ubi_err("cannot invalidate PEB %d, write returned %d read returned %d", pnum, err, err1);
	ubi_dump_flash(ubi, pnum, 0, ubi->peb_size);
	return -EIO;
}

} // namespace

// Returns a pointer vid_hdr_shift bytes into a zeroed block of vid_hdr_aligned_size bytes, so it
// must be released with ubi_free_vid_hdr() and not with kfree(). The zeroing matters too: a
// dynamic write never sets copy_flag, data_size, data_crc or used_ebs, and validate_vid_hdr()
// requires them to be 0.
ubi_vid_hdr *ubi_zalloc_vid_hdr(const ubi_device *ubi, gfp_t gfp_flags)
{
	auto *p = static_cast<u8 *>(kmalloc(size_t(ubi->vid_hdr_aligned_size), gfp_flags | __GFP_ZERO));
	if (!p)
		return nullptr;
	return reinterpret_cast<ubi_vid_hdr *>(p + ubi->vid_hdr_shift);
}

void ubi_free_vid_hdr(const ubi_device *ubi, ubi_vid_hdr *vid_hdr)
{
	// Null is tested before the shift is taken off, since subtracting from it would give kfree() a
	// pointer that is no longer null.
	if (vid_hdr)
		kfree(reinterpret_cast<u8 *>(vid_hdr) - ubi->vid_hdr_shift);
}

// Returns 1 when all size bytes equal patt, and so also for a size of 0.
int ubi_check_pattern(const void *buf, u8 patt, int size)
{
	const u8 *p = static_cast<const u8 *>(buf);
	for (int i = 0; i < size; i++)
		if (p[i] != patt)
			return 0;
	return 1;
}

// Returns 0, the positive UBI_IO_BITFLIPS when the data are good but were corrected, or a negative
// error. Callers must therefore not treat every non-zero result as a failure. On -EBADMSG the
// buffer was filled completely but its contents are doubtful, and a CRC may still vouch for them.
int ubi_io_read(ubi_device *ubi, void *buf, int pnum, int offset, int len)
{
	ubi_assert(pnum >= 0 && pnum < ubi->peb_count);
	ubi_assert(offset >= 0 && offset + len <= ubi->peb_size);
	ubi_assert(len > 0);

	int err = self_check_not_bad(ubi, pnum);
	if (err)
		return err;

	/* A driver that fills nothing must not leave a buffer that looks read. */
	*static_cast<u8 *>(buf) ^= 0xFF;

	u64 addr = peb_addr(ubi, pnum, offset);
	size_t read;
	for (int retries = 0;; retries++) {
		read = 0;
		err = mtd_read(ubi->mtd, addr, size_t(len), &read, static_cast<u8 *>(buf));
		if (!err)
			break;
		if (err == -EUCLEAN) {
			/* Corrected: the data are good, the PEB should be scrubbed; retrying tells nothing more. */
			ubi_msg("fixable bit-flip detected at PEB %d", pnum);
			ubi_assert(read == size_t(len));
			return UBI_IO_BITFLIPS;
		}
		const char *ecc = err == -EBADMSG ? " (ECC error)" : "";
		// Errors other than corrected bit-flips may be transient, so the read is repeated up to
		// UBI_IO_RETRIES times, giving up the processor in between.
		if (retries < UBI_IO_RETRIES) {
			ubi_warn("error %d%s while reading %d bytes from PEB %d:%d, read only %zd bytes, retry", err, ecc,
				 len, pnum, offset, read);
			yield();
			continue;
		}
		ubi_err("error %d%s while reading %d bytes from PEB %d:%d, read %zd bytes", err, ecc, len, pnum, offset,
			read);
		dump_stack();
		/* An ECC error that did not deliver every byte is no readable data at all. */
		if (err == -EBADMSG && read != size_t(len))
			err = -EIO;
		return err;
	}
	ubi_assert(read == size_t(len));

	if (ubi_dbg_is_bitflip(ubi))
		return UBI_IO_BITFLIPS;
	return 0;
}

// Writes whole subpages to an erased range. Unlike reads and erasures a failed write is not
// repeated, as the range may be partly programmed; the callers in eba.cpp move on to another PEB
// instead.
int ubi_io_write(ubi_device *ubi, const void *buf, int pnum, int offset, int len)
{
	ubi_assert(pnum >= 0 && pnum < ubi->peb_count);
	ubi_assert(offset >= 0 && offset + len <= ubi->peb_size);
	ubi_assert(offset % ubi->subpage_size == 0);
	ubi_assert(len > 0 && len % ubi->subpage_size == 0);

	if (ubi->ro_mode) {
		ubi_err("read-only mode");
		return -EROFS;
	}

	int err = self_check_not_bad(ubi, pnum);
	if (err)
		return err;
	err = ubi_self_check_all_ff(ubi, pnum, offset, len);
	if (err)
		return err;
	if (offset >= ubi->leb_start) {
		/* Data go only to a PEB that already carries both headers. */
		err = self_check_peb_ec_hdr(ubi, pnum);
		if (err)
			return err;
		err = self_check_peb_vid_hdr(ubi, pnum);
		if (err)
			return err;
	}

	if (ubi_dbg_is_write_failure(ubi)) {
		ubi_err("cannot write %d bytes to PEB %d:%d (emulated)", len, pnum, offset);
		dump_stack();
		return -EIO;
	}

	size_t written = 0;
	err = mtd_write(ubi->mtd, peb_addr(ubi, pnum, offset), size_t(len), &written, static_cast<const u8 *>(buf));
	if (err) {
		ubi_err("error %d while writing %d bytes to PEB %d:%d, written %zd bytes", err, len, pnum, offset,
			written);
		dump_stack();
		ubi_dump_flash(ubi, pnum, offset, len);
		return err;
	}
	ubi_assert(written == size_t(len));

	err = self_check_write(ubi, buf, pnum, offset, len);
	if (err)
		return err;
	/* PEBs are written from the start on: what follows must still be erased. */
	offset += len;
	// For a write reaching the end of the PEB nothing is left: offset 0 with len peb_size gives 0
	// here, and the check is skipped with err still 0.
	len = ubi->peb_size - offset;
	if (len)
		err = ubi_self_check_all_ff(ubi, pnum, offset, len);
	return err;
}

// Returns the number of erasures done, for the caller to add to the erase counter, or a negative
// error: 1 without torture, UBI_TORTURE_ERASURES + 1 with it.
int ubi_io_sync_erase(ubi_device *ubi, int pnum, int torture)
{
	ubi_assert(pnum >= 0 && pnum < ubi->peb_count);

	int err = self_check_not_bad(ubi, pnum);
	if (err)
		return err;
	if (ubi->ro_mode) {
		ubi_err("read-only mode");
		return -EROFS;
	}

	if (ubi->nor_flash) {
		if (nor_erase_prepare(ubi, pnum))
			return -EIO;
	}

	int ret = 0;
	if (torture) {
		ret = torture_peb(ubi, pnum);
		if (ret < 0)
			return ret;
	}

	err = do_sync_erase(ubi, pnum);
	if (err)
		return err;
	return ret + 1;
}

// Returns 0 for a good PEB, a positive value for a bad one, or a negative error. On flash that
// cannot have bad blocks the driver is not asked and every PEB counts as good.
int ubi_io_is_bad(const ubi_device *ubi, int pnum)
{
	ubi_assert(pnum >= 0 && pnum < ubi->peb_count);
	if (!ubi->bad_allowed)
		return 0;
	int ret = mtd_block_isbad(ubi->mtd, peb_addr(ubi, pnum, 0));
	if (ret < 0)
		ubi_err("error %d while checking if PEB %d is bad", ret, pnum);
	return ret;
}

int ubi_io_mark_bad(const ubi_device *ubi, int pnum)
{
	ubi_assert(pnum >= 0 && pnum < ubi->peb_count);
	if (ubi->ro_mode) {
		ubi_err("read-only mode");
		return -EROFS;
	}
	// Without bad-block support nothing is marked and 0 is returned, so success does not prove
	// that the PEB is now recorded as bad.
	if (!ubi->bad_allowed)
		return 0;
	int err = mtd_block_markbad(ubi->mtd, peb_addr(ubi, pnum, 0));
	if (err)
		ubi_err("cannot mark PEB %d bad, error %d", pnum, err);
	return err;
}

// Tests the magic first, then the CRC, then the contents, so that an erased PEB, a damaged header
// and an intact but unsuitable one get different results. verbose controls only the messages about
// empty and damaged headers.
int ubi_io_read_ec_hdr(ubi_device *ubi, int pnum, ubi_ec_hdr *ec_hdr, int verbose)
{
	int read_err = ubi_io_read(ubi, ec_hdr, pnum, 0, UBI_EC_HDR_SIZE);
	/* After bit-flips or an ECC error the CRC decides. */
	if (read_err && read_err != UBI_IO_BITFLIPS && read_err != -EBADMSG)
		return read_err;

	u32 magic = ec_hdr->magic.get();
	if (magic != UBI_EC_HDR_MAGIC) {
		// Comes before the test for 0xFF bytes: after an uncorrectable error even an all-0xFF
		// header is reported as damaged, not as empty.
		if (read_err == -EBADMSG)
			return UBI_IO_BAD_HDR_ECC;
		if (ubi_check_pattern(ec_hdr, 0xFF, UBI_EC_HDR_SIZE)) {
			if (verbose)
				ubi_warn("no EC header found at PEB %d, only 0xFF bytes", pnum);
			// Only a clean read or corrected bit-flips get this far, so a non-zero read_err means
			// an empty header with bit-flips.
			return read_err ? UBI_IO_EMPTY_BITFLIPS : UBI_IO_EMPTY;
		}
		if (verbose) {
			ubi_warn("bad magic number at PEB %d: %08x instead of %08x", pnum, magic, UBI_EC_HDR_MAGIC);
			ubi_dump_ec_hdr(ec_hdr);
		}
		return UBI_IO_BAD_HDR;
	}

	u32 crc = ubi_crc32(ec_hdr, UBI_EC_HDR_SIZE_CRC);
	u32 hdr_crc = ec_hdr->hdr_crc.get();
	if (hdr_crc != crc) {
		if (verbose) {
			ubi_warn("bad EC header CRC at PEB %d, calculated %#08x, read %#08x", pnum, crc, hdr_crc);
			ubi_dump_ec_hdr(ec_hdr);
		}
		return read_err == -EBADMSG ? UBI_IO_BAD_HDR_ECC : UBI_IO_BAD_HDR;
	}

	if (validate_ec_hdr(ubi, ec_hdr)) {
		ubi_err("validation failed for PEB %d", pnum);
		return -EINVAL;
	}
	/* A good header read with trouble: the PEB should be scrubbed. */
	return read_err ? UBI_IO_BITFLIPS : 0;
}

// Fills in all fields but the erase counter, which the caller must have set. The buffer must hold
// ec_hdr_aligned_size bytes, not just the structure, because that many are written.
int ubi_io_write_ec_hdr(ubi_device *ubi, int pnum, ubi_ec_hdr *ec_hdr)
{
	ubi_assert(pnum >= 0 && pnum < ubi->peb_count);
	ec_hdr->magic.set(UBI_EC_HDR_MAGIC);
	ec_hdr->version = UBI_VERSION;
	ec_hdr->vid_hdr_offset.set(u32(ubi->vid_hdr_offset));
	ec_hdr->data_offset.set(u32(ubi->leb_start));
	ec_hdr->image_seq.set(u32(ubi->image_seq));
	// Computed last, as it covers the fields set above; a field changed after this line would make
	// the header read back as damaged.
	ec_hdr->hdr_crc.set(ubi_crc32(ec_hdr, UBI_EC_HDR_SIZE_CRC));

	int err = self_check_ec_hdr(ubi, pnum, ec_hdr);
	if (err)
		return err;
	return ubi_io_write(ubi, ec_hdr, pnum, 0, ubi->ec_hdr_aligned_size);
}

// Follows the same steps and gives the same results as ubi_io_read_ec_hdr(). vid_hdr must come
// from ubi_zalloc_vid_hdr(), since the read also fills the vid_hdr_shift bytes in front of it.
int ubi_io_read_vid_hdr(ubi_device *ubi, int pnum, ubi_vid_hdr *vid_hdr, int verbose)
{
	u8 *p = reinterpret_cast<u8 *>(vid_hdr) - ubi->vid_hdr_shift;
	int read_err = ubi_io_read(ubi, p, pnum, ubi->vid_hdr_aligned_offset, ubi->vid_hdr_aligned_size);
	if (read_err && read_err != UBI_IO_BITFLIPS && read_err != -EBADMSG)
		return read_err;

	u32 magic = vid_hdr->magic.get();
	if (magic != UBI_VID_HDR_MAGIC) {
		if (read_err == -EBADMSG)
			return UBI_IO_BAD_HDR_ECC;
		if (ubi_check_pattern(vid_hdr, 0xFF, UBI_VID_HDR_SIZE)) {
			if (verbose)
				ubi_warn("no VID header found at PEB %d, only 0xFF bytes", pnum);
			return read_err ? UBI_IO_EMPTY_BITFLIPS : UBI_IO_EMPTY;
		}
		if (verbose) {
			ubi_warn("bad magic number at PEB %d: %08x instead of %08x", pnum, magic, UBI_VID_HDR_MAGIC);
			ubi_dump_vid_hdr(vid_hdr);
		}
		return UBI_IO_BAD_HDR;
	}

	u32 crc = ubi_crc32(vid_hdr, UBI_VID_HDR_SIZE_CRC);
	u32 hdr_crc = vid_hdr->hdr_crc.get();
	if (hdr_crc != crc) {
		if (verbose) {
			ubi_warn("bad CRC at PEB %d, calculated %#08x, read %#08x", pnum, crc, hdr_crc);
			ubi_dump_vid_hdr(vid_hdr);
		}
		return read_err == -EBADMSG ? UBI_IO_BAD_HDR_ECC : UBI_IO_BAD_HDR;
	}

	if (validate_vid_hdr(ubi, vid_hdr)) {
		ubi_err("validation failed for PEB %d", pnum);
		return -EINVAL;
	}
	return read_err ? UBI_IO_BITFLIPS : 0;
}

// Sets magic, version and CRC in the caller's header; the other fields must be ready. The CRC is
// computed afresh on each call, so after_write_error() can change the sequence number and have the
// same header written to another PEB.
int ubi_io_write_vid_hdr(ubi_device *ubi, int pnum, ubi_vid_hdr *vid_hdr)
{
	ubi_assert(pnum >= 0 && pnum < ubi->peb_count);
	int err = self_check_peb_ec_hdr(ubi, pnum);
	if (err)
		return err;

	vid_hdr->magic.set(UBI_VID_HDR_MAGIC);
	vid_hdr->version = UBI_VERSION;
	vid_hdr->hdr_crc.set(ubi_crc32(vid_hdr, UBI_VID_HDR_SIZE_CRC));

	err = self_check_vid_hdr(ubi, pnum, vid_hdr);
	if (err)
		return err;
	u8 *p = reinterpret_cast<u8 *>(vid_hdr) - ubi->vid_hdr_shift;
	return ubi_io_write(ubi, p, pnum, ubi->vid_hdr_aligned_offset, ubi->vid_hdr_aligned_size);
}

// Confirms that a range is erased: after an erasure, before a write, and behind the written part.
// Returns 0 or a negative error, and like self_check_write() it passes when the buffer cannot be
// allocated.
int ubi_self_check_all_ff(ubi_device *ubi, int pnum, int offset, int len)
{
	if (!ubi_dbg_chk_io(ubi))
		return 0;
	auto *buf = static_cast<u8 *>(vmalloc(size_t(len)));
	if (!buf) {
		ubi_err("cannot allocate memory to check for 0xFFs");
		return 0;
	}
	size_t read;
	int err = mtd_read(ubi->mtd, peb_addr(ubi, pnum, offset), size_t(len), &read, buf);
	// A corrected bit-flip still delivers usable bytes, so the pattern decides; err is replaced by
	// -EINVAL below if it does not match.
	if (err && err != -EUCLEAN) {
		ubi_err("error %d while reading %d bytes from PEB %d:%d, read %zd bytes", err, len, pnum, offset, read);
		goto error;
	}
	if (ubi_check_pattern(buf, 0xFF, len)) {
		vfree(buf);
		return 0;
	}
	ubi_err("flash region at PEB %d:%d, length %d does not contain all 0xFF bytes", pnum, offset, len);
	ubi_err("self-check failed for PEB %d", pnum);
	ubi_msg("hex dump of the %d-%d region", offset, offset + len);
	print_hex_dump(KERN_DEBUG, "", DUMP_PREFIX_OFFSET, 32, 1, buf, size_t(len), true);
	err = -EINVAL;
error:
	dump_stack();
	vfree(buf);
	return err;
}
