#!/usr/bin/env bash
# Installs the Debian packages listed in tools/packages.txt (and, with --dev, those of
# tools/packages-dev.txt) that are not installed yet.
# Runs as root without a terminal (or through sudo), and does nothing but one dpkg query
# when every package is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages.txt")
# --dev adds the tools that regenerate fixtures and fuzz seeds and run the benchmark peers.
[[ "${1:-}" == "--dev" ]] && lists+=("$here/packages-dev.txt")
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
