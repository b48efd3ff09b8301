#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Installs what is missing, builds, and opens the monitor under Wine on the
# user's display (scripts/show.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh win32 MinhaTela >/dev/null
exec scripts/show.sh build/win32/bin/MinhaTela.exe
