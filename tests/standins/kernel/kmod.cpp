/* The user-mode-helper stand-in, recording: the depth asked for is kept. */
#include <qarno/kmod.h>
#include "kmod.h"

constinit int usermodehelper_disabled;

int __usermodehelper_disable(int depth)
{
	usermodehelper_disabled = depth;
	return 0;
}
