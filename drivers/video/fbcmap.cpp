/*
 * Colour maps of the frame-buffer layer: the four default palettes, maps
 * copied between kernel and user space, maps handed to the driver; and
 * the allocation of fb_info records.
 */
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

// Keeps the default palettes and moves colour maps between them, callers' maps, user space and the
// driver. A map from user space is first copied into a temporary kernel map, then passed to
// fb_set_cmap under the fb_info lock; once the driver accepts it, the overlapping entries are
// mirrored into info->cmap. Copies between maps go through cmap_overlap, so only indices present
// in both are touched. The palette arrays are shared and writable: fb_invert_cmaps changes them in
// place, and later allocations start from the changed colours.
static u16 red2[] = { 0x0000, 0xaaaa };
static u16 green2[] = { 0x0000, 0xaaaa };
static u16 blue2[] = { 0x0000, 0xaaaa };
static u16 red4[] = { 0x0000, 0xaaaa, 0x5555, 0xffff };
static u16 green4[] = { 0x0000, 0xaaaa, 0x5555, 0xffff };
static u16 blue4[] = { 0x0000, 0xaaaa, 0x5555, 0xffff };
static u16 red8[] = { 0x0000, 0x0000, 0x0000, 0x0000, 0xaaaa, 0xaaaa, 0xaaaa, 0xaaaa };
static u16 green8[] = { 0x0000, 0x0000, 0xaaaa, 0xaaaa, 0x0000, 0x0000, 0x5555, 0xaaaa };
static u16 blue8[] = { 0x0000, 0xaaaa, 0x0000, 0xaaaa, 0x0000, 0xaaaa, 0x0000, 0xaaaa };
static u16 red16[] = { 0x0000, 0x0000, 0x0000, 0x0000, 0xaaaa, 0xaaaa, 0xaaaa, 0xaaaa,
		       0x5555, 0x5555, 0x5555, 0x5555, 0xffff, 0xffff, 0xffff, 0xffff };
static u16 green16[] = { 0x0000, 0x0000, 0xaaaa, 0xaaaa, 0x0000, 0x0000, 0x5555, 0xaaaa,
			 0x5555, 0x5555, 0xffff, 0xffff, 0x5555, 0x5555, 0xffff, 0xffff };
static u16 blue16[] = { 0x0000, 0xaaaa, 0x0000, 0xaaaa, 0x0000, 0xaaaa, 0x0000, 0xaaaa,
			0x5555, 0xffff, 0x5555, 0xffff, 0x5555, 0xffff, 0x5555, 0xffff };

static const fb_cmap default_2_colors = { 0, 2, red2, green2, blue2, nullptr };
static const fb_cmap default_4_colors = { 0, 4, red4, green4, blue4, nullptr };
static const fb_cmap default_8_colors = { 0, 8, red8, green8, blue8, nullptr };
static const fb_cmap default_16_colors = { 0, 16, red16, green16, blue16, nullptr };

// Rounds len up to the next palette: 3 gives the 4-colour map, and anything above 16 still gets
// the 16-entry one.
const fb_cmap *fb_default_cmap(int len)
{
	if (len <= 2)
		return &default_2_colors;
	if (len <= 4)
		return &default_4_colors;
	if (len <= 8)
		return &default_8_colors;
	return &default_16_colors;
}

void fb_dealloc_cmap(fb_cmap *cmap)
{
	kfree(cmap->red);
	kfree(cmap->green);
	kfree(cmap->blue);
	kfree(cmap->transp);
	// Null pointers and a zero length leave an empty map that can be released or allocated again.
	cmap->red = cmap->green = cmap->blue = cmap->transp = nullptr;
	cmap->len = 0;
}

int fb_alloc_cmap_gfp(fb_cmap *cmap, int len, int transp, unsigned gfp)
{
	size_t size = (size_t)len * sizeof(u16);
	// A map that already has this length keeps its arrays and only has the default colours
	// reloaded. Otherwise the old arrays go first, so a length of 0 just empties the map.
	if (cmap->len != (u32)len) {
		fb_dealloc_cmap(cmap);
		if (!len)
			return 0;
		cmap->red = static_cast<u16 *>(kmalloc(size, gfp));
		cmap->green = static_cast<u16 *>(kmalloc(size, gfp));
		cmap->blue = static_cast<u16 *>(kmalloc(size, gfp));
		cmap->transp = transp ? static_cast<u16 *>(kmalloc(size, gfp)) : nullptr;
		if (!cmap->red || !cmap->green || !cmap->blue || (transp && !cmap->transp)) {
			fb_dealloc_cmap(cmap);
			return -ENOMEM;
		}
	}
	cmap->start = 0;
	cmap->len = (u32)len;
	if (fb_copy_cmap(fb_default_cmap(len), cmap)) {
		fb_dealloc_cmap(cmap);
		return -EINVAL;
	}
	return 0;
}

// GFP_ATOMIC lets this be called where sleeping is not allowed.
int fb_alloc_cmap(fb_cmap *cmap, int len, int transp) { return fb_alloc_cmap_gfp(cmap, len, transp, GFP_ATOMIC); }

/* The overlap of two maps' index ranges: the entries to copy, or <= 0. */
static int cmap_overlap(u32 from_start, u32 from_len, u32 to_start, u32 to_len, u32 *fromoff, u32 *tooff)
{
	*fromoff = *tooff = 0;
	// Only one side needs an offset. From 0..15 to 8..11, fromoff is 8 and tooff 0, leaving min(4,
	// 16 - 8) = 4 entries.
	if (to_start > from_start)
		*fromoff = to_start - from_start;
	else
		*tooff = from_start - to_start;
	// Signed arithmetic lets disjoint ranges come out negative: from 0..3 to 8..11 gives min(4, 4
	// - 8) = -4, which the callers refuse.
	long a = (long)to_len - (long)*tooff, b = (long)from_len - (long)*fromoff;
	return (int)(a < b ? a : b);
}

