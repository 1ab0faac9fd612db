/*
 * Partitions: each one an MTD device whose operations add its offset and
 * call the master's slots directly (its own wrappers have already checked
 * the range against the partition). The master of a partitioned device is
 * not registered itself. Also the registry of partition-table parsers and
 * the partitions added and removed at run time through the character
 * devices.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/list.h>
#include <qarno/module.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uio.h>

namespace {

// Presents ranges of a master device as devices of their own. allocate_partition copies the
// master's geometry, settles where the partition lies and has install_part_ops fill the slots the
// master can serve; at run time each part_ function gets back from the mtd_info to its mtd_part
// and forwards to the master. Erase addresses are shifted in place inside the request, so
// part_erase and mtd_erase_callback must undo each other exactly. The mtd_partitions list, guarded
// by mtd_partitions_mutex, links the partitions of all masters, and adding, deleting and lookup go
// through it. mtd_device_parse_register ties it together: parsers first, then the caller's table,
// then the bare master.
struct mtd_part {
	mtd_info mtd; /* first: a partition is passed wherever a device is */
	mtd_info *master;
	u64 offset;
	list_head list;
};

constinit LIST_HEAD(mtd_partitions);
constinit DEFINE_MUTEX(mtd_partitions_mutex);
constinit LIST_HEAD(part_parsers);

// Valid only for an mtd_info embedded in an mtd_part. For a device that may not be a partition, go
// through find_partition, which compares addresses instead.
inline mtd_part *PART(mtd_info *mtd) { return container_of(mtd, mtd_part, mtd); }

int part_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	mtd_part *part = PART(mtd);
	// The master's counters are running totals, so a copy is taken first and only the growth
	// during this read is credited to the partition: with corrected at 7 before and 9 after, the
	// partition gains 2.
	mtd_ecc_stats stats = part->master->ecc_stats;
	int res = part->master->read(part->master, from + part->offset, len, retlen, buf);
	if (res == -EBADMSG)
		mtd->ecc_stats.failed += part->master->ecc_stats.failed - stats.failed;
	else
		mtd->ecc_stats.corrected += part->master->ecc_stats.corrected - stats.corrected;
	return res;
}

int part_point(mtd_info *mtd, u64 from, size_t len, size_t *retlen, void **virt, u64 *phys)
{
	mtd_part *part = PART(mtd);
	return part->master->point(part->master, from + part->offset, len, retlen, virt, phys);
}

int part_unpoint(mtd_info *mtd, u64 from, size_t len)
{
	mtd_part *part = PART(mtd);
	return part->master->unpoint(part->master, from + part->offset, len);
}

// The offset within the device is shifted like any other address, so the master picks the mapping
// for the real flash position.
unsigned long part_get_unmapped_area(mtd_info *mtd, unsigned long len, unsigned long offset, unsigned long flags)
{
	mtd_part *part = PART(mtd);
	return part->master->get_unmapped_area(part->master, len, offset + (unsigned long)part->offset, flags);
}

/* The OOB bytes a request may reach from from to the end of the partition. */
u64 oob_room(const mtd_info *mtd, u64 from, u32 mode)
{
	// The division of from rounds down, so the page holding from counts in full. With a size of
	// 0x100000, 2048-byte pages and from at 0xff000 this is 512 - 510 = 2 pages, or 128 bytes with
	// 64 OOB bytes each.
	u64 pages = mtd->size / mtd->writesize - from / mtd->writesize;
	return pages * (mode == MTD_OOB_MODE_AUTO ? mtd->oobavail : mtd->oobsize);
}

