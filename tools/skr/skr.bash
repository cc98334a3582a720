# bash completion for skr, the command-line companion of Skerry.
# Installed as share/bash-completion/completions/skr; skr itself computes the
# candidates (commands, options, server names, subscribed groups, the groups of
# the newsgroup list for "skr subscribe") with "skr complete WORD...".

_skr() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local IFS=$'\n'
  local -a candidates
  candidates=($(command "${COMP_WORDS[0]}" complete -- "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null)) || return
  COMPREPLY=()
  local c
  for c in "${candidates[@]}"; do
    case $c in
      @files)
        compopt -o filenames 2>/dev/null
        COMPREPLY+=($(compgen -f -- "$cur"))
        ;;
      @dirs)
        compopt -o filenames 2>/dev/null
        COMPREPLY+=($(compgen -d -- "$cur"))
        ;;
      *)
        # Server names may hold blanks: quote what the shell would split.
        if [[ $c == *[[:space:]\'\"\\\$\`\&\;\|\<\>\(\)]* ]]; then
          COMPREPLY+=("$(printf '%q' "$c")")
        else
          COMPREPLY+=("$c")
        fi
        ;;
    esac
  done
}
complete -F _skr skr
