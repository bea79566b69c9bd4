# bash completion for brevant-cli
_brevant_cli() {
    local cur prev words cword
    _init_completion || return

    local commands="send pickup login register account settings help"
    local common="--deployment --quiet -q --installed --help --version"
    local command="" word
    for word in "${words[@]:1:cword-1}"; do
        case "$word" in
            send|pickup|login|register|account|settings|help) command=$word; break ;;
        esac
    done

    case "$prev" in
        --deployment|--password-file)
            _filedir
            return ;;
        --dir)
            _filedir -d
            return ;;
        --to|--subject|--message|--billing|--user|--email|--first-name|--last-name)
            return ;;
    esac

    local options=""
    case "$command" in
        send) options="--to --subject --message --billing --encrypt --stats --password-file" ;;
        pickup) options="--dir --no-unpack --stats --password-file" ;;
        login) options="--user --email --password-file" ;;
        register) options="--first-name --last-name --user --email --password-file" ;;
        settings)
            if [[ $prev == settings ]]; then
                mapfile -t COMPREPLY < <(compgen -W "get set" -- "$cur")
                return
            fi ;;
        "")
            if [[ $cur != -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
                return
            fi ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options $common" -- "$cur")
    elif [[ $command == send ]]; then
        _filedir
    fi
}
complete -F _brevant_cli brevant-cli