int part_read_oob(mtd_info *mtd, u64 from, mtd_oob_request *ops)
{
	mtd_part *part = PART(mtd);
	if (from >= mtd->size)
		return -EINVAL;
	// Once the offset is added the master sees only a valid address of its own, so a request
	// running past the partition's end has to be stopped here or it would reach into the
	// neighbour.
	if (ops->datbuf && from + ops->len > mtd->size)
		return -EINVAL;
	// The sum is made in 64 bits, so that two large 32-bit values cannot wrap to a small one and
	// pass.
	if (ops->oobbuf && u64(ops->ooboffs) + ops->ooblen > oob_room(mtd, from, ops->mode))
		return -EINVAL;
	int res = part->master->read_oob(part->master, from + part->offset, ops);
	// Here the return code is what gets counted, one event per request however many bits were
	// corrected, unlike part_read, which takes the difference of the master's counters.
	if (res == -EUCLEAN)
		mtd->ecc_stats.corrected++;
	if (res == -EBADMSG)
		mtd->ecc_stats.failed++;
	return res;
}

// The protection registers belong to the whole chip, so from goes through without the partition
// offset. The same holds for the other prot_reg and prot_info functions.
int part_read_user_prot_reg(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	mtd_info *m = PART(mtd)->master;
	return m->read_user_prot_reg(m, from, len, retlen, buf);
}

int part_get_user_prot_info(mtd_info *mtd, void *buf, size_t len)
{
	mtd_info *m = PART(mtd)->master;
	return m->get_user_prot_info(m, buf, len);
}

int part_read_fact_prot_reg(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	mtd_info *m = PART(mtd)->master;
	return m->read_fact_prot_reg(m, from, len, retlen, buf);
}

int part_get_fact_prot_info(mtd_info *mtd, void *buf, size_t len)
{
	mtd_info *m = PART(mtd)->master;
	return m->get_fact_prot_info(m, buf, len);
}

int part_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	mtd_part *part = PART(mtd);
	return part->master->write(part->master, to + part->offset, len, retlen, buf);
}

int part_panic_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	mtd_part *part = PART(mtd);
	return part->master->panic_write(part->master, to + part->offset, len, retlen, buf);
}

int part_write_oob(mtd_info *mtd, u64 to, mtd_oob_request *ops)
{
	mtd_part *part = PART(mtd);
	if (to >= mtd->size)
		return -EINVAL;
	// The data range is held to the partition before the offset is added, as in part_read_oob.
	if (ops->datbuf && to + ops->len > mtd->size)
		return -EINVAL;
	return part->master->write_oob(part->master, to + part->offset, ops);
}

int part_write_user_prot_reg(mtd_info *mtd, u64 from, size_t len, size_t *retlen, const u8 *buf)
{
	mtd_info *m = PART(mtd)->master;
	return m->write_user_prot_reg(m, from, len, retlen, buf);
}

int part_lock_user_prot_reg(mtd_info *mtd, u64 from, size_t len)
{
	mtd_info *m = PART(mtd)->master;
	return m->lock_user_prot_reg(m, from, len);
}

