# fish completion for brevant-cli
set -l commands send pickup login register account settings help

complete -c brevant-cli -f
complete -c brevant-cli -n "not __fish_seen_subcommand_from $commands" -a send -d 'Send files or folders to e-mail addresses'
complete -c brevant-cli -n "not __fish_seen_subcommand_from $commands" -a pickup -d 'Pick up a file by its code'
complete -c brevant-cli -n "not __fish_seen_subcommand_from $commands" -a login -d 'Store an existing account'
complete -c brevant-cli -n "not __fish_seen_subcommand_from $commands" -a register -d 'Register a new account'
complete -c brevant-cli -n "not __fish_seen_subcommand_from $commands" -a account -d 'Show the balance and the sign-up date'
complete -c brevant-cli -n "not __fish_seen_subcommand_from $commands" -a settings -d 'Read or write a setting'
complete -c brevant-cli -n "not __fish_seen_subcommand_from $commands" -a help -d 'Show the usage text'

complete -c brevant-cli -l deployment -r -F -d 'Read the service addresses from a file'
complete -c brevant-cli -s q -l quiet -d 'Print only errors, questions and the result'
complete -c brevant-cli -l installed -d 'Take the settings of an earlier install over first'
complete -c brevant-cli -s h -l help -d 'Show the usage text'
complete -c brevant-cli -l version -d 'Show the version'

complete -c brevant-cli -n "__fish_seen_subcommand_from send" -F
complete -c brevant-cli -n "__fish_seen_subcommand_from send" -l to -x -d 'Recipient addresses'
complete -c brevant-cli -n "__fish_seen_subcommand_from send" -l subject -x -d 'Subject of the notification'
complete -c brevant-cli -n "__fish_seen_subcommand_from send" -l message -x -d 'Message of the notification'
complete -c brevant-cli -n "__fish_seen_subcommand_from send" -l billing -x -d 'Billing reference'
complete -c brevant-cli -n "__fish_seen_subcommand_from send" -l encrypt -d 'Protect the file with a password'
complete -c brevant-cli -n "__fish_seen_subcommand_from send pickup" -l stats -d 'Print where the time went'
complete -c brevant-cli -n "__fish_seen_subcommand_from pickup" -l dir -x -a '(__fish_complete_directories)' -d 'Folder to write the file to'
complete -c brevant-cli -n "__fish_seen_subcommand_from pickup" -l no-unpack -d 'Keep several files sent together as their tar'
complete -c brevant-cli -n "__fish_seen_subcommand_from send pickup login register" -l password-file -r -F -d 'Password file (- for standard input)'
complete -c brevant-cli -n "__fish_seen_subcommand_from login register" -l user -x -d 'User name'
complete -c brevant-cli -n "__fish_seen_subcommand_from login register" -l email -x -d 'E-mail address'
complete -c brevant-cli -n "__fish_seen_subcommand_from register" -l first-name -x -d 'First name'
complete -c brevant-cli -n "__fish_seen_subcommand_from register" -l last-name -x -d 'Last name'
complete -c brevant-cli -n "__fish_seen_subcommand_from settings; and not __fish_seen_subcommand_from get set" -a 'get set'
