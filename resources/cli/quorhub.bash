# bash completion for quorhub: its commands, their options, and the product ids of the last
# library quorhub saw (read from its own small list, so Tab never waits for the server).

_quorhub() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local cword=$COMP_CWORD
  local exe=${COMP_WORDS[0]}
  COMPREPLY=()
  if ((cword == 1)); then
    COMPREPLY=($(compgen -W "install update remove hub-update library ids signin signup signout settings call --help --version" -- "$cur"))
    return 0
  fi
  local options="" ids=""
  case ${COMP_WORDS[1]} in
    install)
      options="--au --vst3 --json"
      ids=$("$exe" ids 2>/dev/null)
      ;;
    update)
      options="--all --json"
      ids=$("$exe" ids --installed 2>/dev/null)
      ;;
    remove)
      options="--json"
      ids=$("$exe" ids --installed 2>/dev/null)
      ;;
    library) options="--installed --updates --json" ;;
    hub-update) options="--check --json" ;;
    ids) options="--installed --updates" ;;
    settings) ((cword == 2)) && ids="set" ;;
    *) return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$ids" -- "$cur"))
  fi
  return 0
}

complete -F _quorhub quorhub
