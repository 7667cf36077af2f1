#!/usr/bin/env bash
# Mutation run: plants small faults in loco/ and app/ one at a time and
# tells which the native tests miss. Slow (an hour for a few hundred
# mutants); never part of CI. Run as root from anywhere, for example:
#   bash scripts/mutate.sh -n 300 --jobs 6 --minutes 60 [--seed S]
# or every semantic mutant and a share of the generic ones from each file:
#   bash scripts/mutate.sh --every semantic -n 46 --spread --minutes 60
# `bash scripts/mutate.sh --help` lists the options.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 scripts/mutate.py "$@"
