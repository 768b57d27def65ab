#!/usr/bin/env bash
# The rooms of the program and the order of their layers, as the top CMakeLists.txt gives them
# (lowest first, rooms of one layer joined by "|"): a room's files may include its own headers
# and those of the rooms in the layers below it, never one beside or above it. Names each file
# and line that does.
# usage: layers.sh SOURCE_ROOT LAYER...
set -uo pipefail
root=$1
shift
layers=("$@")
all=()
for layer in "${layers[@]}"; do
    IFS='|' read -ra rooms <<<"$layer"
    all+=("${rooms[@]}")
done
names=$(IFS='|'; echo "${all[*]}")
faults=0
below=()
for layer in "${layers[@]}"; do
    IFS='|' read -ra rooms <<<"$layer"
    for room in "${rooms[@]}"; do
        allowed=" ${below[*]} $room "
        while IFS= read -r hit; do
            file=${hit%%:*}
            rest=${hit#*:}
            line=${rest%%:*}
            included=$(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/p' <<<"${rest#*:}")
            case $included in
            ../* | */../*)
                echo "$file:$line: includes \"$included\" by a path out of its room"
                faults=$((faults + 1))
                continue
                ;;
            esac
            other=${included%%/*}
            [ "$other" = "$included" ] && continue # a header of its own room
            if [[ "|$names|" == *"|$other|"* ]] && [[ "$allowed" != *" $other "* ]]; then
                echo "$file:$line: $room includes \"$included\", of $other, which is not below it"
                faults=$((faults + 1))
            fi
        done < <(cd "$root" && grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$room" \
            --include='*.cpp' --include='*.h')
    done
    below+=("${rooms[@]}")
done
if [ "$faults" -ne 0 ]; then
    echo "$faults includes across the layers"
    exit 1
fi
echo "every include within the layers: ${layers[*]}"
