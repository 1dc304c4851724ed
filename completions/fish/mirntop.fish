# fish completion for mirntop

complete -c mirntop -f
complete -c mirntop -s s -l socket -r -F -d 'Control socket path override'
complete -c mirntop -l gateway-socket -r -F -d 'Gateway control socket path override'
complete -c mirntop -s r -l refresh -x -d 'Refresh interval in seconds'
complete -c mirntop -l no-color -d 'Draw without colours (as when NO_COLOR is set)'
complete -c mirntop -l ascii -d 'Draw with ASCII characters only'
complete -c mirntop -s V -d 'Print version'
complete -c mirntop -l version -d 'Print version and target'
complete -c mirntop -s h -l help -d 'Print this help message and exit'
