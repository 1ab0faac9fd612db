/*
 * FAT directories: walks over their 32-byte entries, short and long names
 * turned into the mount's character set, finding, adding and removing
 * groups of entries, new directories' first cluster, the listing and the
 * read-directory ioctls.
 *
 * Directory contents change only under the superblock lock, which the
 * namespace operations hold around these calls; the listing takes it
 * itself.
 */
#include <qarno/dcache.h>
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/libfs.h>
#include <qarno/nls.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include "fat.h"
#include "vfat_names.h"

namespace {

/* Units of the name buffer's long-name part, and its bytes; the rest takes the conversion. */
constexpr int FAT_MAX_UNI_CHARS = (FAT_MAX_NAME + 5) / VFAT_SLOT_UNITS * VFAT_SLOT_UNITS + 1; /* 261 */
constexpr int FAT_MAX_UNI_SIZE = FAT_MAX_UNI_CHARS * 2;
/* A short name in the I/O set: (8 + 3 + 1) characters of up to 6 bytes, and the NUL. */
constexpr int FAT_MAX_SHORT_SIZE = (8 + 3 + 1) * 6 + 1;
constexpr int NLS_MAX_CHARSET_SIZE = 6;

enum { PARSE_INVALID = 1, PARSE_NOT_LONGNAME, PARSE_EOF };

inline bool is_free(const u8 *name) { return name[0] == FAT_NAME_DELETED || name[0] == FAT_NAME_FREE; }

// Packs the block number and the entry's index in that block into one value. With 512-byte blocks
// of 16 entries the shift is 4, so entry 3 of block 100 gives 100 * 16 + 3 = 1603. de must point
// into bh's data.
inline loff_t fat_make_i_pos(super_block *sb, buffer_head *bh, fat_dir_entry *de)
{
	return (loff_t(bh->b_blocknr) << FAT_SB(sb)->entries_per_block_shift) |
	       (de - reinterpret_cast<fat_dir_entry *>(bh->b_data));
}

// One buffer serves both forms of a long name: fat_parse_long gathers units in the first
// FAT_MAX_UNI_CHARS places, and fat_uni_to_x8 writes the converted bytes after them.
u16 *fat_getname() { return static_cast<u16 *>(kmem_cache_alloc(names_cachep, GFP_KERNEL)); }
void fat_putname(u16 *p) { kmem_cache_free(names_cachep, p); }

/* Read-ahead of a whole cluster when a walk enters it, unless its first block is cached already. */
void fat_dir_readahead(inode *dir, u64 iblock, u64 phys)
{
	super_block *sb = dir->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	// Testing for the first block of a cluster makes a sequential walk start read-ahead once per
	// cluster. A one-block cluster has nothing further to fetch, and the fixed root is not made of
	// clusters.
	if ((iblock & (sbi->cluster_sectors - 1)) || sbi->cluster_sectors == 1 || fat_is_fixed_root(dir))
		return;
	buffer_head *bh = fat_find_block(sb, phys);
	if (!bh || !buffer_uptodate(bh))
		for (unsigned sec = 0; sec < sbi->cluster_sectors; sec++)
			fat_breadahead(sb, phys + sec);
	brelse(bh);
}

/*
 * The entry at *pos in a block read for it: 0, -1 at the end of the
 * directory, or -EIO for a block that cannot be read when skipping is
 * off. A walk that only reads goes on past such a block; one that is to
 * write there must stop, or it would take entries on either side of the
 * block for neighbours.
 */
int fat__get_entry(inode *dir, loff_t *pos, buffer_head **bh, fat_dir_entry **de, bool skip_unreadable)
{
	super_block *sb = dir->i_sb;
	for (;;) {
		// The caller's block is given up before anything can fail, so *bh is null on every error
		// return and the caller has nothing to release then.
		brelse(*bh);
		*bh = nullptr;
		u64 iblock = u64(*pos) >> sb->s_blocksize_bits, phys;
		unsigned long mapped_blocks;
		int err = fat_bmap(dir, iblock, &phys, &mapped_blocks, 0);
		if (err || !phys)
			return -1;
		fat_dir_readahead(dir, iblock, phys);
		*bh = fat_bread(sb, phys);
		if (!*bh) {
			if (__ratelimit(&FAT_SB(sb)->ratelimit))
				fat_msg(sb, KERN_ERR, "Directory bread(block %llu) failed", (unsigned long long)phys);
			// Skipping resumes at the first entry of the next block: with 512-byte blocks,
			// position 1056 lies in block 2 and the walk goes on at 1536.
			if (!skip_unreadable)
				return -EIO;
			*pos = loff_t((iblock + 1) << sb->s_blocksize_bits);
			continue;
		}
		// *pos ends up past the entry handed out, so a caller that wants the entry's own offset
		// subtracts one entry size.
		int offset = int(*pos & (sb->s_blocksize - 1));
		*pos += sizeof(fat_dir_entry);
		*de = reinterpret_cast<fat_dir_entry *>((*bh)->b_data + offset);
		return 0;
	}
}

// Start a walk with *bh null; *de is not read until *bh is set, so it may be uninitialised. The
// reference in *bh passes from call to call, and a caller that stops early has to release it. With
// 16 entries to a block, entry 14 steps to 15 in place, while 15 goes through fat__get_entry for
// the next block.
int fat_step_entry(inode *dir, loff_t *pos, buffer_head **bh, fat_dir_entry **de, bool skip_unreadable)
{
	/* Within the held block only step. */
	if (*bh && *de &&
	    (*de - reinterpret_cast<fat_dir_entry *>((*bh)->b_data)) < FAT_SB(dir->i_sb)->entries_per_block - 1) {
		*pos += sizeof(fat_dir_entry);
		(*de)++;
		return 0;
	}
	return fat__get_entry(dir, pos, bh, de, skip_unreadable);
}

/* One short-name byte (or a multi-byte character) as a unit; '?' for what the code page lacks. */
int fat_short2uni(const nls_charset_table *t, const u8 *c, int clen, u16 *uni)
{
	int charlen = t->char2uni(c, clen, uni);
	if (charlen < 0) {
		*uni = '?';
		// A byte that cannot be converted counts as one consumed, so the caller's loop always
		// moves on.
		charlen = 1;
	}
	return charlen;
}

int fat_short2lower_uni(const nls_charset_table *t, const u8 *c, int clen, u16 *uni)
{
	u16 wc;
	// This first conversion only finds the length and whether the byte is valid. Multi-byte
	// characters are kept as they are; a single byte is lowered in the code page and converted
	// again.
	int charlen = t->char2uni(c, clen, &wc);
	if (charlen < 0) {
		*uni = '?';
		return 1;
	}
	if (charlen > 1) {
		*uni = wc;
		return charlen;
	}
	u8 nc = nls_tolower(t, *c);
	if (t->char2uni(&nc, 1, uni) < 0)
		*uni = '?';
	return 1;
}

int fat_shortname2uni(const nls_charset_table *t, const u8 *buf, int size, u16 *uni, u16 opt, bool lower)
{
	// The order decides: lowering everything wins over showing the stored case, and the entry's
	// own case bits count only when neither of those is set.
	if (opt & SHORTNAME_SHOW_LOWER)
		return fat_short2lower_uni(t, buf, size, uni);
	if (opt & SHORTNAME_SHOW_STORED)
		return fat_short2uni(t, buf, size, uni);
	if ((opt & SHORTNAME_SHOW_CASE_BITS) && lower)
		return fat_short2lower_uni(t, buf, size, uni);
	return fat_short2uni(t, buf, size, uni);
}

/* Units up to a 0 unit into the I/O set, zero terminated within size bytes: the length. */
int fat_uni_to_x8(super_block *sb, const u16 *uni, u8 *buf, int size)
{
	fat_sb_info *sbi = FAT_SB(sb);
	if (sbi->options.utf8) {
		int n = 0;
		// The scan stops at FAT_MAX_UNI_CHARS even without a 0 unit, so it stays in the long-name
		// part of the buffer. The conversion gets size - 1 bytes to leave room for the terminator.
		while (n < FAT_MAX_UNI_CHARS && uni[n])
			n++;
		int len = utf16s_to_utf8s(uni, n, UTF16_HOST_ENDIAN, buf, size - 1);
		buf[len] = 0;
		return len;
	}
	const nls_charset_table *nls = sbi->io_table;
	const u16 *ip = uni;
	u8 *op = buf;
	int len = size;
	// Each round needs room for the longest character plus the terminator. A short name has at
	// most 12 units: in 73 bytes, eleven 6-byte characters leave 7, which still admits the twelfth
	// and leaves 1 for the NUL.
	while (*ip && len - NLS_MAX_CHARSET_SIZE > 0) {
		u16 ec = *ip++;
		int charlen = nls->uni2char(ec, op, NLS_MAX_CHARSET_SIZE);
		if (charlen > 0) {
			op += charlen;
			len -= charlen;
		} else if (sbi->options.uni_xlate) {
			// An inconvertible unit becomes a colon and four hex digits, high digit first: 0x20ac
			// is written as ":20ac". That is the 5 bytes taken off len, within the 6 the loop
			// condition has reserved.
			static const char hex[] = "0123456789abcdef";
			*op++ = ':';
			for (int shift = 12; shift >= 0; shift -= 4)
				*op++ = u8(hex[(ec >> shift) & 0xf]);
			len -= 5;
		} else {
			*op++ = '?';
			len--;
		}
	}
	if (*ip)
		fat_msg(sb, KERN_WARNING, "filename was truncated while converting.");
	*op = 0;
	return int(op - buf);
}

/* The 13 units of a slot, whatever their alignment. */
void fat_slot_units(const vfat_name_slot *ds, u16 *out)
{
	// Units are stored low byte first and are put together bytewise, so neither alignment nor host
	// byte order matters: bytes 0x41 0x00 give 0x0041.
	for (int i = 0; i < 5; i++)
		out[i] = u16(ds->units1_5[2 * i] | ds->units1_5[2 * i + 1] << 8);
	for (int i = 0; i < 6; i++)
		out[5 + i] = u16(ds->units6_11[2 * i] | ds->units6_11[2 * i + 1] << 8);
	for (int i = 0; i < 2; i++)
		out[11 + i] = u16(ds->units12_13[2 * i] | ds->units12_13[2 * i + 1] << 8);
}

/*
 * The long name whose highest slot is at *de into *unicode (allocated on
 * first use), leaving *de at its short entry: 0 with *nr_slots (0 when
 * the checksum does not match), a PARSE_* outcome, or -ENOMEM.
 */
int fat_parse_long(inode *dir, loff_t *pos, buffer_head **bh, fat_dir_entry **de, u16 **unicode, u8 *nr_slots)
{
	if (!*unicode) {
		*unicode = fat_getname();
		if (!*unicode) {
			brelse(*bh);
			*bh = nullptr;
			return -ENOMEM;
		}
	}
parse_long:
	// Slots lie on disk from the highest number down to 1, followed by the short entry. A jump
	// back here treats the current slot as the start of a new name; without the last-slot flag it
	// is then refused as PARSE_INVALID.
	auto *ds = reinterpret_cast<vfat_name_slot *>(*de);
	u8 id = ds->seq;
	if (!(id & VFAT_LAST_SLOT))
		return PARSE_INVALID;
	// The count bounds every write into *unicode: slot n fills the 13 units from (n - 1) * 13, so
	// a number above VFAT_MAX_SLOTS would run past the long-name part, and 0 would wrap slot below
	// zero.
	u8 slots = id & ~VFAT_LAST_SLOT;
	if (slots > VFAT_MAX_SLOTS || !slots)
		return PARSE_INVALID;
	*nr_slots = slots;
	u8 checksum = ds->checksum;
	u8 slot = slots;
	for (;;) {
		slot--;
		int offset = slot * VFAT_SLOT_UNITS;
		fat_slot_units(ds, *unicode + offset);
		// Only the flagged slot, the end of the name, places the terminator. With two slots, the
		// first one read fills units 13 to 25 and sets unit 26 to 0; the next fills 0 to 12.
		if (ds->seq & VFAT_LAST_SLOT)
			(*unicode)[offset + VFAT_SLOT_UNITS] = 0;
		// This step also runs after slot 1, which is how *de reaches the short entry before the
		// loop ends.
		if (fat_next_entry(dir, pos, bh, de) < 0)
			return PARSE_EOF;
		if (!slot)
			break;
		ds = reinterpret_cast<vfat_name_slot *>(*de);
		// The caller must look at *de again without stepping, since it is an ordinary entry that
		// may have a name of its own.
		if (ds->attr != ATTR_LONG_NAME)
			return PARSE_NOT_LONGNAME;
		// slot now holds the number the next slot has to carry. A gap in the numbers or another
		// checksum means that a different name starts here, so the units gathered so far are
		// dropped.
		if ((ds->seq & ~VFAT_LAST_SLOT) != slot || ds->checksum != checksum)
			goto parse_long;
	}
	if ((*de)->name[0] == FAT_NAME_DELETED)
		return PARSE_INVALID;
	if ((*de)->attr == ATTR_LONG_NAME)
		goto parse_long;
	if (is_free((*de)->name) || ((*de)->attr & ATTR_VOLUME))
		return PARSE_INVALID;
	// The slots carry a checksum of the short name they were written for. A mismatch means they
	// belong to some other entry, so this one is reported with its short name alone, as if it had
	// no slots.
	if (fat_checksum((*de)->name) != checksum)
		*nr_slots = 0;
	return 0;
}

/* The short name of an entry in the I/O set into name (FAT_MAX_SHORT_SIZE bytes): its length, 0 for none. */
int fat_parse_short(super_block *sb, const fat_dir_entry *de, u8 *name)
{
	fat_sb_info *sbi = FAT_SB(sb);
	const nls_charset_table *nls = sbi->codepage_table;
	u16 opt = sbi->options.shortname;
	u16 uni[14];
	u8 work[FAT_SHORT_NAME];
	memcpy(work, de->name, FAT_SHORT_NAME);
	// A first byte equal to the deletion mark is stored as FAT_NAME_E5, so that the entry does not
	// read as deleted. It is put back in the copy, leaving the directory block untouched.
	if (work[0] == FAT_NAME_E5)
		work[0] = FAT_NAME_DELETED;

	int j = 0, uni_len = 0;
	bool any = false;
	for (int i = 0; i < 8 && work[i];) {
		int chl = fat_shortname2uni(nls, &work[i], 8 - i, &uni[j++], opt, de->case_bits & CASE_LOWER_BASE);
		if (chl <= 1) {
			if (work[i] != ' ') {
				// uni_len moves only past characters that are not blanks, so trailing padding is
				// cut while blanks inside the name stay.
				uni_len = j;
				any = true;
			}
			i++;
		} else {
			uni_len = j;
			any = true;
			// A multi-byte character may not carry the index out of the 8-byte base into the
			// extension.
			i += min(chl, 8 - i);
		}
	}
	// The dot goes right after the trimmed base but is not counted in uni_len yet. "README  TXT"
	// gives 6 + 1 + 3 = 10 units; with a blank extension uni_len stays 6 and the terminator
	// overwrites the dot.
	j = uni_len;
	fat_short2uni(nls, reinterpret_cast<const u8 *>("."), 1, &uni[j++]);
	for (int k = 8; k < FAT_SHORT_NAME && work[k];) {
		int chl = fat_shortname2uni(nls, &work[k], FAT_SHORT_NAME - k, &uni[j++], opt,
					    de->case_bits & CASE_LOWER_EXT);
		if (chl <= 1) {
			if (work[k] != ' ') {
				uni_len = j;
				any = true;
			}
			k++;
		} else {
			uni_len = j;
			any = true;
			k += min(chl, FAT_SHORT_NAME - k);
		}
	}
	if (!any)
		return 0;
	uni[uni_len] = 0;
	return fat_uni_to_x8(sb, uni, name, FAT_MAX_SHORT_SIZE);
}

bool fat_name_match(fat_sb_info *sbi, const u8 *a, int a_len, const u8 *b, int b_len)
{
	// Lengths are compared in bytes of the I/O set. Folding is bytewise too, through that table,
	// unless strict checking asks for an exact match.
	if (a_len != b_len)
		return false;
	if (sbi->options.check == 's')
		return !memcmp(a, b, a_len);
	for (int i = 0; i < a_len; i++)
		if (nls_tolower(sbi->io_table, a[i]) != nls_tolower(sbi->io_table, b[i]))
			return false;
	return true;
}

/* What __fat_readdir hands fat_ioctl_filldir besides the entry. */
struct fat_ioctl_filldir_callback {
	// result is 0 until an entry has been delivered, then 1, or -EFAULT if user memory could not
	// be written; fat_ioctl_readdir returns it to the caller of the ioctl.
	fat_ioctl_dirent *dirent; /* user memory: two records */
	int result;
	/* For both names: */
	const u8 *longname;
	int long_len;
	const u8 *shortname;
	int short_len;
};

// filp->f_pos moves only after a record has been dealt with. When filldir refuses one, the
// position still names the start of its group, long slots included, and the next call offers it
// again. With both set, dirent must be a fat_ioctl_filldir_callback, as the two names are passed
// through it.
int __fat_readdir(inode *dir, file *filp, void *dirent, filldir_t filldir, bool short_only, bool both)
{
	super_block *sb = dir->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	buffer_head *bh = nullptr;
	fat_dir_entry *de = nullptr;
	u16 *unicode = nullptr;
	u8 bufname[FAT_MAX_SHORT_SIZE];
	int ret = 0;
	bool fake_two = false;

	mutex_lock(&sbi->s_lock);
	loff_t cpos = filp->f_pos;
	/* The root has no "." and "..": positions 0 and 1 stand for them, 2 for its first entry. */
	if (dir->i_ino == FAT_ROOT_INO) {
		while (cpos < 2) {
			if (filldir(dirent, "..", int(cpos) + 1, cpos, FAT_ROOT_INO, DT_DIR) < 0)
				goto out;
			cpos++;
			filp->f_pos++;
		}
		if (cpos == 2) {
			// Offset 0 on disk is shown as position 2, since 0 and 1 are taken by the two made-up
			// entries. Later positions are multiples of 32 and cannot collide with these.
			fake_two = true;
			cpos = 0;
		}
	}
	// A position inside an entry, for instance after a seek, is refused, because the bytes there
	// would be read as an entry of their own.
	if (cpos & (sizeof(fat_dir_entry) - 1)) {
		ret = -ENOENT;
		goto out;
	}

	u8 nr_slots;
	const u8 *fill_name;
	int fill_len;
	for (;;) {
		if (fat_next_entry(dir, &cpos, &bh, &de) == -1)
			break;
	parse_record:
		nr_slots = 0;
		fill_name = nullptr;
		fill_len = 0;
		if (!short_only) {
			if (de->name[0] == FAT_NAME_DELETED)
				goto record_end;
			if (de->attr != ATTR_LONG_NAME && (de->attr & ATTR_VOLUME))
				goto record_end;
			if (de->attr != ATTR_LONG_NAME && is_free(de->name))
				goto record_end;
		} else if ((de->attr & ATTR_VOLUME) || is_free(de->name)) {
			// Long-name slots carry the volume bit among their attributes, so this test passes
			// over them as well.
			goto record_end;
		}
		if (!short_only && de->attr == ATTR_LONG_NAME) {
			int status = fat_parse_long(dir, &cpos, &bh, &de, &unicode, &nr_slots);
			if (status < 0) {
				filp->f_pos = cpos;
				ret = status;
				goto out;
			}
			if (status == PARSE_INVALID)
				goto record_end;
			if (status == PARSE_NOT_LONGNAME)
				goto parse_record;
			if (status == PARSE_EOF)
				break;
			if (nr_slots) {
				u8 *longname = reinterpret_cast<u8 *>(unicode + FAT_MAX_UNI_CHARS);
				fill_len = fat_uni_to_x8(sb, unicode, longname, PATH_MAX - FAT_MAX_UNI_SIZE);
				fill_name = longname;
				if (both) {
					int short_len = fat_parse_short(sb, de, bufname);
					if (!short_len)
						goto record_end;
					// Both names go through the callback structure, and a null fill_name tells
					// fat_ioctl_filldir to take them from there. An entry without a usable long
					// name is passed as a plain name instead.
					auto *p = static_cast<fat_ioctl_filldir_callback *>(dirent);
					p->longname = fill_name;
					p->long_len = fill_len;
					p->shortname = bufname;
					p->short_len = short_len;
					fill_name = nullptr;
					fill_len = 0;
				}
			}
		}
		if (!nr_slots) {
			fill_len = fat_parse_short(sb, de, bufname);
			if (!fill_len)
				goto record_end;
			fill_name = bufname;
		}
		{
			// The offset reported is that of the group's first slot. Two slots and a short entry
			// at 64 to 159 leave cpos at 160, and 160 - 3 * 32 = 64.
			loff_t lpos = fake_two ? 2 : cpos - loff_t(nr_slots + 1) * loff_t(sizeof(fat_dir_entry));
			unsigned long inum;
			if (!memcmp(de->name, FAT_DOT, FAT_SHORT_NAME)) {
				inum = dir->i_ino;
			} else if (!memcmp(de->name, FAT_DOTDOT, FAT_SHORT_NAME)) {
				inum = filp->f_path.dentry->d_parent->d_inode->i_ino;
			} else {
				// If fat_iget gives an inode, its number is listed and the reference dropped at
				// once. Otherwise iunique supplies a number not in use on this superblock and
				// above the root's.
				inode *tmp = fat_iget(sb, fat_make_i_pos(sb, bh, de));
				if (tmp) {
					inum = tmp->i_ino;
					iput(tmp);
				} else {
					inum = iunique(sb, FAT_ROOT_INO);
				}
			}
			if (filldir(dirent, reinterpret_cast<const char *>(fill_name), fill_len, lpos, inum,
				    (de->attr & ATTR_DIR) ? DT_DIR : DT_REG) < 0)
				goto fill_failed;
		}
	record_end:
		fake_two = false;
		filp->f_pos = cpos;
	}
	filp->f_pos = cpos;
fill_failed:
	brelse(bh);
	if (unicode)
		fat_putname(unicode);
out:
	mutex_unlock(&sbi->s_lock);
	return ret;
}

int fat_ioctl_filldir(void *buf, const char *name, int name_len, loff_t offset, u64 ino, unsigned)
{
	auto *p = static_cast<fat_ioctl_filldir_callback *>(buf);
	fat_ioctl_dirent *d1 = p->dirent, *d2 = d1 + 1;
	// The second call of a listing is refused, which ends __fat_readdir with f_pos still at that
	// entry. Each ioctl thus yields one entry and the next one continues from there.
	if (p->result)
		return -EINVAL;
	p->result = 1;
	const u8 *longname = p->longname, *shortname;
	int long_len = p->long_len, short_len;
	if (name) {
		/* One name: it goes into the first record, the second gets none. */
		u16 zero = 0;
		if (user_write_block(d2->d_name, &zero, 1) || user_write_value(u16(0), &d2->d_reclen))
			goto efault;
		shortname = reinterpret_cast<const u8 *>(name);
		short_len = name_len;
		longname = nullptr;
	} else {
		shortname = p->shortname;
		short_len = p->short_len;
	}
	if (longname) {
		u8 zero = 0;
		/* A long name in UTF-8 can be three times the record's 255 bytes: it is cut, never run past it. */
		if (long_len > 255)
			long_len = 255;
		if (user_write_block(d2->d_name, longname, long_len) || user_write_block(d2->d_name + long_len, &zero, 1) ||
		    user_write_value(u16(long_len), &d2->d_reclen) || user_write_value(u32(ino), &d2->d_ino) ||
		    user_write_value(u32(offset), &d2->d_off))
			goto efault;
	}
	{
		u8 zero = 0;
		if (short_len > 255)
			short_len = 255;
		if (user_write_block(d1->d_name, shortname, short_len) ||
		    user_write_block(d1->d_name + short_len, &zero, 1) || user_write_value(u16(short_len), &d1->d_reclen))
			goto efault;
	}
	return 0;
efault:
	p->result = -EFAULT;
	return -EFAULT;
}

int fat_ioctl_readdir(inode *dir, file *filp, fat_ioctl_dirent *d1, bool short_only, bool both)
{
	fat_ioctl_filldir_callback buf = {};
	buf.dirent = d1;
	// A zero length in the first record is what the user sees at the end of the directory, where
	// the callback is never called.
	if (user_write_value(u16(0), &d1->d_reclen))
		return -EFAULT;
	int ret = -ENOENT;
	mutex_lock(&dir->i_mutex);
	// The flag is tested with i_mutex held, so a directory already removed gives -ENOENT rather
	// than a listing of its old clusters.
	if (!(dir->i_flags & S_DEAD)) {
		ret = __fat_readdir(dir, filp, &buf, fat_ioctl_filldir, short_only, both);
		// __fat_readdir returns 0 even if the callback stopped it, so the outcome has to come from
		// buf.result: 1 for an entry, 0 for none left, or -EFAULT.
		if (ret >= 0)
			ret = buf.result;
	}
	mutex_unlock(&dir->i_mutex);
	return ret;
}

// Marks nr_slots entries from pos as deleted, block by block. It starts each block afresh with a
// null bh, so the first entry comes from fat__get_entry, which has moved pos one entry on. With
// 512-byte blocks, 3 entries at 448 take two in the first block: pos is 480, then 480 + (2 - 1) *
// 32 = 512 for the third.
int __fat_remove_entries(inode *dir, loff_t pos, int nr_slots)
{
	super_block *sb = dir->i_sb;
	int err = 0;
	while (nr_slots) {
		buffer_head *bh = nullptr;
		fat_dir_entry *de;
		if (fat_step_entry(dir, &pos, &bh, &de, false) < 0) {
			err = -EIO;
			break;
		}
		int orig_slots = nr_slots;
		auto *endp = reinterpret_cast<fat_dir_entry *>(bh->b_data + sb->s_blocksize);
		while (nr_slots && de < endp) {
			de->name[0] = FAT_NAME_DELETED;
			de++;
			nr_slots--;
		}
		mark_buffer_dirty_inode(bh, dir);
		if (fat_sync_required(dir))
			err = sync_dirty_buffer(bh);
		brelse(bh);
		if (err)
			break;
		/* pos is past the first entry handled: on to the one after the last. */
		pos += loff_t(orig_slots - nr_slots - 1) * loff_t(sizeof(fat_dir_entry));
	}
	return err;
}

/* Zeroes the blocks of a new cluster from nr_used on, bhs having room for nr_bhs. */
int fat_zeroed_cluster(inode *dir, u64 blknr, int nr_used, buffer_head **bhs, int nr_bhs)
{
	// Takes over the references in bhs, including the nr_used blocks the caller has already
	// filled: they are synced with the zeroed ones and released on success, or forgotten on
	// failure. The caller must not touch them afterwards unless it holds a reference of its own.
	super_block *sb = dir->i_sb;
	u64 last_blknr = blknr + FAT_SB(sb)->cluster_sectors;
	int err = 0, n = nr_used;
	blknr += nr_used;
	while (blknr < last_blknr) {
		bhs[n] = fat_getblk(sb, blknr);
		if (!bhs[n]) {
			err = -ENOMEM;
			goto error;
		}
		memset(bhs[n]->b_data, 0, sb->s_blocksize);
		set_buffer_uptodate(bhs[n]);
		mark_buffer_dirty_inode(bhs[n], dir);
		n++;
		blknr++;
		// A cluster can have more blocks than bhs has places, so a full array is written out if
		// needed, released and filled again from 0.
		if (n == nr_bhs) {
			if (fat_sync_required(dir) && (err = fat_sync_bhs(bhs, n)))
				goto error;
			for (int i = 0; i < n; i++)
				brelse(bhs[i]);
			n = 0;
		}
	}
	if (fat_sync_required(dir) && (err = fat_sync_bhs(bhs, n)))
		goto error;
	for (int i = 0; i < n; i++)
		brelse(bhs[i]);
	return 0;
error:
	for (int i = 0; i < n; i++)
		bforget(bhs[i]);
	return err;
}

/* New clusters for the entries the directory had no room for: the first cluster, or an error. */
int fat_add_new_entries(inode *dir, const u8 *slots, int nr_slots, int *nr_cluster, fat_dir_entry **de,
			buffer_head **bh)
{
	super_block *sb = dir->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	buffer_head *bhs[MAX_BUF_PER_PAGE];
	int cluster[2];
	/* 21 entries fill at most two clusters of the smallest size, 512 bytes. */
	unsigned long size = unsigned(nr_slots) * sizeof(fat_dir_entry), copy = 0;
	*nr_cluster = int((size + sbi->cluster_size - 1) >> sbi->cluster_shift);
	int err = fat_alloc_clusters(dir, cluster, *nr_cluster);
	if (err)
		return err;
	int n = 0, i = 0;
	u64 start_blknr = 0;
	// Two clusters are needed only when one is smaller than the 672 bytes of 21 entries, and then
	// each is a single 512-byte block. start_blknr is left at the last cluster, the only one that
	// may have blocks still to zero.
	do {
		u64 blknr = start_blknr = fat_clus_to_blknr(sbi, cluster[i]);
		u64 last_blknr = start_blknr + sbi->cluster_sectors;
		while (blknr < last_blknr) {
			bhs[n] = fat_getblk(sb, blknr);
			if (!bhs[n]) {
				err = -ENOMEM;
				goto error_nomem;
			}
			copy = min(size, sb->s_blocksize);
			memcpy(bhs[n]->b_data, slots, copy);
			slots += copy;
			size -= copy;
			set_buffer_uptodate(bhs[n]);
			mark_buffer_dirty_inode(bhs[n], dir);
			// Leaving before n++ keeps n at the block with the last entry, which the code after
			// the loop pads and returns.
			if (!size)
				break;
			n++;
			blknr++;
		}
	} while (++i < *nr_cluster);
	memset(bhs[n]->b_data + copy, 0, sb->s_blocksize - copy);
	// fat_zeroed_cluster drops the references in bhs, so the caller's needs one of its own. The
	// entry returned is the last one copied, the short entry: with 5 entries copy is 160, and it
	// starts at byte 128.
	get_bh(bhs[n]);
	*bh = bhs[n];
	*de = reinterpret_cast<fat_dir_entry *>((*bh)->b_data + copy - sizeof(fat_dir_entry));
	err = fat_zeroed_cluster(dir, start_blknr, ++n, bhs, MAX_BUF_PER_PAGE);
	if (err) {
		brelse(*bh);
		*bh = nullptr;
		fat_free_clusters(dir, cluster[0]);
		return err;
	}
	return cluster[0];
error_nomem:
	for (int k = 0; k < n; k++)
		bforget(bhs[k]);
	fat_free_clusters(dir, cluster[0]);
	return err;
}

} // namespace

