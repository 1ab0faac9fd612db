/*
 * UBI's dumps of its records to the kernel log, field by field, for the
 * error paths, and the switches of its self-checks and error emulation,
 * which nothing sets: the debug-filesystem hooks make nothing.
 */
#include <qarno/errno.h>
#include <qarno/hexdump.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/random.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "ubi.h"

namespace {

void hex_dump(const void *buf, size_t len) { print_hex_dump(KERN_DEBUG, "", DUMP_PREFIX_OFFSET, 32, 1, buf, len, true); }

/* A name printed whole only when it is exactly name_len characters long. */
void dump_name(const char *name, int name_len)
{
	if (name_len < UBI_VOL_NAME_MAX + 1 && strnlen(name, UBI_VOL_NAME_MAX + 1) == size_t(name_len))
		printk(KERN_ERR "\tname            %s\n", name);
	else
		printk(KERN_ERR "\t1st 5 characters of name: %c%c%c%c%c\n", name[0], name[1], name[2], name[3], name[4]);
}

} // namespace

void ubi_assert_failed(const char *func, unsigned line)
{
	printk(KERN_CRIT "UBI assert failed in %s at %u (pid %d)\n", func, line, current->pid);
	dump_stack();
}

/* The emulations draw from the kernel's pseudo-random numbers, and only with their switch on. */
bool ubi_dbg_is_bitflip(const ubi_device *ubi) { return ubi->emulate_bitflips && prandom_u32() % 200 == 0; }
bool ubi_dbg_is_write_failure(const ubi_device *ubi) { return ubi->emulate_io_failures && prandom_u32() % 500 == 0; }
bool ubi_dbg_is_erase_failure(const ubi_device *ubi) { return ubi->emulate_io_failures && prandom_u32() % 400 == 0; }

void ubi_dump_flash(ubi_device *ubi, int pnum, int offset, int len)
{
	auto *buf = static_cast<u8 *>(vmalloc(size_t(len)));
	if (!buf)
		return;
	size_t read;
	u64 addr = u64(pnum) * u64(ubi->peb_size) + u64(offset);
	int err = mtd_read(ubi->mtd, addr, size_t(len), &read, buf);
	if (err && err != -EUCLEAN) {
		ubi_err("error %d while reading %d bytes from PEB %d:%d, read %zd bytes", err, len, pnum, offset, read);
	} else {
		ubi_msg("dumping %d bytes of data from PEB %d, offset %d", len, pnum, offset);
		hex_dump(buf, size_t(len));
	}
	vfree(buf);
}

void ubi_dump_ec_hdr(const ubi_ec_hdr *ec_hdr)
{
	printk(KERN_ERR "Erase counter header dump:\n");
	printk(KERN_ERR "\tmagic          %#08x\n", ec_hdr->magic.get());
	printk(KERN_ERR "\tversion        %d\n", ec_hdr->version);
	printk(KERN_ERR "\tec             %llu\n", (unsigned long long)ec_hdr->ec.get());
	printk(KERN_ERR "\tvid_hdr_offset %d\n", int(ec_hdr->vid_hdr_offset.get()));
	printk(KERN_ERR "\tdata_offset    %d\n", int(ec_hdr->data_offset.get()));
	printk(KERN_ERR "\timage_seq      %d\n", int(ec_hdr->image_seq.get()));
	printk(KERN_ERR "\thdr_crc        %#08x\n", ec_hdr->hdr_crc.get());
	printk(KERN_ERR "erase counter header hexdump:\n");
	hex_dump(ec_hdr, UBI_EC_HDR_SIZE);
}

void ubi_dump_vid_hdr(const ubi_vid_hdr *vid_hdr)
{
	printk(KERN_ERR "Volume identifier header dump:\n");
	printk(KERN_ERR "\tmagic     %08x\n", vid_hdr->magic.get());
	printk(KERN_ERR "\tversion   %d\n", vid_hdr->version);
	printk(KERN_ERR "\tvol_type  %d\n", vid_hdr->vol_type);
	printk(KERN_ERR "\tcopy_flag %d\n", vid_hdr->copy_flag);
	printk(KERN_ERR "\tcompat    %d\n", vid_hdr->compat);
	printk(KERN_ERR "\tvol_id    %d\n", int(vid_hdr->vol_id.get()));
	printk(KERN_ERR "\tlnum      %d\n", int(vid_hdr->lnum.get()));
	printk(KERN_ERR "\tdata_size %d\n", int(vid_hdr->data_size.get()));
	printk(KERN_ERR "\tused_ebs  %d\n", int(vid_hdr->used_ebs.get()));
	printk(KERN_ERR "\tdata_pad  %d\n", int(vid_hdr->data_pad.get()));
	printk(KERN_ERR "\tsqnum     %llu\n", (unsigned long long)vid_hdr->sqnum.get());
	printk(KERN_ERR "\thdr_crc   %08x\n", vid_hdr->hdr_crc.get());
	printk(KERN_ERR "Volume identifier header hexdump:\n");
	hex_dump(vid_hdr, UBI_VID_HDR_SIZE);
}

