#!/usr/bin/env python3
"""Reads a package-lock.json (lockfile version 2 or 3) for deploy/install-web.sh
and deploy/install-test-web.sh, so that pinned npm packages can be brought in
with curl alone, without npm and its own dependencies.

  npm-lock.py list LOCK            one line per package this machine needs:
                                   "PATH<TAB>NAME<TAB>VERSION<TAB>INTEGRITY"
  npm-lock.py unpack LOCK DIR TGZ  checks every TGZ (named NAME-VERSION.tgz with
                                   '/' as '+') against its sha512 integrity and
                                   unpacks it into DIR/PATH (PATH from the lock)

Optional packages are taken only where their "os" and "cpu" match this
machine (the bundler's one native binary); others optional ones are left out.
Exit status 0, or 1 with a message naming the package that failed.
"""
import base64
import hashlib
import json
import os
import platform
import sys
import tarfile

CPU = {"x86_64": "x64", "aarch64": "arm64", "armv7l": "arm", "i686": "ia32"}


def wanted(entry):
    if not entry.get("optional"):
        return True
    osok = platform.system().lower() in entry.get("os", [])
    cpuok = CPU.get(platform.machine(), platform.machine()) in entry.get("cpu", [])
    return osok and cpuok


def packages(lock_path):
    with open(lock_path, encoding="utf-8") as f:
        lock = json.load(f)
    for path, entry in lock["packages"].items():
        if not path or entry.get("link") or not wanted(entry):
            continue
        name = entry.get("name") or path.rsplit("node_modules/", 1)[1]
        yield path, name, entry["version"], entry["integrity"]


def tarball_name(name, version):
    return f"{name.replace('/', '+')}-{version}.tgz"


def check(tgz, integrity):
    algo, _, want = integrity.partition("-")
    if algo != "sha512":
        raise ValueError(f"{tgz}: integrity {algo} is not sha512")
    with open(tgz, "rb") as f:
        got = base64.b64encode(hashlib.sha512(f.read()).digest()).decode()
    if got != want:
        os.remove(tgz)  # fetched again by the next run
        raise ValueError(f"{tgz}: sha512 {got} differs from the lock's {want}; removed")


def unpack(tgz, dest):
    """Unpacks with the tarball's first folder ('package/' mostly) stripped."""
    os.makedirs(dest, exist_ok=True)
    root = os.path.realpath(dest)
    with tarfile.open(tgz, "r:gz") as tar:
        for member in tar.getmembers():
            parts = member.name.split("/", 1)
            if len(parts) < 2 or not (member.isfile() or member.isdir()):
                continue
            target = os.path.realpath(os.path.join(dest, parts[1]))
            if not target.startswith(root + os.sep):
                raise ValueError(f"{tgz}: {member.name} leaves the package folder")
            member.name = parts[1]
            member.mode = 0o755 if member.mode & 0o100 or member.isdir() else 0o644
            tar.extract(member, dest)


def main(argv):
    if len(argv) == 3 and argv[1] == "list":
        for row in packages(argv[2]):
            print("\t".join(row))
        return 0
    if len(argv) == 5 and argv[1] == "unpack":
        lock, dest, cache = argv[2:]
        for path, name, version, integrity in packages(lock):
            tgz = os.path.join(cache, tarball_name(name, version))
            check(tgz, integrity)
            unpack(tgz, os.path.join(dest, path))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (OSError, ValueError, KeyError, tarfile.TarError) as e:
        print(f"npm-lock.py: {e}", file=sys.stderr)
        sys.exit(1)
