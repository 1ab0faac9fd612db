/*
 * Buffers of PCM substreams. A driver preallocates one buffer per
 * substream when it creates its PCM (the hardware may need it physically
 * contiguous, which is easiest to find early); hw_params then uses it or
 * allocates one of the size asked for. When the PCM goes, a buffer whose
 * substream has an id goes to the reserved list for the next load.
 *
 * The "prealloc" file of a substream resizes the preallocated buffer while
 * the substream is closed; "prealloc_max" shows the limit.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/slab.h>
#include <qarno/sound/core.h>
#include <qarno/sound/info.h>
#include <qarno/sound/memalloc.h>
#include <qarno/sound/pcm.h>
#include <qarno/sound/pcm_lib.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>

// Decides where a substream's sample buffer comes from and who frees it. At PCM creation a buffer
// may be taken from the reserved list or allocated, and it then belongs to the substream. When
// hardware parameters are set, snd_pcm_lib_malloc_pages points the runtime at that buffer if it is
// large enough, or at a private one that snd_pcm_lib_free_pages later releases. The vmalloc
// functions are a separate path using the same runtime fields, so the two kinds must not be mixed
// on one runtime.
constinit int preallocate_dma = 1;
constinit int maximum_substreams = 4;
// Mode 0444 makes both settings readable but not writable while the system runs.
kernel_param_named("snd_pcm.preallocate_dma", preallocate_dma, param_ops_int, 0444);
kernel_param_named("snd_pcm.maximum_substreams", maximum_substreams, param_ops_int, 0444);

namespace {

constexpr size_t snd_minimum_buffer = 16384;

/* Halves the size on -ENOMEM down to the minimum; bytes 0 when nothing fits. */
int preallocate_pcm_pages(snd_pcm_substream *substream, size_t size)
{
	snd_dma_buffer *dmab = &substream->dma_buffer;
	int err;
	do {
		err = snd_dma_alloc_pages(dmab->dev.type, dmab->dev.dev, size, dmab);
		if (err != -ENOMEM)
			return err;
		// A request for 65536 bytes goes on to 32768 and 16384 and then gives up. The first size
		// is tried even if it is below the minimum.
		size >>= 1;
	} while (size >= snd_minimum_buffer);
	dmab->bytes = 0;
	// Finding no memory is no error here, since a buffer can still be allocated when the stream is
	// configured.
	return 0;
}

void snd_pcm_lib_preallocate_proc_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *substream = static_cast<snd_pcm_substream *>(entry->private_data);
	snd_iprintf(buffer, "%lu\n", static_cast<unsigned long>(substream->dma_buffer.bytes / 1024));
}

void snd_pcm_lib_preallocate_max_proc_read(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *substream = static_cast<snd_pcm_substream *>(entry->private_data);
	snd_iprintf(buffer, "%lu\n", static_cast<unsigned long>(substream->dma_max / 1024));
}

void snd_pcm_lib_preallocate_proc_write(snd_info_entry *entry, snd_info_buffer *buffer)
{
	auto *substream = static_cast<snd_pcm_substream *>(entry->private_data);
	/* Opens wait: one between the check and the swap would take the buffer freed here. */
	guard<mutex_held> g(&substream->pcm->open_mutex);
	// An open substream may be using the buffer, so it cannot be exchanged now.
	if (substream->runtime) {
		buffer->error = -EBUSY;
		return;
	}
	char line[64], str[64];
	if (snd_info_get_line(buffer, line, sizeof(line))) {
		buffer->error = -EINVAL;
		return;
	}
	snd_info_get_str(str, line, sizeof(str));
	unsigned long kib = simple_strtoul(str, nullptr, 10);
	size_t size = kib * 1024;
	/* A count whose bytes do not fit would wrap to a small size: it is above any limit. */
	if (kib > ~size_t(0) / 1024 || (size != 0 && size < 8192) || size > substream->dma_max) {
		buffer->error = -EINVAL;
		return;
	}
	if (substream->dma_buffer.bytes == size)
		return;
	// The new buffer is obtained before the old one goes, so a failed allocation leaves the
	// substream as it was.
	snd_dma_buffer new_dmab = {};
	if (size > 0) {
		if (snd_dma_alloc_pages(substream->dma_buffer.dev.type, substream->dma_buffer.dev.dev, size,
					&new_dmab) < 0) {
			buffer->error = -ENOMEM;
			return;
		}
		substream->buffer_bytes_max = size;
	} else {
		// Size 0 drops the preallocated buffer, and with it the limit its size put on the stream.
		substream->buffer_bytes_max = ~size_t(0);
	}
	if (substream->dma_buffer.area)
		snd_dma_free_pages(&substream->dma_buffer);
	// The device description survives the exchange even at size 0, because later allocations read
	// it from here.
	new_dmab.dev = substream->dma_buffer.dev;
	substream->dma_buffer = new_dmab;
}

