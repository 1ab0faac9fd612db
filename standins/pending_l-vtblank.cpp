#include <qarno/kbd_kern.h>

int vt_get_shift_state() { return 0; } // the keyboard's shift state
