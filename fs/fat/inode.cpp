/*
 * A FAT volume as a whole: the mount options, reading and checking the
 * boot record and the FSINFO sector, the per-mount record, the volume's
 * dirty bit, remount, unmount, statfs, the option listing, and the
 * inode slab.
 */
#include <qarno/bug.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/init.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/bitops.h>
#include <qarno/nls.h>
#include <qarno/parser.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/writeback.h>

#include "fat.h"

// Mounts a FAT volume by running fat_fill_super once: options are parsed first, then the boot
// record gives the layout that is stored in fat_sb_info, then the name tables, inodes and root
// dentry are built on it. That record hangs off the superblock and is the state shared by the
// later calls, which reach it through FAT_SB. Free-space figures live there while mounted and go
// back to disk when the inode numbered FAT_FSINFO_INO is written. A read-write mount sets an
// on-disk dirty bit as its last step, and unmount or a remount to read-only clears it. The slab
// caches must exist before the first mount and outlive the last inode.
const char fat_default_iocharset[] = "iso8859-1";
constinit kmem_cache *fat_inode_cachep;

namespace {

// Slab constructor: it runs when the slab sets up an object, not at each allocation. An inode must
// therefore be back in this state, with empty lists, no runs and unhashed links, before it is
// freed.
void init_once(void *obj)
{
	auto *ei = static_cast<fat_inode_info *>(obj);
	INIT_LIST_HEAD(&ei->cache_runs);
	ei->nr_runs = 0;
	ei->cache_id = 1;
	INIT_HLIST_NODE(&ei->inode_hash_link);
	INIT_HLIST_NODE(&ei->dir_hash_link);
	inode_init_once(&ei->vfs_inode);
}

int fat_init_inodecache()
{
	// The generic inode is embedded in fat_inode_info, so one object holds both, and
	// SLAB_RECLAIM_ACCOUNT counts the memory as reclaimable.
	fat_inode_cachep = kmem_cache_create("fat_inode_cache", sizeof(fat_inode_info), 0,
					     SLAB_RECLAIM_ACCOUNT | SLAB_MEM_SPREAD, init_once);
	return fat_inode_cachep ? 0 : -ENOMEM;
}

} // namespace

void fat_destroy_inodecache()
{
	/* Inodes freed after a grace period must be back first. */
	wait_rcu_gp(call_rcu_sched);
	// Destroying a cache that still has objects out is an error, which is why the wait above has
	// to come first.
	kmem_cache_destroy(fat_inode_cachep);
	fat_inode_cachep = nullptr;
}

// Creates the two caches in order and undoes the first if the second fails, so an error leaves
// nothing allocated.
int init_fat_fs()
{
	int err = fat_cache_init();
	if (err)
		return err;
	err = fat_init_inodecache();
	if (err) {
		fat_cache_destroy();
		return err;
	}
	return 0;
}
device_initcall(init_fat_fs, 235);

void exit_fat_fs()
{
	fat_cache_destroy();
	fat_destroy_inodecache();
}

// Sets or clears the dirty bit in the boot record on disk. A read-only mount is left alone unless
// force is given; failure to read the sector is logged and not returned, so callers can't depend
// on the bit having been written.
void fat_set_state(super_block *sb, unsigned int set, unsigned int force)
{
	fat_sb_info *sbi = FAT_SB(sb);
	if ((sb->s_flags & MS_RDONLY) && !force)
		return;
	/* A volume dirty before this mount stays dirty: only fsck may clear it. */
	if (sbi->dirty_at_mount) {
		if (set)
			fat_msg(sb, KERN_WARNING,
				"Volume was not properly unmounted. Some data may be corrupt. Please run fsck.");
		// Returning here for both values of set keeps the old dirty mark on disk through mount,
		// remount and unmount alike.
		return;
	}
	buffer_head *bh = fat_bread(sb, 0);
	if (!bh) {
		fat_msg(sb, KERN_ERR, "unable to read boot sector to mark fs as dirty");
		return;
	}
	auto *b = reinterpret_cast<fat_boot_record *>(bh->b_data);
	// The state byte sits at a different offset in the FAT32 layout, so fat_width must be settled
	// before this is called.
	u8 *state = is_fat32(sbi) ? &b->fat32.state : &b->fat16.state;
	if (set)
		*state |= FAT_STATE_DIRTY;
	else
		*state &= u8(~FAT_STATE_DIRTY);
	mark_buffer_dirty(bh);
	// Written out at once rather than left to writeback, so that the mark is on its way to disk
	// before later changes to the volume.
	sync_dirty_buffer(bh);
	brelse(bh);
}

// Copies the in-memory free count and next-free hint into the FSINFO sector. Only FAT32 has one,
// so other widths succeed without doing anything. The buffer is merely marked dirty here;
// fat_write_inode calls this with s_lock held, which keeps the two figures from changing midway.
int fat_clusters_flush(super_block *sb)
{
	fat_sb_info *sbi = FAT_SB(sb);
	if (!is_fat32(sbi))
		return 0;
	buffer_head *bh = fat_bread(sb, sbi->fsinfo_sector);
	if (!bh) {
		fat_msg(sb, KERN_ERR, "bread failed in fat_clusters_flush");
		return -EIO;
	}
	auto *fsinfo = reinterpret_cast<fat_fsinfo_sector *>(bh->b_data);
	if (fsinfo->signature1.get() != FAT_FSINFO_SIG1 || fsinfo->signature2.get() != FAT_FSINFO_SIG2) {
		// With a wrong signature the sector may hold something else, so it is reported and left
		// unwritten, yet the call still returns 0.
		fat_msg(sb, KERN_ERR, "Invalid FSINFO signature: 0x%08x, 0x%08x (sector = %lu)",
			fsinfo->signature1.get(), fsinfo->signature2.get(), (unsigned long)sbi->fsinfo_sector);
	} else {
		// An unknown value is not written, so whatever the sector already holds stays there.
		if (sbi->free_count != FAT_FSINFO_UNKNOWN)
			fsinfo->free_count.set(sbi->free_count);
		if (sbi->next_free_hint != FAT_FSINFO_UNKNOWN)
			fsinfo->next_free.set(sbi->next_free_hint);
		mark_buffer_dirty(bh);
	}
	brelse(bh);
	return 0;
}

