/*
 * Stands in for the USB character major of interface drivers: major 180
 * is not claimed.
 */
int usb_major_init() { return 0; }
void usb_major_cleanup() {}
