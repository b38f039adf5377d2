#!/usr/bin/env bash
# The bash completion of qvctl, called as bash calls it: COMP_WORDS and
# COMP_CWORD set, then the completion function; COMPREPLY is compared.
# usage: completion_test.sh COMPLETION_FILE
set -u
source "$1"
work=$(mktemp -d /tmp/qvXXXXXX)
trap 'rm -rf "$work"' EXIT
touch "$work/report.bin" "$work/readme.txt"
cd "$work"

failures=0
# expect "WORDS" "EXPECTED": the command line with the word being completed
# last ("" for an empty one), and the sorted offers separated by blanks.
expect() {
  local line=$1 want=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qvctl
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  got=${got% }
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' offers '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

expect "qvctl s" "send status sys"
expect "qvctl " "check diff dir get list listen ping put send status sys who"
expect "qvctl -s 10.0.0.1 -u op1 l" "list listen"
# The value of an option is not completed from the commands.
expect "qvctl -s " ""
expect "qvctl --timeout " ""
# Options: the common ones and the command's own.
expect "qvctl --j" "--json"
expect "qvctl listen --t" "--time --timeout --type"
expect "qvctl send --l" "--lines --login"
expect "qvctl who --f" "--full"
# After the command word no command is offered again.
expect "qvctl who s" ""
# The local file of get and put.
expect "qvctl put plant1: re" "readme.txt report.bin"
expect "qvctl get plant1: report.bin rep" "report.bin"
expect "qvctl get plant1: rep" ""
expect "qvctl --password-file rea" "readme.txt"

if ((failures)); then
  exit 1
fi
echo "completion: all offers as expected"