// Writeback entry for inodes. The FSINFO inode stands for no file: dirtying it is the way to
// schedule a flush of the free-space figures. Other inodes go to their directory entry, waiting
// for the disk only under WB_SYNC_ALL.
int fat_write_inode(inode *i, writeback_control *wbc)
{
	if (i->i_ino == FAT_FSINFO_INO) {
		super_block *sb = i->i_sb;
		mutex_lock(&FAT_SB(sb)->s_lock);
		int err = fat_clusters_flush(sb);
		mutex_unlock(&FAT_SB(sb)->s_lock);
		return err;
	}
	return __fat_write_inode(i, wbc->sync_mode == WB_SYNC_ALL);
}

namespace {

// Shared by unmount and failed mounts, so it must cope with a half-filled record: tables not yet
// loaded are null and skipped, and a null iocharset is harmless to kfree.
void fat_release_tables(fat_sb_info *sbi)
{
	if (sbi->codepage_table)
		unload_nls(sbi->codepage_table);
	if (sbi->io_table)
		unload_nls(sbi->io_table);
	sbi->codepage_table = sbi->io_table = nullptr;
	// Compared by address, not by text: the default is a static array that must not be freed,
	// while a copy made for an iocharset= option is owned by this mount, even if it spells the
	// same name.
	if (sbi->options.iocharset != fat_default_iocharset)
		kfree(sbi->options.iocharset);
	sbi->options.iocharset = nullptr;
}

} // namespace

// The order matters: the dirty bit and the inodes still need the record through FAT_SB, so it is
// detached and freed last.
void fat_put_super(super_block *sb)
{
	fat_sb_info *sbi = FAT_SB(sb);
	fat_set_state(sb, 0, 0);
	iput(sbi->fsinfo_inode);
	iput(sbi->fat_inode);
	fat_release_tables(sbi);
	sb->s_fs_info = nullptr;
	kfree(sbi);
}

// Handles just the read-only switch; new option text is ignored and the options from the first
// mount stay in force.
int fat_remount(super_block *sb, int *flags, char *data)
{
	(void)data;
	fat_sb_info *sbi = FAT_SB(sb);
	*flags |= MS_NODIRATIME | (sbi->options.long_names ? 0 : MS_NOATIME);
	// s_flags still holds the old mode during this call. Going read-only, the plain call passes
	// the read-only test in fat_set_state; going read-write, that test would stop it, hence force.
	bool new_rdonly = *flags & MS_RDONLY;
	if (new_rdonly != bool(sb->s_flags & MS_RDONLY)) {
		if (new_rdonly)
			fat_set_state(sb, 0, 0);
		else
			fat_set_state(sb, 1, 1);
	}
	return 0;
}

// Reports space in clusters. The free count is computed by a scan when it is unknown or not marked
// valid, and a failing scan fails the call.
int fat_statfs(dentry *d, kstatfs *buf)
{
	super_block *sb = d->d_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	if (sbi->free_count == FAT_FSINFO_UNKNOWN || !sbi->free_count_valid) {
		int err = fat_count_free_clusters(sb);
		if (err)
			return err;
	}
	buf->f_type = long(sb->s_magic);
	buf->f_bsize = long(sbi->cluster_size);
	// Cluster numbers start at FAT_FIRST_CLUSTER (2), so a limit of 2849 means 2847 usable
	// clusters.
	buf->f_blocks = sbi->cluster_limit - FAT_FIRST_CLUSTER;
	buf->f_bfree = sbi->free_count;
	buf->f_bavail = sbi->free_count;
	buf->f_fsid[0] = s32(new_encode_dev(sb->s_bdev->bd_dev));
	buf->f_fsid[1] = 0;
	buf->f_namelen = (sbi->options.long_names ? FAT_MAX_NAME : 12) * 6;
	return 0;
}

