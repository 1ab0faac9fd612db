/* ISO 8859-1: every byte is the unit of the same value. */
#include <qarno/init.h>
#include <qarno/nls.h>
#include "latin.h"

namespace {

constexpr nls::latin1_units units;
constexpr nls::single_byte_set<1> iso8859_1(units.v);
constexpr nls::case_maps iso8859_1_case = nls::latin1_case_maps();

nls_charset_table table = {
	"iso8859-1", nullptr, nls::sb_uni2char<iso8859_1>, nls::sb_char2uni<iso8859_1>,
	iso8859_1_case.lower, iso8859_1_case.upper, nullptr, nullptr,
};

int __init init_nls_iso8859_1() { return register_nls(&table); }

} // namespace

device_initcall(init_nls_iso8859_1, 285);
