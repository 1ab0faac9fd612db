/* Plain ASCII: bytes 0x80 to 0xFF are no characters. */
#include <qarno/init.h>
#include <qarno/nls.h>
#include "nls_single.h"

namespace {

// Registers at init a table whose conversions and case maps are computed at compile time; the
// upper 128 units stay zero, which means no character.
constexpr u16 ascii_units[256] = {
#define U4(b) u16(b), u16(b + 1), u16(b + 2), u16(b + 3)
#define U16(b) U4(b), U4(b + 4), U4(b + 8), U4(b + 12)
	U16(0x00), U16(0x10), U16(0x20), U16(0x30), U16(0x40), U16(0x50), U16(0x60), U16(0x70),
#undef U16
#undef U4
};
constexpr nls::single_byte_set<1> ascii(ascii_units);

constexpr nls::case_maps ascii_case_maps()
{
	nls::case_maps m;
	// The maps start as identity, so without this loop 0x80 would map to itself, a byte that is no
	// character here.
	for (int c = 0x80; c < 0x100; c++)
		m.no_upper(u8(c)).no_lower(u8(c));
	return m;
}
constexpr nls::case_maps ascii_case = ascii_case_maps();

nls_charset_table table = {
	"ascii", nullptr, nls::sb_uni2char<ascii>, nls::sb_char2uni<ascii>,
	ascii_case.lower, ascii_case.upper, nullptr, nullptr,
};

int __init init_nls_ascii() { return register_nls(&table); }

} // namespace

device_initcall(init_nls_ascii, 280);
