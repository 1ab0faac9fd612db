/*
 * The printers behind %p: the letters after the 'p' select how the object
 * at the pointer is shown. Each printer builds its text on the stack and
 * hands it to the string rules (or a value to the number rules), so the
 * conversion's width, precision and left-justify apply to the finished text
 * and the buffer discipline is the formatter's. Only the arguments and the
 * stack are used: any context may print.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/ctype.h>
#include <qarno/hardirq.h>
#include <qarno/ioport.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include "vsprintf.h"

const char hex_asc[] = "0123456789abcdef";

constinit int kptr_restrict;

namespace {

/* Addresses of 16 and below are taken for NULL by the hex-buffer printer. */
constexpr uintptr_t ZERO_OR_NULL_LIMIT = 16;
constexpr int HEX_BUFFER_MAX = 64;

int default_width(const format_spec &spec)
{
	return 2 * (int)sizeof(void *) + ((spec.flags & SPECIAL) ? 2 : 0);
}

char *plain_pointer(char *buf, char *end, const void *ptr, format_spec spec)
{
	spec.flags |= SMALL;
	if (spec.field_width == -1) {
		spec.field_width = (s16)default_width(spec);
		spec.flags |= ZEROPAD;
	}
	spec.base = 16;
	return number(buf, end, (uintptr_t)ptr, spec);
}

/* The string rules, with the pointer width when no width is given. */
char *string_with_default_width(char *buf, char *end, const char *s, format_spec spec)
{
	if (spec.field_width == -1)
		spec.field_width = (s16)default_width(spec);
	return string(buf, end, s, spec);
}

/* Decimal of a byte, no leading zeros unless three digits are wanted. */
char *put_byte_dec(char *p, u8 v, bool three_digits)
{
	char tmp[3];
	int n = (int)(put_dec_trunc8(tmp, v) - tmp);
	if (three_digits)
		for (int i = n; i < 3; i++)
			*p++ = '0';
	while (n--)
		*p++ = tmp[n];
	return p;
}

/* Dotted decimal of addr[0..3] in the order fmt[2] selects; NUL-terminated. */
char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = fmt[0] == 'i';
	int index = 0, step = 1;

	/* host order is little-endian here, the same as 'l' */
	if (fmt[2] == 'h' || fmt[2] == 'l') {
		index = 3;
		step = -1;
	}
	for (int i = 0; i < 4; i++, index += step) {
		p = put_byte_dec(p, addr[index], leading_zeros);
		if (i < 3)
			*p++ = '.';
	}
	*p = '\0';
	return p;
}

u16 ip6_group(const u8 *addr, int i) { return (u16)(addr[2 * i] << 8 | addr[2 * i + 1]); }

/* Hex without leading zeros, at least one digit. */
char *put_group(char *p, u16 word)
{
	bool started = false;
	for (int shift = 12; shift >= 0; shift -= 4) {
		u8 digit = (word >> shift) & 0x0f;
		if (digit || started || shift == 0) {
			*p++ = hex_asc[digit];
			started = true;
		}
	}
	return p;
}

char *ip6_compressed_string(char *p, const u8 *addr)
{
	bool mapped = !(addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5] | addr[6] | addr[7] |
			addr[8] | addr[9]) && addr[10] == 0xff && addr[11] == 0xff;
	bool isatap = (addr[8] | 0x02) == 0x02 && addr[9] == 0 && addr[10] == 0x5e && addr[11] == 0xfe;
	bool use_ipv4 = mapped || isatap;
	int range = use_ipv4 ? 6 : 8;

	/* the first longest run of zero groups */
	int colonpos = -1, longest = 1;
	for (int i = 0; i < range; i++) {
		int len = 0;
		while (i + len < range && ip6_group(addr, i + len) == 0)
			len++;
		if (len > longest) {
			longest = len;
			colonpos = i;
		}
	}

	bool needcolon = false;
	for (int i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon)
			*p++ = ':';
		p = put_group(p, ip6_group(addr, i));
		needcolon = true;
	}
	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, addr + 12, "I4");
	}
	*p = '\0';
	return p;
}

char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, addr[2 * i]);
		p = hex_byte_pack(p, addr[2 * i + 1]);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

} // namespace

char *symbol_string(const char *fmt, char *buf, char *end, const void *ptr, format_spec spec)
{
	char sym[KSYM_SYMBOL_LEN];
	unsigned long value = (unsigned long)ptr;

	if (fmt[0] == 'B')
		sprint_backtrace(sym, value);
	else if (fmt[0] == 's' || fmt[0] == 'f')
		sprint_symbol_no_offset(sym, value);
	else
		sprint_symbol(sym, value);
	return string(buf, end, sym, spec);
}