int fat_next_entry(inode *dir, loff_t *pos, buffer_head **bh, fat_dir_entry **de)
{
	return fat_step_entry(dir, pos, bh, de, true);
}

int fat_get_short_entry(inode *dir, loff_t *pos, buffer_head **bh, fat_dir_entry **de)
{
	// Free entries, volume labels and long-name slots are passed over. When this fails the walk
	// has released its block and *bh is null.
	while (fat_next_entry(dir, pos, bh, de) >= 0)
		if (!is_free((*de)->name) && !((*de)->attr & ATTR_VOLUME))
			return 0;
	return -ENOENT;
}

int fat_scan(inode *dir, const u8 *name, fat_slot_location *sinfo)
{
	sinfo->first_offset = 0;
	sinfo->bh = nullptr;
	while (fat_get_short_entry(dir, &sinfo->first_offset, &sinfo->bh, &sinfo->de) >= 0) {
		if (!memcmp(sinfo->de->name, name, FAT_SHORT_NAME)) {
			// The walk has moved the offset past the match, so one entry is taken off. On success
			// the caller owns sinfo->bh and must release it or hand it to fat_remove_entries.
			sinfo->first_offset -= sizeof(fat_dir_entry);
			sinfo->nr_entries = 1;
			sinfo->entry_pos = fat_make_i_pos(dir->i_sb, sinfo->bh, sinfo->de);
			return 0;
		}
	}
	return -ENOENT;
}
EXPORT_SYMBOL(fat_scan);

