/*
 * The library's parameters (libata.*), the libata.force option with its
 * per-port and per-device overrides, the message prefixes that name the
 * port, link or device a message concerns, and the library's start-up.
 */
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/moduleparam.h>
#include <qarno/pci.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Turns the libata.force text into a table of overrides and applies them to ports, links and
// devices. ata_init gives the text to ata_parse_force_param, which has parse_force_one resolve the
// pieces against a fixed list of values and stores the results in ata_force_tbl. The ata_force_*
// functions search that table for entries whose numbers fit and overwrite settings in the
// structure they are given, so the text must be parsed before they run. Message prefixes and table
// share print_id and the device numbering, so numbers seen in messages can be used in the option.
int atapi_enabled = 1;
kernel_param_named("libata.atapi_enabled", atapi_enabled, param_ops_int, 0444);
int atapi_dmadir = 0;
kernel_param_named("libata.atapi_dmadir", atapi_dmadir, param_ops_int, 0444);
int atapi_passthru16 = 1;
kernel_param_named("libata.atapi_passthru16", atapi_passthru16, param_ops_int, 0444);
int libata_fua = 0;
kernel_param_named("libata.fua", libata_fua, param_ops_int, 0444);
int ata_ignore_hpa = 0;
kernel_param_named("libata.ignore_hpa", ata_ignore_hpa, param_ops_int, 0644);
int libata_dma_mask = ATA_DMA_MASK_ATA | ATA_DMA_MASK_ATAPI | ATA_DMA_MASK_CFA;
kernel_param_named("libata.dma", libata_dma_mask, param_ops_int, 0444);
int ata_probe_timeout = 0;
kernel_param_named("libata.ata_probe_timeout", ata_probe_timeout, param_ops_int, 0444);
int libata_noacpi = 0;
kernel_param_named("libata.noacpi", libata_noacpi, param_ops_int, 0444);
int libata_allow_tpm = 0;
kernel_param_named("libata.allow_tpm", libata_allow_tpm, param_ops_int, 0444);
int atapi_an = 0;
kernel_param_named("libata.atapi_an", atapi_an, param_ops_int, 0444);

/* Needed only until start-up has parsed it. */
static char ata_force_param_buf[4096] __initdata;
static param_string_arg force_arg = {sizeof(ata_force_param_buf), ata_force_param_buf};
// Mode 0 grants no access at run time, as the buffer is __initdata and does not outlive start-up.
kernel_param_named("libata.force", force_arg, param_ops_string, 0);

ata_force_ent *ata_force_tbl;
// Entries stored, which can be fewer than were allocated; 0 whenever the table pointer is null, so
// the walks below need no null check.
int ata_force_tbl_size;