int part_writev(mtd_info *mtd, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
{
	mtd_part *part = PART(mtd);
	return part->master->writev(part->master, vecs, count, to + part->offset, retlen);
}

// The request is changed in place: with the partition at 0x40000, an address of 0x2000 becomes
// 0x42000. On success the shift back is left to mtd_erase_callback, which may run later than this
// return.
int part_erase(mtd_info *mtd, erase_info *instr)
{
	mtd_part *part = PART(mtd);
	u64 master_addr = instr->addr + part->offset;
	instr->addr = master_addr;
	int ret = part->master->erase(part->master, instr);
	/* A driver that ran the completion step before failing has translated back already. */
	if (ret && instr->addr == master_addr) {
		// MTD_FAIL_ADDR_UNKNOWN is a marker and not an address; subtracting the offset would turn
		// it into a false failure position.
		if (instr->fail_addr != MTD_FAIL_ADDR_UNKNOWN)
			instr->fail_addr -= part->offset;
		instr->addr -= part->offset;
	}
	return ret;
}

int part_lock(mtd_info *mtd, u64 ofs, u64 len)
{
	mtd_part *part = PART(mtd);
	return part->master->lock(part->master, ofs + part->offset, len);
}

int part_unlock(mtd_info *mtd, u64 ofs, u64 len)
{
	mtd_part *part = PART(mtd);
	return part->master->unlock(part->master, ofs + part->offset, len);
}

int part_is_locked(mtd_info *mtd, u64 ofs, u64 len)
{
	mtd_part *part = PART(mtd);
	return part->master->is_locked(part->master, ofs + part->offset, len);
}

// Acts on the entire master, not just on this partition's range.
void part_sync(mtd_info *mtd)
{
	mtd_info *m = PART(mtd)->master;
	m->sync(m);
}

int part_suspend(mtd_info *mtd)
{
	mtd_info *m = PART(mtd)->master;
	return m->suspend(m);
}

void part_resume(mtd_info *mtd)
{
	mtd_info *m = PART(mtd)->master;
	m->resume(m);
}

int part_block_isbad(mtd_info *mtd, u64 ofs)
{
	mtd_part *part = PART(mtd);
	return part->master->block_isbad(part->master, ofs + part->offset);
}

int part_block_markbad(mtd_info *mtd, u64 ofs)
{
	mtd_part *part = PART(mtd);
	int res = part->master->block_markbad(part->master, ofs + part->offset);
	// Only a mark that succeeded is counted, on top of the number allocate_partition found when
	// the partition was made.
	if (!res)
		mtd->ecc_stats.badblocks++;
	return res;
}

// The name is the partition's own copy from allocate_partition, so it goes with the structure. The
// partition must be out of the list, or never have been in it, before this call.
void free_partition(mtd_part *p)
{
	kfree(const_cast<char *>(p->mtd.name));
	kfree(p);
}

// Slots the master lacks stay null from the zeroed allocation, so the partition offers no
// operation that would end in a call through a null pointer. Read, write and erase are set without
// a test: a master must have them.
void install_part_ops(mtd_info *s, const mtd_info *master, int partno)
{
	s->read = part_read;
	s->write = part_write;
	s->erase = part_erase;
	if (master->panic_write)
		s->panic_write = part_panic_write;
	// Both or neither: a mapping obtained with point has to be given back with unpoint.
	if (master->point && master->unpoint) {
		s->point = part_point;
		s->unpoint = part_unpoint;
	}
	if (master->get_unmapped_area)
		s->get_unmapped_area = part_get_unmapped_area;
	if (master->read_oob)
		s->read_oob = part_read_oob;
	if (master->write_oob)
		s->write_oob = part_write_oob;
	if (master->read_user_prot_reg)
		s->read_user_prot_reg = part_read_user_prot_reg;
	if (master->read_fact_prot_reg)
		s->read_fact_prot_reg = part_read_fact_prot_reg;
	if (master->write_user_prot_reg)
		s->write_user_prot_reg = part_write_user_prot_reg;
	if (master->lock_user_prot_reg)
		s->lock_user_prot_reg = part_lock_user_prot_reg;
	if (master->get_user_prot_info)
		s->get_user_prot_info = part_get_user_prot_info;
	if (master->get_fact_prot_info)
		s->get_fact_prot_info = part_get_fact_prot_info;
	if (master->sync)
		s->sync = part_sync;
	/* A partitioned master is suspended once, through its first partition. */
	if (!partno && !master->dev.cls && master->suspend && master->resume) {
		s->suspend = part_suspend;
		s->resume = part_resume;
	}
	if (master->writev)
		s->writev = part_writev;
	if (master->lock)
		s->lock = part_lock;
	if (master->unlock)
		s->unlock = part_unlock;
	if (master->is_locked)
		s->is_locked = part_is_locked;
	if (master->block_isbad)
		s->block_isbad = part_block_isbad;
	if (master->block_markbad)
		s->block_markbad = part_block_markbad;
}

/* The largest erase size of the master's regions that [offset, offset + size) touches. */
u32 part_erasesize(const mtd_info *master, u64 offset, u64 size)
{
	// With no region table, or a single region, the erase size is uniform and the master's own
	// value holds.
	if (master->numeraseregions <= 1)
		return master->erasesize;
	const mtd_erase_region *regions = master->erase_regions;
	int i = 0;
	// This stops at the first region starting after offset, and the step back below gives the one
	// containing it. With regions at 0 and 0x10000 and offset 0x8000, i stops at 1 and goes back
	// to 0.
	while (i < master->numeraseregions && offset >= regions[i].offset)
		i++;
	if (i > 0)
		i--;
	u32 erasesize = 0;
	// The largest size wins, so that one partition erase block covers whole blocks in every region
	// touched. A partition from 0x8000 to 0x18000 over regions of 8 KiB and 64 KiB blocks gets 64
	// KiB.
	for (; i < master->numeraseregions && regions[i].offset < offset + size; i++)
		if (regions[i].erasesize > erasesize)
			erasesize = regions[i].erasesize;
	BUG_ON(erasesize == 0);
	return erasesize;
}

/* Misplaced partitions are not refused: moved, truncated, emptied or made read-only, with a message. */
mtd_part *allocate_partition(mtd_info *master, const mtd_partition *part, int partno, u64 cur_offset)
{
	mtd_part *slave = static_cast<mtd_part *>(kmalloc(sizeof(*slave), GFP_KERNEL | __GFP_ZERO));
	char *name = kstrdup(part->name, GFP_KERNEL);
	// Either allocation may have failed, so both are tested together and both are released.
	if (!name || !slave) {
		printk(KERN_ERR "memory allocation error while creating partitions for \"%s\"\n", master->name);
		kfree(name);
		kfree(slave);
		return ERR_PTR<mtd_part>(-ENOMEM);
	}
	mtd_info *s = &slave->mtd;
	s->type = master->type;
	// mask_flags can only take abilities away from what the master has, such as
	// MTD_FLAG_WRITEABLE; it cannot add one.
	s->flags = master->flags & ~part->mask_flags;
	s->size = part->size;
	s->writesize = master->writesize;
	s->writebufsize = master->writebufsize;
	s->oobsize = master->oobsize;
	s->oobavail = master->oobavail;
	s->subpage_shift = master->subpage_shift;
	s->name = name;
	s->owner = master->owner;
	s->bdi = master->bdi;
	s->dev.parent = master->dev.parent;
	install_part_ops(s, master, partno);
	slave->master = master;
	slave->offset = part->offset;

	// The placement markers are resolved first, as each size and range computation below needs a
	// real offset. cur_offset is where the previous partition ended.
	if (slave->offset == MTD_PART_OFS_APPEND)
		slave->offset = cur_offset;
	if (slave->offset == MTD_PART_OFS_NEXT_BLOCK) {
		slave->offset = cur_offset;
		u32 rem = mtd_mod_by_eb(cur_offset, master);
		if (rem) {
			// Rounds up to the next erase block: with cur_offset 0x12000 and 0x10000-byte blocks,
			// rem is 0x2000, 0xe000 is added and the partition starts at 0x20000.
			slave->offset += master->erasesize - rem;
			printk(KERN_NOTICE "Moving partition %d: 0x%012llx -> 0x%012llx\n", partno,
			       (unsigned long long)cur_offset, (unsigned long long)slave->offset);
		}
	}
	if (slave->offset == MTD_PART_OFS_RETAIN) {
		slave->offset = cur_offset;
		if (master->size - slave->offset >= s->size) {
			// For this marker the given size is what to leave free at the end, not the partition's
			// length. On a 0x100000-byte master with cur_offset 0x20000 and size 0x40000, the
			// partition gets 0xa0000 bytes and the last 0x40000 stay free.
			s->size = master->size - slave->offset - s->size;
		} else {
			printk(KERN_ERR "mtd partition \"%s\" doesn't have enough space: %#llx < %#llx, disabled\n",
			       part->name, (unsigned long long)(master->size - slave->offset),
			       (unsigned long long)s->size);
			// An emptied partition is still returned and registered, so the request as a whole
			// does not fail and the device has an entry for it.
			slave->offset = s->size = 0;
			return slave;
		}
	}
	if (s->size == MTD_PART_SIZ_FULL)
		s->size = master->size - slave->offset;

	printk(KERN_NOTICE "0x%012llx-0x%012llx : \"%s\"\n", (unsigned long long)slave->offset,
	       (unsigned long long)(slave->offset + s->size), s->name);

	// This test has to come before the truncation below, whose subtraction relies on the offset
	// being inside the master.
	if (slave->offset >= master->size) {
		slave->offset = s->size = 0;
		printk(KERN_ERR "mtd: partition \"%s\" is out of reach -- disabled\n", part->name);
		return slave;
	}
	if (slave->offset + s->size > master->size) {
		s->size = master->size - slave->offset;
		printk(KERN_WARNING "mtd: partition \"%s\" extends beyond the end of device \"%s\" -- size truncated to %#llx\n",
		       part->name, master->name, (unsigned long long)s->size);
	}
	// Needs the final offset and size, since they decide which regions are touched; the alignment
	// tests that follow measure against this value.
	s->erasesize = part_erasesize(master, slave->offset, s->size);

	// Erasing a block that lies partly outside the partition would destroy a neighbour's data, so
	// an unaligned start or end costs the partition its write permission.
	if ((s->flags & MTD_FLAG_WRITEABLE) && mtd_mod_by_eb(slave->offset, s)) {
		s->flags &= ~MTD_FLAG_WRITEABLE;
		printk(KERN_WARNING "mtd: partition \"%s\" doesn't start on an erase block boundary -- force read-only\n",
		       part->name);
	}
	if ((s->flags & MTD_FLAG_WRITEABLE) && mtd_mod_by_eb(s->size, s)) {
		s->flags &= ~MTD_FLAG_WRITEABLE;
		printk(KERN_WARNING "mtd: partition \"%s\" doesn't end on an erase block -- force read-only\n",
		       part->name);
	}
	s->ecc_layout = master->ecc_layout;
	s->ecc_strength = master->ecc_strength;
	s->bitflip_threshold = master->bitflip_threshold;

	if (master->block_isbad)
		for (u64 offs = 0; offs < s->size; offs += s->erasesize)
			if (mtd_block_isbad(master, offs + slave->offset))
				s->ecc_stats.badblocks++;
	return slave;
}

// Half-open ranges, so neighbours that only touch do not overlap: for 0 to 0x1000 and 0x1000 to
// 0x2000 the second comparison is 0x1000 < 0x1000, which is false.
bool overlaps(u64 a_start, u64 a_len, u64 b_start, u64 b_len)
{
	return a_start < b_start + b_len && b_start < a_start + a_len;
}

} // namespace

