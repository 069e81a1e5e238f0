#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (SHA-256), with Debian's osslsigncode.
# Called by the release script for the setup program, by CPack for the programs it packs and
# by makensis for the uninstaller it writes, always with the settings in the environment:
#   MONITOR_SIGN_PKCS12      the certificate and key, a PKCS#12 file; its password in
#   MONITOR_SIGN_PASSWORD    (read here from the environment, handed on through a pipe:
#                            never on a command line, where any user of the machine sees it)
# or, for a key that stays in hardware,
#   MONITOR_SIGN_PKCS11      the key's PKCS#11 URI (pkcs11:token=…;object=…), with its PIN
#                            as pin-value in the URI or in MONITOR_SIGN_PASSWORD
#   MONITOR_SIGN_CERTS       the certificate chain, PEM
#   MONITOR_SIGN_PKCS11_MODULE  the token's PKCS#11 module (default: OpenSC's)
# and in both cases
#   MONITOR_SIGN_TIMESTAMP   an RFC 3161 time-stamping URL (none unless given)
#   MONITOR_SIGN_DESCRIPTION the name shown in Windows' prompts (default vexal//monitor)
#   sign.sh FILE...
set -euo pipefail

fail() {
  echo "sign.sh: $*" >&2
  exit 1
}

arguments=(-h sha256 -n "${MONITOR_SIGN_DESCRIPTION:-vexal//monitor}")
if [[ -n ${MONITOR_SIGN_PKCS12:-} ]]; then
  [[ -r $MONITOR_SIGN_PKCS12 ]] || fail "cannot read $MONITOR_SIGN_PKCS12"
  arguments+=(-pkcs12 "$MONITOR_SIGN_PKCS12")
elif [[ -n ${MONITOR_SIGN_PKCS11:-} ]]; then
  [[ -r ${MONITOR_SIGN_CERTS:-} ]] || fail "MONITOR_SIGN_CERTS must name the certificate chain"
  # osslsigncode finds OpenSSL's PKCS#11 engine by its name; named by its path, version 2.5
  # (Debian 12's) fails to load it.
  compgen -G "/usr/lib/*/engines-3/pkcs11.so" >/dev/null ||
    fail "OpenSSL's PKCS#11 engine is missing (Debian's libengine-pkcs11-openssl)"
  module=${MONITOR_SIGN_PKCS11_MODULE:-$(find /usr/lib/*/ -maxdepth 1 -name opensc-pkcs11.so | head -1)}
  [[ -r $module ]] || fail "no PKCS#11 module: set MONITOR_SIGN_PKCS11_MODULE"
  arguments+=(-pkcs11module "$module" -certs "$MONITOR_SIGN_CERTS" -key "$MONITOR_SIGN_PKCS11")
else
  fail "neither MONITOR_SIGN_PKCS12 nor MONITOR_SIGN_PKCS11 is set"
fi
[[ -n ${MONITOR_SIGN_TIMESTAMP:-} ]] && arguments+=(-ts "$MONITOR_SIGN_TIMESTAMP")

for file in "$@"; do
  # osslsigncode writes a new file beside the old one, and refuses to overwrite any.
  scratch=$(mktemp -d "$(dirname "$file")/.signing.XXXXXX")
  # The password goes through a pipe that only osslsigncode reads; printf is the shell's
  # own, so it is in no process's arguments either.
  if ! osslsigncode sign "${arguments[@]}" -readpass <(printf '%s' "${MONITOR_SIGN_PASSWORD:-}") \
      -in "$file" -out "$scratch/signed" >"$scratch/log" 2>&1; then
    cat "$scratch/log" >&2
    rm -rf "$scratch"
    fail "could not sign $file"
  fi
  # The signed file takes the place of the unsigned one at once, with its mode.
  chmod --reference="$file" "$scratch/signed"
  mv -f "$scratch/signed" "$file"
  rm -rf "$scratch"
done