void preallocate_info_init(snd_pcm_substream *substream)
{
	snd_card *card = substream->pcm->card;
	snd_info_entry *entry = snd_info_create_card_entry(card, "prealloc", substream->proc_root);
	if (entry) {
		entry->text.read = snd_pcm_lib_preallocate_proc_read;
		entry->text.write = snd_pcm_lib_preallocate_proc_write;
		entry->mode |= 0200; /* the owner may resize */
		entry->private_data = substream;
		// A file that cannot be registered is given up without failing the PCM; the null pointer
		// records that there is none.
		if (snd_info_register(entry) < 0) {
			snd_info_free_entry(entry);
			entry = nullptr;
		}
	}
	substream->proc_prealloc_entry = entry;
	entry = snd_info_create_card_entry(card, "prealloc_max", substream->proc_root);
	if (entry) {
		entry->text.read = snd_pcm_lib_preallocate_max_proc_read;
		entry->private_data = substream;
		if (snd_info_register(entry) < 0) {
			snd_info_free_entry(entry);
			entry = nullptr;
		}
	}
	substream->proc_prealloc_max_entry = entry;
}

int snd_pcm_lib_preallocate_pages1(snd_pcm_substream *substream, size_t size, size_t max)
{
	// Substreams from maximum_substreams on get no buffer in advance, which saves memory on
	// devices with many; theirs is allocated when they are configured.
	if (size > 0 && preallocate_dma && substream->number < maximum_substreams) {
		size_t got = snd_dma_get_reserved_buf(&substream->dma_buffer, substream->dma_buf_id);
		if (got && got < size) {
			/* Too small for what the driver asks now. */
			snd_dma_free_pages(&substream->dma_buffer);
			// Cleared before the next attempt, which may find no memory: the freed area must not
			// look like a usable buffer.
			substream->dma_buffer.bytes = 0;
			substream->dma_buffer.area = nullptr;
		}
		// Also true when nothing was reserved, as got is then 0. A reserved buffer of the wanted
		// size or more is kept whole, and its real size becomes the limit below.
		if (got < size)
			preallocate_pcm_pages(substream, size);
	}
	if (substream->dma_buffer.bytes > 0)
		substream->buffer_bytes_max = substream->dma_buffer.bytes;
	substream->dma_max = max;
	preallocate_info_init(substream);
	return 0;
}

} // namespace

int snd_pcm_lib_preallocate_free(snd_pcm_substream *substream)
{
	if (substream->dma_buffer.area) {
		/* A buffer the reserved list cannot take is freed, not lost. */
		if (!substream->dma_buf_id || snd_dma_reserve_buf(&substream->dma_buffer, substream->dma_buf_id) < 0)
			snd_dma_free_pages(&substream->dma_buffer);
		// With the area cleared, a second call does not free or reserve the buffer again.
		substream->dma_buffer.area = nullptr;
	}
	snd_info_free_entry(substream->proc_prealloc_max_entry);
	substream->proc_prealloc_max_entry = nullptr;
	snd_info_free_entry(substream->proc_prealloc_entry);
	substream->proc_prealloc_entry = nullptr;
	return 0;
}

int snd_pcm_lib_preallocate_free_for_all(snd_pcm *pcm)
{
	for (int stream = 0; stream < 2; stream++)
		for (snd_pcm_substream *substream = pcm->streams[stream].substream; substream;
		     substream = substream->next)
			snd_pcm_lib_preallocate_free(substream);
	return 0;
}

int snd_pcm_lib_preallocate_pages(snd_pcm_substream *substream, int type, device *data, size_t size, size_t max)
{
	// The type and device must be set first, as the allocation reads them from the buffer
	// description.
	substream->dma_buffer.dev.type = type;
	substream->dma_buffer.dev.dev = data;
	return snd_pcm_lib_preallocate_pages1(substream, size, max);
}