// Partitions are created in table order, because each one's end is the starting point for a
// following entry with a placement marker. If one cannot be allocated, those before it stay in
// place until del_mtd_partitions removes them.
int add_mtd_partitions(mtd_info *master, const mtd_partition *parts, int nbparts)
{
	printk(KERN_NOTICE "Creating %d MTD partitions on \"%s\":\n", nbparts, master->name);
	u64 cur_offset = 0;
	for (int i = 0; i < nbparts; i++) {
		mtd_part *slave = allocate_partition(master, parts + i, i, cur_offset);
		if (IS_ERR(slave))
			return (int)PTR_ERR(slave);
		mutex_lock(&mtd_partitions_mutex);
		list_add(&slave->list, &mtd_partitions);
		mutex_unlock(&mtd_partitions_mutex);
		add_mtd_device(&slave->mtd);
		cur_offset = slave->offset + slave->mtd.size;
	}
	return 0;
}

// Goes through the whole list even after a failure. A partition that could not be taken down stays
// listed and allocated, and the last such error is returned, so the call can be repeated.
int del_mtd_partitions(mtd_info *master)
{
	int err = 0;
	mtd_part *slave, *next;
	mutex_lock(&mtd_partitions_mutex);
	// The safe form of the loop is needed because the current entry is freed in the body.
	list_for_each_entry_safe(slave, next, &mtd_partitions, list) {
		if (slave->master != master)
			continue;
		/* A partition whose registration failed is in no table: nothing to take down but itself. */
		int ret = del_mtd_device(&slave->mtd);
		if (ret < 0 && ret != -ENODEV) {
			err = ret;
			continue;
		}
		list_del(&slave->list);
		free_partition(slave);
	}
	mutex_unlock(&mtd_partitions_mutex);
	return err;
}

