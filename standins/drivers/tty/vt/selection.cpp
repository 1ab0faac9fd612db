/*
 * Selection and paste, until they exist: nothing is ever selected, so
 * there is nothing to clear or paste, and a request to select is refused.
 */
#include <qarno/errno.h>
#include <qarno/vt_kern.h>

vc_record *sel_cons;

void clear_selection() {}

int set_selection(const void *, tty_struct *) { return -EINVAL; }

int paste_selection(tty_struct *) { return 0; }

int sel_loadlut(const void *) { return -EINVAL; }
