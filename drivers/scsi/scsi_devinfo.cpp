/*
 * The device list: vendor and model of an INQUIRY answer to a word of
 * quirk flags. Built at start-up from the table below and the
 * "dev_flags" text, extended at run time through /proc/scsi/device_info;
 * other drivers may register lists of their own under a key.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mm.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_devinfo.h>
#include "scsi_priv.h"

// Keeps keyed lists of device entries and answers which flag word applies to a vendor and model. A
// global list holds the tables, each with a key and its own entries, and lookup, add and delete
// first find the table of their key. Entries from text match exactly and go to the front; built-in
// ones match as prefixes and go to the back, so text overrides the built-in rows. The global table
// has to be registered before text or rows can be added, and scsi_init_devinfo keeps that order.
char scsi_dev_flags[256];
static param_string_arg dev_flags_arg = {sizeof(scsi_dev_flags), scsi_dev_flags};
// Mode 0 gives the parameter no sysfs file. scsi_init_devinfo parses the text once, and the parse
// cuts the array into pieces.
kernel_param_named("scsi_mod.dev_flags", dev_flags_arg, param_ops_string, 0);

// Used for the global key when no entry matches and the device has no flags of its own. It can be
// written at run time, which affects later lookups but not flags already handed out.
int scsi_default_dev_flags;
kernel_param_named("scsi_mod.default_dev_flags", scsi_default_dev_flags, param_ops_int, 0644);

namespace {

// Both text fields are as wide as the INQUIRY fields they are compared with and may fill them
// without a terminator, so read them with a bound such as strnlen or %.8s. Without compatible they
// are padded: "HP" is stored with six spaces after it.
struct scsi_dev_info_entry {
	list_head dev_info_list;
	char vendor[8];
	char model[16];
	unsigned flags;
	unsigned compatible; /* built-in: NUL-terminated prefixes, compared leniently */
};

// Owns its entries: scsi_dev_info_remove_list frees them together with the table.
struct scsi_dev_info_table {
	list_head node;
	list_head scsi_dev_info_list;
	// Heading in the /proc listing; null prints none, as for the global list. The pointer is kept,
	// not copied, so the string must outlive the table.
	const char *name;
	int key;
};

// Holds tables, while the member of the same name holds entries. Keys stay unique because
// scsi_dev_info_add_list refuses one that is in use.
LIST_HEAD(scsi_dev_info_list);

// Rows are appended in order and the first match wins, so a short prefix such as "MSA1000" answers
// before "MSA1000 VOLUME" further down.
struct static_entry {
	const char *vendor;
	const char *model;
	unsigned flags;
};

