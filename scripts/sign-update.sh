#!/usr/bin/env bash
# Signs an installer for the update checker with an Ed25519 key.
#   sign-update.sh --new-key KEYFILE        makes a private key (kept private, mode 0600)
#   sign-update.sh KEYFILE INSTALLER        writes INSTALLER.sig (64 raw bytes) and, beside
#                                           it, update-key.pub: the public key that goes
#                                           into Deployment.ini as UpdatePublicKey
#   sign-update.sh --public-key KEYFILE     prints that public key
set -euo pipefail

public_key() {
  # The last 32 bytes of the DER public key are the raw Ed25519 key.
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0
  echo
}

case "${1:-}" in
  --new-key)
    [ $# -eq 2 ] || { echo "usage: $0 --new-key KEYFILE" >&2; exit 2; }
    [ ! -e "$2" ] || { echo "sign-update: $2 exists already" >&2; exit 1; }
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$2")
    public_key "$2"
    ;;
  --public-key)
    [ $# -eq 2 ] || { echo "usage: $0 --public-key KEYFILE" >&2; exit 2; }
    public_key "$2"
    ;;
  -h|--help|"")
    sed -n '2,8p' "$0"
    [ -n "${1:-}" ]
    ;;
  *)
    [ $# -eq 2 ] || { echo "usage: $0 KEYFILE INSTALLER" >&2; exit 2; }
    KEY=$1
    INSTALLER=$2
    openssl pkeyutl -sign -rawin -inkey "$KEY" -in "$INSTALLER" -out "$INSTALLER.sig.tmp"
    mv -f "$INSTALLER.sig.tmp" "$INSTALLER.sig"
    public_key "$KEY" > "$(dirname "$INSTALLER")/update-key.pub"
    cat "$(dirname "$INSTALLER")/update-key.pub"
    ;;
esac