// Prints the options in effect, in a form parse_options accepts again. Most flags appear only when
// they differ from the default, while the masks, codepage and errors policy are printed regardless
// of it.
int fat_show_options(seq_file *m, dentry *root)
{
	fat_sb_info *sbi = FAT_SB(root->d_sb);
	const fat_options *opts = &sbi->options;
	bool isvfat = opts->long_names;
	if (opts->uid)
		seq_printf(m, ",uid=%u", uid_out(opts->uid));
	if (opts->gid)
		seq_printf(m, ",gid=%u", gid_out(opts->gid));
	seq_printf(m, ",fmask=%04o", opts->fmask);
	seq_printf(m, ",dmask=%04o", opts->dmask);
	if (opts->allow_utime)
		seq_printf(m, ",allow_utime=%04o", opts->allow_utime);
	if (sbi->codepage_table)
		/* "cp437" shows as codepage=437 */
		seq_printf(m, ",codepage=%s", &sbi->codepage_table->charset[2]);
	if (isvfat) {
		if (sbi->io_table)
			seq_printf(m, ",iocharset=%s", sbi->io_table->charset);
		// The value combines one display flag and one creation flag; the four pairs here are those
		// parse_options can store for a long-name mount.
		switch (opts->shortname) {
		case SHORTNAME_SHOW_STORED | SHORTNAME_MAKE_UPPER:
			seq_puts(m, ",shortname=win95");
			break;
		case SHORTNAME_SHOW_CASE_BITS | SHORTNAME_MAKE_CASE_BITS:
			seq_puts(m, ",shortname=winnt");
			break;
		case SHORTNAME_SHOW_CASE_BITS | SHORTNAME_MAKE_UPPER:
			seq_puts(m, ",shortname=mixed");
			break;
		case SHORTNAME_SHOW_LOWER | SHORTNAME_MAKE_UPPER:
			seq_puts(m, ",shortname=lower");
			break;
		default:
			seq_puts(m, ",shortname=unknown");
			break;
		}
	}
	if (opts->check != 'n')
		seq_printf(m, ",check=%c", opts->check);
	if (opts->usefree)
		seq_puts(m, ",usefree");
	if (opts->quiet)
		seq_puts(m, ",quiet");
	if (opts->nfs)
		seq_puts(m, ",nfs");
	if (opts->showexec)
		seq_puts(m, ",showexec");
	if (opts->sys_immutable)
		seq_puts(m, ",sys_immutable");
	if (!isvfat) {
		if (opts->dotsOK)
			seq_puts(m, ",dotsOK=yes");
		if (opts->nocase)
			seq_puts(m, ",nocase");
	} else {
		if (opts->utf8)
			seq_puts(m, ",utf8");
		if (opts->uni_xlate)
			seq_puts(m, ",uni_xlate");
		// Stored as the opposite of the option: numeric_tail is 1 by default and nonumtail clears
		// it.
		if (!opts->numeric_tail)
			seq_puts(m, ",nonumtail");
		if (opts->rodir)
			seq_puts(m, ",rodir");
	}
	if (opts->flush)
		seq_puts(m, ",flush");
	// offset_set tells an explicit zero from no option at all. Both tz=UTC and time_offset=0 store
	// zero with the flag set, so both show as tz=UTC.
	if (opts->offset_set) {
		if (opts->time_offset)
			seq_printf(m, ",time_offset=%d", opts->time_offset);
		else
			seq_puts(m, ",tz=UTC");
	}
	if (opts->errors == FAT_ERRORS_CONT)
		seq_puts(m, ",errors=continue");
	else if (opts->errors == FAT_ERRORS_PANIC)
		seq_puts(m, ",errors=panic");
	else
		seq_puts(m, ",errors=remount-ro");
	if (opts->discard)
		seq_puts(m, ",discard");
	return 0;
}

