/* ISO 8859-15: Latin-1 with the euro sign and seven letters in place of eight signs. */
#include <qarno/init.h>
#include <qarno/nls.h>
#include "latin.h"

namespace {

// Starts from the Latin-1 units and replaces eight of them, then derives both conversion
// directions and the case maps at compile time and registers the table at init.
constexpr nls::latin1_units iso8859_15_units()
{
	nls::latin1_units u;
	u.v[0xa4] = 0x20ac;
	u.v[0xa6] = 0x0160;
	u.v[0xa8] = 0x0161;
	u.v[0xb4] = 0x017d;
	u.v[0xb8] = 0x017e;
	u.v[0xbc] = 0x0152;
	u.v[0xbd] = 0x0153;
	u.v[0xbe] = 0x0178;
	return u;
}
constexpr nls::latin1_units units = iso8859_15_units();
// The units have high bytes 0x00, 0x01 and 0x20, hence three pages.
constexpr nls::single_byte_set<3> iso8859_15(units.v);

constexpr nls::case_maps iso8859_15_case_maps()
{
	nls::case_maps m = nls::latin1_case_maps();
	// Must follow latin1_case_maps, which leaves 0xff without an upper case; the last pair gives
	// it 0xbe.
	m.pair(0xa6, 0xa8).pair(0xb4, 0xb8).pair(0xbc, 0xbd).pair(0xbe, 0xff);
	return m;
}
constexpr nls::case_maps iso8859_15_case = iso8859_15_case_maps();

nls_charset_table table = {
	"iso8859-15", nullptr, nls::sb_uni2char<iso8859_15>, nls::sb_char2uni<iso8859_15>,
	iso8859_15_case.lower, iso8859_15_case.upper, nullptr, nullptr,
};

int __init init_nls_iso8859_15() { return register_nls(&table); }

} // namespace

device_initcall(init_nls_iso8859_15, 290);
