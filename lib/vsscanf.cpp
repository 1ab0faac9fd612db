/*
 * Formatted input: the format and the input are walked together; the scan
 * stops at the first mismatch and reports how many conversions stored a
 * value.
 */
#include <qarno/ctype.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include "kstrtox.h"

namespace {

/* Saturates above S16_MAX: no width can overflow. */
int skip_atoi(const char **s)
{
	int i = 0;
	while (isdigit(**s)) {
		if (i <= S16_MAX)
			i = i * 10 + (**s - '0');
		++*s;
	}
	return i;
}

bool starts_number(const char *s, unsigned int base, bool is_sign)
{
	char digit = is_sign && *s == '-' ? s[1] : *s;

	switch (base) {
	case 16: return isxdigit(digit);
	case 8: return digit >= '0' && digit <= '7';
	default: return isdigit(digit); /* 10, and 0 (detected) */
	}
}

/*
 * The number at s as the lenient parsers read it, but of at most width
 * characters (sign and prefix included) when width > 0: the digits beyond
 * the field are not part of this number. Reading them first and dividing
 * afterwards would wrap on a long run of digits.
 */
unsigned long long scan_number(const char *s, const char **next, unsigned int base, bool is_sign,
			       int width)
{
	const char *p = s;
	bool negative = false;
	unsigned long long value;

	if (is_sign && *p == '-') {
		negative = true;
		p++;
	}
	p = _parse_integer_fixup_radix(p, &base);
	unsigned int used = _parse_integer(p, base, &value) & ~KSTRTOX_OVERFLOW;
	*next = p + used;

	if (width > 0 && *next - s > width) {
		int room = width - (int)(p - s);
		value = 0;
		if (room > 0)
			_parse_integer_limit(p, base, &value, (size_t)room);
		*next = s + width;
	}
	return negative ? 0 - value : value;
}

} // namespace

int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	int num = 0;

	while (*fmt) {
		/* white space matches any amount of white space, none included */
		if (isspace(*fmt)) {
			fmt = skip_spaces(++fmt);
			str = skip_spaces(str);
		}

		/* anything that is not a conversion must match exactly */
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;

		/* %*: skip a word of the input and the rest of the conversion */
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt)
				fmt++;
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		int field_width = -1;
		if (isdigit(*fmt)) {
			field_width = skip_atoi(&fmt);
			if (field_width <= 0)
				break;
		}

		char qualifier = 0;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || _tolower(*fmt) == 'z') {
			qualifier = *fmt++;
			if (qualifier == *fmt && qualifier == 'h') {
				qualifier = 'H';
				fmt++;
			} else if (qualifier == *fmt && qualifier == 'l') {
				qualifier = 'L';
				fmt++;
			}
		}
		if (!*fmt)
			break;

		if (*fmt == 'n') {
			*va_arg(args, int *) = (int)(str - buf);
			++fmt;
			continue;
		}
		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = S16_MAX;
			str = skip_spaces(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			is_sign = true;
			break;
		case 'd':
			is_sign = true;
			break;
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		str = skip_spaces(str);
		if (!starts_number(str, base, is_sign))
			break;

		const char *next;
		unsigned long long val = scan_number(str, &next, base, is_sign, field_width);
		/* without ll or L the value is that of the 32-bit parsers */
		if (qualifier != 'L')
			val = is_sign ? (unsigned long long)(long long)(s32)(u32)val : (u32)val;

		switch (qualifier) {
		case 'H':
			if (is_sign)
				*va_arg(args, signed char *) = (signed char)val;
			else
				*va_arg(args, unsigned char *) = (unsigned char)val;
			break;
		case 'h':
			if (is_sign)
				*va_arg(args, short *) = (short)val;
			else
				*va_arg(args, unsigned short *) = (unsigned short)val;
			break;
		case 'l':
			if (is_sign)
				*va_arg(args, long *) = (long)val;
			else
				*va_arg(args, unsigned long *) = (unsigned long)val;
			break;
		case 'L':
			if (is_sign)
				*va_arg(args, long long *) = (long long)val;
			else
				*va_arg(args, unsigned long long *) = val;
			break;
		case 'z':
		case 'Z':
			*va_arg(args, size_t *) = (size_t)val;
			break;
		default:
			if (is_sign)
				*va_arg(args, int *) = (int)val;
			else
				*va_arg(args, unsigned int *) = (unsigned int)val;
			break;
		}
		num++;
		str = next;
	}
	return num;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vsscanf(buf, fmt, args);
	va_end(args);
	return n;
}
