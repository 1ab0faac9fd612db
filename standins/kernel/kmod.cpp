/* User-mode helpers, until they exist: none runs, so there is nothing to disable. */
#include <qarno/kmod.h>

int __usermodehelper_disable(int) { return 0; }
