/*
 * The VGA text console, until the console drivers exist: a record with
 * only a name, which setup_arch can choose.
 */
#include <qarno/console.h>

struct consw {
	const char *name;
};

constinit const consw vga_con = { "vga" };