int mtd_add_partition(mtd_info *master, const char *name, s64 offset, s64 length)
{
	// These markers place a partition relative to the one before it, and a run-time request has
	// none: it must name a real offset.
	if (u64(offset) == MTD_PART_OFS_APPEND || u64(offset) == MTD_PART_OFS_NEXT_BLOCK)
		return -EINVAL;
	// Zero asks for the rest of the master: at 0xc0000 on a 0x100000-byte device that is 0x40000.
	// An offset at or past the end gives zero or less and is refused next.
	if (length == 0)
		length = s64(master->size) - offset;
	if (length <= 0)
		return -EINVAL;
	mtd_partition part = { .name = name, .size = u64(length), .offset = u64(offset) };
	mtd_part *new_part = allocate_partition(master, &part, -1, u64(offset));
	if (IS_ERR(new_part))
		return (int)PTR_ERR(new_part);
	// The overlap test and the insertion share one hold of the mutex; otherwise two callers could
	// both pass the test and add partitions over the same range.
	mutex_lock(&mtd_partitions_mutex);
	mtd_part *p;
	list_for_each_entry(p, &mtd_partitions, list)
		if (p->master == master && overlaps(u64(offset), u64(length), p->offset, p->mtd.size)) {
			mutex_unlock(&mtd_partitions_mutex);
			// Nothing but this function knows the partition yet, so freeing it is enough.
			free_partition(new_part);
			return -EINVAL;
		}
	list_add(&new_part->list, &mtd_partitions);
	mutex_unlock(&mtd_partitions_mutex);
	add_mtd_device(&new_part->mtd);
	return 0;
}