namespace {

// Each builder fills one kind of setting and leaves the rest 0, which the ata_force_* functions
// read as nothing to force.
constexpr ata_force_param cbl(const char *name, unsigned c) { return {name, c, 0, 0, 0, 0, 0}; }
constexpr ata_force_param spd(const char *name, int g) { return {name, 0, g, 0, 0, 0, 0}; }
constexpr ata_force_param xfer(const char *name, unsigned bit) { return {name, 0, 0, 1ul << bit, 0, 0, 0}; }
constexpr ata_force_param hork(const char *name, unsigned on, unsigned off) { return {name, 0, 0, 0, on, off, 0}; }
constexpr ata_force_param lflag(const char *name, unsigned f) { return {name, 0, 0, 0, 0, 0, f}; }

// Transfer modes count on from PIO (bits 0 to 6) through MWDMA (7 to 11) to UDMA (12 to 19). Names
// may be abbreviated, so a new entry can make a short form ambiguous that worked before.
constexpr ata_force_param force_tbl[] = {
	cbl("40c", ATA_CBL_PATA40),
	cbl("80c", ATA_CBL_PATA80),
	cbl("short40c", ATA_CBL_PATA40_SHORT),
	cbl("unk", ATA_CBL_PATA_UNK),
	cbl("ign", ATA_CBL_PATA_IGN),
	cbl("sata", ATA_CBL_SATA),
	spd("1.5Gbps", 1),
	spd("3.0Gbps", 2),
	hork("noncq", ATA_HORKAGE_NONCQ, 0),
	hork("ncq", 0, ATA_HORKAGE_NONCQ),
	hork("dump_id", ATA_HORKAGE_DUMP_ID, 0),
	xfer("pio0", 0), xfer("pio1", 1), xfer("pio2", 2), xfer("pio3", 3),
	xfer("pio4", 4), xfer("pio5", 5), xfer("pio6", 6),
	xfer("mwdma0", 7), xfer("mwdma1", 8), xfer("mwdma2", 9), xfer("mwdma3", 10), xfer("mwdma4", 11),
	xfer("udma0", 12), xfer("udma16", 12), xfer("udma/16", 12),
	xfer("udma1", 13), xfer("udma25", 13), xfer("udma/25", 13),
	xfer("udma2", 14), xfer("udma33", 14), xfer("udma/33", 14),
	xfer("udma3", 15), xfer("udma44", 15), xfer("udma/44", 15),
	xfer("udma4", 16), xfer("udma66", 16), xfer("udma/66", 16),
	xfer("udma5", 17), xfer("udma100", 17), xfer("udma/100", 17),
	xfer("udma6", 18), xfer("udma133", 18), xfer("udma/133", 18),
	xfer("udma7", 19),
	lflag("nohrst", ATA_LFLAG_NO_HRST),
	lflag("nosrst", ATA_LFLAG_NO_SRST),
	lflag("norst", ATA_LFLAG_NO_HRST | ATA_LFLAG_NO_SRST),
	lflag("rstonce", ATA_LFLAG_RST_ONCE),
};
static_assert(sizeof(force_tbl) / sizeof(force_tbl[0]) == 49);

/*
 * Decimal digits with nothing after them. A sign is no number: "-" alone
 * would read as 0, and -1 would stand for every port or device.
 */
bool parse_decimal(const char *s, int *out)
{
	if (!*s)
		return false;
	int v = 0;
	for (; *s; s++) {
		// Tested before multiplying, so v cannot overflow. With v at 214748364 a digit 7 passes,
		// as (2147483647 - 7) / 10 is 214748364, while an 8 gives 214748363 and is refused.
		if (!isdigit(*s) || v > (0x7fffffff - (*s - '0')) / 10)
			return false;
		v = v * 10 + (*s - '0');
	}
	*out = v;
	return true;
}

/* Cuts the next comma-separated piece out of *cur; 0 when the piece parsed, else its reason. */
const char *parse_force_one(char **cur, ata_force_ent *force_ent)
{
	// Works in place, overwriting comma, colon and dot with NULs, so the buffer must be writable.
	// *cur moves on before anything is checked, so a bad piece does not keep the caller from the
	// next.
	char *start = *cur, *p = *cur;
	char *id, *val;

	while (*p != '\0' && *p != ',')
		p++;
	if (*p == '\0')
		*cur = p;
	else
		*cur = p + 1;
	*p = '\0';

	p = strchr(start, ':');
	if (!p) {
		val = strim(start);
		goto parse_val;
	}
	*p = '\0';
	id = strim(start);
	val = strim(p + 1);

	p = strchr(id, '.');
	if (p) {
		*p++ = '\0';
		if (!parse_decimal(p, &force_ent->device))
			return "invalid device";
	}
	if (!parse_decimal(id, &force_ent->port))
		return "invalid port/link";

parse_val:
	{
		const ata_force_param *match = nullptr;
		unsigned nmatch = 0;
		for (const ata_force_param &fp : force_tbl) {
			// Compares only as many characters as val has: "1.5" finds 1.5Gbps. An empty val fits
			// the whole table and ends up ambiguous.
			if (strncasecmp(val, fp.name, strlen(val)))
				continue;
			nmatch++;
			match = &fp;
			// An exact name beats longer ones: "udma1" also begins udma16, met earlier, and would
			// be ambiguous without this. "udma/1" has no exact entry, fits udma/16, udma/100 and
			// udma/133 and is refused.
			if (strcasecmp(val, fp.name) == 0) {
				nmatch = 1;
				break;
			}
		}
		if (!nmatch)
			return "unknown value";
		if (nmatch > 1)
			return "ambigious value";
		// Copied by value, with a name that points at a string literal, so the entry needs neither
		// the text nor the working copy afterwards.
		force_ent->param = *match;
	}
	return nullptr;
}

bool force_port_matches(const ata_force_ent *fe, const ata_port *ap)
{
	return fe->port == -1 || fe->port == ap->print_id;
}

/* The device's numbers: link number plus devno, and on a host link that plus 15 too. */
bool force_dev_matches(const ata_force_ent *fe, const ata_device *dev)
{
	// A host link with pmp 0 and devno 1 answers to 1 and 16. The number 0 also fits the device
	// behind fan-out link 0, so 15 is needed to name the host link's first device alone.
	int devno = dev->link->pmp + dev->devno;
	if (!force_port_matches(fe, dev->link->ap))
		return false;
	if (fe->device == -1 || fe->device == devno)
		return true;
	return ata_is_host_link(dev->link) && fe->device == devno + (int)SATA_PMP_MAX_PORTS;
}

} // namespace

/*
 * Replaces the force table by the one text gives; the pieces that do not
 * parse are reported and skipped. Returns the number of entries stored.
 */