/* Start-up data: copied into the global list, not read afterwards. */
__initdata const static_entry scsi_static_device_list[] = {
	{"Aashima", "IMAGERY 2400SP", 0x1},
	{"CHINON", "CD-ROM CDS-431", 0x1},
	{"CHINON", "CD-ROM CDS-535", 0x1},
	{"DENON", "DRD-25X", 0x1},
	{"HITACHI", "DK312C", 0x1},
	{"HITACHI", "DK314C", 0x1},
	{"IBM", "2104-DU3", 0x1},
	{"IBM", "2104-TU3", 0x1},
	{"IMS", "CDD521/10", 0x1},
	{"MAXTOR", "XT-3280", 0x1},
	{"MAXTOR", "XT-4380S", 0x1},
	{"MAXTOR", "MXT-1240S", 0x1},
	{"MAXTOR", "XT-4170S", 0x1},
	{"MAXTOR", "XT-8760S", 0x1},
	{"MEDIAVIS", "RENO CD-ROMX2A", 0x1},
	{"MICROTEK", "ScanMakerIII", 0x1},
	{"NEC", "CD-ROM DRIVE:841", 0x1},
	{"PHILIPS", "PCA80SC", 0x1},
	{"RODIME", "RO3000S", 0x1},
	{"SUN", "SENA", 0x1},
	{"SANYO", "CRD-250S", 0x1},
	{"SEAGATE", "ST157N", 0x1},
	{"SEAGATE", "ST296", 0x1},
	{"SEAGATE", "ST1581", 0x1},
	{"SONY", "CD-ROM CDU-541", 0x1},
	{"SONY", "CD-ROM CDU-55S", 0x1},
	{"SONY", "CD-ROM CDU-561", 0x1},
	{"SONY", "CD-ROM CDU-8012", 0x1},
	{"TANDBERG", "TDC 3600", 0x1},
	{"TEAC", "CD-R55S", 0x1},
	{"TEAC", "CD-ROM", 0x1},
	{"TEAC", "MT-2ST/45S2-27", 0x1},
	{"HP", "C1750A", 0x1},
	{"HP", "C1790A", 0x1},
	{"HP", "C2500A", 0x1},
	{"MEDIAVIS", "CDR-H93MV", 0x1},
	{"MICROTEK", "ScanMaker II", 0x1},
	{"MITSUMI", "CD-R CR-2201CS", 0x1},
	{"NEC", "D3856", 0x1},
	{"QUANTUM", "LPS525S", 0x1},
	{"QUANTUM", "PD1225S", 0x1},
	{"QUANTUM", "FIREBALL ST4.3S", 0x1},
	{"RELISYS", "Scorpio", 0x1},
	{"SANKYO", "CP525", 0x1},
	{"TEXEL", "CD-ROM", 0x1},
	{"YAMAHA", "CDR100", 0x1},
	{"YAMAHA", "CDR102", 0x1},
	{"YAMAHA", "CRW8424S", 0x1},
	{"YAMAHA", "CRW6416S", 0x1},
	{"", "Scanner", 0x1},
	{"Traxdata", "CDR4120", 0x1},
	{"SONY", "SDT-5000", 0x200000},
	{"WangDAT", "Model 2600", 0x200000},
	{"WangDAT", "Model 3200", 0x200000},
	{"WangDAT", "Model 1300", 0x200000},
	{"transtec", "T5008", 0x40000},
	{"BROWNIE", "1200U3P", 0x40000},
	{"BROWNIE", "1600U3P", 0x40000},
	{"easyRAID", "16P", 0x40000},
	{"easyRAID", "X6P", 0x40000},
	{"easyRAID", "F8", 0x40000},
	{"HP", "C5713A", 0x40000},
	{"Tornado-", "F4", 0x40000},
	{"WDC WD25", "00JB-00FUA0", 0x40000},
	{"3PARdata", "VV", 0x20000},
	{"HITACHI", "DF400", 0x20000},
	{"HITACHI", "DF500", 0x20000},
	{"HITACHI", "DISK-SUBSYSTEM", 0x20000},
	{"HITACHI", "OPEN-", 0x20000},
	{"HP", "OPEN-", 0x20000},
	{"MYLEX", "DACARMRB", 0x20000},
	{"NEC", "iStorage", 0x20000},
	{"SGI", "TP9100", 0x20000},
	{"ADAPTEC", "AACRAID", 0x2},
	{"ADAPTEC", "Adaptec 5400S", 0x2},
	{"AFT PRO", "-IX CF", 0x2},
	{"COMPAQ", "CR3500", 0x2},
	{"DELL", "PERCRAID", 0x2},
	{"HP", "NetRAID-4M", 0x2},
	{"HP", "C1557A", 0x2},
	{"IBM", "AuSaV1S2", 0x2},
	{"Medion", "Flash XL  MMC/SD", 0x2},
	{"MegaRAID", "LD", 0x2},
	{"nCipher", "Fastness Crypto", 0x2},
	{"SanDisk", "ImageMate CF-SD1", 0x2},
	{"SONY", "TSL", 0x2},
	{"BELKIN", "USB 2 HS-CF", 0x402},
	{"CBOX3", "USB Storage-SMC", 0x402},
	{"Generic", "USB SD Reader", 0x402},
	/* Three revisions of one reader; revisions are not compared, so they look alike here. */
	{"Generic", "USB Storage-SMC", 0x402},
	{"Generic", "USB Storage-SMC", 0x402},
	{"Generic", "USB Storage-SMC", 0x402},
	{"CANON", "IPUBJD", 0x40},
	{"CMD", "CRA-7280", 0x40},
	{"CNSI", "G7324", 0x40},
	{"CNSi", "G8324", 0x40},
	{"DDN", "SAN DataDirector", 0x40},
	{"DELL", "PV660F", 0x40},
	{"DELL", "PV660F   PSEUDO", 0x40},
	{"DELL", "PSEUDO DEVICE .", 0x40},
	{"DELL", "PV530F", 0x40},
	{"DGC", "RAID", 0x40},
	{"DGC", "DISK", 0x40},
	{"Promise", "", 0x40},
	{"SGI", "RAID3", 0x40},
	{"SGI", "RAID5", 0x40},
	{"SUN", "T300", 0x40},
	{"SUN", "T4", 0x40},
	{"Zzyzx", "RocketStor 500S", 0x40},
	{"Zzyzx", "RocketStor 2000", 0x40},
	{"COMPAQ", "ARRAY CONTROLLER", 0x820240},
	{"COMPAQ", "LOGICAL VOLUME", 0x800002},
	{"COMPAQ", "MSA1000", 0x1040},
	{"COMPAQ", "MSA1000 VOLUME", 0x1040},
	{"COMPAQ", "HSV110", 0x21000},
	{"DEC", "HSG80", 0x21000},
	{"HP", "HSV100", 0x21000},
	{"EMC", "Invista", 0x240},
	{"FSC", "CentricStor", 0x240},
	{"HITACHI", "OP-C-", 0x240},
	{"HITACHI", "3380-", 0x240},
	{"HITACHI", "3390-", 0x240},
	{"HITACHI", "6586-", 0x240},
	{"HITACHI", "6588-", 0x240},
	{"HP", "A6189A", 0x240},
	{"HP", "DF400", 0x240},
	{"HP", "DF500", 0x240},
	{"HP", "DF600", 0x240},
	{"HP", "OP-C-", 0x240},
	{"HP", "3380-", 0x240},
	{"HP", "3390-", 0x240},
	{"HP", "6586-", 0x240},
	{"HP", "6588-", 0x240},
	{"IBM", "ProFibre 4000R", 0x240},
	{"XYRATEX", "RS", 0x240},
	{"EMC", "SYMMETRIX", 0x242},
	{"EMULEX", "MD21/S2     ESDI", 0x10},
	{"HITACHI", "HUS1530", 0x2000000},
	{"HP", "C3323-300", 0x20},
	{"MICROP", "4110", 0x20},
	{"QUANTUM", "XP34301", 0x20},
	{"SEAGATE", "ST34555N", 0x20},
	{"SEAGATE", "ST3390N", 0x20},
	{"IBM", "2105", 0x400000},
	{"ST650211", "CF", 0x400000},
	{"iomega", "jaz 1GB", 0x21},
	{"IOMEGA", "ZIP", 0x21},
	{"IOMEGA", "Io20S         *F", 0x8},
	{"INSITE", "Floptical   F*8I", 0x8},
	{"INSITE", "I325VM", 0x8},
	{"iRiver", "iFP Mass Driver", 0x80400},
	{"MATSHITA", "DMC-LC5", 0x80400},
	{"MATSHITA", "DMC-LC40", 0x80400},
	{"LASOUND", "CDX7405", 0x90},
	{"REGAL", "CDC-4X", 0x90},
	{"MATSHITA", "PD-1", 0x12},
	{"NAKAMICH", "MJ-4.8S", 0x12},
	{"NAKAMICH", "MJ-5.16S", 0x12},
	{"NEC", "PD-1 ODX654P", 0x12},
	{"NRC", "MBR-7", 0x12},
	{"NRC", "MBR-7.4", 0x12},
	{"PIONEER", "CD-ROM DRM-600", 0x12},
	{"PIONEER", "CD-ROM DRM-602X", 0x12},
	{"PIONEER", "CD-ROM DRM-604X", 0x12},
	{"PIONEER", "CD-ROM DRM-624X", 0x12},
	{"SGI", "Universal Xport", 0x100000},
	{"IBM", "Universal Xport", 0x100000},
	{"SUN", "Universal Xport", 0x100000},
	{"DELL", "Universal Xport", 0x100000},
	{"SMSC", "USB 2 HS-CF", 0x440},
	{"SONY", "CD-ROM CDU-8001", 0x4},
	{"TEXEL", "CD-ROM", 0x4},
	{"TOSHIBA", "CDROM", 0x100},
	{"TOSHIBA", "CD-ROM", 0x100},
};

