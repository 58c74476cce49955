#!/usr/bin/env bash
# The program and its modules are built hardened, as Debian builds what it
# ships: position independent, relocations read-only after start-up (RELRO) and bound at
# once (BIND_NOW: full RELRO), the stack protector's check linked in, the
# checked (_FORTIFY_SOURCE) forms of the C library's string and print
# calls used, and the code marked for control-flow protection (an endbr64
# at its indirect branches' targets: without the flag only a handful from
# the C library's start-up code).  Read with binutils' readelf and
# objdump, which come with the compiler.
#   hardening_check.sh PROGRAM|MODULE [--no-fortify]   (--no-fortify: a Debug build)
set -u
program=$1
fortify=true
[ "${2:-}" = --no-fortify ] && fortify=false
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

readelf -h "$program" | grep -q 'Type: *DYN' || fail "not position independent"
readelf -lW "$program" | grep -q GNU_RELRO || fail "no RELRO segment"
readelf -dW "$program" | grep -Eq '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' || fail "not bound at once (no BIND_NOW): partial RELRO only"
symbols=$(readelf --dyn-syms -W "$program")
grep -q ' __stack_chk_fail' <<< "$symbols" || fail "no stack protector (__stack_chk_fail is not used)"
# Checked forms are used where the compiler knows a buffer's size; code
# that calls none of the functions that have them (a module that only
# copies memory into buffers it was handed) has nothing to check.
checkable='(s|sn|vs|vsn|f|vf|d|as)?printf|str(n)?(cpy|cat)|stp(n)?cpy|read|pread|recv|recvfrom|fgets|fread|getcwd|realpath|readlink'
if $fortify && ! grep -Eq ' __[a-z0-9_]+_chk' <<< "$symbols"; then
  unchecked=$(grep -Eo " UND ($checkable)(@| |\$)" <<< "$symbols" | tr -d ' @' | sed 's/^UND//' | sort -u | tr '\n' ' ')
  [ -z "$unchecked" ] ||
    fail "no checked C library calls (_FORTIFY_SOURCE): ${unchecked}called, and none of __snprintf_chk, __memcpy_chk, … is used"
fi
case "$(uname -m)" in
  x86_64 | i?86)
    n=$(objdump -d --no-show-raw-insn "$program" | grep -c 'endbr' || true)
    [ "$n" -gt 20 ] || fail "no control-flow protection: $n endbr instructions" ;;
esac

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