int fat_get_dotdot_entry(inode *dir, buffer_head **bh, fat_dir_entry **de)
{
	loff_t offset = 0;
	*de = nullptr;
	while (fat_get_short_entry(dir, &offset, bh, de) >= 0)
		if (!memcmp((*de)->name, FAT_DOTDOT, FAT_SHORT_NAME))
			return 0;
	return -ENOENT;
}
EXPORT_SYMBOL(fat_get_dotdot_entry);

int fat_dir_empty(inode *dir)
{
	buffer_head *bh = nullptr;
	fat_dir_entry *de;
	loff_t cpos = 0;
	int result = 0;
	while (fat_get_short_entry(dir, &cpos, &bh, &de) >= 0) {
		if (memcmp(de->name, FAT_DOT, FAT_SHORT_NAME) && memcmp(de->name, FAT_DOTDOT, FAT_SHORT_NAME)) {
			result = -ENOTEMPTY;
			break;
		}
	}
	brelse(bh);
	return result;
}
EXPORT_SYMBOL(fat_dir_empty);

int fat_subdirs(inode *dir)
{
	buffer_head *bh = nullptr;
	fat_dir_entry *de;
	loff_t cpos = 0;
	int count = 0;
	// "." and ".." carry the directory attribute and are counted with the rest.
	while (fat_get_short_entry(dir, &cpos, &bh, &de) >= 0)
		if (de->attr & ATTR_DIR)
			count++;
	brelse(bh);
	return count;
}