// Never returns null: an unknown key gives an error pointer, so callers must test with IS_ERR.
scsi_dev_info_table *scsi_devinfo_lookup_by_key(int key)
{
	scsi_dev_info_table *devinfo_table;
	list_for_each_entry(devinfo_table, &scsi_dev_info_list, node)
		if (devinfo_table->key == key)
			return devinfo_table;
	return static_cast<scsi_dev_info_table *>(ERR_PTR(-EINVAL));
}

// Fills a fixed-width field. Shorter text is ended by a NUL in compatible mode, otherwise padded
// with spaces so that the full-width memcmp of the lookup can succeed. Text of exactly the field
// width gets neither. Longer text is cut and reported, but the entry is still used.
void scsi_strcpy_devinfo(const char *name, char *to, size_t to_length, const char *from, int compatible)
{
	size_t from_length = strlen(from);
	memcpy(to, from, min(to_length, from_length));
	if (from_length < to_length) {
		if (compatible)
			to[from_length] = '\0';
		else
			memset(&to[from_length], ' ', to_length - from_length);
	}
	if (from_length > to_length)
		printk(KERN_WARNING "%s: %s string '%s' is too long\n", __func__, name, from);
}

/* The first entry of the list with key that matches, or null. */
scsi_dev_info_entry *scsi_dev_info_list_find(const unsigned char *vendor, const unsigned char *model, int key,
					    int *err)
{
	// An unknown key gives null with err set, a missing match gives null with err 0, so callers
	// check err first. Vendor and model are read as fields of 8 and 16 bytes, not as C strings.
	scsi_dev_info_table *devinfo_table = scsi_devinfo_lookup_by_key(key);
	*err = 0;
	if (IS_ERR(devinfo_table)) {
		*err = int(PTR_ERR(devinfo_table));
		return nullptr;
	}
	scsi_dev_info_entry *devinfo;
	// List order is priority: exact entries stand in front, the newest first, and are tried before
	// the prefix entries.
	list_for_each_entry(devinfo, &devinfo_table->scsi_dev_info_list, dev_info_list) {
		if (devinfo->compatible) {
			/* Leading spaces of a field are skipped, and the entry is a prefix. */
			const char *vskip = reinterpret_cast<const char *>(vendor);
			// Bytes left in the field. Each skipped space lowers the count, so neither the
			// skipping nor the compare runs past the end.
			size_t vmax = sizeof(devinfo->vendor);
			while (vmax > 0 && *vskip == ' ') {
				vmax--;
				vskip++;
			}
			size_t len = strnlen(devinfo->vendor, sizeof(devinfo->vendor));
			if (memcmp(devinfo->vendor, vskip, min(len, vmax)))
				continue;
			const char *mskip = reinterpret_cast<const char *>(model);
			size_t mmax = sizeof(devinfo->model);
			while (mmax > 0 && *mskip == ' ') {
				mmax--;
				mskip++;
			}
			len = strnlen(devinfo->model, sizeof(devinfo->model));
			// Only the entry's own length counts. "OPEN-" has length 5, so "OPEN-V" matches; with
			// two leading spaces mmax is 14 and still 5 bytes are compared.
			if (memcmp(devinfo->model, mskip, min(len, mmax)))
				continue;
			return devinfo;
		}
		// An exact entry needs all 24 bytes equal, padding included: "DF400" does not match
		// "DF400-E" here, though it would as a prefix.
		if (!memcmp(devinfo->vendor, vendor, sizeof(devinfo->vendor)) &&
		    !memcmp(devinfo->model, model, sizeof(devinfo->model)))
			return devinfo;
	}
	return nullptr;
}

