/* Exports for qmod_user: one plain, one for GPL users only. No routines: it loads and goes as it is. */
#include <qarno/module.h>

extern "C" int qmod_lib_add(int a, int b) { return a + b; }
extern "C" int qmod_lib_twice(int a) { return 2 * a; }
EXPORT_SYMBOL(qmod_lib_add);
EXPORT_SYMBOL_GPL(qmod_lib_twice);
MODULE_INFO(intree, "Y");
