/* Quirk tables of sound drivers, looked up by a PCI function's subsystem ids. */
#include <qarno/pci.h>
#include <qarno/sound/core.h>

const snd_pci_quirk *snd_pci_quirk_lookup_id(u16 vendor, u16 device, const snd_pci_quirk *list)
{
	for (const snd_pci_quirk *q = list; q->subvendor; q++) {
		if (q->subvendor != vendor)
			continue;
		if (!q->subdevice || (device & q->subdevice_mask) == q->subdevice)
			return q;
	}
	return nullptr;
}

const snd_pci_quirk *snd_pci_quirk_lookup(pci_dev *pci, const snd_pci_quirk *list)
{
	return snd_pci_quirk_lookup_id(pci->subsystem_vendor, pci->subsystem_device, list);
}
