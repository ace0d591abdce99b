#!/usr/bin/env bash
# tests/file_local_names.sh on small sources: a file-local name that two sources of one target
# give fails, naming the target, the name and both places, and so does one that another source
# gives, in the same namespace, with ordinary linkage; the same sources in two targets pass, and
# so do the names that are not file-local or not code (members, class bodies, raw strings,
# comments, macros) and ordinary names in another namespace.
#   file_local_names_cases_test.sh <repository>
set -uo pipefail
checker="$1/tests/file_local_names.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/file-local-names.XXXXXX")
trap 'rm -rf "$work"' EXIT
# One paragraph for each case the check judged wrongly.
wrong=""

# The check on the sources written into case folder $1 with target list $2: "pass" when it
# passes, or its report.
verdict() {
    local report
    printf '%s\n' "$2" >"$work/$1/targets.txt"
    if report=$(bash "$checker" "$work/$1" "$work/$1/targets.txt" 2>&1); then
        echo pass
    else
        echo "$report"
    fi
}

# source_file <case> <file>: the file from standard input.
source_file() {
    mkdir -p "$work/$1"
    cat >"$work/$1/$2"
}

# expect_report <case> <target list> <lines the report holds...>
expect_report() {
    local case=$1 targets=$2 result line
    shift 2
    result=$(verdict "$case" "$targets")
    if [ "$result" = pass ]; then
        wrong+="$case: passed, expected a report"$'\n'
        return
    fi
    for line in "$@"; do
        grep -qF -- "$line" <<<"$result" ||
            wrong+="$case: the report lacks '$line':"$'\n'"$result"$'\n'
    done
}

expect_pass() {
    local result
    result=$(verdict "$1" "$2")
    [ "$result" = pass ] || wrong+="$1: expected to pass:"$'\n'"$result"$'\n'
}

# Two overloads of one file-local function: in one unity batch the call of b.cpp takes a.cpp's
# Scale(int), and nothing fails.
source_file overloads a.cpp <<'EOF'
namespace {

constexpr int Scale(int value) {
    return value * 2;
}

}  // namespace
EOF
source_file overloads b.cpp <<'EOF'
namespace {

constexpr double Scale(double value) {
    return value * 1.5;
}

}  // namespace

double Scaled() {
    return Scale(3);
}
EOF
expect_report overloads "lib a.cpp b.cpp" 'lib: "Scale" is file-local in a.cpp:3 b.cpp:3'
# The same sources in two targets never share a batch.
mkdir -p "$work/overloads_in_two_targets"
cp "$work/overloads/a.cpp" "$work/overloads/b.cpp" "$work/overloads_in_two_targets/"
echo "int Other();" >"$work/overloads_in_two_targets/c.cpp"
expect_pass overloads_in_two_targets "$(printf 'one a.cpp c.cpp\ntwo b.cpp c.cpp')"

# A static function in a named namespace; a constexpr constant, one in a named namespace and one
# unnamed; a return type on a line of its own; a function template and a struct.
source_file kinds a.cpp <<'EOF'
#include <array>
#include <cstdint>
#include <functional>
#include <map>

namespace disk {

static double Scale(double value) {
    return value * 1.5;
}

constexpr std::uint32_t kIdentifyBytes = 512;

namespace {

template <typename T>
T Lower(T text) {
    return text;
}

std::function<void(int)> scaled;

}  // namespace

}  // namespace disk
EOF
source_file kinds b.cpp <<'EOF'
#include <array>
#include <map>

namespace disk {

namespace {

const std::array<int, 2> kIdentifyBytes{1, 2};

std::map<int, std::pair<std::map<int, int>, std::map<int, std::map<int, int>>>>
Scale(int value) {
    return {};
}

struct Lower {
    int value = 0;
};

int scaled = 0;

}  // namespace

}  // namespace disk
EOF
expect_report kinds "lib a.cpp b.cpp" \
    '"Scale" is file-local in a.cpp:8 b.cpp:10' \
    '"kIdentifyBytes" is file-local in a.cpp:12 b.cpp:8' \
    '"Lower" is file-local in a.cpp:16 b.cpp:15' \
    '"scaled" is file-local in a.cpp:21 b.cpp:19'

