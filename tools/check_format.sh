#!/usr/bin/env bash
# make check-format: the C and C++ lines changed since a base commit, against
# .clang-format.  Prints the changes clang-format would make and fails, or
# passes quietly.  Lines the change did not touch are left alone, so the
# tree's hand formatting stays as it is.
#   check_format.sh [BASE]   BASE: a commit; by default the one recorded in
#                            .clang-format-base
# The base must be in this clone's history; a shallow clone fetches the rest.
# After merging work begun before the check existed, record the merge in
# .clang-format-base, so that only lines changed after it are checked.
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-$(tr -d '[:space:]' < .clang-format-base)}

# clang-format 14 (what .clang-format was measured with), under either name.
find_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null; then
      command -v "$name"
      return
    fi
  done
  echo "check-format: none of $* is installed (make deps)" >&2
  exit 2
}
git_clang_format=$(find_tool git-clang-format-14 git-clang-format)
clang_format=$(find_tool clang-format-14 clang-format)

# A shallow clone (as CI services often make) fetches the rest of its
# history once, to reach the base.
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null &&
   [ "$(git rev-parse --is-shallow-repository)" = true ]; then
  git fetch --quiet --unshallow || true
fi
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "check-format: the base $base is not a commit of this clone; fetch the whole history" \
       "or record a commit it has in .clang-format-base" >&2
  exit 2
fi

# git-clang-format 14 exits 0 whether or not it finds something to change:
# what it prints tells.
out=$("$git_clang_format" --binary "$clang_format" --diff "$base" --)
case "$out" in
  "" | "no modified files to format" | "clang-format did not modify any files")
    exit 0 ;;
esac
printf '%s\n' "$out"
echo "check-format: the lines above, changed since $base, are not formatted as .clang-format says;" \
     "'git clang-format $base' formats them" >&2
exit 1