// partno is the device index, not a position among the master's partitions. Without a match the
// result stays -EINVAL, and when the device cannot be removed the partition is kept.
int mtd_del_partition(mtd_info *master, int partno)
{
	int ret = -EINVAL;
	mtd_part *slave, *next;
	mutex_lock(&mtd_partitions_mutex);
	list_for_each_entry_safe(slave, next, &mtd_partitions, list)
		if (slave->master == master && slave->mtd.index == partno) {
			ret = del_mtd_device(&slave->mtd);
			if (ret < 0)
				break;
			list_del(&slave->list);
			free_partition(slave);
			break;
		}
	mutex_unlock(&mtd_partitions_mutex);
	return ret;
}

// Drivers complete an erase through here. Comparing the erase slot shows a partition without
// searching the list, and the addresses are shifted back before the callback, so the requester
// sees those it passed in: 0x42000 becomes 0x2000 again for a partition at 0x40000.
void mtd_erase_callback(erase_info *instr)
{
	if (instr->mtd->erase == part_erase) {
		mtd_part *part = PART(instr->mtd);
		if (instr->fail_addr != MTD_FAIL_ADDR_UNKNOWN)
			instr->fail_addr -= part->offset;
		instr->addr -= part->offset;
	}
	if (instr->callback)
		instr->callback(instr);
}

namespace {

// Compares addresses only, so any device may be passed; one that is no partition gives null.
mtd_part *find_partition(const mtd_info *mtd)
{
	mtd_part *found = nullptr, *p;
	mutex_lock(&mtd_partitions_mutex);
	list_for_each_entry(p, &mtd_partitions, list)
		if (&p->mtd == mtd) {
			found = p;
			break;
		}
	mutex_unlock(&mtd_partitions_mutex);
	return found;
}

} // namespace

