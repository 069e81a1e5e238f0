#!/usr/bin/env bash
# The Windows downloads signed: a throwaway CA and code-signing certificate made here with
# openssl, a time-stamping service of that CA on loopback, CPack run with them as the
# release script runs it, and then every signature and time stamp checked with osslsigncode
# against that CA: both programs in the zip, the setup program, and the uninstaller that the
# setup installs (under wine); then a program signed with the key on a PKCS#11 token. A
# changed byte must fail the check, and the key's password must appear in nothing the
# packaging wrote.
#   signing_test.sh CPACK CPACK_CONFIG WINE PACKAGE_NAME SIGN_SCRIPT
set -euo pipefail
cpack=$1
config=$2
wine=$3
name=$4
sign=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
stamps=
trap '[[ -z $stamps ]] || kill "$stamps" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=vexal test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null
# issue NAME "COMMON NAME" EXTENDED_KEY_USAGE: NAME.key and NAME.pem, from the test's CA.
issue() {
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
issue signer "vexal test signer" codeSigning
password="pw-$(head -c 12 /dev/urandom | od -An -vtx1 | tr -d ' \n')"
PASSWORD=$password openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
  -passout env:PASSWORD -out signer.p12

# A time-stamping service of the same authority on loopback.
issue stamps "vexal test time stamps" critical,timeStamping
echo 01 >stamps.serial
printf '%s\n' "[tsa]" "default_tsa = stamps" "[stamps]" "serial = $work/stamps.serial" \
  "signer_digest = sha256" "default_policy = 1.3.6.1.4.1.55555.1" "digests = sha256" \
  "accuracy = secs:1" "ess_cert_id_alg = sha256" >stamps.cnf
/usr/bin/python3 "$here/time_stamp_server.py" "$work/stamps.cnf" "$work/stamps.pem" \
  "$work/stamps.key" "$work/ca.pem" >stamps.url &
stamps=$!
for _ in $(seq 100); do
  [[ -s stamps.url ]] && break
  sleep 0.1
done
[[ -s stamps.url ]] || { echo "FAIL: the time-stamping service did not start"; exit 1; }

MONITOR_SIGN_PKCS12=$work/signer.p12 MONITOR_SIGN_PASSWORD=$password \
  MONITOR_SIGN_TIMESTAMP=$(head -1 stamps.url) "$cpack" --config "$config" -B "$work/packages" >cpack.log 2>&1 || {
  cat cpack.log
  exit 1
}
setup=packages/$name-setup.exe
zip=packages/$name.zip

failures=0
# verify WHAT FILE [stamped]
verify() {
  local what=$1 file=$2 stamped=${3:-}
  if osslsigncode verify -CAfile ca.pem -TSA-CAfile ca.pem -in "$file" >verify.log 2>&1 &&
     grep -q "^Signature verification: ok" verify.log &&
     { [[ -z $stamped ]] || grep -q "^Timestamp Server Signature verification: ok" verify.log; }; then
    echo "ok: $what is signed by the test CA's signer${stamped:+ and time-stamped}"
  else
    echo "FAIL: $what: $(tail -3 verify.log)"
    failures=$((failures + 1))
  fi
}

verify "the setup program" "$setup" stamped
unzip -q "$zip" -d unpacked
verify "vexal-monitor.exe in the zip" "unpacked/$name/vexal-monitor.exe" stamped
verify "vexal-monitor-cli.exe in the zip" "unpacked/$name/vexal-monitor-cli.exe" stamped

# The uninstaller exists only inside the setup program until an install writes it.
folder='C:\vexal-signing-test'
"$wine" "$setup" /S "/D=$folder"
installed=$("$wine" winepath -u "$folder" 2>/dev/null)
verify "the installed uninstaller" "$installed/Uninstall.exe" stamped
verify "the installed vexal-monitor.exe" "$installed/vexal-monitor.exe" stamped
"$wine" "$installed/Uninstall.exe" /S "_?=$folder"
rm -rf "$installed"

# A key that stays in hardware: a SoftHSM token stands in for it, its PIN given as a
# provider gives it, in MONITOR_SIGN_PASSWORD.
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir tokens
printf '%s\n' "directories.tokendir = $work/tokens" "objectstore.backend = file" \
  "log.level = ERROR" >"$SOFTHSM2_CONF"
pin=$(head -c 4 /dev/urandom | od -An -tu4 | tr -d ' ')
softhsm2-util --init-token --free --label vexal-test --pin "$pin" --so-pin "$pin$pin" >/dev/null
openssl pkcs8 -topk8 -nocrypt -in signer.key -out signer.p8
softhsm2-util --import signer.p8 --token vexal-test --label signer --id 01 --pin "$pin" >/dev/null
osslsigncode remove-signature -in "unpacked/$name/vexal-monitor-cli.exe" -out token.exe >/dev/null
MONITOR_SIGN_PKCS11="pkcs11:token=vexal-test;object=signer;type=private" \
  MONITOR_SIGN_CERTS=$work/signer.pem MONITOR_SIGN_PASSWORD=$pin \
  MONITOR_SIGN_PKCS11_MODULE=$(find /usr/lib -name libsofthsm2.so | head -1) \
  "$sign" token.exe
verify "a program signed with the key on a PKCS#11 token" token.exe

cp "$setup" changed.exe
size=$(stat -c %s changed.exe)
offset=$((size / 2))
byte=$(od -An -tu1 -j "$offset" -N1 changed.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of=changed.exe bs=1 seek="$offset" conv=notrunc status=none
if osslsigncode verify -CAfile ca.pem -in changed.exe >verify.log 2>&1 &&
   grep -q "Signature verification: ok" verify.log; then
  echo "FAIL: a setup program with one byte changed still passes the check"
  failures=$((failures + 1))
else
  echo "ok: one byte changed, and the check fails"
fi

if grep -rqF -- "$password" cpack.log packages/_CPack_Packages 2>/dev/null; then
  echo "FAIL: the key's password is in what the packaging wrote"
  failures=$((failures + 1))
else
  echo "ok: the password is in nothing the packaging wrote"
fi
exit $((failures > 0))
