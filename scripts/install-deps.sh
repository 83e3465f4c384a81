#!/bin/sh
# Installs the Debian packages the build and the tests need, if missing.
# Usage: scripts/install-deps.sh [--fuzz | --bench | --deb | --browser]
# (--fuzz adds clang for the libFuzzer targets, --bench Google Benchmark and
# the OpenCV the comparisons run against, --deb the Debian packaging tools,
# --browser headless Chromium, its WebDriver and Selenium for the web
# page's browser test)
set -e
pkgs="cmake ninja-build g++ make libgtest-dev libgmock-dev python3-pil binutils
      libcli11-dev libpng-dev libtiff-dev libjpeg-dev zlib1g-dev liblcms2-dev poppler-utils
      libusb-1.0-0-dev pkg-config zsh libmicrohttpd-dev libpugixml-dev libavahi-client-dev"
if [ "$1" = "--fuzz" ]; then
    pkgs="$pkgs clang libclang-rt-14-dev"
fi
if [ "$1" = "--deb" ]; then
    pkgs="$pkgs debhelper dpkg-dev lintian"
fi
if [ "$1" = "--browser" ]; then
    pkgs="$pkgs chromium chromium-driver python3-selenium"
fi
if [ "$1" = "--bench" ]; then
    pkgs="$pkgs libbenchmark-dev libopencv-dev time"
fi
missing=""
for p in $pkgs; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >/dev/null
fi