/* Entries "vendor:model:flags", comma separated; a leading quote lets a quote end the list. */
int parse_dev_info_str(char *dev_list)
{
	const char *flag_sep = ",";
	int res = 0;
	// strsep writes NULs into the text and moves next along, so the caller's buffer is used up.
	char *next = dev_list;
	if (next && next[0] == '"') {
		next++;
		flag_sep = ",\"";
	}
	char *vendor;
	// Ends at the end of the text, at an empty vendor (a trailing comma leaves one) or after the
	// first failure; entries added before a failure stay. From "A:B:0x10,C:D:2" the first round
	// takes A, B and 0x10 and leaves "C:D:2".
	while ((vendor = strsep(&next, ":")) && *vendor && !res) {
		char *model = strsep(&next, ":");
		// Looked up before strsep overwrites the separator; afterwards a quote and a comma could
		// not be told apart.
		char *end = next ? strpbrk(next, flag_sep) : nullptr;
		bool closing_quote = end && *end == '"';
		char *strflags = model ? strsep(&next, flag_sep) : nullptr;
		// Text behind the closing quote is dropped instead of being read as the next vendor.
		if (closing_quote)
			next = nullptr;
		// strsep returns null once the text has run out: "A:B" gives a model but no flags.
		if (!model || !strflags) {
			printk(KERN_ERR "%s: bad dev info string '%s' '%s' '%s'\n", "scsi_dev_info_list_add_str", vendor,
			       model ? model : "", strflags ? strflags : "");
			res = -EINVAL;
		} else {
			res = scsi_dev_info_list_add_keyed(0, vendor, model, strflags, 0, SCSI_DEVINFO_GLOBAL);
		}
	}
	return res;
}