void ubi_dump_vol_info(const ubi_volume *vol)
{
	printk(KERN_ERR "Volume information dump:\n");
	printk(KERN_ERR "\tvol_id          %d\n", vol->vol_id);
	printk(KERN_ERR "\treserved_pebs   %d\n", vol->reserved_pebs);
	printk(KERN_ERR "\talignment       %d\n", vol->alignment);
	printk(KERN_ERR "\tdata_pad        %d\n", vol->data_pad);
	printk(KERN_ERR "\tvol_type        %d\n", vol->vol_type);
	printk(KERN_ERR "\tname_len        %d\n", vol->name_len);
	printk(KERN_ERR "\tusable_leb_size %d\n", vol->usable_leb_size);
	printk(KERN_ERR "\tused_ebs        %d\n", vol->used_ebs);
	printk(KERN_ERR "\tused_bytes      %lld\n", vol->used_bytes);
	printk(KERN_ERR "\tlast_eb_bytes   %d\n", vol->last_eb_bytes);
	printk(KERN_ERR "\tcorrupted       %d\n", int(vol->corrupted));
	printk(KERN_ERR "\tupd_marker      %d\n", int(vol->upd_marker));
	dump_name(vol->name, vol->name_len);
}

void ubi_dump_vtbl_record(const ubi_vtbl_record *r, int idx)
{
	int name_len = r->name_len.get();
	printk(KERN_ERR "Volume table record %d dump:\n", idx);
	printk(KERN_ERR "\treserved_pebs   %d\n", int(r->reserved_pebs.get()));
	printk(KERN_ERR "\talignment       %d\n", int(r->alignment.get()));
	printk(KERN_ERR "\tdata_pad        %d\n", int(r->data_pad.get()));
	printk(KERN_ERR "\tvol_type        %d\n", r->vol_type);
	printk(KERN_ERR "\tupd_marker      %d\n", r->upd_marker);
	printk(KERN_ERR "\tname_len        %d\n", name_len);
	if (r->name[0] == '\0') {
		printk(KERN_ERR "\tname            NULL\n");
		return;
	}
	dump_name(r->name, name_len);
	printk(KERN_ERR "\tcrc             %#08x\n", r->crc.get());
}

void ubi_dump_av(const ubi_av *av)
{
	printk(KERN_ERR "Volume attaching information dump:\n");
	printk(KERN_ERR "\tvol_id         %d\n", av->vol_id);
	printk(KERN_ERR "\thighest_lnum   %d\n", av->highest_lnum);
	printk(KERN_ERR "\tleb_count      %d\n", av->leb_count);
	printk(KERN_ERR "\tcompat         %d\n", av->compat);
	printk(KERN_ERR "\tvol_type       %d\n", av->vol_type);
	printk(KERN_ERR "\tused_ebs       %d\n", av->used_ebs);
	printk(KERN_ERR "\tlast_data_size %d\n", av->last_data_size);
	printk(KERN_ERR "\tdata_pad       %d\n", av->data_pad);
}

void ubi_dump_aeb(const ubi_aeb *aeb, int type)
{
	printk(KERN_ERR "eraseblock attaching information dump:\n");
	printk(KERN_ERR "\tec       %d\n", aeb->ec);
	printk(KERN_ERR "\tpnum     %d\n", aeb->pnum);
	if (type != 0)
		return;
	printk(KERN_ERR "\tlnum     %d\n", aeb->lnum);
	printk(KERN_ERR "\tscrub    %d\n", int(aeb->scrub));
	printk(KERN_ERR "\tsqnum    %llu\n", (unsigned long long)aeb->sqnum);
}

void ubi_dump_mkvol_req(const ubi_mkvol_req *req)
{
	char nm[17];
	memcpy(nm, req->name, 16);
	nm[16] = '\0';
	printk(KERN_ERR "Volume creation request dump:\n");
	printk(KERN_ERR "\tvol_id    %d\n", int(req->vol_id));
	printk(KERN_ERR "\talignment %d\n", int(req->alignment));
	printk(KERN_ERR "\tbytes     %lld\n", (long long)req->bytes);
	printk(KERN_ERR "\tvol_type  %d\n", int(req->vol_type));
	printk(KERN_ERR "\tname_len  %d\n", int(req->name_len));
	printk(KERN_ERR "\t1st 16 characters of name: %s\n", nm);
}

int ubi_debugfs_init() { return 0; }
void ubi_debugfs_exit() {}
int ubi_debugfs_init_dev(ubi_device *) { return 0; }
void ubi_debugfs_exit_dev(ubi_device *) {}
