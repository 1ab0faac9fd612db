/*
 * The kernel's printf.
 *
 * vsnprintf walks the format one piece at a time: format_decode turns the
 * next piece into a format_spec (literal text, a '*' width or precision that
 * still needs its argument, or a conversion), vsnprintf fetches the argument
 * and a printer (number, string, pointer) emits it.
 *
 * Buffer discipline, shared by every printer: the write position may run
 * past end; a character is stored only while the position is below end, but
 * every character advances it, so the result is the length the complete
 * output has.
 */
#include <qarno/bug.h>
#include <qarno/ctype.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include "vsprintf.h"

namespace {

constexpr size_t FORMAT_SIZE_MAX = 0x7fffffff; /* results are ints */
constexpr uintptr_t NULL_AREA = 4096; /* string addresses below this are never mapped */

constexpr char digits[] = "0123456789ABCDEF";

/* Saturates at S16_MAX + 1 so that a long digit string cannot overflow. */
int skip_atoi(const char **s)
{
	int i = 0;
	while (isdigit(**s)) {
		if (i <= S16_MAX)
			i = i * 10 + (*(*s)++ - '0');
		else
			++*s;
	}
	return i > S16_MAX ? S16_MAX + 1 : i;
}

/*
 * Decimal conversion without 64-bit division, which the processor lacks:
 * every quotient comes from a 32x32-bit multiply and a shift. The
 * reciprocals are exact over the ranges used (checked exhaustively).
 * Digits are written least significant first.
 */
inline u32 div10(u32 x) { return (u32)(((u64)x * 0xcccccccdu) >> 35); } /* any u32 */
inline u32 div10_small(u32 x) { return (x * 0xcccdu) >> 19; } /* x < 81920 */
inline u32 div10000(u32 x) { return (u32)(((u64)x * 0xd1b71759u) >> 45); } /* any u32 */

} // namespace

/* x < 10^8: no leading zeros, one digit for 0. */
char *put_dec_trunc8(char *buf, u32 x)
{
	do {
		u32 q = div10(x);
		*buf++ = (char)('0' + (x - q * 10));
		x = q;
	} while (x);
	return buf;
}

namespace {

/* x < 10000: exactly four digits. */
char *put_dec_full4(char *buf, u32 x)
{
	for (int i = 0; i < 4; i++) {
		u32 q = div10_small(x);
		*buf++ = (char)('0' + (x - q * 10));
		x = q;
	}
	return buf;
}

/*
 * Values of 10^8 and more: with num = w3*2^48 + w2*2^32 + w1*2^16 + w0 and
 * 2^16 = 6*10^4 + 5536, 2^32 = 42*10^8 + 9496*10^4 + 7296,
 * 2^48 = 281*10^12 + 4749*10^8 + 7671*10^4 + 656, the groups of four decimal
 * digits are sums of small products; no sum below exceeds 2^31.
 */
char *put_dec(char *buf, u64 num)
{
	if (num < 100000000)
		return put_dec_trunc8(buf, (u32)num);

	u32 w0 = (u32)num & 0xffff;
	u32 w1 = (u32)(num >> 16) & 0xffff;
	u32 w2 = (u32)(num >> 32) & 0xffff;
	u32 w3 = (u32)(num >> 48);
	u32 q, carry;

	q = 656 * w3 + 7296 * w2 + 5536 * w1 + w0;
	carry = div10000(q);
	buf = put_dec_full4(buf, q - carry * 10000);

	q = carry + 7671 * w3 + 9496 * w2 + 6 * w1;
	carry = div10000(q);
	buf = put_dec_full4(buf, q - carry * 10000);

	q = carry + 4749 * w3 + 42 * w2;
	carry = div10000(q);
	buf = put_dec_full4(buf, q - carry * 10000);

	q = carry + 281 * w3; /* below 10^8: the value is below 2^64 */
	if (q)
		return put_dec_trunc8(buf, q);
	/* num >= 10^8 leaves a non-zero digit among the twelve */
	while (buf[-1] == '0')
		--buf;
	return buf;
}

} // namespace