// Each entry is tried by its short name first, then by its long name, so either finds the file. A
// match hands the held block over in sinfo->bh; on failure there is none to release.
int fat_search_long(inode *dir, const u8 *name, int name_len, fat_slot_location *sinfo)
{
	super_block *sb = dir->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	buffer_head *bh = nullptr;
	fat_dir_entry *de = nullptr;
	u16 *unicode = nullptr;
	u8 bufname[FAT_MAX_SHORT_SIZE];
	loff_t cpos = 0;
	u8 nr_slots;
	int len, err = -ENOENT;
	for (;;) {
		if (fat_next_entry(dir, &cpos, &bh, &de) == -1)
			goto end_of_dir;
	parse_record:
		nr_slots = 0;
		if (de->name[0] == FAT_NAME_DELETED)
			continue;
		if (de->attr != ATTR_LONG_NAME && ((de->attr & ATTR_VOLUME) || is_free(de->name)))
			continue;
		if (de->attr == ATTR_LONG_NAME) {
			int status = fat_parse_long(dir, &cpos, &bh, &de, &unicode, &nr_slots);
			if (status < 0) {
				err = status;
				goto end_of_dir;
			}
			if (status == PARSE_INVALID)
				continue;
			// The entry that broke off the long name is already in de; stepping on would miss it.
			if (status == PARSE_NOT_LONGNAME)
				goto parse_record;
			if (status == PARSE_EOF)
				goto end_of_dir;
		}
		len = fat_parse_short(sb, de, bufname);
		if (!len)
			continue;
		if (fat_name_match(sbi, name, name_len, bufname, len))
			break;
		if (nr_slots) {
			u8 *longname = reinterpret_cast<u8 *>(unicode + FAT_MAX_UNI_CHARS);
			len = fat_uni_to_x8(sb, unicode, longname, PATH_MAX - FAT_MAX_UNI_SIZE);
			if (fat_name_match(sbi, name, name_len, longname, len))
				break;
		}
	}
	nr_slots++; /* the short entry */
	// The group to remove later starts at its highest slot: with cpos at 160 and 2 slots, nr_slots
	// is now 3 and first_offset is 160 - 96 = 64.
	sinfo->first_offset = cpos - loff_t(nr_slots) * loff_t(sizeof(fat_dir_entry));
	sinfo->nr_entries = nr_slots;
	sinfo->de = de;
	sinfo->bh = bh;
	sinfo->entry_pos = fat_make_i_pos(sb, bh, de);
	err = 0;
end_of_dir:
	if (unicode)
		fat_putname(unicode);
	return err;
}
EXPORT_SYMBOL(fat_search_long);