# What is no file-local name of the second source, or no code: a member, a macro and its call, a
# raw string, a comment.
source_file not_names a.cpp <<'EOF'
namespace {

int Scale(int value) {
    return value * 2;
}

const int kRounds = 7;

TEST(Scaler, Twice) {}

}  // namespace
EOF
source_file not_names b.cpp <<'EOF'
#include "scaler.h"

namespace {

#define SCALER(type) \
type Scale(type value)

class Scaler {
  public:
    static int Scale(int value);
    int kRounds = 3;
};

constexpr const char* kScript = R"(
namespace {
int Scale(int value) {
)";

/*
static int Scale(int value);
*/

TEST(Scaler, Scale) {}

}  // namespace

int Scaler::Scale(int value) {
    const int kRounds = 2;
    return value * kRounds;
}

const Scaler::Row Scaler::kRounds[] = {};
EOF
expect_pass not_names "lib a.cpp b.cpp"

# A file-local name beside one of ordinary linkage in another source: they are overloads in one
# batch as two file-local ones are, and b.cpp's Scale(3) takes a.cpp's Scale(int). Also a
# one-line unnamed namespace (closed without a comment), an extern variable, a return type on a
# line of its own, an extern "C" block, and braces in character literals and strings before them.
source_file beside_ordinary a.cpp <<'EOF'
constexpr int Scale(int value) {
    return value * 2;
}

namespace disk {

namespace {
constexpr int kRounds = 3;
}

static const char* Label(int value) {
    return value > 0 ? "{" : "}";
}

}  // namespace disk

static void WriteSignal(int number) {}
EOF
source_file beside_ordinary b.cpp <<'EOF'
#include <map>
#include <string>

bool OpensBlock(char16_t c) {
    return c == 0x7'B || c == u'{' || c == u'"';
}

double Scale(double value) {
    return value * 1.5;
}

double Scaled() {
    return Scale(3);
}

namespace disk {

extern const int kRounds;

std::map<int, std::string>
Label(int value) {
    return {{value, "}"}};
}

}  // namespace disk

extern "C" {
void WriteSignal(int number);
}
EOF
expect_report beside_ordinary "lib a.cpp b.cpp" \
    'lib: "Scale" is file-local in a.cpp:1 and of ordinary linkage in b.cpp:8' \
    '"kRounds" is file-local in a.cpp:8 and of ordinary linkage in b.cpp:18' \
    '"Label" is file-local in a.cpp:11 and of ordinary linkage in b.cpp:20' \
    '"WriteSignal" is file-local in a.cpp:17 and of ordinary linkage in b.cpp:28'

# Ordinary names that never meet a file-local one of the other source in a batch: a member and
# a local variable of that name, one in another namespace, and ordinary functions after a
# one-line unnamed namespace, which are no file-local names themselves.
source_file ordinary_apart a.cpp <<'EOF'
namespace {
constexpr int kMarkBytes = 4;
}

void Print(int value) {}

constexpr int Scale(int value) {
    return value * 2;
}
EOF
source_file ordinary_apart b.cpp <<'EOF'
namespace {
constexpr int kRowBytes = 4;
}

void Print(double value) {}

class Scaler {
  public:
    double Scale(double value);
};

double Scaler::Scale(double value) {
    double Scale = value * 1.5;
    return Scale;
}

namespace units {

double Scale(double value) {
    return value * 1.5;
}

}  // namespace units
EOF
expect_pass ordinary_apart "lib a.cpp b.cpp"

if [ -n "$wrong" ]; then
    echo "The file-local name check judged wrongly:"
    echo "$wrong"
    exit 1
fi
echo "all cases judged as expected"
