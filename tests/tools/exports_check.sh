#!/usr/bin/env bash
# Checks that the shared library exports exactly its C interface: every
# function the header declares with QV_EXPORT (the one list of exported
# names, from which the build makes the version script), and nothing else.
set -euo pipefail
lib=$1
header=$2
syms=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWi]$/ {print $3}' | sort -u)
declared=$(sed -nE 's/^QV_EXPORT [^(]*[^A-Za-z_0-9(]([A-Za-z_][A-Za-z_0-9]*) *\(.*/\1/p' "$header" | sort -u)
bad=$(comm -13 <(printf '%s\n' "$declared") <(printf '%s\n' "$syms"))
if [[ -n "$bad" ]]; then
  echo "unexpected exports:"; printf '%s\n' "$bad"; exit 1
fi
missing=$(comm -23 <(printf '%s\n' "$declared") <(printf '%s\n' "$syms"))
if [[ -n "$missing" ]]; then
  echo "declared but not exported:"; printf '%s\n' "$missing"; exit 1
fi
echo "exports ok: $(printf '%s\n' "$syms" | wc -l) symbols"
