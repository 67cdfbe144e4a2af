#!/bin/sh
# Remakes seeds/plugin_exports.so, the seed of fuzz_elf_inspection: a small stripped shared
# object of this machine that defines the exports a format plug-in must have.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
gcc -O2 -shared -fPIC -nostdlib -Wl,-z,noseparate-code -Wl,-z,max-page-size=0x1000 -s \
  -o "$here/seeds/plugin_exports.so" "$here/seed_library.c"
