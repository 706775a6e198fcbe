#!/usr/bin/env bash
# Checks that the code map and the layout agree with the code, so neither rots silently:
# - every file, folder and type that docs/ARCHITECTURE.md names in backticks exists;
# - no two class or struct names under src/ are equal ignoring case;
# - no two file names under src/ are equal ignoring case and folder.
# Prints each problem and exits 1 when there is one. Run by the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
map=docs/ARCHITECTURE.md
status=0
problem() {
    echo "check_layout: $*" >&2
    status=1
}

[ -f "$map" ] || problem "$map is missing"

# The types the code declares (classes, structs, enums, aliases), once each.
declared=$(grep -rhoE '^\s*(class|struct|enum class|enum|using)\s+[A-Za-z_][A-Za-z0-9_]*' \
               src tools tests --include='*.h' --include='*.cpp' |
           awk '{print $NF}' | sort -u)

if [ -f "$map" ]; then
    while IFS= read -r name; do
        case "$name" in
            */*|*.h|*.cpp|*.sh|*.md|*.txt)
                [ -e "${name%/}" ] || problem "$map names $name, which does not exist" ;;
            *)
                # A type: a single identifier in upper camel case (Foo, FooBar::Baz's Foo).
                type=${name%%::*}
                if [[ "$type" =~ ^[A-Z][A-Za-z0-9]*$ ]] && ! grep -qx "$type" <<<"$declared"; then
                    problem "$map names the type $type, which no header declares"
                fi ;;
        esac
    done < <(grep -oE '`[^`]+`' "$map" | tr -d '`' | grep -vE '[ "(){}=<>,]' | sort -u)
fi

# Type names under src/ that differ only by case.
# (A definition, not a forward declaration or a member defined out of its class.)
types=$(grep -rhoE '^\s*(class|struct)\s+[A-Za-z_][A-Za-z0-9_]*\s*(final\s*)?(\{|:[^:]|$)' src |
        awk '{print $2}')
dups=$(sort -f <<<"$types" | uniq -i -d)
[ -z "$dups" ] || problem "type names equal ignoring case: $(tr '\n' ' ' <<<"$dups")"

# File names under src/ that differ only by case or folder.
files=$(find src -type f)
dups=$(xargs -n1 basename <<<"$files" | sort -f | uniq -i -d)
[ -z "$dups" ] || problem "file names that repeat in another folder or case: $(tr '\n' ' ' <<<"$dups")"

exit "$status"
