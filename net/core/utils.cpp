/*
 * The network warnings' rate limit and the parsers of textual addresses.
 * The parsers build the address aside and copy it out only once the whole
 * text was valid.
 */
#include <qarno/byteorder.h>
#include <qarno/ctype.h>
#include <qarno/hexdump.h>
#include <qarno/net_utils.h>
#include <qarno/string.h>

DEFINE_RATELIMIT_STATE(net_ratelimit_state, 5 * HZ, 10);

int net_ratelimit() { return ___ratelimit(&net_ratelimit_state, "net_ratelimit"); }

u32 in_aton(const char *str)
{
	u32 l = 0;
	for (int i = 0; i < 4; i++) {
		l <<= 8;
		if (*str != '\0') {
			u32 val = 0;
			while (*str != '\0' && *str != '.' && *str != '\n') {
				val = val * 10 + (u32)(*str - '0');
				str++;
			}
			l += val;
			if (*str != '\0')
				str++;
		}
	}
	return htonl(l);
}

namespace {

/* Character classes: a hexadecimal digit carries its value in the low byte. */
constexpr unsigned XDIGIT = 0x00010000;
constexpr unsigned DIGIT = 0x00020000;
constexpr unsigned COLON_MASK = 0x00700000;
constexpr unsigned COLON_1 = 0x00100000;   /* a single colon may follow */
constexpr unsigned COLON_2 = 0x00200000;   /* the second colon of "::" may follow */
constexpr unsigned COLON_1_2 = 0x00400000; /* a colon that may begin "::" */
constexpr unsigned DOT = 0x00800000;
constexpr unsigned DELIM = 0x10000000;
constexpr unsigned START = 0x20000000;     /* no word begun yet */
constexpr unsigned UNKNOWN = 0x40000000;

unsigned char_class(char c, int delim)
{
	if (c == delim || c == '\0')
		return DELIM;
	if (c == ':')
		return COLON_MASK;
	if (c == '.')
		return DOT;
	int val = hex_to_bin(c);
	if (val >= 0)
		return (unsigned)val | XDIGIT | (val < 10 ? DIGIT : 0);
	return delim == -1 ? DELIM : UNKNOWN;
}

} // namespace

int in4_pton(const char *src, int srclen, u8 *dst, int delim, const char **end)
{
	u8 dbuf[4];
	int ret = 0, parts = 0, digits = 0;
	unsigned w = 0;
	if (srclen < 0)
		srclen = (int)strlen(src);
	const char *s = src;
	for (;;) {
		unsigned c = char_class(srclen > 0 ? *s : '\0', delim);
		if (!(c & (DIGIT | DOT | DELIM | COLON_MASK)))
			goto out;
		if (c & (DOT | DELIM | COLON_MASK)) {
			if (!digits)
				goto out;
			dbuf[parts++] = (u8)w;
			w = 0;
			digits = 0;
			if (c & (DELIM | COLON_MASK)) {
				if (parts != 4)
					goto out;
				break;
			}
			if (parts >= 4)
				goto out;
		} else {
			w = w * 10 + (c & 0xff);
			digits++;
			if (w > 255)
				goto out;
		}
		s++;
		srclen--;
	}
	memcpy(dst, dbuf, sizeof(dbuf));
	ret = 1;
out:
	if (end)
		*end = s;
	return ret;
}

int in6_pton(const char *src, int srclen, u8 *dst, int delim, const char **end)
{
	u8 dbuf[16] = {};
	u8 *d = dbuf, *dc = nullptr, *const dend = dbuf + sizeof(dbuf);
	const char *s = src, *tok = nullptr;
	unsigned state = COLON_1_2 | XDIGIT | START;
	unsigned w = 0;
	int digits = 0, ret = 0;
	if (srclen < 0)
		srclen = (int)strlen(src);
	for (;;) {
		unsigned c = char_class(srclen > 0 ? *s : '\0', delim);
		if (!(c & state))
			goto out;
		if (c & (DELIM | COLON_MASK)) {
			if (!(state & START)) {
				*d++ = (u8)(w >> 8);
				*d++ = (u8)w;
			}
			w = 0;
			digits = 0;
			if (c & DELIM)
				break;
			switch (state & COLON_MASK) {
			case COLON_2: /* "::": the compression point */
				dc = d;
				state = XDIGIT | DELIM;
				if (dc >= dend)
					state |= START;
				break;
			case COLON_1 | COLON_1_2:
				state = XDIGIT | COLON_2;
				break;
			case COLON_1:
				state = XDIGIT;
				break;
			case COLON_1_2: /* a leading colon */
				state = COLON_2;
				break;
			default:
				state = 0;
			}
			tok = s + 1;
		} else if (c & DOT) {
			ret = in4_pton(tok ? tok : s, srclen + (int)(s - (tok ? tok : s)), d, delim, &s);
			if (ret <= 0)
				goto out;
			d += 4;
			break;
		} else {
			w = (w << 4) | (c & 0xff);
			digits++;
			state = COLON_1 | DELIM;
			if (digits < 4)
				state |= XDIGIT;
			/* Without "::" all eight groups are needed. */
			if (!dc && d + 2 < dend) {
				state |= COLON_1_2;
				state &= ~DELIM;
			}
			if (d + 2 >= dend)
				state &= ~(COLON_1 | COLON_1_2);
		}
		if ((dc && d + 4 < dend) || d + 4 == dend)
			state |= DOT;
		if (d >= dend)
			state &= ~(XDIGIT | COLON_MASK);
		s++;
		srclen--;
	}
	if (dc) {
		/* The words after the compression point go to the end; the gap is zeros. */
		int after = (int)(d - dc), before = (int)(dc - dbuf);
		u8 out[16] = {};
		memcpy(out, dbuf, before);
		memcpy(out + 16 - after, dc, after);
		memcpy(dst, out, sizeof(out));
	} else {
		memcpy(dst, dbuf, sizeof(dbuf));
	}
	ret = 1;
out:
	if (end)
		*end = s;
	return ret;
}

int mac_pton(const char *s, u8 *mac)
{
	constexpr int ETH_ALEN = 6;
	if (strlen(s) < 3 * ETH_ALEN - 1)
		return 0;
	for (int i = 0; i < ETH_ALEN; i++) {
		if (!isxdigit(s[i * 3]) || !isxdigit(s[i * 3 + 1]))
			return 0;
		if (i != ETH_ALEN - 1 && s[i * 3 + 2] != ':')
			return 0;
	}
	for (int i = 0; i < ETH_ALEN; i++)
		mac[i] = (u8)((hex_to_bin(s[i * 3]) << 4) | hex_to_bin(s[i * 3 + 1]));
	return 1;
}
