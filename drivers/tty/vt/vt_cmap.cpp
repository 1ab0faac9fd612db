/*
 * The colour map every console starts from: 16 colours of red, green and
 * blue, exchanged with user space as 48 bytes. Setting it repaints every
 * allocated console's palette.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/errno.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vt_kern.h>

int con_set_cmap(u8 *arg)
{
	u8 colormap[3 * 16];
	if (user_read_block(colormap, arg, sizeof(colormap)))
		return -EFAULT;
	console_lock();
	for (int i = 0, k = 0; i < 16; i++) {
		default_red[i] = colormap[k++];
		default_grn[i] = colormap[k++];
		default_blu[i] = colormap[k++];
	}
	for (int i = 0; i < MAX_NR_CONSOLES; i++) {
		vc_record *vc = vc_cons[i].d;
		if (!vc)
			continue;
		memcpy(vc->palette, colormap, sizeof(colormap));
		set_palette(vc);
	}
	console_unlock();
	return 0;
}

int con_get_cmap(u8 *arg)
{
	u8 colormap[3 * 16];
	console_lock();
	for (int i = 0, k = 0; i < 16; i++) {
		colormap[k++] = default_red[i];
		colormap[k++] = default_grn[i];
		colormap[k++] = default_blu[i];
	}
	console_unlock();
	return user_write_block(arg, colormap, sizeof(colormap)) ? -EFAULT : 0;
}
