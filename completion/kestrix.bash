# bash completion for the Kestrix tools, installed once under each tool's name.
#
# What is offered comes from the tool's own --help, so the completion follows the tool without
# an edit here: as the first word, the commands (the word after the tool's name on its usage
# lines); for a word that starts with -, the switches named in the help (kxreg's /x switches
# offered as -x, which it also takes). Anything else completes as a file name.

_kestrix_tool()
{
    local cur=${COMP_WORDS[COMP_CWORD]} name=${COMP_WORDS[0]##*/} help
    COMPREPLY=()
    help=$("${COMP_WORDS[0]}" --help 2>/dev/null) || return 0
    if [[ $cur == -* ]]; then
        local switches
        switches=$(grep -oE '(^|[[:space:][(|])(--?[A-Za-z][A-Za-z0-9-]*|/[A-Za-z]{1,2}\>)' <<<"$help" |
            sed -E 's/^[[:space:][(|]*//; s|^/|-|' | sort -u)
        COMPREPLY=($(compgen -W "$switches" -- "$cur"))
    elif [[ $COMP_CWORD -eq 1 ]]; then
        local commands
        commands=$(sed -nE "s/^(Usage:)?[[:space:]]*$name[[:space:]]+([a-z][a-z-]*).*/\\2/p" <<<"$help" | sort -u)
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return 0
}

complete -o default -F _kestrix_tool kxconvert kxreg kxsched kxopt kxlog kxattr kxnet kxstats
