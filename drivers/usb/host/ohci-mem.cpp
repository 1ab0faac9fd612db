/*
 * OHCI memory: the communications area, the ED and TD pools, the TD hash
 * that turns the done list's bus addresses back into TDs, and the
 * per-URB records.
 */
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/usb/ohci.h>

// Hardware descriptors come from two DMA pools, and each keeps its own bus address for freeing or
// for being found again. td_alloc does not enter a TD in the hash; that happens when the TD is
// filled, and td_free takes it out. ohci_mem_init leaves either both pools or neither.
int ohci_mem_init(ohci_hcd *ohci)
{
	::device *dev = ohci_dev(ohci);
	ohci->td_cache = dma_pool_create("ohci_td", dev, sizeof(ohci_td), 32, 0);
	if (!ohci->td_cache)
		return -ENOMEM;
	ohci->ed_cache = dma_pool_create("ohci_ed", dev, sizeof(ohci_ed), 16, 0);
	if (!ohci->ed_cache) {
		dma_pool_destroy(ohci->td_cache);
		ohci->td_cache = nullptr;
		return -ENOMEM;
	}
	return 0;
}

void ohci_mem_cleanup(ohci_hcd *ohci)
{
	if (ohci->td_cache)
		dma_pool_destroy(ohci->td_cache);
	ohci->td_cache = nullptr;
	if (ohci->ed_cache)
		dma_pool_destroy(ohci->ed_cache);
	ohci->ed_cache = nullptr;
}

ohci_td *dma_to_td(ohci_hcd *ohci, dma_addr_t td_dma)
{
	// The pool aligns TDs to 32 bytes, so the low five bits are no part of the address. An unknown
	// address yields null.
	td_dma &= ~dma_addr_t(0x1f);
	ohci_td *t = ohci->td_hash[TD_HASH_FUNC(td_dma)];
	while (t && t->td_dma != td_dma)
		t = t->td_hash;
	return t;
}

ohci_td *td_alloc(ohci_hcd *ohci, gfp_t mem_flags)
{
	dma_addr_t dma;
	auto *t = static_cast<ohci_td *>(dma_pool_alloc(ohci->td_cache, mem_flags, &dma));
	if (!t)
		return nullptr;
	memset(t, 0, sizeof(*t));
	/* A controller that fetches it before it is filled sees a dead TD. */
	t->hw.hwNextTD = u32(dma);
	t->td_dma = dma;
	INIT_LIST_HEAD(&t->td_list);
	return t;
}

void td_free(ohci_hcd *ohci, ohci_td *t)
{
	// Walks by pointer to link, so the head needs no special case. A TD that was not hashed runs
	// to the chain's end and is simply freed.
	ohci_td **prev = &ohci->td_hash[TD_HASH_FUNC(t->td_dma)];
	while (*prev && *prev != t)
		prev = &(*prev)->td_hash;
	if (*prev)
		*prev = t->td_hash;
	dma_pool_free(ohci->td_cache, t, t->td_dma);
}

ohci_ed *ed_alloc(ohci_hcd *ohci, gfp_t mem_flags)
{
	dma_addr_t dma;
	auto *e = static_cast<ohci_ed *>(dma_pool_alloc(ohci->ed_cache, mem_flags, &dma));
	if (!e)
		return nullptr;
	memset(e, 0, sizeof(*e));
	INIT_LIST_HEAD(&e->td_list);
	e->dma = dma;
	return e;
}

void ed_free(ohci_hcd *ohci, ohci_ed *e) { dma_pool_free(ohci->ed_cache, e, e->dma); }

void urb_free_priv(ohci_hcd *ohci, urb_priv *priv)
{
	// td_fill swaps entries, so these are the TDs the URB really used. Null entries remain when
	// allocation stopped part way.
	for (int i = priv->length - 1; i >= 0; i--)
		if (priv->tds[i])
			td_free(ohci, priv->tds[i]);
	list_del(&priv->pending);
	kfree(priv);
}

int cc_to_error(unsigned cc)
{
	static constexpr int table[16] = {
		0, -EILSEQ, -EPROTO, -EILSEQ, -EPIPE, -ETIME, -EPROTO, -EPROTO,
		-EOVERFLOW, -EREMOTEIO, -EIO, -EIO, -ECOMM, -ENOSR, -EALREADY, -EALREADY,
	};
	return table[cc & 15];
}
