#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
# Usage: scripts/install-deps.sh [demo]   ("demo" adds what a window needs)
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config zlib1g-dev libisal-dev libsodium-dev qt6-base-dev
          libgtest-dev libgmock-dev python3 clang libclang-rt-14-dev xvfb xauth fonts-dejavu-core
          pigz qt6-translations-l10n qt6-l10n-tools help2man dpkg-dev desktop-file-utils xdg-utils
          shared-mime-info libfile-mimeinfo-perl bash-completion lintian)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
