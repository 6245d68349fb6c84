# bash completion for the Kestrix tools, installed once under each tool's name.
#
# A tool is asked for the candidates itself: "TOOL --kx-complete WORD..." prints, one a line,
# what may follow the words typed so far (commands, the options of the command, an option's
# values, operands such as kxopt's option names), computed from the same table as its --help
# and its parser (kxreg's table of commands and their switches, for reg.exe's syntax). When it
# offers nothing, file names are completed.

_kestrix_tool()
{
    local answer
    COMPREPLY=()
    answer=$("${COMP_WORDS[0]}" --kx-complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null) || return 0
    local IFS=$'\n'
    COMPREPLY=($answer)
    return 0
}

complete -o default -F _kestrix_tool kxconvert kxreg kxsched kxopt kxlog kxattr kxnet kxstats