int fat_add_entries(inode *dir, void *slots_in, int nr_slots, fat_slot_location *sinfo)
{
	super_block *sb = dir->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	auto *slots = static_cast<const u8 *>(slots_in);
	// 21 entries are 672 bytes and can touch three 512-byte blocks, for example 1 + 16 + 4
	// entries, hence three places. Each block of the free run gets a reference of its own, since
	// the walk drops bh when it moves on.
	buffer_head *bh = nullptr, *prev = nullptr, *bhs[3];
	fat_dir_entry *de = nullptr;
	int err, free_slots = 0, nr_bhs = 0, i;
	loff_t pos = 0;

	sinfo->nr_entries = nr_slots;
	/* A run of free entries long enough, or the free run at the end of the directory. */
	err = -ENOSPC;
	int step;
	// Unreadable blocks stop this walk, because entries on either side of one must not be taken
	// for a single run.
	while ((step = fat_step_entry(dir, &pos, &bh, &de, false)) > -1) {
		if (pos >= FAT_MAX_DIR_SIZE)
			goto error;
		if (is_free(de->name)) {
			if (prev != bh) {
				get_bh(bh);
				bhs[nr_bhs++] = prev = bh;
			}
			free_slots++;
			if (free_slots == nr_slots)
				goto found;
		} else {
			// An entry in use breaks the run, so the blocks gathered for it are let go and
			// counting starts over.
			for (i = 0; i < nr_bhs; i++)
				brelse(bhs[i]);
			prev = nullptr;
			free_slots = nr_bhs = 0;
		}
	}
	if (step == -EIO) {
		err = -EIO;
		goto error;
	}
	// The directory ended before enough free entries were found. Outside FAT32 the root has a
	// fixed size and cannot grow, so the -ENOSPC set earlier stands.
	if (dir->i_ino == FAT_ROOT_INO) {
		if (!is_fat32(sbi))
			goto error;
	} else if (!FAT_I(dir)->first_cluster) {
		fat_msg(sb, KERN_ERR, "Corrupted directory (i_pos %lld)", FAT_I(dir)->entry_pos);
		err = -EIO;
		goto error;
	}
// Reached with a full run, or from the end of the directory with a shorter one or none. In both
// cases pos is just past the last free entry, so stepping back by free_slots gives the start of
// the group.
found:
	err = 0;
	pos -= loff_t(free_slots) * loff_t(sizeof(fat_dir_entry));
	// From here nr_slots counts the entries that still need new clusters, and 0 means that the
	// whole group fits.
	nr_slots -= free_slots;
	if (free_slots) {
		/* The free entries found take the first of the group; the short entry's block goes last. */
		int size = free_slots * int(sizeof(fat_dir_entry));
		int offset = int(pos & (sb->s_blocksize - 1));
		// If the group fits, the last block holds the short entry and is held back until the
		// others are written; a synchronous directory that is interrupted then has stray slots but
		// no half-named file. If it does not fit, all these blocks hold long slots only. Starting
		// at byte 448 of a 512-byte block, 3 entries are split into 64 and 32 bytes.
		int long_bhs = nr_bhs - (nr_slots == 0);
		for (i = 0; i < long_bhs; i++) {
			int copy = min(int(sb->s_blocksize) - offset, size);
			memcpy(bhs[i]->b_data + offset, slots, copy);
			mark_buffer_dirty_inode(bhs[i], dir);
			offset = 0;
			slots += copy;
			size -= copy;
		}
		if (long_bhs && fat_sync_required(dir))
			err = fat_sync_bhs(bhs, long_bhs);
		if (!err && i < nr_bhs) {
			int copy = min(int(sb->s_blocksize) - offset, size);
			memcpy(bhs[i]->b_data + offset, slots, copy);
			mark_buffer_dirty_inode(bhs[i], dir);
			if (fat_sync_required(dir))
				err = sync_dirty_buffer(bhs[i]);
		}
		for (i = 0; i < nr_bhs; i++)
			brelse(bhs[i]);
		if (err)
			goto error_remove;
	}
	if (nr_slots) {
		int nr_cluster;
		brelse(bh);
		bh = nullptr;
		int cluster = fat_add_new_entries(dir, slots, nr_slots, &nr_cluster, &de, &bh);
		if (cluster < 0) {
			err = cluster;
			goto error_remove;
		}
		// The clusters are linked into the chain before the size grows. fat_bmap maps nothing past
		// the size for a reader, so the new entries come into view only once the chain leads to
		// them.
		err = fat_chain_add(dir, cluster, nr_cluster);
		if (err) {
			fat_free_clusters(dir, cluster);
			goto error_remove;
		}
		if (dir->i_size & (sbi->cluster_size - 1)) {
			fat_fs_error(sb, "Odd directory size");
			dir->i_size = (dir->i_size + sbi->cluster_size - 1) & ~loff_t(sbi->cluster_size - 1);
		}
		dir->i_size += loff_t(nr_cluster) << sbi->cluster_shift;
		FAT_I(dir)->allocated_size += loff_t(nr_cluster) << sbi->cluster_shift;
	}
	sinfo->first_offset = pos;
	sinfo->de = de;
	sinfo->bh = bh;
	sinfo->entry_pos = fat_make_i_pos(sb, bh, de);
	return 0;

error:
	brelse(bh);
	for (i = 0; i < nr_bhs; i++)
		brelse(bhs[i]);
	return err;
error_remove:
	brelse(bh);
	// The part already copied into old free entries is marked deleted again, so a failed call
	// leaves no slots of the new name.
	if (free_slots)
		__fat_remove_entries(dir, pos, free_slots);
	return err;
}
EXPORT_SYMBOL(fat_add_entries);

