# bash completion for activityctl: commands, their options, the formats and
# the ids of the activities listed now (from `activityctl list --json`).

_activityctl_ids()
{
    activityctl list --json 2>/dev/null | grep -oE '"id":"[0-9A-Fa-f-]{36}"' | cut -d'"' -f4
}

_activityctl()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="list journal dismiss enable disable status render serve notify island check watch version help"
    # The command is the first word that is no option (--color may come
    # before it, with its word).
    local i=1 at=0
    while [ "$i" -lt "$COMP_CWORD" ]; do
        case ${COMP_WORDS[i]} in
        --color | =) ;;
        auto | always | never) [ "${COMP_WORDS[i-1]}" = --color ] || [ "${COMP_WORDS[i-1]}" = = ] || { at=$i; break; } ;;
        -*) ;;
        *) at=$i; break ;;
        esac
        i=$((i + 1))
    done
    # "--color=" reaches us as "--color" "=" where bash splits words at '='
    # (its default), else as one word.
    if [[ $cur == --color=* ]]; then
        COMPREPLY=($(compgen -W "--color=auto --color=always --color=never" -- "$cur"))
        return
    fi
    if [ "$prev" = --color ] || { [ "$prev" = = ] && [ "${COMP_WORDS[COMP_CWORD-2]}" = --color ]; }; then
        COMPREPLY=($(compgen -W "auto always never" -- "$cur"))
        return
    fi
    if [ "$at" -eq 0 ]; then
        COMPREPLY=($(compgen -W "$commands --help --version --color" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[at]}
    case $prev in
    --state | --snapshot)
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
        return ;;
    --format)
        case $command in
        watch) COMPREPLY=($(compgen -W "json waybar" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "text json html" -- "$cur")) ;;
        esac
        return ;;
    --since)
        COMPREPLY=($(compgen -W "today yesterday -10m -1h" -- "$cur"))
        return ;;
    --port | --lines | -n | --scale)
        return ;;
    esac
    local options="--help" operands="" files=""
    case $command in
    list) options="--json --color --help" ;;
    journal) options="--json --lines --since --follow --color --help" ;;
    status) options="--json --help" ;;
    dismiss)
        options="--all --help"
        operands=$(_activityctl_ids) ;;
    render)
        options="--state --format --help"
        operands=$(_activityctl_ids) ;;
    serve) options="--port --help" ;;
    island) options="--snapshot --expanded --scale --help" ;;
    check)
        options="--json --help"
        files=1 ;;
    watch) options="--format --help" ;;
    help) [ "$COMP_CWORD" -eq $((at + 1)) ] && operands=$commands ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [ -n "$files" ]; then
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
    else
        # Ids are typed in any case: offer them as the user started them.
        if [[ $cur == *[a-f]* ]]; then
            operands=$(tr 'A-F' 'a-f' <<<"$operands")
        fi
        COMPREPLY=($(compgen -W "$operands" -- "$cur"))
    fi
}

complete -F _activityctl activityctl
