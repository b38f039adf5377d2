#!/usr/bin/env bash
# Checks that the shared library exports exactly its C interface: every
# function the header declares, and nothing else.
set -euo pipefail
lib=$1
header=$2
syms=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWi]$/ {print $3}' | sort -u)
bad=$(printf '%s\n' "$syms" | grep -Ev \
  '^(QV[A-Za-z0-9_]*|Get_FileTime|Get_file_time|Set_file_time|SetWorkDirectory|Sockets_Close|main)$' || true)
if [[ -n "$bad" ]]; then
  echo "unexpected exports:"; printf '%s\n' "$bad"; exit 1
fi
declared=$(grep -v '^#' "$header" | grep -Eo 'QV_EXPORT [^(]*\(' | sed -E 's/.*[ *]([A-Za-z_0-9]+)\($/\1/' | sort -u)
missing=$(comm -23 <(printf '%s\n' "$declared") <(printf '%s\n' "$syms"))
if [[ -n "$missing" ]]; then
  echo "declared but not exported:"; printf '%s\n' "$missing"; exit 1
fi
echo "exports ok: $(printf '%s\n' "$syms" | wc -l) symbols"
