#!/bin/sh
# Makes the certificates of the local service stand-in in OUTDIR:
#   ca.pem, ca.key                      test CA that a test run makes trusted
#   server.pem, server.key              127.0.0.1 and localhost, signed by that CA
#   untrusted-ca.pem, untrusted-ca.key  a second CA that nobody trusts
#   untrusted-server.pem, .key          127.0.0.1 and localhost, signed by the untrusted CA
# Existing files are kept while they still verify and stay valid for another day.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1

if ! command -v openssl >/dev/null 2>&1; then
    apt-get install -y openssl >&2
fi

mkdir -p "$out"
# Several test harnesses may ask for the same folder at once.
exec 9>"$out/.make_certs.lock"
flock 9

ca_days=3650
server_days=825

pair_ok() { # cert key: present, valid for another day, key belongs to the cert
    [ -s "$1" ] && [ -s "$2" ] || return 1
    openssl x509 -in "$1" -noout -checkend 86400 >/dev/null 2>&1 || return 1
    [ "$(openssl x509 -in "$1" -noout -pubkey)" = "$(openssl pkey -in "$2" -pubout)" ]
}

server_ok() { # cert key cafile
    pair_ok "$1" "$2" || return 1
    openssl verify -purpose sslserver -CAfile "$3" "$1" >/dev/null 2>&1
}

make_ca() { # name cn
    openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days "$ca_days" \
        -subj "/O=Zavora Local Test/CN=$2" \
        -keyout "$tmp/$1.key" -out "$tmp/$1.pem" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -addext "subjectKeyIdentifier=hash" >/dev/null 2>&1
}

make_server() { # name ca (already in $out)
    openssl req -new -newkey rsa:2048 -nodes -sha256 \
        -subj "/O=Zavora Local Test/CN=127.0.0.1" \
        -keyout "$tmp/$1.key" -out "$tmp/$1.csr" >/dev/null 2>&1
    cat >"$tmp/$1.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EOF
    openssl x509 -req -in "$tmp/$1.csr" -sha256 -days "$server_days" \
        -CA "$out/$2.pem" -CAkey "$out/$2.key" -CAcreateserial -CAserial "$tmp/$2.srl" \
        -extfile "$tmp/$1.ext" -out "$tmp/$1.pem" >/dev/null 2>&1
}

install_files() {
    for f in "$@"; do
        chmod 600 "$tmp/$f.key"
        mv -f "$tmp/$f.key" "$out/$f.key"
        mv -f "$tmp/$f.pem" "$out/$f.pem"
    done
}

tmp=$(mktemp -d "$out/.tmp.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# A CA that is still good is kept, so trust already given to it stays useful.
for pair in "ca server" "untrusted-ca untrusted-server"; do
    set -- $pair
    if pair_ok "$out/$1.pem" "$out/$1.key"; then
        echo "$1.pem in $out is valid, kept"
    else
        make_ca "$1" "Zavora Local Test $1"
        install_files "$1"
        rm -f "$out/$2.pem" "$out/$2.key"
        echo "made $1.pem in $out"
    fi
    if server_ok "$out/$2.pem" "$out/$2.key" "$out/$1.pem"; then
        echo "$2.pem in $out is valid, kept"
    else
        make_server "$2" "$1"
        install_files "$2"
        echo "made $2.pem in $out"
    fi
done
