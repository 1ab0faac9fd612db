/* Raw report readers of HID devices. None connects yet. */
#include <qarno/hid.h>
#include "hid-internal.h"

int hidraw_report_event(hid_device *, u8 *, int) { return 0; }
