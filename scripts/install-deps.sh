#!/usr/bin/env bash
# Installs the tools the test-volume scripts need; does nothing if they are present.
set -euo pipefail

PKGS=(ntfs-3g sleuthkit fuse3 attr)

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
