/*
 * Stand-ins for the virtual terminals' display back-ends, until the
 * terminal layer exists: a VGA back-end record with only a name, so that
 * setup_arch's choice is kept and can be checked.
 */
#include <qarno/console.h>

struct consw {
	const char *name;
};

constinit const consw vga_con = { "vga" };
constinit const consw *conswitchp;
