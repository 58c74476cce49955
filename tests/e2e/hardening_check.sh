#!/usr/bin/env bash
# The program is built hardened, as Debian builds what it ships: position
# independent, relocations read-only after start-up (RELRO) and bound at
# once (BIND_NOW: full RELRO), the stack protector's check linked in, the
# checked (_FORTIFY_SOURCE) forms of the C library's string and print
# calls used, and the code marked for control-flow protection (an endbr64
# at its indirect branches' targets).  Read with binutils' readelf and
# objdump, which come with the compiler.
#   hardening_check.sh PROGRAM [--no-fortify]   (--no-fortify: a Debug build)
set -u
program=$1
fortify=true
[ "${2:-}" = --no-fortify ] && fortify=false
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

readelf -h "$program" | grep -q 'Type: *DYN' || fail "not a position independent executable"
readelf -lW "$program" | grep -q GNU_RELRO || fail "no RELRO segment"
readelf -dW "$program" | grep -Eq '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' || fail "not bound at once (no BIND_NOW): partial RELRO only"
symbols=$(readelf --dyn-syms -W "$program")
grep -q ' __stack_chk_fail' <<< "$symbols" || fail "no stack protector (__stack_chk_fail is not used)"
if $fortify; then
  grep -Eq ' __(snprintf|vsnprintf|memcpy|printf|fprintf)_chk' <<< "$symbols" ||
    fail "no checked C library calls (_FORTIFY_SOURCE): none of __snprintf_chk, __memcpy_chk, … is used"
fi
case "$(uname -m)" in
  x86_64 | i?86)
    n=$(objdump -d --no-show-raw-insn "$program" | grep -c 'endbr' || true)
    [ "$n" -gt 100 ] || fail "no control-flow protection: $n endbr instructions" ;;
esac

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