int ata_parse_force_param(const char *text)
{
	// One more than the commas is an upper bound for the pieces, so the store below needs no
	// bounds check: "1:40c,,noncq" gets room for 3 and uses 2.
	int size = 1;
	for (const char *p = text; *p; p++)
		if (*p == ',')
			size++;

	kfree(ata_force_tbl);
	ata_force_tbl = nullptr;
	ata_force_tbl_size = 0;
	if (!*text)
		return 0;

	ata_force_tbl = static_cast<ata_force_ent *>(kmalloc(sizeof(ata_force_ent) * size, GFP_KERNEL | __GFP_ZERO));
	char *copy = static_cast<char *>(kmalloc(strlen(text) + 1, GFP_KERNEL));
	if (!ata_force_tbl || !copy) {
		printk(KERN_WARNING "ata: failed to extend force table, libata.force ignored\n");
		kfree(ata_force_tbl);
		kfree(copy);
		ata_force_tbl = nullptr;
		return 0;
	}
	strcpy(copy, text);

	int last_port = -1, last_device = -1;
	char *cur = copy, *next = copy;
	while (*cur != '\0') {
		ata_force_ent te = {-1, -1, {}};
		/* the piece as given, for the warning: parsing cuts the copy up */
		const char *piece = text + (cur - copy);
		int piece_len = 0;
		while (piece[piece_len] && piece[piece_len] != ',')
			piece_len++;
		const char *reason = parse_force_one(&next, &te);
		if (reason) {
			printk(KERN_WARNING "ata: failed to parse force parameter \"%.*s\" (%s)\n", piece_len, piece,
			       reason);
			cur = next;
			continue;
		}
		// Only a piece without a colon still has -1 here. It takes the numbers of the last piece
		// that parsed: in "1.00:udma4,noncq" both apply to port 1, device 0, while a leading
		// "noncq" keeps -1 and applies everywhere.
		if (te.port == -1) {
			te.port = last_port;
			te.device = last_device;
		}
		ata_force_tbl[ata_force_tbl_size++] = te;
		last_port = te.port;
		last_device = te.device;
		cur = next;
	}
	kfree(copy);
	return ata_force_tbl_size;
}

void ata_force_cbl(ata_port *ap)
{
	// From the back, so the last fitting cable setting in the text wins.
	for (int i = ata_force_tbl_size - 1; i >= 0; i--) {
		const ata_force_ent *fe = &ata_force_tbl[i];
		if (!force_port_matches(fe, ap) || !fe->param.cbl)
			continue;
		ap->cbl = fe->param.cbl;
		ata_port_notice(ap, "FORCE: cable set to %s\n", fe->param.name);
		return;
	}
}
EXPORT_SYMBOL(ata_force_cbl);

void ata_force_link_limits(ata_link *link)
{
	bool did_spd = false;
	int linkno = link->pmp;
	// A host link goes only by its shifted number here: "1.00:3.0Gbps" limits fan-out link 0 of
	// port 1, "1.15:3.0Gbps" the host link with pmp 0.
	if (ata_is_host_link(link))
		linkno += SATA_PMP_MAX_PORTS;

	for (int i = ata_force_tbl_size - 1; i >= 0; i--) {
		const ata_force_ent *fe = &ata_force_tbl[i];
		if (!force_port_matches(fe, link->ap))
			continue;
		if (fe->device != -1 && fe->device != linkno)
			continue;
		if (!did_spd && fe->param.spd_limit) {
			// Makes a mask of the named speed and the slower ones: 2 gives binary 11. Only the
			// last fitting speed counts, while link flags of all fitting entries add up.
			link->hw_sata_spd_limit = (1u << fe->param.spd_limit) - 1;
			ata_link_notice(link, "FORCE: PHY spd limit set to %s\n", fe->param.name);
			did_spd = true;
		}
		if (fe->param.lflags) {
			link->flags |= fe->param.lflags;
			ata_link_notice(link, "FORCE: link flag 0x%x forced -> 0x%x\n", fe->param.lflags, link->flags);
		}
	}
}

void ata_force_xfermask(ata_device *dev)
{
	for (int i = ata_force_tbl_size - 1; i >= 0; i--) {
		const ata_force_ent *fe = &ata_force_tbl[i];
		if (!force_dev_matches(fe, dev) || !fe->param.xfer_mask)
			continue;
		unsigned long pio, mwdma, udma;
		ata_unpack_xfermask(fe->param.xfer_mask, &pio, &mwdma, &udma);
		// Kinds faster than the forced one are zeroed, since a mode left there could still be
		// preferred to it. Slower kinds stay as they were.
		if (udma)
			dev->udma_mask = udma;
		else if (mwdma) {
			dev->udma_mask = 0;
			dev->mwdma_mask = mwdma;
		} else {
			dev->udma_mask = 0;
			dev->mwdma_mask = 0;
			dev->pio_mask = pio;
		}
		ata_dev_notice(dev, "FORCE: xfer_mask set to %s\n", fe->param.name);
		return;
	}
}

