#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# usage: scripts/package.sh [--sign FILE.p12 [--timestamp URL]]
# Builds the Windows download, one ZIP per architecture named after the
# version and the commit (cmake/source-commit.cmake), with the file
# SHA256SUMS beside each, as sha256sum -c reads it, and prints the commit
# and the SHA-256 sums of the ZIPs and of their executables. Needs only the
# cross compilers (no Wine); the same commit gives the same bytes on any
# machine (scripts/reproducible.sh checks it).
#   --sign FILE.p12   also a signed ZIP of each, "...-signed.zip": the
#                     executable signed (Authenticode, SHA-256) with the
#                     PKCS#12 file's certificate, chain and key, whose
#                     password is in SIGN_PASSWORD, and a read-me that says
#                     how to check it; its removal gives the unsigned bytes
#   --timestamp URL   the RFC 3161 time-stamp server that dates the
#                     signatures (without one, a signature is valid only
#                     while its certificate is)
set -euo pipefail

usage() {
  sed -n '/^# usage:/,/^set /s/^# \{0,1\}//p' "$0"
}
fail() {
  echo "package.sh: $*" >&2
  exit 1
}

key='' timestamp=''
while [ $# -gt 0 ]; do
  case $1 in
  --sign | --timestamp)
    [ $# -ge 2 ] || { usage >&2; exit 2; }
    if [ "$1" = --sign ]; then key=$2; else timestamp=$2; fi
    shift 2
    ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
  esac
done
[ -n "$key" ] || [ -z "$timestamp" ] || fail "--timestamp dates signatures: it needs --sign FILE.p12"
# All is checked before anything is built or removed: a key that does not
# open leaves the package folders as they were.
if [ -n "$key" ]; then
  if [ ! -f "$key" ] || [ ! -r "$key" ]; then
    fail "no key file $key: --sign names a PKCS#12 file (.p12 or .pfx) with the certificate, its chain and the key"
  fi
  key=$(realpath -- "$key")
  [ -n "${SIGN_PASSWORD:-}" ] ||
    fail "SIGN_PASSWORD is not set: it holds the password of $key"
fi

cd "$(dirname "$0")/.."
scripts/setup.sh package

# The password goes to the tools in a file only the user can read, never
# on a command line (which any user sees) nor into a log.
if [ -n "$key" ]; then
  secrets=$(mktemp -d "${TMPDIR:-/tmp}/package-sign.XXXXXX")
  trap 'rm -rf "$secrets"' EXIT
  # shellcheck source=scripts/lib/parts.bash
  . scripts/lib/parts.bash
  (umask 077 && printf '%s' "$SIGN_PASSWORD" >"$secrets/password")
  unset SIGN_PASSWORD
  # OpenSSL 3 reads the older ciphers of older Windows exports (RC2, 3DES)
  # only with its legacy provider, which osslsigncode loads itself.
  pkcs12() {
    openssl pkcs12 -in "$key" -passin "file:$secrets/password" "$@" 2>"$secrets/openssl.log" ||
      openssl pkcs12 -legacy -in "$key" -passin "file:$secrets/password" "$@" 2>>"$secrets/openssl.log"
  }
  pkcs12 -noout ||
    fail "cannot open $key with the password in SIGN_PASSWORD: a wrong password, or not a PKCS#12 file ($(head -n 1 "$secrets/openssl.log"))"
  # The key, to find it, leaves openssl encrypted again with the password
  # (from a file of its own: openssl reads the output's from a second line).
  cp "$secrets/password" "$secrets/password.out"
  pkcs12 -nocerts -passout "file:$secrets/password.out" | grep 'BEGIN .*PRIVATE KEY' >/dev/null ||
    fail "$key holds no private key: it must hold the key along with the certificate"
  subject=$(pkcs12 -nokeys -clcerts | openssl x509 -noout -subject -nameopt compat 2>/dev/null || true)
  subject=${subject#subject=}
  echo "signing as ${subject:-the certificate of $key}"
fi

# The archives' file times are the commit's (cmake/reproducible-package.cmake);
# the build does not get them, as Debian's linker would stamp them in.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
unset SOURCE_DATE_EPOCH
archs=(win32 win64)
packages=() programs=()
for arch in "${archs[@]}"; do
  cmake --preset "$arch-package" >/dev/null
  cmake --build --preset "$arch-package" -j "$(nproc)" >/dev/null
  rm -f build/package-"$arch"/MinhaTela-*.zip build/package-"$arch"/SHA256SUMS \
    build/package-"$arch"/signed/MinhaTela.exe
  SOURCE_DATE_EPOCH=$epoch cpack --preset "$arch-package" >/dev/null
  packages+=(build/package-"$arch"/MinhaTela-*-"$arch".zip)
  programs+=(build/package-"$arch"/bin/MinhaTela.exe)
done

if [ -n "$key" ]; then
  # A time-stamp server that takes the connection and never answers would
  # hold osslsigncode for good.
  stamping_seconds=60
  dated="with a time stamp from $timestamp"
  [ -n "$timestamp" ] || dated="with no time stamp: no --timestamp URL was given"
  signed_packages=()
  for arch in "${archs[@]}"; do
    program=build/package-"$arch"/bin/MinhaTela.exe
    signed=build/package-"$arch"/signed/MinhaTela.exe
    osslsigncode sign -pkcs12 "$key" -readpass "$secrets/password" \
      -h sha256 -n "Minha Tela" -in "$program" -out "$signed" \
      >"$secrets/osslsigncode.log" 2>&1 || {
      rm -f "$signed"
      sed 's/^/  /' "$secrets/osslsigncode.log" >&2
      fail "osslsigncode could not sign $program with $key (above)"
    }
    # The time stamp countersigns the signature, which stands without it.
    if [ -n "$timestamp" ]; then
      if timeout "$stamping_seconds" osslsigncode add -ts "$timestamp" -h sha256 \
        -in "$signed" -out "$signed.dated" >"$secrets/osslsigncode.log" 2>&1; then
        mv "$signed.dated" "$signed"
      else
        [ $? != 124 ] || echo "no answer within $stamping_seconds s" >>"$secrets/osslsigncode.log"
        rm -f "$signed.dated"
        sed 's/^/  /' "$secrets/osslsigncode.log" >&2
        echo "package.sh: the time-stamp server $timestamp gave no time stamp (above): signed without one." >&2
        dated="with NO time stamp: the server $timestamp gave none"
        timestamp=
      fi
    fi
    osslsigncode remove-signature -in "$signed" -out "$secrets/unsigned.exe" >/dev/null
    cmp -s "$secrets/unsigned.exe" "$program" || {
      rm -f "$signed"
      fail "$signed, its signature removed, is not $program byte for byte"
    }
    rm -f "$secrets/unsigned.exe"
  done
  [ -n "$timestamp" ] ||
    echo "package.sh: the signatures have no time stamp: they are valid only while the certificate is." >&2
  # Packed once every executable is signed: a failure above leaves none.
  for arch in "${archs[@]}"; do
    (cd build/package-"$arch" && SOURCE_DATE_EPOCH=$epoch cpack --config CPackSignedConfig.cmake >/dev/null)
    signed_packages+=(build/package-"$arch"/MinhaTela-*-"$arch"-signed.zip)
  done
fi

# By name alone, so that they are checked where the ZIPs are downloaded to.
for i in "${!archs[@]}"; do
  zips=("${packages[i]##*/}")
  [ -z "$key" ] || zips+=("${signed_packages[i]##*/}")
  (cd build/package-"${archs[i]}" && sha256sum "${zips[@]}" >SHA256SUMS)
done

commit=$(cat build/package-win32/COMMIT)
case $commit in
unknown) echo "built from sources of unknown commit" ;;
*-dirty) echo "built from commit ${commit%-dirty} with uncommitted changes (no commit rebuilds them)" ;;
*) echo "built from commit $commit" ;;
esac
# The published ZIPs are Debian 13's (docs/download.md).
built_on=$(cat build/package-win32/BUILT_ON)
if [ "$built_on" = "Debian 13" ]; then
  echo "built on $built_on, as the published ZIPs are"
else
  echo "built on $built_on: the published ZIPs are Debian 13's, whose bytes differ"
fi
sha256sum "${packages[@]}" "${programs[@]}"
if [ -n "$key" ]; then
  echo "signed as ${subject:-the certificate of $key}, $dated"
  sha256sum "${signed_packages[@]}"
fi
