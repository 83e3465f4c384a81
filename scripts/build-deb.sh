#!/bin/sh
# Builds the Debian packages (libscankit0, libscankit-dev, scankit,
# libsane-scankit) from this checkout with dpkg-buildpackage -us -uc -b,
# checks them with lintian (errors and warnings fail), and leaves them in
# build-deb/. Installs the packaging tools and the build dependencies
# debian/control names. JOBS limits the parallel build jobs (default: one
# per core).
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh --deb
missing=$(dpkg-checkbuilddeps 2>&1 | sed -n 's/.*Unmet build dependencies: //p' |
    sed 's/([^)]*)//g')
if [ -n "$missing" ]; then
    echo "installing build dependencies: $missing"
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >/dev/null
fi
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# dpkg-buildpackage writes its results into the parent directory: build
# from a copy of the tree's files in a directory of our own, so nothing
# lands beside the checkout and the checkout's own build trees stay out.
out=$(pwd)/build-deb
rm -rf "$out"
mkdir -p "$out/src"
git ls-files -z --cached --others --exclude-standard |
    (cd . && xargs -0 cp --parents -t "$out/src" 2>/dev/null) || {
    # Not a git checkout: everything but the build trees.
    tar --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C "$out/src"
}
(cd "$out/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b)
lintian --fail-on error,warning "$out"/*.changes
ls "$out"/*.deb
