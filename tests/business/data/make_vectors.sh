#!/bin/sh
# Regenerates vectors.txt from the openssl command-line tool, so the
# expected values do not come from the code under test.
# One case per line: kind|key|clear text|expected. A "login" line holds
# suffix|Android id|device digest,signature: the digest is MD5 of the id,
# the signature MD5 of the hex HMAC-SHA256 of the digest keyed with
# digest + suffix. Keys and clear texts are
# used as their UTF-8 bytes; AES keys double as the IV.
set -eu
cd "$(dirname "$0")"
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
out=vectors.txt
: > "$out"
md5() { printf 'md5||%s|%s\n' "$1" "$(printf '%s' "$1" | openssl dgst -md5 -r | cut -d' ' -f1)" >> "$out"; }
hmac1() { printf 'hmac_sha1|%s|%s|%s\n' "$1" "$2" "$(printf '%s' "$2" | openssl dgst -sha1 -hmac "$1" -binary | openssl base64 -A)" >> "$out"; }
hmac256() { printf 'hmac_sha256|%s|%s|%s\n' "$1" "$2" "$(printf '%s' "$2" | openssl dgst -sha256 -hmac "$1" -r | cut -d' ' -f1)" >> "$out"; }
cbc() { printf 'aes_cbc_hex|%s|%s|%s\n' "$1" "$2" "$(printf '%s' "$2" | openssl enc -aes-128-cbc -K "$(hex "$1")" -iv "$(hex "$1")" | od -An -tx1 | tr -d ' \n')" >> "$out"; }
ecb() { printf 'aes_ecb_base64|%s|%s|%s\n' "$1" "$2" "$(printf '%s' "$2" | openssl enc -aes-128-ecb -K "$(hex "$1")" | openssl base64 -A)" >> "$out"; }

md5 'hello world'
md5 '你好，奥鲁'
md5 'b1946ac92492d2347c6235b4d2611184'
hmac1 'Qx7sAlt0Kp' '479377'
# This salt's MAC of the default sid has both "+" and "/" in its Base64.
hmac1 'Salt000022' '479377'
hmac1 'Qx7sAlt0Kp' 'a longer text, 长一点的文字'
hmac256 'cafe0123babe4567K8s2Lq9Z' 'cafe0123babe4567'
hmac256 'secret' 'The quick brown fox jumps over the lazy dog'
cbc 'W4l1etSecretKey!' '{"token":"abc","coin_type":1,"app_version":"2"}'
cbc 'W4l1etSecretKey!' '0123456789abcdef'
cbc 'Bus1nessSecret16' '{"名字":"奥鲁","list":[1,2,3]}'
ecb 'AppSecretKey1234' '{"token":"abc","product_list":[{"id":"7","count":1}]}'
ecb 'AppSecretKey1234' ''
ecb 'AppSecretKey1234' '0123456789abcdef'

login() {
    did=$(printf '%s' "$2" | openssl dgst -md5 -r | cut -d' ' -f1)
    mac=$(printf '%s' "$did" | openssl dgst -sha256 -hmac "$did$1" -r | cut -d' ' -f1)
    sign=$(printf '%s' "$mac" | openssl dgst -md5 -r | cut -d' ' -f1)
    printf 'login|%s|%s|%s,%s\n' "$1" "$2" "$did" "$sign" >> "$out"
}
login 'K8s2Lq9Z' '8f14e45fceea167a'

# pixel.png (2x1, red then blue) is not made here; it came from:
#   python3 -c 'import zlib,struct;c=lambda t,d:struct.pack(">I",len(d))+t+d+struct.pack(">I",zlib.crc32(t+d));open("pixel.png","wb").write(b"\x89PNG\r\n\x1a\n"+c(b"IHDR",struct.pack(">IIBBBBB",2,1,8,6,0,0,0))+c(b"IDAT",zlib.compress(b"\0\xff\0\0\xff\0\0\xff\xff"))+c(b"IEND",b""))'