// Consumes the block in sinfo->bh, so the caller must not release it again. Going backwards from
// the short entry ends at the start of its block; slots in earlier blocks are left to
// __fat_remove_entries.
int fat_remove_entries(inode *dir, fat_slot_location *sinfo)
{
	super_block *sb = dir->i_sb;
	fat_dir_entry *de = sinfo->de;
	buffer_head *bh = sinfo->bh;
	int err = 0, nr_slots = sinfo->nr_entries;
	sinfo->bh = nullptr;
	/* The short entry and the slots before it in its block first: once it is gone the name is. */
	while (nr_slots && de >= reinterpret_cast<fat_dir_entry *>(bh->b_data)) {
		de->name[0] = FAT_NAME_DELETED;
		de--;
		nr_slots--;
	}
	mark_buffer_dirty_inode(bh, dir);
	if (fat_sync_required(dir))
		err = sync_dirty_buffer(bh);
	brelse(bh);
	if (err)
		return err;
	dir->i_version++;
	// nr_slots is what the backward loop did not reach. If the short entry is the first of its
	// block in a group of 3, two slots remain, starting at first_offset. Failing here only warns,
	// since the file can no longer be found by name.
	if (nr_slots && __fat_remove_entries(dir, sinfo->first_offset, nr_slots))
		fat_msg(sb, KERN_WARNING, "Couldn't remove the long name slots");
	dir->i_mtime = dir->i_atime = fat_now();
	if (fat_sync_required(dir))
		(void)fat_sync_inode(dir);
	else
		mark_inode_dirty(dir);
	return 0;
}
EXPORT_SYMBOL(fat_remove_entries);