char *number(char *buf, char *end, u64 num, format_spec spec)
{
	char tmp[3 * sizeof(num)]; /* 22 octal digits at most */
	char locase = (char)(spec.flags & SMALL);
	bool need_pfx = (spec.flags & SPECIAL) && spec.base != 10;
	bool is_zero = num == 0;
	int width = spec.field_width;
	int precision = spec.precision;
	char sign = 0;

	if (spec.flags & SIGN) {
		if ((s64)num < 0) {
			sign = '-';
			num = -num;
			width--;
		} else if (spec.flags & PLUS) {
			sign = '+';
			width--;
		} else if (spec.flags & SPACE) {
			sign = ' ';
			width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			width -= 2;
		else if (!is_zero)
			width--;
	}

	int i = 0;
	if (num < spec.base) {
		tmp[i++] = digits[num] | locase;
	} else if (spec.base != 10) {
		int shift = spec.base == 16 ? 4 : 3;
		u32 mask = spec.base - 1u;
		do {
			tmp[i++] = digits[(u32)num & mask] | locase;
			num >>= shift;
		} while (num);
	} else {
		i = (int)(put_dec(tmp, num) - tmp);
	}

	/* a precision never truncates */
	if (i > precision)
		precision = i;
	width -= precision;

	if (!(spec.flags & (ZEROPAD | LEFT))) {
		buf = put_repeat(buf, end, ' ', width);
		width = 0;
	}
	if (sign)
		buf = put(buf, end, sign);
	if (need_pfx) {
		if (spec.base == 16 || !is_zero)
			buf = put(buf, end, '0');
		if (spec.base == 16)
			buf = put(buf, end, 'X' | locase);
	}
	/* left-justify cancels zero pad: its padding all goes after the digits */
	if (!(spec.flags & LEFT)) {
		buf = put_repeat(buf, end, (spec.flags & ZEROPAD) ? '0' : ' ', width);
		width = 0;
	}
	buf = put_repeat(buf, end, '0', precision - i);
	while (--i >= 0)
		buf = put(buf, end, tmp[i]);
	return put_repeat(buf, end, ' ', width);
}

char *string(char *buf, char *end, const char *s, format_spec spec)
{
	if ((uintptr_t)s < NULL_AREA)
		s = "(null)";

	int len = (int)(spec.precision < 0 ? strlen(s) : strnlen(s, spec.precision));
	int pad = spec.field_width - len;

	if (!(spec.flags & LEFT))
		buf = put_repeat(buf, end, ' ', pad);
	for (int i = 0; i < len; i++)
		buf = put(buf, end, s[i]);
	if (spec.flags & LEFT)
		buf = put_repeat(buf, end, ' ', pad);
	return buf;
}

namespace {

/*
 * Decodes the next piece of fmt into spec and returns the number of format
 * characters it took. A type of FMT_WIDTH or FMT_PRECISION on entry means
 * the caller has just stored that argument and the same conversion goes on.
 */
int format_decode(const char *fmt, format_spec *spec)
{
	const char *start = fmt;

	if (spec->type == FMT_WIDTH) {
		if (spec->field_width < 0) {
			spec->field_width = (s16)-spec->field_width;
			spec->flags |= LEFT;
		}
		spec->type = FMT_LITERAL;
		goto precision;
	}
	if (spec->type == FMT_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FMT_LITERAL;
		goto qualifier;
	}

	spec->type = FMT_LITERAL;
	while (*fmt && *fmt != '%')
		++fmt;
	if (fmt != start || !*fmt)
		return (int)(fmt - start);

	spec->flags = 0;
	for (;;) {
		switch (*++fmt) {
		case '-': spec->flags |= LEFT; continue;
		case '+': spec->flags |= PLUS; continue;
		case ' ': spec->flags |= SPACE; continue;
		case '#': spec->flags |= SPECIAL; continue;
		case '0': spec->flags |= ZEROPAD; continue;
		}
		break;
	}

	spec->field_width = -1;
	if (isdigit(*fmt)) {
		spec->field_width = (s16)min(skip_atoi(&fmt), S16_MAX);
	} else if (*fmt == '*') {
		spec->type = FMT_WIDTH;
		return (int)(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (isdigit(*fmt)) {
			int p = skip_atoi(&fmt);
			spec->precision = (s16)(p > S16_MAX ? 0 : p);
		} else if (*fmt == '*') {
			spec->type = FMT_PRECISION;
			return (int)(++fmt - start);
		}
	}

qualifier:
	spec->qualifier = QUALIFIER_NONE;
	switch (*fmt) {
	case 'h': case 'l': case 'L': case 'z': case 'Z': case 't':
		spec->qualifier = (u8)*fmt++;
		if (spec->qualifier == 'h' && *fmt == 'h') {
			spec->qualifier = 'H';
			++fmt;
		} else if (spec->qualifier == 'l' && *fmt == 'l') {
			spec->qualifier = 'L';
			++fmt;
		}
		break;
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c': spec->type = FMT_CHAR; return (int)(++fmt - start);
	case 's': spec->type = FMT_STR; return (int)(++fmt - start);
	case 'p': spec->type = FMT_PTR; return (int)(++fmt - start);
	case '%': spec->type = FMT_PERCENT; return (int)(++fmt - start);
	case 'n': spec->type = FMT_NRCHARS; return (int)(++fmt - start);
	case 'o': spec->base = 8; break;
	case 'x': spec->flags |= SMALL; [[fallthrough]];
	case 'X': spec->base = 16; break;
	case 'd': case 'i': spec->flags |= SIGN; break;
	case 'u': break;
	default:
		/* '%' is printed and the character (or the end) is left as literal text */
		spec->type = FMT_INVALID;
		return (int)(fmt - start);
	}

	bool is_signed = spec->flags & SIGN;
	switch (spec->qualifier) {
	case 'L': spec->type = FMT_LONG_LONG; break;
	case 'l': spec->type = is_signed ? FMT_LONG : FMT_ULONG; break;
	case 'z': case 'Z': spec->type = FMT_SIZE; break;
	case 't': spec->type = FMT_PTRDIFF; break;
	case 'H': spec->type = is_signed ? FMT_BYTE : FMT_UBYTE; break;
	case 'h': spec->type = is_signed ? FMT_SHORT : FMT_USHORT; break;
	default: spec->type = is_signed ? FMT_INT : FMT_UINT; break;
	}
	return (int)(++fmt - start);
}

} // namespace

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	format_spec spec = { .type = FMT_LITERAL, .flags = 0, .base = 10,
			     .qualifier = QUALIFIER_NONE, .field_width = -1, .precision = -1 };

	if (WARN_ON_ONCE_AT(size > FORMAT_SIZE_MAX, "lib/vsprintf", 1391))
		return 0;

	char *str = buf;
	char *end;
	if ((uintptr_t)buf + size < (uintptr_t)buf) {
		/* the buffer reaches the top of the address space */
		end = (char *)~(uintptr_t)0;
		size = (uintptr_t)end - (uintptr_t)buf;
	} else {
		end = (char *)((uintptr_t)buf + size);
	}

	/* A width or precision from the arguments still ends its conversion at the end of the format. */
	while (*fmt || spec.type == FMT_WIDTH || spec.type == FMT_PRECISION) {
		const char *piece = fmt;
		int read = format_decode(fmt, &spec);
		fmt += read;

		switch (spec.type) {
		case FMT_LITERAL:
			if (str < end)
				memcpy(str, piece, min((size_t)read, (size_t)(end - str)));
			str += read;
			break;
		case FMT_WIDTH:
			spec.field_width = (s16)va_arg(args, int);
			break;
		case FMT_PRECISION:
			spec.precision = (s16)va_arg(args, int);
			break;
		case FMT_CHAR: {
			char c = (char)(unsigned char)va_arg(args, int);
			int pad = spec.field_width - 1;
			if (!(spec.flags & LEFT))
				str = put_repeat(str, end, ' ', pad);
			str = put(str, end, c);
			if (spec.flags & LEFT)
				str = put_repeat(str, end, ' ', pad);
			break;
		}
		case FMT_STR:
			str = string(str, end, va_arg(args, const char *), spec);
			break;
		case FMT_PTR:
			str = pointer(fmt, str, end, va_arg(args, void *), spec);
			while (isalnum(*fmt))
				fmt++;
			break;
		case FMT_PERCENT:
		case FMT_INVALID:
			str = put(str, end, '%');
			break;
		case FMT_NRCHARS: {
			int *ip = va_arg(args, int *);
			*ip = (int)(str - buf);
			break;
		}
		default: {
			u64 num;
			switch (spec.type) {
			case FMT_LONG_LONG: num = va_arg(args, unsigned long long); break;
			case FMT_ULONG: num = va_arg(args, unsigned long); break;
			case FMT_LONG: num = (u64)(s64)va_arg(args, long); break;
			case FMT_SIZE:
				if (spec.flags & SIGN)
					num = (u64)(s64)va_arg(args, ssize_t);
				else
					num = va_arg(args, size_t);
				break;
			case FMT_PTRDIFF: num = (u64)(s64)va_arg(args, ptrdiff_t); break;
			case FMT_UBYTE: num = (u8)va_arg(args, int); break;
			case FMT_BYTE: num = (u64)(s64)(s8)va_arg(args, int); break;
			case FMT_USHORT: num = (u16)va_arg(args, int); break;
			case FMT_SHORT: num = (u64)(s64)(s16)va_arg(args, int); break;
			case FMT_INT: num = (u64)(s64)va_arg(args, int); break;
			default: num = va_arg(args, unsigned int); break;
			}
			str = number(str, end, num, spec);
			break;
		}
		}
	}

	if (size > 0) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
	return (int)(str - buf);
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int n = vsnprintf(buf, size, fmt, args);
	if (likely((size_t)n < size))
		return n;
	return size ? (int)(size - 1) : 0;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return n;
}

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, FORMAT_SIZE_MAX, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsnprintf(buf, FORMAT_SIZE_MAX, fmt, args);
	va_end(args);
	return n;
}

char *kvasprintf(gfp_t gfp, const char *fmt, va_list args)
{
	va_list measure;
	va_copy(measure, args);
	int len = vsnprintf(nullptr, 0, fmt, measure);
	va_end(measure);

	char *p = (char *)__kmalloc((size_t)len + 1, gfp);
	if (!p)
		return nullptr;
	vsnprintf(p, (size_t)len + 1, fmt, args);
	return p;
}

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *p = kvasprintf(gfp, fmt, args);
	va_end(args);
	return p;
}

int num_to_str(char *buf, int size, unsigned long long num)
{
	char tmp[3 * sizeof(num)];
	int len = (int)(put_dec(tmp, num) - tmp);

	if (len > size)
		return 0;
	for (int i = 0; i < len; i++)
		buf[i] = tmp[len - 1 - i];
	return len;
}