int fb_copy_cmap(const fb_cmap *from, fb_cmap *to)
{
	u32 fromoff, tooff;
	int size = cmap_overlap(from->start, from->len, to->start, to->len, &fromoff, &tooff);
	if (size <= 0)
		return -EINVAL;
	size_t bytes = (size_t)size * sizeof(u16);
	memcpy(to->red + tooff, from->red + fromoff, bytes);
	memcpy(to->green + tooff, from->green + fromoff, bytes);
	memcpy(to->blue + tooff, from->blue + fromoff, bytes);
	// Transparency is copied only when both maps carry it; otherwise the target's own array stays
	// as it was.
	if (from->transp && to->transp)
		memcpy(to->transp + tooff, from->transp + fromoff, bytes);
	return 0;
}

int fb_cmap_to_user(const fb_cmap *from, fb_cmap_user *to)
{
	u32 fromoff, tooff;
	int size = cmap_overlap(from->start, from->len, to->start, to->len, &fromoff, &tooff);
	if (size <= 0)
		return -EINVAL;
	size_t bytes = (size_t)size * sizeof(u16);
	if (user_write_block(to->red + tooff, from->red + fromoff, bytes) ||
	    user_write_block(to->green + tooff, from->green + fromoff, bytes) ||
	    user_write_block(to->blue + tooff, from->blue + fromoff, bytes))
		return -EFAULT;
	if (from->transp && to->transp && user_write_block(to->transp + tooff, from->transp + fromoff, bytes))
		return -EFAULT;
	return 0;
}

int fb_set_cmap(fb_cmap *cmap, fb_info *info)
{
	const fb_ops *ops = info->fbops;
	if ((int)cmap->start < 0 || (!ops->fb_setcolreg && !ops->fb_setcmap))
		return -EINVAL;
	int rc = 0;
	// A driver's whole-map hook takes precedence over setting registers one by one.
	if (ops->fb_setcmap) {
		rc = ops->fb_setcmap(cmap, info);
	} else {
		u32 start = cmap->start;
		for (u32 i = 0; i < cmap->len; i++) {
			// A map without transparency passes 0xffff for every entry.
			unsigned trans = cmap->transp ? cmap->transp[i] : 0xffff;
			if (ops->fb_setcolreg(start++, cmap->red[i], cmap->green[i], cmap->blue[i], trans, info))
				break;
		}
	}
	// The mirror takes just the indices info->cmap covers, and an empty overlap does not alter the
	// result.
	if (rc == 0)
		fb_copy_cmap(cmap, &info->cmap);
	return rc;
}

int fb_set_user_cmap(fb_cmap_user *cmap, fb_info *info)
{
	// Keeps the length positive as an int and the byte count within 31 bits: the largest accepted,
	// 0x3fffffff, needs 0x7ffffffe bytes.
	if (cmap->len & 0xc0000000u)
		return -E2BIG;
	// Must start zeroed, because the allocator frees whatever arrays a map already holds when the
	// length differs.
	fb_cmap umap = {};
	int rc = fb_alloc_cmap_gfp(&umap, (int)cmap->len, cmap->transp != nullptr, GFP_KERNEL);
	if (rc)
		return rc;
	size_t size = cmap->len * sizeof(u16);
	// User memory is read before the lock is taken, so a page fault here is not served while info
	// is locked.
	if (user_read_block(umap.red, cmap->red, size) || user_read_block(umap.green, cmap->green, size) ||
	    user_read_block(umap.blue, cmap->blue, size) ||
	    (cmap->transp && user_read_block(umap.transp, cmap->transp, size))) {
		rc = -EFAULT;
		goto out;
	}
	// Set only now, since the allocation resets start to 0.
	umap.start = cmap->start;
	if (!lock_fb_info(info)) {
		rc = -ENODEV;
		goto out;
	}
	if (!info->fbops->fb_setcolreg && !info->fbops->fb_setcmap)
		rc = -EINVAL;
	else
		rc = fb_set_cmap(&umap, info);
	unlock_fb_info(info);
out:
	fb_dealloc_cmap(&umap);
	return rc;
}

void fb_invert_cmaps()
{
	// maps and lens are matched by position, so a new palette needs an entry in both. Inverting
	// twice restores the colours.
	u16 *maps[] = { red2, green2, blue2, red4, green4, blue4, red8, green8, blue8, red16, green16, blue16 };
	const unsigned lens[] = { 2, 2, 2, 4, 4, 4, 8, 8, 8, 16, 16, 16 };
	for (unsigned m = 0; m < 12; m++)
		for (unsigned i = 0; i < lens[m]; i++)
			maps[m][i] = (u16)~maps[m][i];
}

fb_info *framebuffer_alloc(size_t size, device *dev)
{
	constexpr size_t align = sizeof(long);
	// Rounds the record up so the driver's private area behind it is aligned for a long: with
	// 8-byte longs, 1001 would become 1008.
	size_t info_size = (sizeof(fb_info) + align - 1) & ~(align - 1);
	char *p = static_cast<char *>(kmalloc(info_size + size, GFP_KERNEL | __GFP_ZERO));
	if (!p)
		return nullptr;
	fb_info *info = reinterpret_cast<fb_info *>(p);
	// Without a private area, par stays null from the zeroed allocation.
	if (size)
		info->par = p + info_size;
	info->parent = dev;
	return info;
}

void framebuffer_release(fb_info *info)
{
	if (!info)
		return;
	// The private area shares info's block and goes with it; apertures is a separate allocation
	// and must be freed while info can still be read.
	kfree(info->apertures);
	kfree(info);
}
