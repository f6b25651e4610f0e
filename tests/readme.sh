# Read by the tests that run the README's recipes as a user would.

# The indented code block of the README $1 whose first line matches the
# extended regular expression $2, without its indent; blank lines inside it
# stay.  The pattern reaches awk through the environment, which every awk
# takes as it stands: a -v value has its escapes read, differently by gawk
# and mawk.
readme_block() {
    start=$2 awk '
        !inside && /^    / && substr($0, 5) ~ ENVIRON["start"] { inside = 1 }
        !inside { next }
        /^    / { printf "%s", blanks; blanks = ""; print substr($0, 5); next }
        /^$/ { blanks = blanks "\n"; next }
        { exit }' "$1"
}
