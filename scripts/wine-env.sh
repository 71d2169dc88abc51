# Sourced by the Wine scripts: a quiet Wine with no Mono/Gecko prompts.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE="${WINE:-wine}"