char *resource_string(const char *fmt, char *buf, char *end, const resource *res, format_spec spec)
{
	static constexpr format_spec io_spec = {
		.type = 0, .flags = SPECIAL | SMALL | ZEROPAD, .base = 16,
		.qualifier = QUALIFIER_NONE, .field_width = 6, .precision = -1,
	};
	static constexpr format_spec mem_spec = {
		.type = 0, .flags = SPECIAL | SMALL | ZEROPAD, .base = 16,
		.qualifier = QUALIFIER_NONE, .field_width = 10, .precision = -1,
	};
	static constexpr format_spec bus_spec = {
		.type = 0, .flags = SMALL | ZEROPAD, .base = 16,
		.qualifier = QUALIFIER_NONE, .field_width = 2, .precision = -1,
	};
	static constexpr format_spec dec_spec = {
		.type = 0, .flags = 0, .base = 10,
		.qualifier = QUALIFIER_NONE, .field_width = -1, .precision = -1,
	};
	static constexpr format_spec flag_spec = {
		.type = 0, .flags = SPECIAL | SMALL, .base = 16,
		.qualifier = QUALIFIER_NONE, .field_width = -1, .precision = -1,
	};
	static constexpr format_spec str_spec = {
		.type = 0, .flags = LEFT, .base = 10,
		.qualifier = QUALIFIER_NONE, .field_width = -1, .precision = 10,
	};
	/* "[mem 0x12345678-0x12345678 64bit pref window disabled]" is the longest */
	char sym[64];
	char *p = sym, *pend = sym + sizeof(sym) - 1;
	bool decode = fmt[0] == 'R';
	const format_spec *specp;

	p = put(p, pend, '[');
	if (res->flags & IORESOURCE_IO) {
		p = string(p, pend, "io  ", str_spec);
		specp = &io_spec;
	} else if (res->flags & IORESOURCE_MEM) {
		p = string(p, pend, "mem ", str_spec);
		specp = &mem_spec;
	} else if (res->flags & IORESOURCE_IRQ) {
		p = string(p, pend, "irq ", str_spec);
		specp = &dec_spec;
	} else if (res->flags & IORESOURCE_DMA) {
		p = string(p, pend, "dma ", str_spec);
		specp = &dec_spec;
	} else if (res->flags & IORESOURCE_BUS) {
		p = string(p, pend, "bus ", str_spec);
		specp = &bus_spec;
	} else {
		p = string(p, pend, "??? ", str_spec);
		specp = &mem_spec;
		decode = false;
	}
	p = number(p, pend, res->start, *specp);
	if (res->start != res->end) {
		p = put(p, pend, '-');
		p = number(p, pend, res->end, *specp);
	}
	if (decode) {
		if (res->flags & IORESOURCE_MEM_64)
			p = string(p, pend, " 64bit", str_spec);
		if (res->flags & IORESOURCE_PREFETCH)
			p = string(p, pend, " pref", str_spec);
		if (res->flags & IORESOURCE_WINDOW)
			p = string(p, pend, " window", str_spec);
		if (res->flags & IORESOURCE_DISABLED)
			p = string(p, pend, " disabled", str_spec);
	} else {
		p = string(p, pend, " flags ", str_spec);
		p = number(p, pend, res->flags, flag_spec);
	}
	p = put(p, pend, ']');
	*(p < pend ? p : pend) = '\0';
	return string(buf, end, sym, spec);
}