namespace {

/* allow_utime grants only group and other write. */
constexpr u16 FAT_UTIME_BITS = 0022;

// Several spellings may share one value. Opt_err doubles as the table terminator and as the result
// when no pattern matches.
enum {
	Opt_check_n, Opt_check_r, Opt_check_s, Opt_uid, Opt_gid, Opt_umask, Opt_dmask, Opt_fmask,
	Opt_allow_utime, Opt_codepage, Opt_usefree, Opt_nocase, Opt_quiet, Opt_showexec, Opt_debug,
	Opt_immutable, Opt_dots, Opt_nodots, Opt_charset, Opt_shortname_lower, Opt_shortname_win95,
	Opt_shortname_winnt, Opt_shortname_mixed, Opt_utf8_no, Opt_utf8_yes, Opt_uni_xl_no,
	Opt_uni_xl_yes, Opt_nonumtail_no, Opt_nonumtail_yes, Opt_obsolete, Opt_flush, Opt_tz_utc,
	Opt_rodir, Opt_err_cont, Opt_err_panic, Opt_err_ro, Opt_discard, Opt_nfs, Opt_time_offset,
	Opt_err,
};

// Patterns valid for both kinds of mount, tried first. The Opt_obsolete ones are still listed so
// that old mount lines get a message instead of failing.
constexpr match_pattern fat_tokens[] = {
	{ Opt_check_r, "check=relaxed" },
	{ Opt_check_s, "check=strict" },
	{ Opt_check_n, "check=normal" },
	{ Opt_check_r, "check=r" },
	{ Opt_check_s, "check=s" },
	{ Opt_check_n, "check=n" },
	{ Opt_uid, "uid=%u" },
	{ Opt_gid, "gid=%u" },
	{ Opt_umask, "umask=%o" },
	{ Opt_dmask, "dmask=%o" },
	{ Opt_fmask, "fmask=%o" },
	{ Opt_allow_utime, "allow_utime=%o" },
	{ Opt_codepage, "codepage=%u" },
	{ Opt_usefree, "usefree" },
	{ Opt_nocase, "nocase" },
	{ Opt_quiet, "quiet" },
	{ Opt_showexec, "showexec" },
	{ Opt_debug, "debug" },
	{ Opt_immutable, "sys_immutable" },
	{ Opt_flush, "flush" },
	{ Opt_tz_utc, "tz=UTC" },
	{ Opt_time_offset, "time_offset=%d" },
	{ Opt_err_cont, "errors=continue" },
	{ Opt_err_panic, "errors=panic" },
	{ Opt_err_ro, "errors=remount-ro" },
	{ Opt_discard, "discard" },
	{ Opt_nfs, "nfs" },
	{ Opt_obsolete, "conv=binary" },
	{ Opt_obsolete, "conv=text" },
	{ Opt_obsolete, "conv=auto" },
	{ Opt_obsolete, "conv=b" },
	{ Opt_obsolete, "conv=t" },
	{ Opt_obsolete, "conv=a" },
	{ Opt_obsolete, "fat=%u" },
	{ Opt_obsolete, "blocksize=%u" },
	{ Opt_obsolete, "cvf_format=%20s" },
	{ Opt_obsolete, "cvf_options=%100s" },
	{ Opt_obsolete, "posix" },
	{ Opt_err, nullptr },
};

// Consulted only for mounts without long names, so "dots" on a long-name mount is an unrecognized
// option and fails it.
constexpr match_pattern msdos_tokens[] = {
	{ Opt_nodots, "nodots" },
	{ Opt_nodots, "dotsOK=no" },
	{ Opt_dots, "dots" },
	{ Opt_dots, "dotsOK=yes" },
	{ Opt_err, nullptr },
};

// Consulted only for long-name mounts. A bare "utf8", "uni_xlate" or "nonumtail" means yes.
constexpr match_pattern vfat_tokens[] = {
	{ Opt_charset, "iocharset=%s" },
	{ Opt_shortname_lower, "shortname=lower" },
	{ Opt_shortname_win95, "shortname=win95" },
	{ Opt_shortname_winnt, "shortname=winnt" },
	{ Opt_shortname_mixed, "shortname=mixed" },
	{ Opt_utf8_no, "utf8=0" },
	{ Opt_utf8_no, "utf8=no" },
	{ Opt_utf8_no, "utf8=false" },
	{ Opt_utf8_yes, "utf8=1" },
	{ Opt_utf8_yes, "utf8=yes" },
	{ Opt_utf8_yes, "utf8=true" },
	{ Opt_utf8_yes, "utf8" },
	{ Opt_uni_xl_no, "uni_xlate=0" },
	{ Opt_uni_xl_no, "uni_xlate=no" },
	{ Opt_uni_xl_no, "uni_xlate=false" },
	{ Opt_uni_xl_yes, "uni_xlate=1" },
	{ Opt_uni_xl_yes, "uni_xlate=yes" },
	{ Opt_uni_xl_yes, "uni_xlate=true" },
	{ Opt_uni_xl_yes, "uni_xlate" },
	{ Opt_nonumtail_no, "nonumtail=0" },
	{ Opt_nonumtail_no, "nonumtail=no" },
	{ Opt_nonumtail_no, "nonumtail=false" },
	{ Opt_nonumtail_yes, "nonumtail=1" },
	{ Opt_nonumtail_yes, "nonumtail=yes" },
	{ Opt_nonumtail_yes, "nonumtail=true" },
	{ Opt_nonumtail_yes, "nonumtail" },
	{ Opt_rodir, "rodir" },
	{ Opt_err, nullptr },
};

// Fills opts with defaults, then applies the comma-separated list from left to right, so a later
// option overrides an earlier one. The list is cut up in place by strsep. Returns 0, -EINVAL or
// -ENOMEM; after an error opts may already own an iocharset copy, which the caller releases with
// fat_release_tables.
int parse_options(super_block *sb, char *options, int is_vfat, int silent, fat_options *opts)
{
	opts->uid = current_cred()->fsuid;
	opts->gid = current_cred()->fsgid;
	opts->fmask = opts->dmask = u16(current_umask());
	// Marks "not given". A value from the option is masked to 0022 and so can never equal it.
	opts->allow_utime = 0xFFFF;
	opts->codepage = 437;
	opts->iocharset = const_cast<char *>(fat_default_iocharset);
	opts->shortname = is_vfat ? SHORTNAME_SHOW_CASE_BITS | SHORTNAME_MAKE_UPPER : 0;
	opts->rodir = !is_vfat;
	opts->check = 'n';
	opts->errors = FAT_ERRORS_RO;
	opts->time_offset = 0;
	opts->quiet = opts->showexec = opts->sys_immutable = opts->dotsOK = 0;
	opts->utf8 = opts->uni_xlate = opts->nocase = opts->usefree = opts->offset_set = 0;
	opts->flush = opts->discard = opts->nfs = 0;
	opts->numeric_tail = 1;
	opts->long_names = is_vfat ? 1 : 0;

	char *p;
	while (options && (p = strsep(&options, ","))) {
		// Empty pieces, as in "quiet,,flush" or an empty string, are skipped.
		if (!*p)
			continue;
		substring args[MAX_OPT_ARGS];
		int option;
		int token = match_token(p, fat_tokens, args);
		if (token == Opt_err)
			token = match_token(p, is_vfat ? vfat_tokens : msdos_tokens, args);
		switch (token) {
		case Opt_check_s:
			opts->check = 's';
			break;
		case Opt_check_r:
			opts->check = 'r';
			break;
		case Opt_check_n:
			opts->check = 'n';
			break;
		case Opt_usefree:
			opts->usefree = 1;
			break;
		case Opt_nocase:
			// Without long names this is a flag of its own; with them it is another way to say
			// shortname=win95.
			if (!is_vfat)
				opts->nocase = 1;
			else
				opts->shortname = SHORTNAME_SHOW_STORED | SHORTNAME_MAKE_UPPER;
			break;
		case Opt_quiet:
			opts->quiet = 1;
			break;
		case Opt_showexec:
			opts->showexec = 1;
			break;
		case Opt_debug:
			break;
		case Opt_immutable:
			opts->sys_immutable = 1;
			break;
		case Opt_uid:
		case Opt_gid:
			if (match_int(&args[0], &option))
				return -EINVAL;
			// -1 is the reserved "no id" value and can't own files.
			if (option == -1)
				return -EINVAL;
			(token == Opt_uid ? opts->uid : opts->gid) = u32(option);
			break;
		case Opt_umask:
		case Opt_dmask:
		case Opt_fmask:
			if (match_octal(&args[0], &option))
				return -EINVAL;
			// umask passes both tests and sets both masks; dmask and fmask each pass one. With
			// "umask=022,fmask=133" directories keep 022 and files get 133.
			if (token != Opt_fmask)
				opts->dmask = u16(option);
			if (token != Opt_dmask)
				opts->fmask = u16(option);
			break;
		case Opt_allow_utime:
			if (match_octal(&args[0], &option))
				return -EINVAL;
			opts->allow_utime = u16(option & FAT_UTIME_BITS);
			break;
		case Opt_codepage:
			if (match_int(&args[0], &option))
				return -EINVAL;
			opts->codepage = u16(option);
			break;
		case Opt_flush:
			opts->flush = 1;
			break;
		case Opt_time_offset:
			if (match_int(&args[0], &option))
				return -EINVAL;
			// The offset is in minutes, at most twelve hours either way: 720 is accepted, 721 is
			// not.
			if (option < -12 * 60 || option > 12 * 60)
				return -EINVAL;
			opts->time_offset = option;
			opts->offset_set = 1;
			break;
		case Opt_tz_utc:
			opts->time_offset = 0;
			opts->offset_set = 1;
			break;
		case Opt_err_cont:
			opts->errors = FAT_ERRORS_CONT;
			break;
		case Opt_err_panic:
			opts->errors = FAT_ERRORS_PANIC;
			break;
		case Opt_err_ro:
			opts->errors = FAT_ERRORS_RO;
			break;
		case Opt_discard:
			opts->discard = 1;
			break;
		case Opt_nfs:
			opts->nfs = 1;
			break;
		case Opt_dots:
			opts->dotsOK = 1;
			break;
		case Opt_nodots:
			opts->dotsOK = 0;
			break;
		case Opt_charset: {
			char *copy = match_strdup(&args[0]);
			// The copy is made before the old string is freed, so on failure opts still holds a
			// pointer that can be released.
			if (!copy)
				return -ENOMEM;
			// A repeated iocharset= would otherwise leak the earlier copy; the static default must
			// not be freed.
			if (opts->iocharset != fat_default_iocharset)
				kfree(opts->iocharset);
			opts->iocharset = copy;
			break;
		}
		case Opt_shortname_lower:
			opts->shortname = SHORTNAME_SHOW_LOWER | SHORTNAME_MAKE_UPPER;
			break;
		case Opt_shortname_win95:
			opts->shortname = SHORTNAME_SHOW_STORED | SHORTNAME_MAKE_UPPER;
			break;
		case Opt_shortname_winnt:
			opts->shortname = SHORTNAME_SHOW_CASE_BITS | SHORTNAME_MAKE_CASE_BITS;
			break;
		case Opt_shortname_mixed:
			opts->shortname = SHORTNAME_SHOW_CASE_BITS | SHORTNAME_MAKE_UPPER;
			break;
		case Opt_utf8_no:
			opts->utf8 = 0;
			break;
		case Opt_utf8_yes:
			opts->utf8 = 1;
			break;
		case Opt_uni_xl_no:
			opts->uni_xlate = 0;
			break;
		case Opt_uni_xl_yes:
			opts->uni_xlate = 1;
			break;
		case Opt_nonumtail_no:
			opts->numeric_tail = 1;
			break;
		case Opt_nonumtail_yes:
			opts->numeric_tail = 0;
			break;
		case Opt_rodir:
			opts->rodir = 1;
			break;
		case Opt_obsolete:
			fat_msg(sb, KERN_INFO, "\"%s\" option is obsolete, not supported now", p);
			break;
		default:
			if (!silent)
				fat_msg(sb, KERN_ERR, "Unrecognized mount option \"%s\" or missing value", p);
			return -EINVAL;
		}
	}

	if (opts->iocharset && !strcmp(opts->iocharset, "utf8"))
		fat_msg(sb, KERN_WARNING, "utf8 is not a recommended IO charset for FAT filesystems, "
					  "filesystem will be case sensitive!");
	// Done after the loop because dmask may come later in the list than allow_utime. The default
	// allows what dmask leaves writable: dmask 022 gives 0, dmask 002 gives 020.
	if (opts->allow_utime == 0xFFFF)
		opts->allow_utime = u16(~opts->dmask & FAT_UTIME_BITS);
	// uni_xlate wins over utf8 whichever came first.
	if (opts->uni_xlate)
		opts->utf8 = 0;
	return 0;
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, 12 & 11 is 8. Zero
// is refused separately, as it would pass the mask test.
bool is_power_of_two(unsigned n) { return n && !(n & (n - 1)); }

/* The root directory's inode: number 1, never in the inode hash. */
int fat_read_root(inode *i)
{
	super_block *sb = i->i_sb;
	fat_sb_info *sbi = FAT_SB(sb);
	fat_inode_info *ei = FAT_I(i);
	ei->entry_pos = 0;
	i->i_uid = sbi->options.uid;
	i->i_gid = sbi->options.gid;
	i->i_version++;
	i->i_generation = 0;
	// The root has no directory entry to take a mode from, so it comes from dmask: 022 gives 0755.
	i->i_mode = u16((0777 & ~sbi->options.dmask) | S_IFDIR);
	i->i_op = sbi->dir_ops;
	i->i_fop = &fat_dir_operations;
	if (is_fat32(sbi)) {
		/* Cluster 0 would read as an empty root whose new entries no boot record points at. */
		if (!sbi->root_cluster) {
			fat_fs_error(i->i_sb, "invalid access to FAT (entry 0x%08x)", 0u);
			return -EIO;
		}
		ei->first_cluster = int(sbi->root_cluster);
		// On FAT32 the root is an ordinary cluster chain whose length is recorded nowhere, so its
		// size has to be worked out from the chain.
		int err = fat_calc_dir_size(i);
		if (err < 0)
			return err;
	} else {
		ei->first_cluster = 0;
		// On FAT12 and FAT16 the root is a fixed area before the data clusters, so it has no first
		// cluster: 224 entries of 32 bytes give 7168.
		i->i_size = loff_t(sbi->root_entries) * FAT_DIR_ENTRY_SIZE;
	}
	// Size rounded up to whole clusters, in 512-byte units: 7168 bytes with 4096-byte clusters
	// become 8192, or 16 blocks. The mask relies on cluster_size being a power of two.
	i->i_blocks = u64((i->i_size + (sbi->cluster_size - 1)) & ~loff_t(sbi->cluster_size - 1)) >> 9;
	ei->logical_start = 0;
	ei->allocated_size = i->i_size;
	ei->stored_attrs = 0;
	i->i_mtime.tv_sec = i->i_atime.tv_sec = i->i_ctime.tv_sec = 0;
	i->i_mtime.tv_nsec = i->i_atime.tv_nsec = i->i_ctime.tv_nsec = 0;
	// Two links for the directory itself and one for the ".." of each subdirectory, so three
	// subdirectories give 5.
	set_nlink(i, unsigned(fat_subdirs(i) + 2));
	return 0;
}

/* Checks of the boot record that need no geometry: 0, or the failing check's message printed. */
bool fat_bpb_valid(super_block *sb, const fat_boot_record *b, int silent)
{
	// Returns true when all checks pass. The sizes tested here are later divisors and shift
	// sources in fat_fill_super, so nothing may be computed from the record before this.
	unsigned sector_size = b->sector_size.get();
	if (!b->reserved_sectors.get()) {
		if (!silent)
			fat_msg(sb, KERN_ERR, "bogus number of reserved sectors");
		return false;
	}
	if (!b->nr_fats) {
		if (!silent)
			fat_msg(sb, KERN_ERR, "bogus number of FAT structure");
		return false;
	}
	if (b->media < 0xF8 && b->media != 0xF0) {
		if (!silent)
			fat_msg(sb, KERN_ERR, "invalid media value (0x%02x)", b->media);
		return false;
	}
	// The range matters as well as the power of two: 256 and 8192 are both refused.
	if (!is_power_of_two(sector_size) || sector_size < 512 || sector_size > 4096) {
		if (!silent)
			fat_msg(sb, KERN_ERR, "bogus logical sector size %u", sector_size);
		return false;
	}
	if (!is_power_of_two(b->cluster_sectors)) {
		if (!silent)
			fat_msg(sb, KERN_ERR, "bogus sectors per cluster %u", b->cluster_sectors);
		return false;
	}
	return true;
}

} // namespace

// Builds a mounted superblock from the device, or undoes everything and returns a negative error.
// setup is the caller's hook for its own operations; silent mutes the complaints about a volume
// that is simply not FAT, while read errors are still logged.
int fat_fill_super(super_block *sb, void *data, int silent, int isvfat, void (*setup)(super_block *))
{
	// Zeroed memory is relied on: fat_release_tables may run before the tables or even the options
	// are filled in.
	auto *sbi = static_cast<fat_sb_info *>(kmalloc(sizeof(fat_sb_info), GFP_KERNEL | __GFP_ZERO));
	if (!sbi)
		return -ENOMEM;
	sb->s_fs_info = sbi;
	sb->s_flags |= MS_NODIRATIME;
	sb->s_magic = FAT_SUPER_MAGIC;
	sb->s_op = &fat_sops;
	sb->s_export_op = &fat_export_ops;
	ratelimit_state_init(&sbi->ratelimit, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	__mutex_init(&sbi->s_lock, "&sbi->s_lock", nullptr);

	buffer_head *bh = nullptr;
	// Null until created, because the error path uses these to decide what to drop.
	inode *root_inode = nullptr, *fat_inode = nullptr, *fsinfo_inode = nullptr;
	fat_boot_record *b;
	unsigned logical_sector_size;
	u32 total_sectors, total_clusters, fat_clusters, rootdir_sectors;
	char buf[50];
	int error = parse_options(sb, static_cast<char *>(data), isvfat, silent, &sbi->options);
	if (error)
		goto out_fail;

	// Runs once sbi and its options are filled in, and must have set dir_ops before fat_read_root
	// copies it into the root inode.
	setup(sb);
	sb_min_blocksize(sb, 512);
	error = -EIO;
	bh = fat_bread(sb, 0);
	if (!bh) {
		fat_msg(sb, KERN_ERR, "unable to read boot sector");
		goto out_fail;
	}
	b = reinterpret_cast<fat_boot_record *>(bh->b_data);
	error = -EINVAL;
	if (!fat_bpb_valid(sb, b, silent)) {
		brelse(bh);
		goto out_invalid;
	}

	logical_sector_size = b->sector_size.get();
	// The device can't be read in units smaller than its own block, so sectors below that size
	// can't be addressed.
	if (logical_sector_size < sb->s_blocksize) {
		fat_msg(sb, KERN_ERR, "logical sector size too small for device (logical sector size = %u)",
			logical_sector_size);
		brelse(bh);
		error = -EIO;
		goto out_fail;
	}
	if (logical_sector_size > sb->s_blocksize) {
		// The buffer belongs to the old block size and has to go before the switch. The boot
		// record is then read again, and b must be pointed at the new buffer.
		brelse(bh);
		if (!sb_set_blocksize(sb, int(logical_sector_size))) {
			fat_msg(sb, KERN_ERR, "unable to set blocksize %u", logical_sector_size);
			error = -EIO;
			goto out_fail;
		}
		bh = fat_bread(sb, 0);
		if (!bh) {
			fat_msg(sb, KERN_ERR, "unable to read boot sector (logical sector size = %lu)",
				sb->s_blocksize);
			error = -EIO;
			goto out_fail;
		}
		b = reinterpret_cast<fat_boot_record *>(bh->b_data);
	}

	sbi->cluster_sectors = b->cluster_sectors;
	sbi->cluster_size = sb->s_blocksize * sbi->cluster_sectors;
	// The lowest set bit serves as the logarithm: 512-byte sectors, 8 per cluster, give 4096 and a
	// shift of 12.
	sbi->cluster_shift = u16(__ffs(sbi->cluster_size));
	sbi->nr_fats = b->nr_fats;
	sbi->fat_width = 0; /* not FAT32 until the fields say so */
	sbi->first_fat_sector = b->reserved_sectors.get();
	sbi->sectors_per_fat = b->sectors_per_fat16.get();
	sbi->root_cluster = 0;
	sbi->free_count = FAT_FSINFO_UNKNOWN;
	sbi->free_count_valid = 0;
	sbi->next_free_hint = FAT_FIRST_CLUSTER;
	sb->s_maxbytes = FAT_MAX_FILE_SIZE;

	// FAT32 is recognized by a zero 16-bit table length together with a nonzero 32-bit one; it
	// isn't decided by the cluster count.
	if (!sbi->sectors_per_fat && b->fat32.sectors_per_fat.get()) {
		sbi->fat_width = 32;
		sbi->sectors_per_fat = b->fat32.sectors_per_fat.get();
		sbi->root_cluster = b->fat32.root_cluster.get();
		/* FSINFO sector 0 would be the boot record: it means 1. */
		sbi->fsinfo_sector = b->fat32.fsinfo_sector_nr.get();
		if (sbi->fsinfo_sector == 0)
			sbi->fsinfo_sector = 1;
		buffer_head *fsinfo_bh = fat_bread(sb, sbi->fsinfo_sector);
		if (!fsinfo_bh) {
			fat_msg(sb, KERN_ERR, "bread failed, FSINFO block (sector = %lu)",
				(unsigned long)sbi->fsinfo_sector);
			brelse(bh);
			error = -EIO;
			goto out_fail;
		}
		auto *fsinfo = reinterpret_cast<fat_fsinfo_sector *>(fsinfo_bh->b_data);
		if (fsinfo->signature1.get() != FAT_FSINFO_SIG1 || fsinfo->signature2.get() != FAT_FSINFO_SIG2) {
			fat_msg(sb, KERN_WARNING, "Invalid FSINFO signature: 0x%08x, 0x%08x (sector = %lu)",
				fsinfo->signature1.get(), fsinfo->signature2.get(),
				(unsigned long)sbi->fsinfo_sector);
		} else {
			// Without usefree the stored count is kept, but free_count_valid stays 0, so
			// fat_statfs counts the clusters itself.
			if (sbi->options.usefree)
				sbi->free_count_valid = 1;
			sbi->free_count = fsinfo->free_count.get();
			sbi->next_free_hint = fsinfo->next_free.get();
		}
		brelse(fsinfo_bh);
	}

	sbi->entries_per_block = int(sb->s_blocksize / FAT_DIR_ENTRY_SIZE);
	sbi->entries_per_block_shift = int(__ffs(unsigned(sbi->entries_per_block)));
	sbi->root_start = sbi->first_fat_sector + sbi->nr_fats * sbi->sectors_per_fat;
	sbi->root_entries = b->root_entries.get();
	// The root area must fill whole sectors. With 16 entries per sector, 224 passes, while 230
	// leaves 6 over and is refused.
	if (sbi->root_entries & (sbi->entries_per_block - 1)) {
		if (!silent)
			fat_msg(sb, KERN_ERR, "bogus directory-entries per block (%u)", sbi->root_entries);
		brelse(bh);
		goto out_invalid;
	}
	rootdir_sectors = u32(sbi->root_entries) * FAT_DIR_ENTRY_SIZE / sb->s_blocksize;
	// A floppy with 1 reserved sector, 2 tables of 9 and 224 root entries has its root at 19 and,
	// after 14 root sectors, its data at 33.
	sbi->data_start = sbi->root_start + rootdir_sectors;
	total_sectors = b->total_sectors16.get();
	// The 16-bit field is zero when the total is held in the 32-bit one.
	if (total_sectors == 0)
		total_sectors = b->total_sectors32.get();

	/*
	 * A table of no sectors, or a data area that starts past the volume's
	 * end: the arithmetic below would wrap and put clusters over the
	 * tables or off the device. A data area of no clusters is a volume.
	 */
	if (sbi->sectors_per_fat == 0 || total_sectors < sbi->data_start) {
		brelse(bh);
		goto out_invalid;
	}
	// Rounded down, so a partial cluster at the end isn't used. With 2880 sectors, data from 33
	// and one sector per cluster, that is 2847.
	total_clusters = (total_sectors - sbi->data_start) / sbi->cluster_sectors;

	// Below FAT32 the cluster count alone decides the width, so it must be taken before the count
	// is cut to the table's size.
	if (sbi->fat_width != 32)
		sbi->fat_width = total_clusters > FAT12_MAX_CLUSTERS ? 16 : 12;

	if (is_fat32(sbi))
		sbi->dirty_at_mount = b->fat32.state & FAT_STATE_DIRTY;
	else
		sbi->dirty_at_mount = b->fat16.state & FAT_STATE_DIRTY;

	/* The clusters the table has entries for. */
	if (is_fat12(sbi))
		fat_clusters = u32(u64(sb->s_blocksize) * sbi->sectors_per_fat * 8 / 12);
	else
		fat_clusters = u32(u64(sb->s_blocksize * 8 / sbi->fat_width) * sbi->sectors_per_fat);
	// The first two entries stand for no cluster, so a table with no more than those can't
	// describe any. This also keeps the subtraction below from wrapping.
	if (fat_clusters <= FAT_FIRST_CLUSTER) {
		brelse(bh);
		goto out_invalid;
	}
	// Clusters without a table entry can't be allocated. Two-sector-short tables thus shrink the
	// volume; with 3072 entries for 2847 clusters nothing is lost.
	total_clusters = min(total_clusters, fat_clusters - FAT_FIRST_CLUSTER);
	if (total_clusters > (is_fat12(sbi) ? FAT12_MAX_CLUSTERS : is_fat16(sbi) ? FAT16_MAX_CLUSTERS : FAT32_MAX_CLUSTERS)) {
		if (!silent)
			fat_msg(sb, KERN_ERR, "count of clusters too big (%u)", total_clusters);
		brelse(bh);
		goto out_invalid;
	}
	// One past the highest valid cluster number: 2847 clusters are numbered 2 to 2848, and the
	// limit is 2849.
	sbi->cluster_limit = total_clusters + FAT_FIRST_CLUSTER;
	// A stored count above the volume's size can't be right and is dropped, so it will be counted
	// afresh.
	if (sbi->free_count != FAT_FSINFO_UNKNOWN && sbi->free_count > total_clusters)
		sbi->free_count = FAT_FSINFO_UNKNOWN;
	// The hint comes from disk and may be anything, including the unknown marker; it is folded
	// into 2 up to the limit. With a limit of 2849, 2850 becomes 1 and then 2.
	sbi->next_free_hint %= sbi->cluster_limit;
	if (sbi->next_free_hint < FAT_FIRST_CLUSTER)
		sbi->next_free_hint = FAT_FIRST_CLUSTER;

	// b points into this buffer and must not be used from here on.
	brelse(bh);
	for (int k = 0; k < FAT_HASH_SIZE; k++) {
		sbi->inode_hash[k].first = nullptr;
		sbi->dir_hash[k].first = nullptr;
	}
	fat_ent_access_init(sb);

	error = -EINVAL;
	snprintf(buf, sizeof(buf), "cp%d", sbi->options.codepage);
	sbi->codepage_table = load_nls(buf);
	if (!sbi->codepage_table) {
		fat_msg(sb, KERN_ERR, "codepage %s not found", buf);
		goto out_fail;
	}
	// io_table stays null on mounts without long names, which is why its other users in this file
	// test it.
	if (sbi->options.long_names) {
		sbi->io_table = load_nls(sbi->options.iocharset);
		if (!sbi->io_table) {
			fat_msg(sb, KERN_ERR, "IO charset %s not found", sbi->options.iocharset);
			goto out_fail;
		}
	}

	error = -ENOMEM;
	fat_inode = new_inode(sb);
	if (!fat_inode)
		goto out_fail;
	FAT_I(fat_inode)->entry_pos = 0;
	sbi->fat_inode = fat_inode;

	fsinfo_inode = new_inode(sb);
	if (!fsinfo_inode)
		goto out_fail;
	// This number is what fat_write_inode recognizes to flush FSINFO.
	fsinfo_inode->i_ino = FAT_FSINFO_INO;
	sbi->fsinfo_inode = fsinfo_inode;
	insert_inode_hash(fsinfo_inode);

	root_inode = new_inode(sb);
	if (!root_inode)
		goto out_fail;
	root_inode->i_ino = FAT_ROOT_INO;
	root_inode->i_version = 1;
	error = fat_read_root(root_inode);
	if (error < 0) {
		// Dropped here because the error path below doesn't handle the root inode.
		iput(root_inode);
		goto out_fail;
	}
	error = 0;
	insert_inode_hash(root_inode);
	fat_attach(root_inode, 0);
	// d_make_root takes over the inode reference and drops it itself on failure, so no iput
	// follows.
	sb->s_root = d_make_root(root_inode);
	if (!sb->s_root) {
		fat_msg(sb, KERN_ERR, "get root inode failed");
		error = -ENOMEM;
		goto out_fail;
	}

	if (sbi->options.discard && !blk_queue_flag(bdev_get_queue(sb->s_bdev), QUEUE_DISCARD))
		fat_msg(sb, KERN_WARNING, "mounting with \"discard\" option, but the device does not support discard");

	// Last, when nothing can fail any more, so a failed mount doesn't mark the volume dirty.
	// Without force, a read-only mount leaves the disk untouched.
	fat_set_state(sb, 1, 0);
	return 0;

// For volumes that don't look like FAT; it falls through into the common cleanup. Jumps to
// out_fail keep the error they set.
out_invalid:
	error = -EINVAL;
	if (!silent)
		fat_msg(sb, KERN_INFO, "Can't find a valid FAT filesystem");
out_fail:
	// Inodes go before the record, since dropping them may still reach it through the superblock.
	if (fsinfo_inode)
		iput(fsinfo_inode);
	if (fat_inode)
		iput(fat_inode);
	fat_release_tables(sbi);
	sb->s_fs_info = nullptr;
	kfree(sbi);
	return error;
}
EXPORT_SYMBOL(fat_fill_super);

constinit const super_operations fat_sops = {
	.alloc_inode = fat_alloc_inode,
	.destroy_inode = fat_destroy_inode,
	.write_inode = fat_write_inode,
	.evict_inode = fat_evict_inode,
	.put_super = fat_put_super,
	.statfs = fat_statfs,
	.remount_fs = fat_remount,
	.show_options = fat_show_options,
};
