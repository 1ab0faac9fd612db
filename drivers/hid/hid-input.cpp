/*
 * The input consumer of HID devices. No device connects it yet, so no
 * event reaches it.
 */
#include <qarno/hid.h>
#include "hid-internal.h"

void hidinput_hid_event(hid_device *, hid_field *, hid_usage *, s32) {}
void hidinput_report_event(hid_device *, hid_report *) {}
