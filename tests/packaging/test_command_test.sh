#!/usr/bin/env bash
# The README's two commands in its order, on a copy of the tree: scripts/run.sh leaves build/ configured
# without the test suite, and scripts/test.sh after it must configure the suite into the same folder, find
# its tests, and fail whenever it finds none. Only the configure steps are real: `cmake --build` stands in
# empty programs for those run.sh starts, ctest lists the tests it would run, and setup.sh, which would
# reach for apt, does nothing in the copy.
# Usage: test_command_test.sh CMAKE CTEST
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cmake=$1
ctest=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

tree=$scratch/tree
mkdir -p "$tree" "$scratch/bin"
for entry in "$root"/* "$root"/.[!.]*; do
    case "${entry##*/}" in build | scripts | .git) ;; *) ln -s "$entry" "$tree/" ;; esac
done
cp -r "$root/scripts" "$tree/"
printf '#!/usr/bin/env bash\n' > "$tree/scripts/setup.sh"

cat > "$scratch/bin/cmake" <<EOM
#!/usr/bin/env bash
if [ "\$1" = --build ]; then
    for program in tessary-host tessary-render; do
        printf '#!/bin/sh\n' > "\$2/\$program" && chmod +x "\$2/\$program"
    done
    exit 0
fi
exec "$cmake" "\$@"
EOM
cat > "$scratch/bin/ctest" <<EOM
#!/usr/bin/env bash
printf '%s\n' "\$@" > "$scratch/ctest-arguments"
exec "$ctest" "\$@" -N > "$scratch/ctest-listing"
EOM
chmod +x "$scratch/bin/cmake" "$scratch/bin/ctest"
export PATH=$scratch/bin:$PATH

bash "$tree/scripts/run.sh" > "$scratch/run.log" 2>&1 || { cat "$scratch/run.log" >&2; exit 1; }
bash "$tree/scripts/test.sh" > "$scratch/test.log" 2>&1 || { cat "$scratch/test.log" >&2; exit 1; }

status=0
if ! grep -q 'Packaging.InstallAndUninstall' "$scratch/ctest-listing"; then
    echo "scripts/test.sh after scripts/run.sh runs no test suite; ctest lists:" >&2
    cat "$scratch/ctest-listing" >&2
    status=1
fi
mapfile -t arguments < "$scratch/ctest-arguments"
mkdir "$scratch/no-tests"
if (cd "$scratch/no-tests" && "$ctest" "${arguments[@]}" > /dev/null 2>&1); then
    echo "scripts/test.sh's ctest (${arguments[*]}) succeeds in a folder without tests" >&2
    status=1
fi
exit $status
