#!/usr/bin/env bash
# Checks with clang-format (and the repository's .clang-format) the C++
# lines that changed since a base commit: those changed between the base and
# HEAD, those not yet committed, and new files not yet added. Only changed
# lines are held to the format, so that a change need not reformat the rest
# of the files it touches. Names the files that need formatting and exits 1
# if there are any.
#
#   scripts/format-check.sh [BASE]        or   FORMAT_BASE=BASE scripts/...
#
# Without BASE: the merge-base of HEAD with origin/main, or HEAD~1 when there
# is no origin/main (or HEAD is on it). On a clone of a single commit, or a
# shallow one whose base is missing, only uncommitted changes are checked.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "format-check: $clang_format not found (Debian package clang-format)" >&2
  exit 2
fi
if ! git rev-parse -q --verify 'HEAD^{commit}' >/dev/null; then
  echo "format-check: no commit to compare with; nothing checked"
  exit 0
fi

has_commit() { git rev-parse -q --verify "$1^{commit}" >/dev/null; }

base=${1:-${FORMAT_BASE:-}}
if [ -n "$base" ]; then
  if ! has_commit "$base"; then
    echo "format-check: cannot find the base commit $base" >&2
    exit 2
  fi
else
  if has_commit origin/main; then
    base=$(git merge-base origin/main HEAD 2>/dev/null || true)
    if [ "$base" = "$(git rev-parse HEAD)" ]; then base=""; fi
  fi
  if [ -z "$base" ] && has_commit HEAD~1; then base=HEAD~1; fi
  if [ -z "$base" ]; then
    echo "format-check: no earlier commit here; checking uncommitted changes only"
    base=HEAD
  fi
fi

# The added or changed lines of each file, as clang-format --lines options,
# from the hunk headers of a diff without context ("@@ -a,b +c,d @@": d lines
# from c; none when d is 0). A "+++ " line names the file only in a header.
declare -A lines=()
file="" in_header=0
while IFS= read -r line; do
  case "$line" in
    "diff --git "*) in_header=1 file="" ;;
    "+++ b/"*) if [ "$in_header" = 1 ]; then file=${line#+++ b/}; fi ;;
    "@@ "*)
      in_header=0
      new=${line#@@ -* +}
      new=${new%% @@*}
      start=${new%,*} count=1
      if [[ $new == *,* ]]; then count=${new#*,}; fi
      if [ -n "$file" ] && [ "$count" -gt 0 ]; then
        lines[$file]+=" --lines=$start:$((start + count - 1))"
      fi
      ;;
  esac
done < <(git -c core.quotePath=false diff -U0 --no-color --no-ext-diff \
  --diff-filter=ACMR "$base" -- '*.cpp' '*.h')

# New files not yet added are changed throughout.
while IFS= read -r new_file; do
  lines[$new_file]=""
done < <(git -c core.quotePath=false ls-files --others --exclude-standard \
  -- '*.cpp' '*.h')

if [ ${#lines[@]} -eq 0 ]; then
  echo "format-check: no C++ lines changed since $base"
  exit 0
fi

unformatted=()
while IFS= read -r f; do
  # shellcheck disable=SC2086  # the --lines options split on purpose
  if ! "$clang_format" --dry-run -Werror ${lines[$f]} "$f"; then
    unformatted+=("$f")
  fi
done < <(printf '%s\n' "${!lines[@]}" | sort)

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "format-check: lines changed since $base need clang-format in:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "(git clang-format $base formats just those lines)" >&2
  exit 1
fi
echo "format-check: ${#lines[@]} file(s) changed since $base are formatted"
