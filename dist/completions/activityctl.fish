# fish completion for activityctl: commands, their options, the formats and
# the ids of the activities listed now (from `activityctl list --json`).

function __activityctl_ids
    activityctl list --json 2>/dev/null | string match -ar '"id":"[0-9A-Fa-f-]{36}"' | string sub -s 7 -l 36
end

set -l commands list journal dismiss enable disable status render serve notify island check watch version help
complete -c activityctl -f
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -l help -d 'the overview'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -l version -d 'the version'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -l color -x -a 'auto always never' -d 'colour in tables'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a list -d 'the activities listed now'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a journal -d 'what the service did'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a dismiss -d 'take an activity off the screen'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a enable -d 'switch Live Activities on'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a disable -d 'switch Live Activities off'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a status -d 'show the switch'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a render -d 'draw an activity through Glimmerpane'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a serve -d 'the live page on 127.0.0.1'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a notify -d 'mirror activities into notifications'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a island -d 'the activities in a capsule at the top'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a check -d 'what tidewatch does with a state file'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a watch -d 'a line for what is on screen at each change'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a version -d 'the version'
complete -c activityctl -n "not __fish_seen_subcommand_from $commands" -a help -d "the overview or a command's usage"

complete -c activityctl -n "__fish_seen_subcommand_from $commands" -l help -d 'this usage'
complete -c activityctl -n '__fish_seen_subcommand_from list journal status check' -l json -d 'JSON instead of a table'
complete -c activityctl -n '__fish_seen_subcommand_from list journal' -l color -x -a 'auto always never' -d 'colour in tables'
complete -c activityctl -n '__fish_seen_subcommand_from journal' -s n -l lines -x -d 'the last N events'
complete -c activityctl -n '__fish_seen_subcommand_from journal' -l since -x -a 'today yesterday -10m -1h' -d 'the events from a moment on'
complete -c activityctl -n '__fish_seen_subcommand_from journal' -s f -l follow -d 'go on printing new events'
complete -c activityctl -n '__fish_seen_subcommand_from dismiss' -l all -d 'every activity on screen'
complete -c activityctl -n '__fish_seen_subcommand_from dismiss render' -a '(__activityctl_ids)' -d 'activity id'
complete -c activityctl -n '__fish_seen_subcommand_from render' -l state -r -F -d 'a state file'
complete -c activityctl -n '__fish_seen_subcommand_from render' -l format -x -a 'text json html' -d 'the output'
complete -c activityctl -n '__fish_seen_subcommand_from watch' -l format -x -a 'json waybar' -d 'the lines'
complete -c activityctl -n '__fish_seen_subcommand_from island' -l snapshot -r -F -d 'draw once to a PNG'
complete -c activityctl -n '__fish_seen_subcommand_from island' -l expanded -d 'with --snapshot: the expanded island'
complete -c activityctl -n '__fish_seen_subcommand_from island' -l scale -x -d 'with --snapshot: pixels per point'
complete -c activityctl -n '__fish_seen_subcommand_from check' -F -d 'a state file'
complete -c activityctl -n '__fish_seen_subcommand_from serve' -l port -x -d 'the port'
complete -c activityctl -n '__fish_seen_subcommand_from help' -a "$commands"