char *mac_address_string(const char *fmt, char *buf, char *end, const u8 *addr, format_spec spec)
{
	char mac[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac;
	bool reversed = fmt[1] == 'R';
	char separator = fmt[1] == 'F' ? '-' : ':';

	for (int i = 0; i < 6; i++) {
		p = hex_byte_pack(p, addr[reversed ? 5 - i : i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string(buf, end, mac, spec);
}

char *ip4_addr_string(const char *fmt, char *buf, char *end, const u8 *addr, format_spec spec)
{
	char ip4[sizeof("255.255.255.255")];
	ip4_string(ip4, addr, fmt);
	return string(buf, end, ip4, spec);
}

char *ip6_addr_string(const char *fmt, char *buf, char *end, const u8 *addr, format_spec spec)
{
	char ip6[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];
	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6, addr);
	else
		ip6_string(ip6, addr, fmt);
	return string(buf, end, ip6, spec);
}

char *uuid_string(const char *fmt, char *buf, char *end, const u8 *addr, format_spec spec)
{
	static constexpr u8 stored[16] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
	static constexpr u8 little[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
	char uuid[sizeof("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx")];
	char *p = uuid;
	const u8 *index = fmt[1] == 'l' || fmt[1] == 'L' ? little : stored;
	bool capitals = fmt[1] == 'B' || fmt[1] == 'L';

	for (int i = 0; i < 16; i++) {
		p = hex_byte_pack(p, addr[index[i]]);
		if (i == 3 || i == 5 || i == 7 || i == 9)
			*p++ = '-';
	}
	*p = '\0';
	if (capitals)
		for (p = uuid; *p; p++)
			*p = (char)toupper(*p);
	return string(buf, end, uuid, spec);
}

/*
 * Unlike the other printers this one is not bounded by a temporary text:
 * every pair and separator is counted like any other character, so a cut
 * output still reports the length the whole output has.
 */
char *hex_string(const char *fmt, char *buf, char *end, const u8 *addr, format_spec spec)
{
	int len = 1; /* no width given */
	char separator;

	if (spec.field_width == 0)
		return buf;
	if ((uintptr_t)addr <= ZERO_OR_NULL_LIMIT)
		return string(buf, end, nullptr, spec);

	switch (fmt[1]) {
	case 'C': separator = ':'; break;
	case 'D': separator = '-'; break;
	case 'N': separator = 0; break;
	default: separator = ' '; break;
	}
	if (spec.field_width > 0)
		len = min((int)spec.field_width, HEX_BUFFER_MAX);

	/* Pairs past the end are counted like any text, so a measuring pass learns the whole length. */
	for (int i = 0; i < len; i++) {
		buf = put(buf, end, hex_asc_hi(addr[i]));
		buf = put(buf, end, hex_asc_lo(addr[i]));
		if (separator && i != len - 1)
			buf = put(buf, end, separator);
	}
	return buf;
}

namespace {

/* %pK: whether the reader may see the pointer. */
bool kptr_visible()
{
	switch (kptr_restrict) {
	case 0:
		return true;
	case 1: {
		/*
		 * The capability alone is not enough: a set-id program that
		 * reads a descriptor an unprivileged user opened would show
		 * that user the addresses. Its ids differ; refuse it.
		 */
		const cred *c = current_cred();
		return has_capability_noaudit(get_current(), CAP_SYSLOG) && c->uid == c->euid &&
		       c->gid == c->egid;
	}
	default:
		return false;
	}
}

} // namespace

char *pointer(const char *fmt, char *buf, char *end, void *ptr, format_spec spec)
{
	if (!ptr && *fmt != 'K') {
		if (spec.field_width == -1)
			spec.field_width = (s16)default_width(spec);
		return string(buf, end, "(null)", spec);
	}

	switch (*fmt) {
	case 'S':
	case 's':
	case 'F':
	case 'f':
	case 'B':
		return symbol_string(fmt, buf, end, ptr, spec);
	case 'R':
	case 'r':
		return resource_string(fmt, buf, end, (const resource *)ptr, spec);
	case 'M':
	case 'm':
		return mac_address_string(fmt, buf, end, (const u8 *)ptr, spec);
	case 'I':
	case 'i':
		if (fmt[1] == '6')
			return ip6_addr_string(fmt, buf, end, (const u8 *)ptr, spec);
		if (fmt[1] == '4')
			return ip4_addr_string(fmt, buf, end, (const u8 *)ptr, spec);
		break;
	case 'U':
		return uuid_string(fmt, buf, end, (const u8 *)ptr, spec);
	case 'V': {
		const nested_format *nf = (const nested_format *)ptr;
		va_list va;
		va_copy(va, *nf->va);
		buf += vsnprintf(buf, end > buf ? (size_t)(end - buf) : 0, nf->fmt, va);
		va_end(va);
		return buf;
	}
	case 'K':
		/* the capability of whatever task an interrupt cut into means nothing */
		if (kptr_restrict && (in_irq() || in_serving_softirq() || in_nmi()))
			return string_with_default_width(buf, end, "pK-error", spec);
		if (!kptr_visible())
			ptr = nullptr;
		break;
	case 'N':
		if (fmt[1] == 'F') {
			spec.flags |= SPECIAL | SMALL | ZEROPAD;
			if (spec.field_width == -1)
				spec.field_width = 2 + 2 * (int)sizeof(u64);
			spec.base = 16;
			return number(buf, end, *(const u64 *)ptr, spec);
		}
		break;
	case 'a':
		spec.flags |= SPECIAL | SMALL | ZEROPAD;
		spec.field_width = 2 + 2 * (int)sizeof(u32);
		spec.base = 16;
		return number(buf, end, *(const u32 *)ptr, spec);
	case 'h':
		return hex_string(fmt, buf, end, (const u8 *)ptr, spec);
	}
	return plain_pointer(buf, end, ptr, spec);
}