int snd_pcm_lib_preallocate_pages_for_all(snd_pcm *pcm, int type, device *data, size_t size, size_t max)
{
	for (int stream = 0; stream < 2; stream++)
		for (snd_pcm_substream *substream = pcm->streams[stream].substream; substream;
		     substream = substream->next) {
			substream->dma_buffer.dev.type = type;
			substream->dma_buffer.dev.dev = data;
			int err = snd_pcm_lib_preallocate_pages1(substream, size, max);
			if (err < 0)
				return err;
		}
	return 0;
}

// Returns 1 when the runtime got a new buffer and 0 when the present one was large enough, so
// callers can tell whether the address may have changed.
int snd_pcm_lib_malloc_pages(snd_pcm_substream *substream, size_t size)
{
	if (!substream || !substream->runtime)
		return -EINVAL;
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->dma_buffer_p) {
		if (runtime->dma_buffer_p->bytes >= size) {
			runtime->dma_bytes = size;
			return 0;
		}
		// The old buffer goes before the new one is obtained. If that fails, the runtime is left
		// without a buffer and not with the small one.
		snd_pcm_lib_free_pages(substream);
	}
	snd_dma_buffer *dmab;
	if (substream->dma_buffer.area && substream->dma_buffer.bytes >= size) {
		dmab = &substream->dma_buffer;
	} else {
		// Private to this configuration; the preallocated buffer, if there is one, stays with the
		// substream unused.
		dmab = static_cast<snd_dma_buffer *>(kmalloc(sizeof(*dmab), GFP_KERNEL | __GFP_ZERO));
		if (!dmab)
			return -ENOMEM;
		dmab->dev = substream->dma_buffer.dev;
		if (snd_dma_alloc_pages(substream->dma_buffer.dev.type, substream->dma_buffer.dev.dev, size, dmab) <
		    0) {
			kfree(dmab);
			return -ENOMEM;
		}
	}
	runtime->dma_buffer_p = dmab;
	runtime->dma_area = dmab->area;
	runtime->dma_addr = dmab->addr;
	runtime->dma_bytes = size;
	return 1;
}

int snd_pcm_lib_free_pages(snd_pcm_substream *substream)
{
	if (!substream || !substream->runtime)
		return -EINVAL;
	snd_pcm_runtime *runtime = substream->runtime;
	if (!runtime->dma_area)
		return 0;
	// The comparison tells who owns the buffer: the preallocated one is merely detached and serves
	// the next configuration, while a private one is freed with its description.
	if (runtime->dma_buffer_p != &substream->dma_buffer) {
		snd_dma_free_pages(runtime->dma_buffer_p);
		kfree(runtime->dma_buffer_p);
	}
	runtime->dma_buffer_p = nullptr;
	runtime->dma_area = nullptr;
	runtime->dma_addr = 0;
	runtime->dma_bytes = 0;
	return 0;
}

// Follows the return values of snd_pcm_lib_malloc_pages, 1 for a new buffer and 0 for the present
// one. A larger request frees the old area first, so its contents are lost.
int _snd_pcm_lib_alloc_vmalloc_buffer(snd_pcm_substream *substream, size_t size, gfp_t gfp_flags)
{
	if (!substream || !substream->runtime)
		return -EINVAL;
	snd_pcm_runtime *runtime = substream->runtime;
	if (runtime->dma_area) {
		if (runtime->dma_bytes >= size)
			return 0;
		vfree(runtime->dma_area);
	}
	runtime->dma_area = static_cast<unsigned char *>(__vmalloc(size, gfp_flags, vmalloc_prot()));
	if (!runtime->dma_area)
		return -ENOMEM;
	runtime->dma_bytes = size;
	return 1;
}

int snd_pcm_lib_free_vmalloc_buffer(snd_pcm_substream *substream)
{
	if (!substream || !substream->runtime)
		return -EINVAL;
	snd_pcm_runtime *runtime = substream->runtime;
	vfree(runtime->dma_area);
	// A stale pointer would make the next allocation take the freed area for a buffer still in
	// place.
	runtime->dma_area = nullptr;
	return 0;
}

// Looks up one page at a byte offset into the buffer. Vmalloc memory is contiguous in virtual
// addresses but not in physical ones, so each page of a mapping needs its own lookup.
page *snd_pcm_lib_get_vmalloc_page(snd_pcm_substream *substream, unsigned long offset)
{
	return vmalloc_to_page(substream->runtime->dma_area + offset);
}
