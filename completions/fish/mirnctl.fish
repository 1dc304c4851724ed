# fish completion for mirnctl

# The subcommand, the word after it (for show, hosts and help) and the number of positional words that
# follow, one per line, "-" for none.
function __mirnctl_state
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l command -
    set -l sub -
    set -l positionals 0
    set -l skip 0
    for word in $tokens
        if test $skip = 1
            set skip 0
        else if test $command = -
            switch $word
                case -s --socket -H --host
                    set skip 1
                case '-*'
                case '*'
                    set command $word
            end
        else if test $command = keygen
            switch $word
                case -d --dir
                    set skip 1
            end
        else if contains -- $command show connect disconnect metrics; and contains -- $word -s --socket -H --host
            set skip 1
        else if test $command = show; and test $word = --gateway-socket
            set skip 1
        else if test $command = dial-stdio; and contains -- $word -s --socket --gateway-socket
            set skip 1
        else if test $command = metrics
            switch $word
                case --textfile --gateway-socket --timeout
                    set skip 1
            end
        else if test $command = record
            switch $word
                case -i --interval --duration --record-max --gateway-socket -s --socket -H --host
                    set skip 1
                case '-*'
                case '*'
                    set positionals (math $positionals + 1)
            end
        else if test $command = replay
            # replay FILE --at TIME show VIEW
            switch $word
                case --at
                    set skip 1
                case '-*'
                case '*'
                    if test $positionals = 1; and test $sub = -
                        set sub $word
                    else
                        set positionals (math $positionals + 1)
                    end
            end
        else if not string match -q -- '-*' $word
            if test $sub = -; and contains -- $command show hosts help
                set sub $word
            else
                set positionals (math $positionals + 1)
            end
        end
    end
    printf '%s\n' $command $sub $positionals
end

# True when the command line is at: subcommand, word after it, number of positional words.
function __mirnctl_at
    set -l state (__mirnctl_state)
    test "$state[1]" = $argv[1]; and test "$state[2]" = $argv[2]; and test "$state[3]" = $argv[3]
end

function __mirnctl_in
    set -l state (__mirnctl_state)
    test "$state[1]" = $argv[1]
end

# The hostnames of the hosts file, as the program itself loads it: `mirnctl hosts check` lists every
# name it took (comment and invalid lines skipped) as two blanks, the name and its npub.
# MIRNCTL_COMPLETION_HOSTS_FILE names another file (for tests).
function __mirnctl_hostnames
    set -l program (commandline -opc)[1]
    string match -q -- '*/*' $program; and test -x $program; or set program mirnctl
    command -q $program; or return 0
    set -l file
    set -q MIRNCTL_COMPLETION_HOSTS_FILE; and set file $MIRNCTL_COMPLETION_HOSTS_FILE
    $program hosts check $file 2>/dev/null | string replace -rf '^  ([A-Za-z0-9-]+) +(?:npub1|NPUB1)\S*$' '$1'
end

complete -c mirnctl -f

# Top level
complete -c mirnctl -n '__mirnctl_at - - 0' -s s -l socket -r -F -d 'Control socket path override'
complete -c mirnctl -n '__mirnctl_at - - 0' -s H -l host -x -d 'Node to talk to: unix:///PATH or ssh://[USER@]HOST[:PORT][/PATH]'
complete -c mirnctl -n '__mirnctl_at - - 0' -s V -d 'Print version'
complete -c mirnctl -n '__mirnctl_at - - 0' -l version -d 'Print version and target'
complete -c mirnctl -s h -l help -d 'Print this help message and exit'
complete -c mirnctl -n '__mirnctl_at - - 0' -a show -d 'Show node information'
complete -c mirnctl -n '__mirnctl_at - - 0' -a keygen -d 'Generate a new MIRN identity keypair'
complete -c mirnctl -n '__mirnctl_at - - 0' -a connect -d 'Connect to a peer'
complete -c mirnctl -n '__mirnctl_at - - 0' -a disconnect -d 'Disconnect a peer'
complete -c mirnctl -n '__mirnctl_at - - 0' -a hosts -d 'Inspect the hosts file'
complete -c mirnctl -n '__mirnctl_at - - 0' -a metrics -d "Print the node's state as Prometheus metrics"
complete -c mirnctl -n '__mirnctl_at - - 0' -a record -d "Record the node's answers to a file every interval"
complete -c mirnctl -n '__mirnctl_at - - 0' -a replay -d 'Show one recorded moment as the show commands did'
complete -c mirnctl -n '__mirnctl_at - - 0' -a dial-stdio \
    -d 'Relay request lines on stdin to the local sockets (the remote end of -H ssh://)'
complete -c mirnctl -n '__mirnctl_at - - 0' -a help -d 'Print this message or the help of the given subcommand(s)'

# show
for entry in 'status:Node status overview' 'peers:Authenticated peers' 'links:Active links' \
        'tree:Spanning tree state' 'sessions:End-to-end sessions' 'bloom:Bloom filter state' \
        'mmp:MMP metrics summary' 'cache:Coordinate cache stats' 'connections:Pending handshake connections' \
        'transports:Transport instances' 'routing:Routing table summary' \
        'gateway:Gateway pool, LAN interface and DNS settings' 'mappings:Gateway NAT mappings of mesh nodes'
    set -l pair (string split -m 1 : $entry)
    complete -c mirnctl -n '__mirnctl_at show - 0' -a $pair[1] -d $pair[2]
    complete -c mirnctl -n '__mirnctl_at show help 0; or __mirnctl_at help show 0' -a $pair[1] -d $pair[2]
