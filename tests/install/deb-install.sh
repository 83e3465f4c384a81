#!/bin/sh
# The built Debian packages (scripts/build-deb.sh) installed with dpkg into
# a scratch root and removed again, as a packager checks them:
#   - dpkg --root with the maintainer scripts run outside a chroot
#     (DPKG_ROOT): the system commands they call that would change this
#     machine (addgroup, getent, chown) are stand-ins that log their call;
#   - the files are where Debian's SANE, udev and loader look;
#   - the installed tool scans the simulated scanner from the scratch root
#     alone (no build tree on its library path);
#   - purging every package leaves nothing but dpkg's own database.
# Usage: tests/install/deb-install.sh [dir-with-debs]   (default build-deb)
set -eu
cd "$(dirname "$0")/../.."
debs=${1:-build-deb}
fail() {
    echo "deb-install: $*" >&2
    exit 1
}
for p in libscankit0 libscankit-dev scankit libsane-scankit; do
    ls "$debs/${p}_"*.deb >/dev/null 2>&1 || fail "no $p package in $debs"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"

# Stand-ins for the commands that would change this machine.
stubs=$work/stubs
mkdir -p "$stubs"
log=$work/calls.log
for cmd in addgroup chown udevadm; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$cmd" "$log" >"$stubs/$cmd"
done
printf '#!/bin/sh\necho "getent $*" >>"%s"\nexit 2\n' "$log" >"$stubs/getent"
chmod +x "$stubs"/*
dpkg_root() {
    PATH="$stubs:$PATH" dpkg --root="$root" --force-script-chrootless --force-not-root \
        --force-depends --log=/dev/null "$@"
}

echo "--- installing"
dpkg_root -i "$debs"/libscankit0_*.deb "$debs"/libscankit-dev_*.deb "$debs"/scankit_*.deb \
    "$debs"/libsane-scankit_*.deb >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    fail "dpkg -i failed"
}
for p in libscankit0 libscankit-dev scankit libsane-scankit; do
    dpkg --root="$root" -s "$p" 2>/dev/null | grep -q "^Status: install ok installed" ||
        fail "$p is not installed"
done

echo "--- layout"
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in usr/bin/scankit "usr/lib/$ma/libscankit.so.0" "usr/lib/$ma/libscantext.so.0" \
    "usr/lib/$ma/scankit/libscanplatform.so.0" "usr/lib/$ma/scankit/libscandev.so.0" \
    "usr/lib/$ma/scankit/libscansim.so.0" "usr/lib/$ma/scankit/qddrv.ini" \
    "usr/lib/$ma/sane/libsane-scankit.so.1" etc/sane.d/dll.d/scankit etc/sane.d/scankit.conf \
    usr/lib/udev/rules.d/60-scankit.rules usr/include/scankit/sh.h \
    "usr/lib/$ma/libscankit.so" "usr/lib/$ma/pkgconfig/scankit.pc" \
    "usr/lib/$ma/cmake/scankit/scankitConfig.cmake" usr/share/man/man1/scankit.1.gz \
    usr/share/man/man5/sane-scankit.5.gz; do
    [ -e "$root/$f" ] || fail "missing /$f"
done
for f in "usr/lib/$ma/scankit/libscandev.so" "usr/lib/$ma/scankit/libscansim.so" \
    "usr/lib/$ma/scankit/libscanplatform.so" "usr/lib/$ma/sane/libsane-scankit.so" \
    usr/share/doc/scankit/LICENSE; do
    [ ! -e "$root/$f" ] || fail "/$f should not be installed"
done
grep -q '^scankit$' "$root/etc/sane.d/dll.d/scankit" || fail "dll.d entry"
grep -q 'GROUP="scanner", MODE="0660", TAG+="uaccess"' "$root/usr/lib/udev/rules.d/60-scankit.rules" ||
    fail "udev rules without the scanner group"
grep -q -- '-lscankit -lscantext' "$root/usr/lib/$ma/pkgconfig/scankit.pc" || fail "scankit.pc Libs"
! grep -q '^Libs:.*rpath' "$root/usr/lib/$ma/pkgconfig/scankit.pc" || fail "scankit.pc adds a run path"
dpkg --root="$root" -L libsane-scankit | grep -q "^/etc/sane.d/scankit.conf$" || fail "conf not listed"
dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}' libsane-scankit |
    grep -q "/etc/sane.d/scankit.conf" || fail "scankit.conf is no conffile"

echo "--- maintainer scripts"
grep -q "^addgroup --quiet --system scanner$" "$log" || fail "postinst made no scanner group"
grep -q "^chown root:scanner $root/var/lib/scankit$" "$log" || fail "state directory not given to the group"
[ "$(stat -c %a "$root/var/lib/scankit")" = 2770 ] || fail "state directory mode $(stat -c %a "$root/var/lib/scankit")"
! grep -q "^udevadm" "$log" || fail "udevadm ran for a root that is not the system"

echo "--- scanning with the installed tool"
home=$work/home
mkdir -p "$home"
env -u LD_LIBRARY_PATH -u SCANKIT_REGISTRY -u SCANKIT_SYSTEM_DIR HOME="$home" \
    SCANKIT_STATE=user SCANKIT_REGISTRY="$home/registry.reg" SCANKIT_IPC_NAMESPACE="deb$$" \
    "$root/usr/bin/scankit" --simulate scan --resolution 75 -o "$work/scan.png" >"$work/scan.log" 2>&1 || {
    cat "$work/scan.log"
    fail "scankit --simulate scan failed"
}
# The libraries the tool used are the scratch root's.
env -u LD_LIBRARY_PATH ldd "$root/usr/bin/scankit" >"$work/ldd.log"
grep -q "libscankit.so.0 => $root/" "$work/ldd.log" || {
    cat "$work/ldd.log"
    fail "the tool does not load the installed libscankit"
}
! grep -q "not found" "$work/ldd.log" || fail "the tool misses a library"
env -u LD_LIBRARY_PATH ldd "$root/usr/lib/$ma/sane/libsane-scankit.so.1" | grep -q "not found" &&
    fail "the SANE backend misses a library"
[ "$(head -c 8 "$work/scan.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "the scan is no PNG"
size=$(stat -c %s "$work/scan.png")
[ "$size" -gt 10000 ] || fail "the scan has $size bytes"
echo "scan.png: $size bytes"

echo "--- removing"
dpkg_root --purge libsane-scankit scankit libscankit-dev libscankit0 >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    fail "dpkg --purge failed"
}
left=$(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "left after purging: $left"
[ ! -e "$root/var/lib/scankit" ] || fail "purge left /var/lib/scankit"
echo "deb-install: 1 passed, 0 failed"
