# bash completion for activityctl: commands, their options, the formats and
# the ids of the activities listed now (from `activityctl list --json`).

_activityctl_ids()
{
    activityctl list --json 2>/dev/null | grep -oE '"id":"[0-9A-Fa-f-]{36}"' | cut -d'"' -f4
}

_activityctl()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="list journal dismiss enable disable status render serve notify version help"
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    case $prev in
    --state)
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
        return ;;
    --format)
        COMPREPLY=($(compgen -W "text json html" -- "$cur"))
        return ;;
    --port)
        return ;;
    esac
    local options="--help" operands=""
    case ${COMP_WORDS[1]} in
    list | journal) options="--json --help" ;;
    dismiss) operands=$(_activityctl_ids) ;;
    render)
        options="--state --format --help"
        operands=$(_activityctl_ids) ;;
    serve) options="--port --help" ;;
    help) [ "$COMP_CWORD" -eq 2 ] && operands=$commands ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        # Ids are typed in any case: offer them as the user started them.
        if [[ $cur == *[a-f]* ]]; then
            operands=$(tr 'A-F' 'a-f' <<<"$operands")
        fi
        COMPREPLY=($(compgen -W "$operands" -- "$cur"))
    fi
}

complete -F _activityctl activityctl
