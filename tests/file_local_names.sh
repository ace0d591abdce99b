#!/usr/bin/env bash
# No file-local name twice among the C++ sources of one target, nor beside a function or variable
# of ordinary linkage that another source of the target declares in the same namespace. A unity
# batch (the sanitizer build's) joins sources of one target into one unit: there two functions of
# one name are overloads, and a call of the one source may take the other's function without an
# error.
# File-local are the names an unnamed namespace declares, and at namespace scope those declared
# static, const, constexpr, constinit or inline (a .cpp's constants and constexpr functions).
# The sources are clang-formatted: a top-level declaration starts at column 0, its name on the
# line it starts on or, after a return type alone on a line, on the next. Braces outside strings,
# character literals and comments tell the namespaces, and that a line stands at namespace scope.
# Not looked at: names that reach a source only through headers, an ordinary name in a namespace
# around or inside the file-local one's (where one hides the other), types and aliases of ordinary
# linkage, and a name declared with its namespace (`int disk::Scale(int)`).
# Run by CTest, with the target list CMake writes at configure time (a line a target: its name and
# its sources from the project's top):
#   file_local_names.sh <project> <target list>
# Fails naming each name with the sources and lines that give it.
set -euo pipefail
project=$1
targets=$2

# Prints "<name> <line> <source> <linkage> <namespace>" for each name a top-level declaration
# gives: linkage "local" for a file-local name, "ordinary" for a function or variable of ordinary
# linkage; namespace the named namespaces around it ("::" for none).
read -r -d '' list_declared_names <<'EOF' || true
# The name a declaration beginning with `text` gives, "" for none, "?" when its name is on a later
# line; declared_kind tells a type, an alias or a value (a function or variable).
function declared_name(text,    name) {
    declared_kind = "value"
    sub(/^(\[\[[^]]*\]\] *)+/, "", text)
    sub(/^template *<[^>]*> */, "", text)
    if (text ~ /^template *</ || text ~ /^(namespace|static_assert|extern|friend|using namespace)( |\(|$)/)
        return ""
    if (text ~ /^using /) {
        declared_kind = "alias"
        if (text !~ /=/) return ""
        sub(/^using +/, "", text)
        sub(/[^A-Za-z0-9_].*$/, "", text)
        return text
    }
    if (text ~ /^(struct|class|union|enum)( |$)/) {
        declared_kind = "type"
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
    # A member defined out of its class (its destructor too), or a lone word before parentheses: a
    # macro's call.
    if (substr(text, 1, RSTART - 1) ~ /::~?$/ || RSTART == 1) return ""
    return name
}
# The code of `text` without strings, character literals and comments; a raw string or a comment
# that goes on past the line sets raw_end or in_comment.
function code_of(text,    code, token, rest, end_at, closing) {
    code = ""
    while (match(text, /\/[\/*]|(^|[^A-Za-z0-9_])(u8|[uUL])?R"[^()\\ ]*\(|"|'/)) {
        token = substr(text, RSTART, RLENGTH)
        code = code substr(text, 1, RSTART - 1)
        rest = substr(text, RSTART + RLENGTH)
        if (token == "//") return code
        if (token == "/*") {
            if (!(end_at = index(rest, "*/"))) { in_comment = 1; return code }
            text = substr(rest, end_at + 2)
        } else if (token ~ /R"/) {
            if (token !~ /^(u8|[uUL])?R/) code = code substr(token, 1, 1)
            closing = token
            sub(/^.*R"/, ")", closing)
            sub(/\($/, "\"", closing)
            if (!(end_at = index(rest, closing))) { raw_end = closing; return code }
            text = substr(rest, end_at + length(closing))
        } else if (token == "'" && code ~ /(^|[^A-Za-z0-9_])[0-9][A-Za-z0-9_]*$/) {
            text = rest  # a digit separator in a number
        } else if (token == "'") {
            text = match(rest, /^([^'\\]|\\.)*'/) ? substr(rest, RLENGTH + 1) : ""
        } else {
            text = match(rest, /^([^"\\]|\\.)*"/) ? substr(rest, RLENGTH + 1) : ""
        }
    }
    return code text
}
function in_unnamed_namespace(    i) {
    for (i = 1; i <= scopes; i++)
        if (scope_kind[i] == "unnamed") return 1
    return 0
}
function namespace_path(    i, path) {
    path = ""
    for (i = 1; i <= scopes; i++)
        if (scope_kind[i] == "named") path = path "::" scope_name[i]
    return path == "" ? "::" : substr(path, 3)
}
function open_scope(kind, name) {
    scope_kind[++scopes] = kind
    scope_name[scopes] = name
    scope_inner[scopes] = depth + 1
}
function note(name, line_number, linkage, namespace) {
    if (name != "" && (linkage == "local" || declared_kind == "value"))
        print name, line_number, FILENAME, linkage, namespace
}
# A line that starts with code, before its braces are counted.
function read_declaration(line,    plain, linkage, name) {
    if (pending != "") {
        sub(/^ +/, "", line)
        line = pending " " line
        name = declared_name(line)
        pending = ""
        if (name == "?") {
            if (FNR - pending_line < 4) pending = line
        } else {
            note(name, pending_line, pending_linkage, pending_namespace)
        }
        return
    }
    if (match(line, /^(inline )?namespace( +[A-Za-z_][A-Za-z0-9_:]*)? *\{/)) {
        name = substr(line, 1, RLENGTH - 1)
        sub(/^(inline )?namespace */, "", name)
        sub(/ *$/, "", name)
        open_scope(name == "" ? "unnamed" : "named", name)
        return
    }
    if (line ~ /^extern "C(\+\+)?" *\{/) {
        open_scope("linkage", "")
        return
    }
    # Only what stands at namespace scope meets another source's names in a batch.
    if (line !~ /^[A-Za-z_[]/ || depth != (scopes ? scope_inner[scopes] : 0)) return
    plain = line
    sub(/^(\[\[[^]]*\]\] *)+/, "", plain)
    if (in_unnamed_namespace() || plain ~ /^(static|const|constexpr|constinit|inline) /) {
        linkage = "local"
    } else if (plain ~ /^(typedef|extern template) /) {
        return
    } else {
        linkage = "ordinary"
        line = plain
        sub(/^extern +("C(\+\+)?" +)?/, "", line)
    }
    name = declared_name(line)
    if (name == "?") {
        pending = line
        pending_line = FNR
        pending_linkage = linkage
        pending_namespace = namespace_path()
    } else {
        note(name, FNR, linkage, namespace_path())
    }
}
FNR == 1 { depth = 0; scopes = 0; raw_end = ""; in_comment = 0; in_macro = 0; pending = "" }
{
    text = $0
    starts_with_code = 1
    if (raw_end != "") {
        if (!(end_at = index(text, raw_end))) next
        text = substr(text, end_at + length(raw_end))
        raw_end = ""
        starts_with_code = 0
    } else if (in_comment) {
        if (!(end_at = index(text, "*/"))) next
        text = substr(text, end_at + 2)
        in_comment = 0
        starts_with_code = 0
    } else if (in_macro || /^#/) {
        in_macro = /\\$/
        next
    }
    if (starts_with_code) read_declaration($0)
    code = code_of(text)
    depth += gsub(/\{/, "", code) - gsub(/\}/, "", code)
    if (depth < 0) depth = 0
    while (scopes > 0 && scope_inner[scopes] > depth) scopes--
}
EOF

# Reads the lines above for one target, sorted by name and source; prints a line for each name
# that two sources give file-local, and for each that one source gives file-local and another, in
# the same namespace, with ordinary linkage.
read -r -d '' report_meeting_names <<'EOF' || true
function report(    i, j, locals, ordinary) {
    if (local_sources > 1) {
        locals = ""
        for (i = 1; i <= count; i++)
            if (linkage[i] == "local") locals = locals " " place[i]
        print target ": \"" name "\" is file-local in" locals
    }
    split("", meets)
    for (i = 1; i <= count; i++)
        for (j = 1; j <= count; j++)
            if (linkage[i] == "local" && linkage[j] == "ordinary" && source[i] != source[j] &&
                namespace[i] == namespace[j])
                meets[i] = meets[j] = 1
    locals = ordinary = ""
    for (i = 1; i <= count; i++)
        if (i in meets) {
            if (linkage[i] == "local") locals = locals " " place[i]
            else ordinary = ordinary " " place[i]
        }
    if (ordinary != "")
        print target ": \"" name "\" is file-local in" locals " and of ordinary linkage in" ordinary
}
$1 != name {
    if (count) report()
    name = $1
    count = local_sources = 0
    last_local_source = ""
}
{
    source[++count] = $3
    place[count] = $3 ":" $2
    linkage[count] = $4
    namespace[count] = $5
}
$4 == "local" && $3 != last_local_source {
    local_sources++
    last_local_source = $3
}
END { if (count) report() }
EOF

failed=0
while read -r target sources; do
    [ -n "$target" ] || continue
    # shellcheck disable=SC2086 # the sources are a list of paths without spaces
    report=$(cd "$project" && awk "$list_declared_names" $sources | sort -k1,1 -k3,3 -s |
        awk -v target="$target" "$report_meeting_names")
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
echo "no file-local name that another source of its target gives ($(wc -l <"$targets") targets)"
