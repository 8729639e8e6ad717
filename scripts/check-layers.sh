#!/bin/bash
# The two layers of the README's Layout, checked on every include.
# The widget-free layer, where each folder includes only what it names:
#   core/                   itself: data files, texts, constants, downloader
#   echolink/               core/ and itself: EchoLink's interface, process lookup, the bridge
#   archive/ station/       core/ and each other: the readers
#   register/               core/ and the readers: the register's store, recording rules,
#                           notifications and reads
# The window layer, which may include everything:
#   register/frm*           the register's window
#   app/                    start-up, the window, its controls
#   */frmmain_*.cpp         the window's handlers, each in its subsystem's folder
# So no widget-free file includes a file of the window layer. Prints each
# include that breaks this and fails when there is one.
set -u
cd "$(dirname "$0")/.." || exit 2

allowed() {
    case "$1" in
    */frmmain_*.cpp) echo "core echolink archive station register register/frm app" ;;
    register/frm*) echo "core archive station register register/frm" ;;
    core/*) echo "core" ;;
    echolink/*) echo "core echolink" ;;
    archive/* | station/*) echo "core archive station" ;;
    register/*) echo "core archive station register" ;;
    app/*) echo "core echolink archive station register register/frm app" ;;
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
