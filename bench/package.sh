#!/usr/bin/env bash
# The Debian package from a clean clone to a pristine Debian 12 serving the
# demo; too slow for CI (a chroot is made, the package built, a container
# booted), so it is a bench script. Run as root:
#
#   bench/package.sh [scores | build | install | all]     (default: all)
#
#   scores   what `systemd-analyze security --offline=yes` gives each shipped
#            unit (tests/deploy/units-security.sh; fails above 3.0)
#   build    `dpkg-buildpackage -us -uc -b` in a clean clone of HEAD, then
#            lintian on the result (its lines printed; an E: line fails)
#   install  a pristine Debian 12 (debootstrap, made once and kept as a
#            tarball), the package installed into it with apt, the container
#            booted with systemd-nspawn, and inside it, once the units are up:
#            the units' state and scores, the demo loaded into the package's
#            database, the client's config and a fetch, the gateway's station
#            list, a dataselect reply and the web page
#
# RR_PACKAGE_WORK is the work folder (default /var/tmp/rr-package): the
# clone, the .deb, the chroot tarball. RR_NPM_CACHE, when set, is passed to
# the package build (the web page's tarballs, for a build without network).
# Needs debootstrap, systemd-container, debhelper, lintian (installed here
# when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(realpath -m "${RR_PACKAGE_WORK:-/var/tmp/rr-package}")
suite=bookworm
mirror=http://deb.debian.org/debian
readonly boot_limit_s=600 # the container powers itself off; this bounds a hang
mkdir -p "$work"

need_tools() {
  . deploy/packages.sh
  install_missing "${PACKAGE_PACKAGES[@]}"
}

scores() {
  echo "== systemd-analyze security --offline=yes"
  tests/deploy/units-security.sh
}

build() {
  echo "== dpkg-buildpackage -us -uc -b in a clean clone of $(git rev-parse --short HEAD)"
  rm -rf "$work/src" "$work"/rurerorov_* "$work"/rurerorov-dbgsym_*
  git clone -q "$root" "$work/src"
  # What debian/control's Build-Depends name and this machine lacks.
  local unmet
  unmet=$(cd "$work/src" && dpkg-checkbuilddeps 2>&1 | sed -n 's/.*Unmet build dependencies: //p' |
    sed 's/([^)]*)//g') || true
  [ -z "$unmet" ] || install_missing $unmet
  local t0=$SECONDS
  (cd "$work/src" && DEB_BUILD_OPTIONS=parallel="$(nproc)" dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/build.log"; echo "package.sh: the package build failed ($work/build.log)" >&2; return 1; }
  echo "built $(ls "$work"/rurerorov_*.deb) in $((SECONDS - t0)) s"
  echo "== lintian"
  lintian --tag-display-limit 0 "$work"/rurerorov_*.changes 2>&1 | grep -v 'running with root' | tee "$work/lintian.txt" || true
  ! grep -q '^E:' "$work/lintian.txt"
}

# A pristine Debian 12 with systemd, made once.
pristine() {
  [ -s "$work/$suite.tar" ] && return 0
  echo "== debootstrap $suite (once; kept in $work/$suite.tar)"
  rm -rf "$work/chroot"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,ca-certificates "$suite" "$work/chroot" "$mirror" \
    >"$work/debootstrap.log" 2>&1
  tar -C "$work/chroot" -cf "$work/$suite.tar.part" . && mv "$work/$suite.tar.part" "$work/$suite.tar"
  rm -rf "$work/chroot"
}

in_container() {
  systemd-nspawn -q -D "$work/chroot" --register=no --keep-unit --pipe "$@"
}

install() {
  pristine
  local deb
  deb=$(ls "$work"/rurerorov_*.deb)
  rm -rf "$work/chroot" && mkdir -p "$work/chroot" /run/systemd/nspawn
  tar -C "$work/chroot" -xf "$work/$suite.tar"
  cp "$deb" "$work/chroot/root/"
  echo "== apt-get install ./$(basename "$deb") into the pristine $suite"
  in_container /bin/sh -c "apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends /root/$(basename "$deb") sqlite3 curl 2>&1 | grep -v '^\(Get\|Selecting\|Preparing\|Unpacking\|Setting up\|Processing\)'"
  echo "== files the package made"
  in_container /bin/sh -c 'ls -l /etc/rurerorov /var/lib/rurerorov; ls -ld /var/log/rurerorov; getent passwd rurerorov'
  cp bench/package-check.sh "$work/chroot/root/package-check.sh"
  cat >"$work/chroot/etc/systemd/system/rr-package-check.service" <<'EOT'
[Unit]
Description=the package's check: the demo through both faces, then power off
After=rurerorov.service rurerorov-fdsnws.service rurerorov-index.service
[Service]
Type=oneshot
ExecStart=/bin/bash /root/package-check.sh
ExecStopPost=/bin/systemctl poweroff --no-block
StandardOutput=journal+console
[Install]
WantedBy=multi-user.target
EOT
  ln -sf /etc/systemd/system/rr-package-check.service \
    "$work/chroot/etc/systemd/system/multi-user.target.wants/rr-package-check.service"
  echo "== booting the container"
  timeout "$boot_limit_s" systemd-nspawn -q -b -D "$work/chroot" --register=no --keep-unit --console=passive \
    >"$work/boot.log" 2>&1 || true
  journalctl -D "$work/chroot/var/log/journal" --no-pager -o cat -u rr-package-check.service | grep -v '^\(Starting\|Finished\|Stopped\|rr-package-check\|pam_unix\)'
  echo "== the package installed again over a changed setting (as an upgrade does)"
  in_container /bin/sh -c "echo '; changed by the administrator' >>/etc/rurerorov/rurerorov.ini &&
    dpkg -i /root/$(basename "$deb") >/dev/null 2>&1 && tail -n 1 /etc/rurerorov/rurerorov.ini &&
    stat -c '%a %U:%G %n' /etc/rurerorov/rurerorov.ini /etc/rurerorov/rurerorov-fdsnws.ini" | sed 's/^/    /'
  echo "== apt-get purge rurerorov: what is left"
  in_container /bin/sh -c 'apt-get purge -y -q rurerorov >/dev/null 2>&1; ls -d /etc/rurerorov /var/lib/rurerorov \
    /var/lib/rurerorov/data/* /var/log/rurerorov /lib/systemd/system/rurerorov* 2>&1 | sed "s/^/    /"'
  grep -q '^PACKAGE CHECK: passed' <(journalctl -D "$work/chroot/var/log/journal" --no-pager -o cat -u rr-package-check.service)
}

step=${1:-all}
need_tools
case "$step" in
scores) scores ;;
build) build ;;
install) install ;;
all) scores && build && install ;;
*) sed -n '2,20p' "$0"; exit 2 ;;
esac
