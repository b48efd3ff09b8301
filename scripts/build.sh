#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Installs what is missing, then configures and builds one preset, all its
# targets or those named:
#   build.sh [PRESET [TARGET...]]     (default: win32, all)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-win32}
shift $(($# > 0))
scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" ${1:+--target "$@"}