// Counts *ppos across the tables in turn, walking from the start each time. With 3 entries in the
// first table, position 4 is the second entry of the next. Null ends the listing.
void *devinfo_seq_start(seq_file *, loff_t *ppos)
{
	loff_t pos = *ppos;
	scsi_dev_info_table *t;
	list_for_each_entry(t, &scsi_dev_info_list, node) {
		list_head *e;
		list_for_each(e, &t->scsi_dev_info_list)
			if (pos-- == 0)
				return e;
	}
	return nullptr;
}

void *devinfo_seq_next(seq_file *m, void *, loff_t *ppos)
{
	// The entry passed in is ignored; the walk starts afresh from the new position.
	++*ppos;
	return devinfo_seq_start(m, ppos);
}

void devinfo_seq_stop(seq_file *, void *) {}

int devinfo_seq_show(seq_file *m, void *v)
{
	auto *devinfo = list_entry(static_cast<list_head *>(v), scsi_dev_info_entry, dev_info_list);
	scsi_dev_info_table *t;
	list_for_each_entry(t, &scsi_dev_info_list, node) {
		// The heading is printed with the first entry of a named table, so an empty table shows
		// none.
		if (t->name && t->scsi_dev_info_list.next == &devinfo->dev_info_list) {
			seq_printf(m, "[%s]:\n", t->name);
			break;
		}
	}
	seq_printf(m, "'%.8s' '%.16s' 0x%x\n", devinfo->vendor, devinfo->model, devinfo->flags);
	return 0;
}

const seq_operations scsi_devinfo_seq_ops = {
	.start = devinfo_seq_start,
	.stop = devinfo_seq_stop,
	.next = devinfo_seq_next,
	.show = devinfo_seq_show,
};

int proc_scsi_devinfo_open(inode *, file *f) { return seq_open(f, &scsi_devinfo_seq_ops); }

/* Errors of the text are only printed: the write always takes it all. */
ssize_t proc_scsi_devinfo_write(file *, const char *buf, size_t length, loff_t *)
{
	ssize_t err;
	// On success this function owns the page and has to give it back with free_page.
	char *buffer = scsi_proc_text(buf, length, &err);
	if (!buffer)
		return err;
	parse_dev_info_str(buffer);
	free_page(reinterpret_cast<unsigned long>(buffer));
	return ssize_t(length);
}

constinit const file_operations scsi_devinfo_proc_fops = [] {
	file_operations fops = seq_file_operations(proc_scsi_devinfo_open);
	fops.write = proc_scsi_devinfo_write;
	return fops;
}();

} // namespace

// The table of key must exist already. Non-null strflags replaces flags and is read with base 0,
// so "0x40" is 64 and "64" is the same. Duplicates are not refused: a second exact entry goes in
// front and hides the first, a second compatible one lands behind and is not reached.
int scsi_dev_info_list_add_keyed(int compatible, const char *vendor, const char *model, const char *strflags,
				 unsigned flags, int key)
{
	scsi_dev_info_table *devinfo_table = scsi_devinfo_lookup_by_key(key);
	if (IS_ERR(devinfo_table))
		return int(PTR_ERR(devinfo_table));
	auto *devinfo = static_cast<scsi_dev_info_entry *>(kmalloc(sizeof(scsi_dev_info_entry), GFP_KERNEL));
	if (!devinfo) {
		printk(KERN_ERR "%s: no memory\n", "scsi_dev_info_list_add_keyed");
		return -ENOMEM;
	}
	scsi_strcpy_devinfo("vendor", devinfo->vendor, sizeof(devinfo->vendor), vendor, compatible);
	scsi_strcpy_devinfo("model", devinfo->model, sizeof(devinfo->model), model, compatible);
	devinfo->flags = strflags ? unsigned(simple_strtoul(strflags, nullptr, 0)) : flags;
	devinfo->compatible = unsigned(compatible);
	if (compatible)
		list_add_tail(&devinfo->dev_info_list, &devinfo_table->scsi_dev_info_list);
	else
		list_add(&devinfo->dev_info_list, &devinfo_table->scsi_dev_info_list);
	return 0;
}
EXPORT_SYMBOL(scsi_dev_info_list_add_keyed);

