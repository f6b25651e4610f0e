# Read by the tests that run the README's recipes as a user would.

# The indented code block of the README $1 whose first line matches the
# extended regular expression $2, without its indent; blank lines inside it
# stay.
readme_block() {
    awk -v start="$2" '
        !inside && /^    / && substr($0, 5) ~ start { inside = 1 }
        !inside { next }
        /^    / { printf "%s", blanks; blanks = ""; print substr($0, 5); next }
        /^$/ { blanks = blanks "\n"; next }
        { exit }' "$1"
}
