# Sourced by the build scripts: lets ccache serve every clone of the project
# from one cache outside the clone (ccache's own folder), so a fresh clone's three builds (main,
# sanitizer, fuzzing) reuse what an earlier one compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
