# What the scripts share; each sources this file first.
#   - the Debian packages they need and install_packages (packages.sh);
#   - JOBS, the number of parallel jobs of every build and test run: the
#     caller's JOBS where it is set, else every core;
#   - wine_env PREFIX, Wine's environment (scripts/wine.sh).
scripts_dir=$(dirname "${BASH_SOURCE[0]}")
source "$scripts_dir/packages.sh"
source "$scripts_dir/wine.sh"
JOBS=${JOBS:-$(nproc)}
