#!/bin/sh
# Writes the Debian changelog of package $1 from CHANGELOG.md ($2), with
# maintainer $3, to the file $4: one entry per released version (with the
# packaging revision $5), its lines as items. The
# dates are the changelog's own, at noon UTC, and a minute earlier for each
# release of the same day above it (Debian wants every entry later than the
# one below it), so the output depends on nothing but the file.
set -eu
package=$1
changelog=$2
maintainer=$3
revision=$5
exec > "$4"
awk -v package="$package" -v maintainer="$maintainer" -v revision="$revision" '
function close_entry() {
    if (version != "") {
        if (items == 0)
            print "  * No changes of note."
        minutes = 720 - sameDay[date]++
        cmd = sprintf("LC_ALL=C TZ=UTC date -R -d \"%s %02d:%02d:00\"", date, int(minutes / 60), minutes % 60)
        cmd | getline stamp
        close(cmd)
        print ""
        print " -- " maintainer "  " stamp
        print ""
    }
}
/^## \[[0-9]/ {
    close_entry()
    version = $2; gsub(/[\[\]]/, "", version)
    date = $4
    items = 0
    print package " (" version "-" revision ") unstable; urgency=medium"
    print ""
    next
}
/^## / { close_entry(); version = ""; next }
/^### / { next }
/^- / { if (version != "") { sub(/^- /, ""); print "  * " $0; items++ } next }
/^  [^ ]/ { if (version != "") { sub(/^  /, ""); print "    " $0 } next }
END { close_entry() }
' "$changelog"
