/* Hex dumps and size texts. */
#include <qarno/ctype.h>
#include <qarno/hexdump.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/string.h>

// The result is an int so that -1 can stand apart from the digit values 0 to 15.
int hex_to_bin(char ch)
{
	if (ch >= '0' && ch <= '9')
		return ch - '0';
	ch = tolower(ch);
	if (ch >= 'a' && ch <= 'f')
		return ch - 'a' + 10;
	return -1;
}

// count is in output bytes, so up to 2 * count characters are read. On failure the bytes decoded
// before the bad pair stay in dst.
int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		/* The low digit is not read when the high one is bad: it may be the string's end. */
		int hi = hex_to_bin(*src++);
		if (hi < 0)
			return -1;
		int lo = hex_to_bin(*src++);
		if (lo < 0)
			return -1;
		*dst++ = (u8)((hi << 4) | lo);
	}
	return 0;
}

namespace {

/* A group of n bytes as one little-endian number, whatever the buffer's alignment. */
u64 load_group(const u8 *p, int n)
{
	// Starts at the highest byte, so bytes 34 12 become 0x1234 and are printed as 1234.
	u64 v = 0;
	for (int i = n - 1; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

} // namespace

void hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
			size_t linebuflen, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	size_t lx = 0;
	size_t ascii_column;

	/* No room even for the terminating NUL. */
	if (!linebuflen)
		return;
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (!len)
		goto nil;
	if (len > (size_t)rowsize)
		len = rowsize;
	/* Checked first, so that a group size of 0 never divides. */
	if (groupsize != 2 && groupsize != 4 && groupsize != 8)
		groupsize = 1;
	// A row that does not divide evenly falls back to single bytes: 10 bytes in groups of 4 would
	// leave 2 over.
	if (len % groupsize)
		groupsize = 1;

	if (groupsize > 1) {
		size_t ngroups = len / groupsize;
		int digits = 2 * groupsize;
		// scnprintf returns what it really stored, so lx stays below linebuflen even when the text
		// is cut.
		for (size_t j = 0; j < ngroups; j++)
			lx += scnprintf(linebuf + lx, linebuflen - lx, "%s%0*llx", j ? " " : "", digits,
					load_group(ptr + j * groupsize, groupsize));
		// Four groups of 4 bytes give 9 * 4 + 2 = 38. The hex text ends at 35 and is padded to 37,
		// leaving two spaces before the ASCII part.
		ascii_column = (digits + 1) * ngroups + 2;
	} else {
		size_t j;
		// Each byte needs two digits and a space; the last space is dropped afterwards and its
		// place can take the NUL.
		for (j = 0; j < len && lx + 3 <= linebuflen; j++) {
			hex_byte_pack(linebuf + lx, ptr[j]);
			lx += 2;
			linebuf[lx++] = ' ';
		}
		if (j)
			lx--;
		/* The column is fixed by the row size, so a short last line keeps it aligned. */
		ascii_column = 3 * rowsize + 2;
	}
	if (!ascii)
		goto nil;

	while (lx < linebuflen - 1 && lx < ascii_column - 1)
		linebuf[lx++] = ' ';
	for (size_t j = 0; j < len && lx + 2 < linebuflen; j++) {
		u8 ch = ptr[j];
		linebuf[lx++] = isascii(ch) && isprint(ch) ? (char)ch : '.';
	}
nil:
	linebuf[lx] = '\0';
}

void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	// Sized for the widest line: 32 bytes shown singly, the gap, 32 ASCII characters and the NUL.
	char linebuf[32 * 3 + 2 + 32 + 1];

	// The loop steps by rowsize, so 0 would never end; hex_dump_to_buffer applies the same rule,
	// which keeps step and line width equal.
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = min(len - i, (size_t)rowsize);
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%p: %s\n", level, prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8zx: %s\n", level, prefix_str, i, linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}

void print_hex_dump_bytes(const char *prefix_str, int prefix_type, const void *buf, size_t len)
{
	print_hex_dump(KERN_DEBUG, prefix_str, prefix_type, 16, 1, buf, len, true);
}

// units indexes both tables: 0 divides by 1000, 1 by 1024. For 1536 with units 1, the quotient is
// 1 and the remainder 512, which gives ".500", cut to ".50", so the text is "1.50 KiB". Digits are
// cut off, not rounded.
int string_get_size(u64 size, string_size_units units, char *buf, size_t len)
{
	static const char *const units_10[] = { "B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB" };
	static const char *const units_2[] = { "B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB" };
	static const char *const *const units_str[] = { units_10, units_2 };
	static const u32 divisor[] = { 1000, 1024 };
	constexpr unsigned NUNITS = ARRAY_SIZE(units_10);
	unsigned i = 0;
	u32 remainder = 0;
	char tmp[8];

	tmp[0] = '\0';
	if (size >= divisor[units]) {
		while (size >= divisor[units] && i + 1 < NUNITS) {
			// do_div leaves the quotient in size and returns the remainder; only the last
			// remainder is kept for the fraction.
			remainder = do_div(size, divisor[units]);
			i++;
		}
		/* Three significant digits in all. */
		int decimals = size < 10 ? 2 : size < 100 ? 1 : 0;
		if (decimals) {
			snprintf(tmp, sizeof(tmp), ".%03u", (unsigned)((u64)remainder * 1000 / divisor[units]));
			tmp[decimals + 1] = '\0';
		}
	}
	snprintf(buf, len, "%llu%s %s", size, tmp, units_str[units][i]);
	return 0;
}