void ata_force_horkage(ata_device *dev)
{
	// Front to back, unlike the walks above, so a later entry has the last word: "noncq,ncq" sets
	// the flag and then clears it.
	for (int i = 0; i < ata_force_tbl_size; i++) {
		const ata_force_ent *fe = &ata_force_tbl[i];
		if (!force_dev_matches(fe, dev))
			continue;
		if (!(~dev->horkage & fe->param.horkage_on) && !(dev->horkage & fe->param.horkage_off))
			continue;
		dev->horkage |= fe->param.horkage_on;
		dev->horkage &= ~fe->param.horkage_off;
		ata_dev_notice(dev, "FORCE: horkage modified (%s)\n", fe->param.name);
	}
}

/* "ata%u: " or, with a link or device number, "ata%u.%02u: ". */
static int ata_vprintk(const char *level, int print_id, int sub, const char *fmt, va_list args)
{
	// vaf needs the address of a real va_list. Where that type is an array, the parameter args is
	// only a pointer and &args would have the wrong type.
	va_list copy;
	va_copy(copy, args);
	nested_format vaf = {fmt, &copy};
	int r;
	if (sub < 0)
		r = printk("%sata%u: %pV", level, print_id, &vaf);
	else
		r = printk("%sata%u.%02u: %pV", level, print_id, sub, &vaf);
	va_end(copy);
	return r;
}

int ata_port_printk(const ata_port *ap, const char *level, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = ata_vprintk(level, ap->print_id, -1, fmt, args);
	va_end(args);
	return r;
}
EXPORT_SYMBOL(ata_port_printk);

int ata_link_printk(const ata_link *link, const char *level, const char *fmt, ...)
{
	bool numbered = sata_pmp_attached(link->ap) || link->ap->slave_link;
	va_list args;
	va_start(args, fmt);
	int r = ata_vprintk(level, link->ap->print_id, numbered ? link->pmp : -1, fmt, args);
	va_end(args);
	return r;
}
EXPORT_SYMBOL(ata_link_printk);

int ata_dev_printk(const ata_device *dev, const char *level, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = ata_vprintk(level, dev->link->ap->print_id, dev->link->pmp + dev->devno, fmt, args);
	va_end(args);
	return r;
}
EXPORT_SYMBOL(ata_dev_printk);

int ata_ratelimit()
{
	// One state shared by all callers: one message per fifth of a second between them.
	static DEFINE_RATELIMIT_STATE(ratelimit, HZ / 5, 1);
	return ___ratelimit(&ratelimit, "ata_ratelimit");
}
EXPORT_SYMBOL(ata_ratelimit);

void ata_print_version(const device *dev, const char *version)
{
	dev_printk(KERN_DEBUG, dev, "version %s\n", version);
}
EXPORT_SYMBOL(ata_print_version);

// Returns 1 for a match and 0 for none, but -EINVAL for a width other than 1, 2 or 4, so a plain
// non-zero test would take that error for a match.
int pci_test_config_bits(pci_dev *pdev, const pci_bits *bits)
{
	unsigned long tmp = 0;
	switch (bits->width) {
	case 1: {
		u8 v;
		pci_read_config_byte(pdev, bits->reg, &v);
		tmp = v;
		break;
	}
	case 2: {
		u16 v;
		pci_read_config_word(pdev, bits->reg, &v);
		tmp = v;
		break;
	}
	case 4: {
		u32 v;
		pci_read_config_dword(pdev, bits->reg, &v);
		tmp = v;
		break;
	}
	default:
		return -EINVAL;
	}
	return (tmp & bits->mask) == bits->val;
}
EXPORT_SYMBOL(pci_test_config_bits);

int __init ata_init()
{
	// The result is not needed: with no table, start-up goes on without overrides.
	ata_parse_force_param(ata_force_param_buf);

	int rc = ata_sff_init();
	if (rc) {
		kfree(ata_force_tbl);
		ata_force_tbl = nullptr;
		ata_force_tbl_size = 0;
		return rc;
	}
	libata_transport_init();
	ata_scsi_transport_template = ata_attach_transport();
	if (!ata_scsi_transport_template) {
		ata_sff_exit();
		return -ENOMEM;
	}
	printk(KERN_DEBUG "libata version 3.00 loaded.\n");
	return 0;
}
subsys_initcall(ata_init, 017);

/* The library is built in: this runs only if it is ever taken down. */
void ata_exit()
{
	// Reverse order of ata_init: the template is released before the transport layer it came from
	// goes away.
	ata_release_transport(ata_scsi_transport_template);
	ata_scsi_transport_template = nullptr;
	libata_transport_exit();
	ata_sff_exit();
	kfree(ata_force_tbl);
	ata_force_tbl = nullptr;
	ata_force_tbl_size = 0;
}
