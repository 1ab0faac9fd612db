#include <qarno/console_struct.h>

vc vc_cons[MAX_NR_CONSOLES]; /* the consoles by number; all unallocated until the console lifecycle fills them */
int fg_console;		     /* the shown console; 0 until console switching arrives */
