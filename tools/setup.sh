#!/usr/bin/env bash
# Installs what the build needs and a fresh machine may lack (TinyXML-2,
# libmicrohttpd, dpkg-dev for the package, OpenSSL's development files;
# nftables for the lossy-network tests, ENet for the loss benchmark).
# Does nothing when everything is present; installing needs root.
set -euo pipefail
missing=()
for pkg in libtinyxml2-dev libssl-dev cmake ninja-build g++ libgtest-dev \
  pkg-config clang libclang-rt-14-dev python3 man-db dpkg-dev \
  libmicrohttpd-dev curl nftables libenet-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: run as root (or install: ${missing[*]})" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
