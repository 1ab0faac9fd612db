/* Parameters only: set from the argument text, shown and changed in /sys/module/qmod_param/parameters. */
#include <qarno/module.h>

static int level = 3;
static bool verbose;
static char *greeting = nullptr;
static int hidden = 7;

module_param(level, int, 0644);
module_param(verbose, bool, 0644);
module_param(greeting, charp, 0444);
module_param(hidden, int, 0);
MODULE_INFO(intree, "Y");
MODULE_VERSION("1.2");
