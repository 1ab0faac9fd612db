/*
 * Unblanking, until blanking exists: nothing is ever blanked.
 */
#include <qarno/vt_kern.h>

void unblank_screen() {}
