#!/bin/bash
# Each folder of the program is one layer and includes only its own layer and
# those below it:
#   core/                   widget-free base: data files, texts, constants, downloader
#   echolink/               EchoLink's interface, process control, the bridge
#   archive/ station/       the readers of the archive, node database and province table
#   register/               the register's store, its recording rules, its notifications
#   app/                    start-up, the window, its controls
#   */frmmain_*.cpp         the window's handlers, each in its subsystem's folder
# Prints each include that reaches up and fails when there is one.
set -u
cd "$(dirname "$0")/.." || exit 2

allowed() {
    case "$1" in
    */frmmain_*.cpp) echo "core echolink archive station app" ;;
    core/*) echo "core" ;;
    echolink/*) echo "core echolink" ;;
    archive/* | station/*) echo "core archive station" ;;
    register/*) echo "core archive station register" ;;
    app/*) echo "core echolink archive station register app" ;;
    esac
}

bad=0
while IFS= read -r file; do
    layers=$(allowed "$file")
    while IFS= read -r target; do
        top=${target%%/*}
        [ "$top" = "$target" ] && continue # beside the file
        case " $layers " in
        *" $top "*) ;;
        *)
            echo "$file includes $target"
            bad=1
            ;;
        esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find core echolink archive station register app -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) | sort)
exit $bad
