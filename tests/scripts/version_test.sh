#!/usr/bin/env bash
# version_test.sh <quorvel> <quorvel-connector>: the release is named in one place, the project's
# version in CMakeLists.txt (read by packaging/version). The programs print it, the Debian
# changelog's newest entry is for it, and neither the version header nor the Windows installer's
# script nor build-installer names a version of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "version_test: $*" >&2; exit 1; }
[ $# -eq 2 ] || fail "usage: version_test.sh <quorvel> <quorvel-connector>"

version=$(packaging/version)
[ "$("$1" version)" = "quorvel $version" ] || fail "quorvel version prints $("$1" version), not $version"
[ "$("$2" --version)" = "quorvel-connector $version" ] ||
  fail "quorvel-connector --version prints $("$2" --version), not $version"

changelog=$(sed -n '1s/^quorvel (\([^)]*\)).*/\1/p' packaging/debian/changelog)
[ "$changelog" = "$version" ] ||
  fail "packaging/debian/changelog starts with $changelog, not $version: add an entry for $version at its top"

for f in src/base/version.h src/base/version.cpp packaging/windows/quorvel.nsi packaging/windows/build-installer; do
  if grep -nE '[0-9]+\.[0-9]+\.[0-9]+' "$f"; then
    fail "$f names a version of its own; it takes the project's version"
  fi
done
echo "version_test: $version everywhere"
