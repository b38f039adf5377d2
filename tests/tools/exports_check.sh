#!/usr/bin/env bash
# Checks that the shared library exports only the C interface: QV* functions,
# the helper exports and main.  Everything else must stay hidden.
set -euo pipefail
lib=$1
syms=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}')
bad=$(printf '%s\n' "$syms" | grep -Ev \
  '^(QV[A-Za-z0-9_]*|Get_FileTime|Get_file_time|Set_file_time|SetWorkDirectory|Sockets_Close|main)$' || true)
if [[ -n "$bad" ]]; then
  echo "unexpected exports:"; printf '%s\n' "$bad"; exit 1
fi
printf '%s\n' "$syms" | grep -qx main || { echo "main is not exported"; exit 1; }
echo "exports ok: $(printf '%s\n' "$syms" | wc -l) symbols"
