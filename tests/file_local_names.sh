#!/usr/bin/env bash
# No file-local name twice among the C++ sources of one target. A unity batch (the sanitizer
# build's) joins sources of one target into one unit: there two functions of one name are
# overloads, and a call of the one source may take the other's function without an error.
# File-local are the names an unnamed namespace declares, and at namespace scope those declared
# static, const, constexpr, constinit or inline (a .cpp's constants and constexpr functions).
# The sources are clang-formatted: a top-level declaration starts at column 0, its name on the
# line it starts on or, after a return type alone on a line, on the next.
# Run by CTest, with the target list CMake writes at configure time (a line a target: its name and
# its sources from the project's top):
#   file_local_names.sh <project> <target list>
# Fails naming each name with the sources and lines that give it.
set -euo pipefail
project=$1
targets=$2

# Prints "<name> <line> <source>" for each file-local name the sources declare.
read -r -d '' list_file_local_names <<'EOF' || true
# The name a declaration beginning with `text` gives, "" for none, "?" when its name is on a later
# line.
function declared_name(text,    name) {
    sub(/^(\[\[[^]]*\]\] *)+/, "", text)
    sub(/^template *<[^>]*> */, "", text)
    if (text ~ /^template *</ || text ~ /^(namespace|static_assert|extern|friend|using namespace)( |\(|$)/)
        return ""
    if (text ~ /^using /) {
        if (text !~ /=/) return ""
        sub(/^using +/, "", text)
        sub(/[^A-Za-z0-9_].*$/, "", text)
        return text
    }
    if (text ~ /^(struct|class|union|enum)( |$)/) {
        sub(/^enum +(class|struct) +/, "", text)
        sub(/^(struct|class|union|enum) +/, "", text)
        sub(/^alignas *\([^)]*\) */, "", text)
        if (text !~ /^[A-Za-z_]/) return text == "" ? "?" : ""
        sub(/[^A-Za-z0-9_].*$/, "", text)
        return text
    }
    if (match(text, /operator *[^ (A-Za-z_][^(]*|operator *\(\)/)) {
        name = substr(text, RSTART, RLENGTH)
        gsub(/ /, "", name)
        if (substr(text, RSTART - 2, 2) == "::") return ""
        return name
    }
    # The declarator before an initialiser or body; then without template arguments, parameters
    # and array bounds.
    if (text !~ /[=;{(\[]/) return "?"
    sub(/[=;{].*$/, "", text)
    while (gsub(/<[^<>]*>/, "", text)) {}
    sub(/[(\[].*$/, "", text)
    sub(/[ *&]+$/, "", text)
    if (!match(text, /[A-Za-z_][A-Za-z0-9_]*$/)) return ""
    name = substr(text, RSTART)
    # A member defined out of its class, or a lone word before parentheses: a macro's call.
    if (substr(text, 1, RSTART - 1) ~ /::$/ || RSTART == 1) return ""
    return name
}
FNR == 1 { unnamed = 0; raw_end = ""; in_comment = 0; in_macro = 0; pending = "" }
raw_end != "" { if (index($0, raw_end)) raw_end = ""; next }
in_comment { if (index($0, "*/")) in_comment = 0; next }
in_macro { in_macro = /\\$/; next }
{
    line = $0
    if (pending != "") {
        sub(/^ +/, "", line)
        line = pending " " line
        name = declared_name(line)
        pending = ""
        if (name == "?") {
            if (FNR - pending_line < 4) pending = line
        } else if (name != "") {
            print name, pending_line, FILENAME
        }
    } else if (line ~ /^namespace \{$/) {
        unnamed = 1
    } else if (line ~ /^\}  \/\/ namespace$/) {
        unnamed = 0
    } else if (line ~ /^#/) {
        in_macro = /\\$/
    } else if (line ~ /^[A-Za-z_[]/) {
        plain = line
        sub(/^(\[\[[^]]*\]\] *)+/, "", plain)
        if (unnamed || plain ~ /^(static|const|constexpr|constinit|inline) /) {
            name = declared_name(line)
            if (name == "?") {
                pending = line
                pending_line = FNR
            } else if (name != "") {
                print name, FNR, FILENAME
            }
        }
    }
    # What follows on later lines inside a raw string or a comment is not code.
    text = $0
    if (match(text, /R"[^( ]*\(/)) {
        raw_end = ")" substr(text, RSTART + 2, RLENGTH - 3) "\""
        if (index(substr(text, RSTART + RLENGTH), raw_end)) raw_end = ""
    }
    gsub(/"([^"\\]|\\.)*"/, "", text)
    sub(/\/\/.*$/, "", text)
    if (match(text, /\/\*/) && !index(substr(text, RSTART + 2), "*/")) in_comment = 1
}
EOF

failed=0
while read -r target sources; do
    [ -n "$target" ] || continue
    # shellcheck disable=SC2086 # the sources are a list of paths without spaces
    report=$(cd "$project" && awk "$list_file_local_names" $sources | sort -k1,1 -k3,3 -s |
        awk -v target="$target" '
            $1 != name { if (count > 1) print target ": \"" name "\" is file-local in" places
                         name = $1; places = ""; count = 0; source = "" }
            $3 != source { count++; source = $3 }
            { places = places " " $3 ":" $2 }
            END { if (count > 1) print target ": \"" name "\" is file-local in" places }')
    if [ -n "$report" ]; then
        echo "$report"
        failed=1
    fi
done <"$targets"

if [ "$failed" -ne 0 ]; then
    echo "A name above means one thing in one source and another in the next when they share a"
    echo "unity batch: the same code goes once into the header of what it serves; names that only"
    echo "look alike say what each is."
    exit 1
fi
echo "no file-local name twice in the sources of one target ($(wc -l <"$targets") targets)"