// Returns the new cluster, filled but not yet linked to any entry, so the caller has to store it
// in one or free it. The blocks are tied to the parent dir, whose sync setting decides whether
// they are written at once.
int fat_alloc_new_dir(inode *dir, timespec *ts)
{
	super_block *sb = dir->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	buffer_head *bhs[MAX_BUF_PER_PAGE];
	int cluster, err = fat_alloc_clusters(dir, &cluster, 1);
	if (err)
		return err;
	u64 blknr = fat_clus_to_blknr(sbi, cluster);
	bhs[0] = fat_getblk(sb, blknr);
	if (!bhs[0]) {
		fat_free_clusters(dir, cluster);
		return -ENOMEM;
	}
	fat_le16 time, date;
	u8 time_cs;
	fat_time_unix2fat(sbi, ts, &time, &date, &time_cs);
	auto *de = reinterpret_cast<fat_dir_entry *>(bhs[0]->b_data);
	memset(de, 0, 2 * sizeof(fat_dir_entry));
	memcpy(de[0].name, FAT_DOT, FAT_SHORT_NAME);
	memcpy(de[1].name, FAT_DOTDOT, FAT_SHORT_NAME);
	for (int k = 0; k < 2; k++) {
		de[k].attr = ATTR_DIR;
		de[k].mtime = time;
		de[k].mdate = date;
		if (sbi->options.long_names) {
			de[k].ctime_hundredths = time_cs;
			de[k].ctime = time;
			de[k].cdate = date;
			de[k].adate = date;
		}
	}
	fat_set_start(&de[0], cluster);
	// By the format's rule ".." holds cluster 0 when the parent is the root, even on FAT32 where
	// the root has a cluster number.
	fat_set_start(&de[1], dir->i_ino == FAT_ROOT_INO ? 0 : FAT_I(dir)->logical_start);
	memset(de + 2, 0, sb->s_blocksize - 2 * sizeof(fat_dir_entry));
	set_buffer_uptodate(bhs[0]);
	mark_buffer_dirty_inode(bhs[0], dir);
	// Block 0 is passed as already used, so it is synced and released along with the zeroed ones.
	// Zeroing the rest matters because old data in the cluster would otherwise be read as entries.
	err = fat_zeroed_cluster(dir, blknr, 1, bhs, MAX_BUF_PER_PAGE);
	if (err) {
		fat_free_clusters(dir, cluster);
		return err;
	}
	return cluster;
}
EXPORT_SYMBOL(fat_alloc_new_dir);

int fat_readdir(file *filp, void *dirent, filldir_t filldir)
{
	return __fat_readdir(file_inode(filp), filp, dirent, filldir, false, false);
}

long fat_dir_ioctl(file *filp, unsigned cmd, unsigned long arg)
{
	auto *d1 = reinterpret_cast<fat_ioctl_dirent *>(arg);
	// Commands other than the two listing ones go to the handler in common with regular files. The
	// two differ only in the flags given to __fat_readdir: short names alone, or both names of
	// each entry.
	switch (cmd) {
	case VFAT_IOCTL_READDIR_BOTH:
	case VFAT_IOCTL_READDIR_SHORT:
		break;
	default:
		return fat_generic_ioctl(filp, cmd, arg);
	}
	/* Both records must be writable before anything is listed. */
	if (!user_range_ok(d1, 2 * sizeof(fat_ioctl_dirent)))
		return -EFAULT;
	return fat_ioctl_readdir(file_inode(filp), filp, d1, cmd == VFAT_IOCTL_READDIR_SHORT,
				 cmd == VFAT_IOCTL_READDIR_BOTH);
}

const file_operations fat_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = fat_readdir,
	.unlocked_ioctl = fat_dir_ioctl,
	.fsync = fat_file_fsync,
};
