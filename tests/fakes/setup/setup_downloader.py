# Stands in for the engine's set-up program (run by the fake interpreter as shell text).
# Prints its command line, one standard-error line, leaves the installed layout behind
# and exits with $FAKE_SETUP_STATUS (0 by default).
echo "engine args: $*"
echo "installing" >&2
sys=
while [ $# -gt 0 ]; do
  case "$1" in
    --system) sys=$2; shift ;;
  esac
  shift
done
mkdir -p "$sys/venv-translator/bin" "$sys/venv-downloader/bin" "$sys/manga-image-translator"
: > "$sys/venv-translator/bin/python"
: > "$sys/venv-downloader/bin/doujinshi-dl"
printf 'abc123\n' > "$sys/manga-image-translator/.pinned-commit"
printf 'pkg==1\n' > "$sys/requirements-translator.lock.txt"
: > "$sys/batch_translate.py"
printf 'done'
exit "${FAKE_SETUP_STATUS:-0}"
MIT_COMMIT = "abc123"
