#!/usr/bin/env bash
# Runs the examples of README.md and of every docs/*.md page as a reader
# would type them:
#   tests/cli/readme_examples.sh BUILD_DIR SOURCE_DIR
#
# Each "## " section of a page (and the part of a page before its first
# one) runs in one shell of its own, in a fresh folder that
# holds links to build/, scripts/, interface-library/ and bindings/, with HOME, the
# registry and the system folder inside it. Fenced ```sh blocks run in that
# shell in order; ```c blocks are compiled against the library and run
# (a block without main() runs inside one), ```python blocks run with the
# package of bindings/python. A ```text block whose previous
# line ends in "prints:" is the exact standard output of the block before.
# A block whose first line is "# not run: WHY" (or "/* not run: WHY */")
# is only counted. Whatever a section started in the background is ended
# with the section.
set -euo pipefail
build=$(cd "${1:?usage: readme_examples.sh BUILD_DIR SOURCE_DIR}" && pwd)
source=$(cd "${2:?usage: readme_examples.sh BUILD_DIR SOURCE_DIR}" && pwd)
pages=("$source/README.md" "$source"/docs/*.md)
# A sanitized library loads only into programs built with the sanitizers,
# not into Python, Mono or Free Pascal ones: the bindings' page is left out.
if [[ ${ZV_EXAMPLE_CFLAGS:-} == *sanitize* ]]; then
  kept=()
  for page in "${pages[@]}"; do
    [[ $page == "$source/docs/bindings.md" ]] || kept+=("$page")
  done
  pages=("${kept[@]}")
  echo "not run (docs/bindings.md): a sanitized library loads into no Python, Mono or Free Pascal program"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zv-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Cut the pages into numbered blocks: blocks/N.LANG (with .line, the page
# and line the block starts on; .section, numbered across all pages; and
# .expected for a "prints:" text block that follows).
mkdir -p "$work/blocks"
awk -v dir="$work/blocks" -v top="$source/" '
  FNR == 1 {
    section++; fence = 0; last = ""; lastfile = ""
    page = index(FILENAME, top) == 1 ? substr(FILENAME, length(top) + 1) : FILENAME
  }
  /^## / && !fence { section++ }
  /^```/ {
    if (!fence) {
      fence = 1; lang = substr($0, 4); body = ""; start = FNR
      expect = (lang == "text" && tolower(last) ~ /prints:$/)
      next
    }
    fence = 0
    if (lang == "sh" || lang == "c" || lang == "python") {
      n++
      file = sprintf("%s/%03d.%s", dir, n, lang)
      printf "%s", body > file; close(file)
      printf "%s line %d\n", page, start > (file ".line"); close(file ".line")
      printf "%d\n", section > (file ".section"); close(file ".section")
      lastfile = file
    } else if (expect && lastfile != "") {
      printf "%s", body > (lastfile ".expected"); close(lastfile ".expected")
    }
    last = ""
    next
  }
  fence { body = body $0 "\n"; next }
  NF { last = $0 }
' "${pages[@]}"

ran=0 skipped=0 failed=0
declare -A script where
# In page order: a block may use what an earlier one of its section made.
for block in $(ls "$work"/blocks/[0-9]*.{sh,c,python} 2>/dev/null | sort); do
  line=$(<"$block.line")
  first=$(head -n1 "$block")
  if [[ $first == "# not run:"* || $first == "/* not run:"* ]]; then
    echo "not run ($line): ${first#*not run: }"
    skipped=$((skipped + 1))
    continue
  fi
  section=$(<"$block.section")
  [[ -n ${where[$section]:-} ]] || where[$section]=$line
  n=$(basename "$block")
  n=${n%%.*}
  run=""
  if [[ $block == *.c ]]; then
    code=$block warnings=""
    if ! grep -q 'int main' "$block"; then
      # A fragment may show a result it does not use further.
      warnings="-Wno-unused-variable -Wno-unused-but-set-variable"
      code=$work/blocks/$n.main.c
      { echo '#include <stddef.h>'; echo '#include <zomvara.h>'; echo 'int main(void) {';
        cat "$block"; echo 'return 0; }'; } > "$code"
    fi
    # A sanitized library needs its runtime linked into the program first.
    run="cc -std=c11 -Wall -Wextra -Werror $warnings ${ZV_EXAMPLE_CFLAGS:-} -I'$source/interface-library/include' '$code' \
-L'$build/interface-library' -Wl,-rpath,'$build/interface-library' -lzomvara -o '$work/blocks/$n.bin'
'$work/blocks/$n.bin'"
  elif [[ $block == *.python ]]; then
    # Debian's Python, with the package of bindings/python and this tree's library.
    python=/usr/bin/python3
    [[ -x $python ]] || python=python3
    run="PYTHONPATH='$source/bindings/python' PYTHONDONTWRITEBYTECODE=1 \
ZOMVARA_LIBRARY='$build/interface-library/libzomvara.so.2' $python '$block'"
  else
    run=$(<"$block")
  fi
  # The block's standard output goes to a file (and is shown), so that a
  # "prints:" block can be compared with it.
  script[$section]+="
echo '--- $line' >&2
{
$run
} > '$work/blocks/$n.out'
cat '$work/blocks/$n.out'"
  if [[ -e $block.expected ]]; then
    script[$section]+="
diff -u '$block.expected' '$work/blocks/$n.out' >&2 || { echo '$line: the output differs from the page' >&2; exit 1; }"
  fi
  ran=$((ran + 1))
done

for section in $(printf '%s\n' "${!script[@]}" | sort -n); do
  dir=$work/section-$section
  mkdir -p "$dir/home"
  ln -s "$build" "$dir/build"
  ln -s "$build" "$dir/build-demo"  # the tree scripts/demo builds
  ln -s "$source/scripts" "$dir/scripts"
  ln -s "$source/interface-library" "$dir/interface-library"
  ln -s "$source/bindings" "$dir/bindings"
  {
    echo "set -euo pipefail"
    echo "trap 'status=\$?; kill \$(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; exit \$status' EXIT"
    echo "${script[$section]}"
  } > "$dir.sh"
  if ! (cd "$dir" && HOME=$dir/home ZOMVARA_REGISTRY=$dir/home/registry.ini \
        ZOMVARA_SYSTEM_DIR=$dir/home/system LC_ALL=C.UTF-8 bash "$dir.sh" </dev/null); then
    echo "FAILED: the examples of section $section (${where[$section]})" >&2
    failed=$((failed + 1))
  fi
done
echo "Examples of README.md and docs/: $ran run, $skipped not run, $failed sections failed"
((failed == 0))
