"""stage.py TOP WORK: stages WORK/stage, the hunt image's tree: the
distribution's python3.11 with its library and, of its test package,
regrtest, support and test_asyncio (or the tests HUNT_TESTS names;
compiled here: the board's users cannot write the caches), strace,
setpriv and ps in /usr/local/bin (the shell runs busybox's own before
anything on PATH), pollwake, the entropy credit, and every library they
need, from the root fetched into WORK/deps; busybox from .deps."""
import compileall, os, shutil, sys

top, work = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(top, "scripts"))
import elf_needs

root = os.path.join(work, "deps/py/root")
net = os.path.join(work, "deps/net/root")
out = os.path.join(work, "stage")
shutil.rmtree(out, ignore_errors=True)
for d in "bin sbin proc sys dev tmp etc lib usr/bin usr/lib root home/user".split():
    os.makedirs(os.path.join(out, d), exist_ok=True)
os.chmod(os.path.join(out, "tmp"), 0o1777)

def put(src, dst, mode=None):
    dst = os.path.join(out, dst.lstrip("/"))
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    shutil.copy2(src, dst, follow_symlinks=True)
    if mode: os.chmod(dst, mode)

shutil.copy2(os.path.join(top, ".deps/busybox/busybox"), os.path.join(out, "bin/busybox"))
os.symlink("busybox", os.path.join(out, "bin/sh"))
progs = {"/usr/bin/python3.11": root + "/usr/bin/python3.11",
         "/usr/local/bin/strace": root + "/usr/bin/strace",
         "/usr/local/bin/setpriv": root + "/usr/bin/setpriv",
         "/usr/local/bin/ps": root + "/bin/ps",
         "/usr/local/bin/pollwake": os.path.join(work, "pollwake")}
for dst, src in progs.items():
    put(src, dst)
os.symlink("python3.11", os.path.join(out, "usr/bin/python3"))

py = "usr/lib/python3.11"
skip_top = {"idlelib", "tkinter", "turtledemo", "lib2to3", "ensurepip", "pydoc_data", "test", "distutils"}
keep_test = {"support", "libregrtest"} | set(os.environ.get("HUNT_TESTS", "test_asyncio").split())
src_py = os.path.join(root, py)
os.makedirs(os.path.join(out, py), exist_ok=True)
for name in os.listdir(src_py):
    s = os.path.join(src_py, name)
    if name in skip_top:
        continue
    d = os.path.join(out, py, name)
    if os.path.isdir(s):
        shutil.copytree(s, d, symlinks=False)
    elif os.path.exists(s):
        shutil.copy2(s, d)
t = os.path.join(src_py, "test")
for name in os.listdir(t):
    s = os.path.join(t, name)
    d = os.path.join(out, py, "test", name)
    os.makedirs(os.path.dirname(d), exist_ok=True)
    if os.path.isdir(s):
        if name in keep_test:
            shutil.copytree(s, d)
    elif (not name.endswith(".py") or name in ("__init__.py", "__main__.py", "regrtest.py")
          or name[:-3] in keep_test):
        shutil.copy2(s, d)

# The distribution's own C library with them, not the cross compiler's: the
# image is the distribution's programs as they ship.
needs = list(progs.values())
for dp, _, fs in os.walk(os.path.join(out, py)):
    needs += [os.path.join(dp, f) for f in fs if f.endswith(".so")]
libs = {}
for p in needs:
    with open(p, "rb") as f:
        got, missing = elf_needs.closure(f.read(), [root])
    if got is None:
        sys.exit("stage.py: %s needs %s, which the packages lack" % (p, missing))
    for image, src in got:
        libs[image] = src
for image, src in libs.items():
    put(src, image)
for f in ("services", "protocols"):
    put(os.path.join(net, "etc", f), "/etc/" + f)
w = lambda p, s: open(os.path.join(out, p.lstrip("/")), "w").write(s)
w("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nuser:x:1000:1000:user:/home/user:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n")
w("/etc/group", "root:x:0:\nuser:x:1000:\nnogroup:x:65534:\n")
w("/etc/hosts", "127.0.0.1 localhost\n::1 localhost ip6-localhost\n")
w("/etc/nsswitch.conf", "passwd: files\ngroup: files\nhosts: files\nservices: files\nprotocols: files\n")
compileall.compile_dir(os.path.join(out, py), quiet=2, workers=4)
put(os.path.join(top, "build/mips/user-programs/entropy"), "/usr/bin/entropy", 0o755)
