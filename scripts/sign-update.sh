#!/usr/bin/env bash
# Signs an update for the update checker with an Ed25519 key.
#   sign-update.sh --new-key KEYFILE            makes a private key (kept private, mode 0600)
#   sign-update.sh KEYFILE INSTALLER VERSION    writes beside INSTALLER:
#       INSTALLER.manifest      the installer's version, size and SHA-256
#       INSTALLER.manifest.sig  the signature of the manifest (64 raw bytes), which binds
#                               the version to the installer
#       INSTALLER.sig           the signature of the installer itself, for earlier versions
#       version.txt             VERSION, the newest version the server offers
#       update-key.pub          the public key that goes into Deployment.ini as UpdatePublicKey
#   sign-update.sh --public-key KEYFILE         prints that public key
# VERSION is four numbers from 0 to 65535 joined by dots (1.0.0.2).
set -euo pipefail

public_key() {
  # The last 32 bytes of the DER public key are the raw Ed25519 key.
  openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0
  echo
}

sign() {
  openssl pkeyutl -sign -rawin -inkey "$1" -in "$2" -out "$3.tmp"
  mv -f "$3.tmp" "$3"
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
    sed -n '2,13p' "$0"
    [ -n "${1:-}" ]
    ;;
  *)
    [ $# -eq 3 ] || { echo "usage: $0 KEYFILE INSTALLER VERSION" >&2; exit 2; }
    KEY=$1
    INSTALLER=$2
    VERSION=$3
    piece='(0|[1-9][0-9]{0,4})'
    if ! [[ $VERSION =~ ^$piece\.$piece\.$piece\.$piece$ ]]; then
      echo "sign-update: the version must be four numbers joined by dots, not $VERSION" >&2
      exit 2
    fi
    for n in ${VERSION//./ }; do
      [ "$n" -le 65535 ] || { echo "sign-update: $n in $VERSION is larger than 65535" >&2; exit 2; }
    done
    [ -f "$INSTALLER" ] || { echo "sign-update: no installer $INSTALLER" >&2; exit 1; }
    SIZE=$(stat -c %s -- "$INSTALLER")
    SHA256=$(openssl dgst -sha256 -r -- "$INSTALLER" | cut -c1-64)
    FOLDER=$(dirname -- "$INSTALLER")
    printf 'Brevant update manifest 1\nversion=%s\nsize=%s\nsha256=%s\n' "$VERSION" "$SIZE" "$SHA256" \
      > "$INSTALLER.manifest.tmp"
    mv -f "$INSTALLER.manifest.tmp" "$INSTALLER.manifest"
    sign "$KEY" "$INSTALLER.manifest" "$INSTALLER.manifest.sig"
    sign "$KEY" "$INSTALLER" "$INSTALLER.sig"
    printf '%s\n' "$VERSION" > "$FOLDER/version.txt.tmp"
    mv -f "$FOLDER/version.txt.tmp" "$FOLDER/version.txt"
    public_key "$KEY" > "$FOLDER/update-key.pub"
    cat "$FOLDER/update-key.pub"
    ;;
esac
