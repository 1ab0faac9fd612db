/* UTF-8 as a character set: characters of the basic plane only, case maps the identity. */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/nls.h>

namespace {

// Registers a charset table whose two converters turn one 16-bit code into UTF-8 bytes and back,
// returning the byte count or a negative error; one identity table serves as both case maps.
struct identity_map {
	u8 v[256];
	constexpr identity_map() : v()
	{
		for (int c = 0; c < 256; c++)
			v[c] = u8(c);
	}
};
constexpr identity_map identity;

int uni2char(u16 uni, u8 *out, int boundlen)
{
	if (boundlen <= 0)
		return -ENAMETOOLONG;
	int n = utf32_to_utf8(uni, out, boundlen);
	if (n == -1) {
		*out = '?';
		return -EINVAL;
	}
	return n;
}

int char2uni(const u8 *raw, int boundlen, u16 *uni)
{
	unicode_t u;
	int n = utf8_to_utf32(raw, boundlen, &u);
	// U+1F600 decodes without error but lies above 0xffff, so it fails just as malformed input
	// does.
	if (n < 0 || u > 0xffff) {
		*uni = '?';
		return -EINVAL;
	}
	*uni = u16(u);
	return n;
}

nls_charset_table table = {
	"utf8", nullptr, uni2char, char2uni, identity.v, identity.v, nullptr, nullptr,
};

int __init init_nls_utf8() { return register_nls(&table); }

} // namespace

device_initcall(init_nls_utf8, 295);
