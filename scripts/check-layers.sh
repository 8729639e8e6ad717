#!/bin/bash
# Each folder of the program is one layer and includes only its own layer and
# those below it:
#   core/                   widget-free base: data files, texts, constants, downloader
#   echolink/               EchoLink's interface, process control, the bridge
#   archive/ station/       the readers of the archive, node database and province table
#   register/               the register file and its reads, widget-free
#   register/frm*           the register's window, above its widget-free files
#   app/                    start-up, the window, its controls
#   */frmmain_*.cpp         the window's handlers, each in its subsystem's folder
# Prints each include that reaches up and fails when there is one.
set -u
cd "$(dirname "$0")/.." || exit 2

allowed() {
    case "$1" in
    */frmmain_*.cpp) echo "core echolink archive station register register/frm app" ;;
    register/frm*) echo "core register register/frm" ;;
    register/*) echo "core register" ;;
    core/*) echo "core" ;;
    echolink/*) echo "core echolink" ;;
    archive/* | station/*) echo "core archive station" ;;
    app/*) echo "core echolink archive station app" ;;
    esac
}

bad=0
while IFS= read -r file; do
    layers=$(allowed "$file")
    while IFS= read -r target; do
        top=${target%%/*}
        [ "$top" = "$target" ] && continue # beside the file
        # The register's window files are a layer of their own inside its folder.
        case "$target" in register/frm*) top=register/frm ;; esac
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
