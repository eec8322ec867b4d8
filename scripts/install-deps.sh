#!/usr/bin/env bash
# Installs what building and testing need; does nothing when all of it is present.
set -euo pipefail

# Build tools, the test framework, and the NTFS tools used to make test volumes.
PKGS=(g++ cmake ninja-build libgtest-dev pkg-config ntfs-3g sleuthkit fuse3 attr gzip
      # 7z archives to carve in the tests
      p7zip-full
      # the damaged-volume test (tests/damaged)
      python3
      # the deep scan's test (tests/deep): FAT volumes written without mounting them, photorec
      # to compare with, and checkers that open what was carved (pdfinfo, sqlite3, file)
      testdisk dosfstools mtools poppler-utils sqlite3 file
      # zlib, for the CRC-32 and inflate of carved files; the pictures, sound and film the carving
      # tests make (tests/test_carve_media.cpp)
      zlib1g-dev imagemagick libjpeg-turbo-progs libimage-exiftool-perl ffmpeg
      # the desktop program, its offscreen tests and screenshots
      qt6-base-dev qt6-base-dev-tools libblkid-dev xvfb xauth appstream desktop-file-utils
      # the preview pane: TIFF, WebP and more picture readers, and PDFs' first pages
      qt6-image-formats-plugins libpoppler-qt6-dev
      # type names and icons of found files: the MIME database and an icon theme with type icons
      shared-mime-info adwaita-icon-theme
      # the second compiler of the tests (warnings), and the Windows build run under Wine
      clang g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 googletest
      # reading a device as an ordinary user: UDisks2 and polkit on a system bus, tested
      # with the real daemons (tests/udisks/udisks-test.sh)
      udisks2 polkitd dbus udev)

missing=()
for p in "${PKGS[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: need root to install: ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# A stale package index makes apt-get install fail on a fresh container.
apt-get update -qq
apt-get install -y --no-install-recommends "${missing[@]}"