int mtd_is_partition(const mtd_info *mtd) { return find_partition(mtd) != nullptr; }

// For a partition this is the size of the whole master, not the partition's own.
u64 mtd_get_device_size(const mtd_info *mtd)
{
	mtd_part *p = find_partition(mtd);
	return p ? p->master->size : mtd->size;
}

/* The list changes without a lock: one processor, no kernel preemption, and neither side sleeps. */
int register_mtd_parser(mtd_part_parser *parser)
{
	list_add(&parser->list, &part_parsers);
	return 0;
}

int deregister_mtd_parser(mtd_part_parser *parser)
{
	list_del(&parser->list);
	return 0;
}

// A hit holds a reference on the parser's module, which the caller drops with module_put. A parser
// whose module cannot be referenced is passed over.
mtd_part_parser *get_partition_parser(const char *name)
{
	mtd_part_parser *p;
	list_for_each_entry(p, &part_parsers, list)
		if (!strcmp(p->name, name) && try_module_get(p->owner))
			return p;
	return nullptr;
}

namespace {

// Tried in this order when the caller names no types; the null entry ends the loop in
// parse_mtd_partitions.
constinit const char *const default_mtd_part_types[] = { "cmdlinepart", "ofpart", nullptr };

} // namespace

// The first parser that finds partitions ends the search, and the caller then owns the array in
// *pparts. Otherwise the result is that of the last parser that ran, or 0 when none could be
// found.
int parse_mtd_partitions(mtd_info *master, const char *const *types, mtd_partition **pparts, void *data)
{
	int ret = 0;
	if (!types)
		types = default_mtd_part_types;
	for (; *types; types++) {
		mtd_part_parser *parser = get_partition_parser(*types);
		// request_module returns 0 on success; the loaded module may have registered the parser by
		// then, so the lookup is repeated.
		if (!parser && !request_module("%s", *types))
			parser = get_partition_parser(*types);
		if (!parser)
			continue;
		ret = parser->parse(master, pparts, data);
		module_put(parser->owner);
		if (ret > 0) {
			printk(KERN_NOTICE "%d %s partitions found on MTD device %s\n", ret, parser->name, master->name);
			break;
		}
	}
	return ret;
}

int mtd_device_parse_register(mtd_info *master, const char *const *types, void *parser_data,
			      const mtd_partition *parts, int nr_parts)
{
	mtd_partition *real_parts = nullptr;
	int ret = parse_mtd_partitions(master, types, &real_parts, parser_data);
	// The caller's table is a fallback for parsers that fail as well as for those that find
	// nothing.
	if (ret <= 0 && nr_parts && parts) {
		// Copied so that real_parts is heap memory on both paths and one kfree serves for either.
		real_parts = static_cast<mtd_partition *>(kmemdup(parts, sizeof(*parts) * size_t(nr_parts), GFP_KERNEL));
		ret = real_parts ? nr_parts : -ENOMEM;
	}
	if (ret > 0) {
		ret = add_mtd_partitions(master, real_parts, ret);
		// The array can go at once, since allocate_partition has copied the names and values it
		// needs.
		kfree(real_parts);
		return ret;
	}
	// No partitions from any source: the master itself becomes the device. add_mtd_device reports
	// failure as 1, which is turned into an error code here.
	if (ret == 0)
		return add_mtd_device(master) == 1 ? -ENODEV : 0;
	return ret;
}

int mtd_device_unregister(mtd_info *master)
{
	// Partitions call into the master, so they go first, and the master is kept when one of them
	// cannot be removed.
	int err = del_mtd_partitions(master);
	if (err)
		return err;
	// A master that was never registered itself, as when it was partitioned, has no sysfs object
	// and nothing more to remove.
	if (!master->dev.kobj.state_in_sysfs)
		return 0;
	return del_mtd_device(master);
}
