# bash completion for qvctl: its commands, the options every command takes,
# each command's own options, and file names where a command takes a file.
# Installed as share/bash-completion/completions/qvctl.

_qvctl() {
  local cur prev words cword
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="status who list diff check send listen sys dir get put ping"
  local common="-s --server -u --login -t --timeout --password-file -v -q
    --quiet --json --version -h --help"

  # The value of an option that takes one.
  case $prev in
  -s | --server | -u | --login | -t | --timeout | --author | --type | \
    --count | --interval)
    COMPREPLY=()
    return 0
    ;;
  --password-file)
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
    ;;
  esac

  # The command word and the place of the argument being completed.
  local i command= arg=0 skip=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    local w=${COMP_WORDS[i]}
    if ((skip)); then
      skip=0
      continue
    fi
    case $w in
    -s | --server | -u | --login | -t | --timeout | --password-file | \
      --author | --type | --count | --interval)
      skip=1
      ;;
    -*) ;;
    *)
      if [[ -z $command ]]; then
        command=$w
      else
        ((arg++))
      fi
      ;;
    esac
  done

  local own=
  case $command in
  who) own="--full" ;;
  send) own="--author --urgent --lines" ;;
  listen) own="--type --count --time" ;;
  ping) own="--count --interval" ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$common $own" -- "$cur"))
    return 0
  fi
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return 0
  fi
  # get DEST REMOTE LOCAL and put DEST LOCAL REMOTE: the local file.
  if [[ ($command == get && $arg -eq 2) || ($command == put && $arg -eq 1) ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
  fi
  COMPREPLY=()
  return 0
}

complete -F _qvctl qvctl