// Removes the one entry a lookup would return, so a prefix is enough to hit a compatible entry,
// and a duplicate behind it then takes effect. Exact entries are found only with space-padded
// fields. An unknown key gives -EINVAL, no match -ENOENT.
int scsi_dev_info_list_del_keyed(const char *vendor, const char *model, int key)
{
	int err;
	scsi_dev_info_entry *found = scsi_dev_info_list_find(reinterpret_cast<const unsigned char *>(vendor),
							    reinterpret_cast<const unsigned char *>(model), key, &err);
	if (err)
		return err;
	if (!found)
		return -ENOENT;
	list_del(&found->dev_info_list);
	kfree(found);
	return 0;
}
EXPORT_SYMBOL(scsi_dev_info_list_del_keyed);

// A matching entry with flags 0 is still an answer and ends the search. Without a match, keys
// other than the global one give 0. An unknown key gives a negative errno, which callers must tell
// from flags.
int scsi_get_device_flags_keyed(scsi_device *sdev, const unsigned char *vendor, const unsigned char *model,
				int key)
{
	int err;
	scsi_dev_info_entry *devinfo = scsi_dev_info_list_find(vendor, model, key, &err);
	if (err)
		return err;
	if (devinfo)
		return int(devinfo->flags);
	if (key != SCSI_DEVINFO_GLOBAL)
		return 0;
	// sdev may be null; flags of 0 count as unset and lead on to the default.
	if (sdev && sdev->sdev_bflags)
		return int(sdev->sdev_bflags);
	return scsi_default_dev_flags;
}
EXPORT_SYMBOL(scsi_get_device_flags_keyed);

// Relies on the global table being registered, as the cast would turn an error number into flag
// bits.
unsigned scsi_get_device_flags(scsi_device *sdev, const unsigned char *vendor, const unsigned char *model)
{
	return unsigned(scsi_get_device_flags_keyed(sdev, vendor, model, SCSI_DEVINFO_GLOBAL));
}

int scsi_dev_info_add_list(int key, const char *name)
{
	if (!IS_ERR(scsi_devinfo_lookup_by_key(key)))
		return -EEXIST;
	auto *t = static_cast<scsi_dev_info_table *>(kmalloc(sizeof(scsi_dev_info_table), GFP_KERNEL));
	if (!t)
		return -ENOMEM;
	INIT_LIST_HEAD(&t->node);
	INIT_LIST_HEAD(&t->scsi_dev_info_list);
	t->name = name;
	t->key = key;
	list_add_tail(&t->node, &scsi_dev_info_list);
	return 0;
}
EXPORT_SYMBOL(scsi_dev_info_add_list);

// Frees the entries and then the table, so no pointer to either may be kept beyond this call.
int scsi_dev_info_remove_list(int key)
{
	scsi_dev_info_table *t = scsi_devinfo_lookup_by_key(key);
	if (IS_ERR(t))
		return -EINVAL;
	list_del(&t->node);
	while (!list_empty(&t->scsi_dev_info_list)) {
		auto *d = list_first_entry(&t->scsi_dev_info_list, scsi_dev_info_entry, dev_info_list);
		list_del(&d->dev_info_list);
		kfree(d);
	}
	kfree(t);
	return 0;
}
EXPORT_SYMBOL(scsi_dev_info_remove_list);

int scsi_dev_info_list_add_str(char *dev_list) { return parse_dev_info_str(dev_list); }

// The proc file goes first, so that no new reader opens a list about to be freed. Tables under
// other keys are left to whoever registered them.
void scsi_exit_devinfo()
{
	remove_proc_entry("scsi/device_info", nullptr);
	scsi_dev_info_remove_list(SCSI_DEVINFO_GLOBAL);
}

// The proc file comes last, when the list is filled. A malformed dev_flags text makes the whole
// start-up fail, unlike bad text written to the proc file, which is only printed.
int __init scsi_init_devinfo()
{
	int error = scsi_dev_info_add_list(SCSI_DEVINFO_GLOBAL, nullptr);
	if (error)
		return error;
	error = scsi_dev_info_list_add_str(scsi_dev_flags);
	if (error)
		goto out;
	for (const static_entry &e : scsi_static_device_list) {
		// Compatible 1 appends the row behind the dev_flags entries; null strflags makes the
		// numeric flags count.
		error = scsi_dev_info_list_add_keyed(1, e.vendor, e.model, nullptr, e.flags, SCSI_DEVINFO_GLOBAL);
		if (error)
			goto out;
	}
	if (!proc_create("scsi/device_info", 0, nullptr, &scsi_devinfo_proc_fops)) {
		error = -ENOMEM;
		goto out;
	}
	return 0;
out:
	scsi_exit_devinfo();
	return error;
}
