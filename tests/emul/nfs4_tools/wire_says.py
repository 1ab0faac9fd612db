"""wire_says.py WHAT < PDML: what the server's replies (tshark's PDML of
them, oldest first) say that the board's version-4 mountstats line
repeats, from the last reply that says it.

  caps     "bm0=0x%x,bm1=0x%x,acl=0x%x": the first two words of the
           supported attributes and the ACL support of a GETATTR reply
  impl_id  "name='%s',domain='%s',date='%u,%u'" of an EXCHANGE_ID reply:
           the server's implementation identity, empty fields and a zero
           date when it sent none"""
import sys
import xml.etree.ElementTree as ET

what = sys.argv[1]
got = ""
for packet in ET.parse(sys.stdin).getroot().iter("packet"):
    fields = list(packet.iter("field"))
    if what == "caps":
        words = acl = None
        for f in fields:
            if f.get("showname", "").startswith("reqd_attr: Supported_Attrs") and words is None:
                masks = [int(m.get("show"), 16) for m in f if m.get("name") == "nfs.attr_mask"]
                if masks:
                    words = masks + [0, 0]
            elif f.get("name") == "nfs.fattr4.aclsupport":
                acl = int(f.get("show"))
        if words is not None and acl is not None:
            got = "bm0=0x%x,bm1=0x%x,acl=0x%x" % (words[0], words[1], acl)
    elif any(f.get("show") == "eir_server_impl_id" for f in fields):
        one = {}
        for f in fields:
            if f.get("name") in ("nfs.nii_name4", "nfs.nii_domain4", "nfs.nfstime4.seconds",
                                 "nfs.nfstime4.nseconds"):
                one.setdefault(f.get("name"), f.get("show"))
        got = "name='%s',domain='%s',date='%s,%s'" % (
            one.get("nfs.nii_name4", ""), one.get("nfs.nii_domain4", ""),
            one.get("nfs.nfstime4.seconds", "0"), one.get("nfs.nfstime4.nseconds", "0"))
print(got)
