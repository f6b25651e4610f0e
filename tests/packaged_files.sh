# Read by the tests of the Debian package and the RPM: the files both
# packages hold, and those of the Debian package alone, its copyright file
# and changelog, where the RPM has %license and %changelog; and by them and
# the install test, the check of the README made for an install.
packaged_files='/usr/bin/quobrnt2 /usr/share/man/man1/quobrnt2.1.gz
    /usr/share/doc/quobrnt2/README /usr/share/doc/quobrnt2/README.md
    /usr/share/doc/quobrnt2/examples/taglines.txt
    /usr/share/doc/quobrnt2/examples/signature.txt
    /usr/share/doc/quobrnt2/examples/quotes.txt
    /usr/lib/systemd/user/quobrnt2.service
    /usr/lib/systemd/user/quobrnt2.timer'
debian_only_files='/usr/share/doc/quobrnt2/copyright
    /usr/share/doc/quobrnt2/changelog.gz'
# Checks the README that an install put in its folder of documents $1, with
# the program in $2 and the units in $3: it names where each is, the
# examples and how to turn the timer on, and its examples run as they stand
# in the folder $4 (as bash runs the one with $'...'), each writing the
# signature and a tagline.  Needs readme_block, from readme.sh.
check_installed_readme() {
    for text in "$2" "$1/examples/" "$3/" "systemctl --user enable --now quobrnt2.timer"; do
        grep -qF -- "$text" "$1/README" ||
            { echo "the installed README does not name $text"; return 1; }
    done
    for example in taglines quotes; do
        block=$(readme_block "$1/README" "^quobrnt2 .*/$example\\.txt ")
        [ -n "$block" ] || { echo "no example with $example.txt in the installed README"; return 1; }
        rm -f "$4/signature.out"
        (cd "$4" && bash -c "$block") >/dev/null || {
            echo "the installed README's example fails: $block"
            return 1
        }
        [ "$(head -n 1 "$4/signature.out")" = "$(head -n 1 "$1/examples/signature.txt")" ] &&
            [ "$(wc -l <"$4/signature.out")" -gt 2 ] ||
            { echo "the installed README's example writes no signature and tagline: $block"; return 1; }
    done
}