end
complete -c mirnctl -n '__mirnctl_at show - 0' -a help -d 'Print this message or the help of the given subcommand(s)'
complete -c mirnctl -n '__mirnctl_in show' -s c -l compact -d 'Print the answer on one line'
# The gateway's views also take the gateway's socket.
complete -c mirnctl -n '__mirnctl_at show gateway 0; or __mirnctl_at show mappings 0' -l gateway-socket -r -F \
    -d 'Gateway control socket path override'
complete -c mirnctl -n '__mirnctl_in show; or __mirnctl_in connect; or __mirnctl_in disconnect; or __mirnctl_in metrics; or __mirnctl_in dial-stdio' -s s -l socket -r -F \
    -d 'Control socket path override'
complete -c mirnctl -n '__mirnctl_in show; or __mirnctl_in connect; or __mirnctl_in disconnect; or __mirnctl_in metrics; or __mirnctl_in record' -s H -l host -x \
    -d 'Node to talk to: unix:///PATH or ssh://[USER@]HOST[:PORT][/PATH]'

# keygen
complete -c mirnctl -n '__mirnctl_in keygen' -s d -l dir -x -a '(__fish_complete_directories (commandline -ct))' \
    -d 'Output directory for mirn.key and mirn.pub'
complete -c mirnctl -n '__mirnctl_in keygen' -s f -l force -d 'Overwrite existing key files'
complete -c mirnctl -n '__mirnctl_in keygen' -s s -l stdout -d 'Print nsec and npub to stdout instead of writing files'

# connect PEER ADDRESS TRANSPORT, disconnect PEER
complete -c mirnctl -n '__mirnctl_at connect - 0; or __mirnctl_at disconnect - 0' -a '(__mirnctl_hostnames)' \
    -d 'Host from /etc/mirn/hosts'
complete -c mirnctl -n '__mirnctl_at connect - 2' -a 'udp tcp tor ethernet' -d 'Transport type'

# metrics [--textfile PATH] [--no-per-peer] [--gateway-socket SOCKET] [--timeout SECONDS]
complete -c mirnctl -n '__mirnctl_in metrics' -l textfile -r -F -d 'Write the metrics to this file atomically instead'
complete -c mirnctl -n '__mirnctl_in metrics' -l no-per-peer -d 'Only node-level series: none per peer, link, session or mapping'
complete -c mirnctl -n '__mirnctl_in metrics' -l timeout -x -d 'Seconds the whole scrape may take (e.g. 10, 2.5, 30s)'
complete -c mirnctl -n '__mirnctl_in metrics; or __mirnctl_in dial-stdio' -l gateway-socket -r -F -d 'Gateway control socket path override'

# record [-i S] [--duration D] [--record-max SIZE] [--gateway-socket SOCKET] FILE
complete -c mirnctl -n '__mirnctl_at record - 0' -F -d 'Recording to append to (created with mode 0600)'
complete -c mirnctl -n '__mirnctl_in record' -s i -l interval -x -d 'Seconds between two refreshes (e.g. 1, 0.5, 10s)'
complete -c mirnctl -n '__mirnctl_in record' -l duration -x \
    -d 'Stop after this long (e.g. 90s, 15m, 24h); default: until SIGINT or SIGTERM'
complete -c mirnctl -n '__mirnctl_in record' -l record-max -x \
    -d 'Move the file to FILE.1 when it would grow past SIZE (e.g. 500M)'
complete -c mirnctl -n '__mirnctl_in record' -l gateway-socket -r -F -d 'Gateway control socket path override'
complete -c mirnctl -n '__mirnctl_in record' -s s -l socket -r -F -d 'Control socket path override'

# replay FILE --at TIME show VIEW
complete -c mirnctl -n '__mirnctl_at replay - 0' -F -d 'Recording to read (FILE.1 first, when there is one)'
complete -c mirnctl -n '__mirnctl_at replay - 0; or __mirnctl_at replay - 1' -l at -x -a 'start end' \
    -d 'The moment: start, end, +90s, HH:MM[:SS] or YYYY-MM-DDTHH:MM:SS[Z|+HH:MM]'
complete -c mirnctl -n '__mirnctl_at replay - 1' -a show -d 'Show one view as it was recorded'
for view in status peers links tree sessions bloom mmp cache connections transports routing gateway mappings
    complete -c mirnctl -n '__mirnctl_at replay show 1' -a $view -d "The recorded show_$view"
end
complete -c mirnctl -n '__mirnctl_at replay show 1' -s c -l compact -d 'Print the answer on one line'

# hosts check [FILE]
complete -c mirnctl -n '__mirnctl_at hosts - 0' -a check \
    -d 'Report the lines of a hosts file that are skipped, and the names loaded'
complete -c mirnctl -n '__mirnctl_at hosts - 0; or __mirnctl_at help hosts 0' -a help \
    -d 'Print this message or the help of the given subcommand(s)'
complete -c mirnctl -n '__mirnctl_at hosts check 0' -F -d 'Hosts file to check'
complete -c mirnctl -n '__mirnctl_at hosts help 0; or __mirnctl_at help hosts 0' -a check \
    -d 'Report the lines of a hosts file that are skipped, and the names loaded'

# help COMMAND...
for entry in 'show:Show node information' 'keygen:Generate a new MIRN identity keypair' 'connect:Connect to a peer' \
        'disconnect:Disconnect a peer' 'hosts:Inspect the hosts file' "metrics:Print the node's state as Prometheus metrics" \
        "record:Record the node's answers to a file every interval" 'replay:Show one recorded moment as the show commands did' \
        'dial-stdio:Relay request lines on stdin to the local sockets (the remote end of -H ssh://)' \
        'help:Print this message or the help of the given subcommand(s)'
    set -l pair (string split -m 1 : $entry)
    complete -c mirnctl -n '__mirnctl_at help - 0' -a $pair[1] -d $pair[2]
end
