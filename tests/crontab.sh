# Read by the tests of the README's crontab line: where to find it, and
# the command cron runs for it.

# The first crontab line of the README in $1 that holds the fixed string
# $2, by default the first of all, which refreshes ~/.signature; or nothing.
crontab_line() {
    sed -n 's/^    \(\*\/[0-9]* \* \* \* \* .*\)/\1/p' "$1" |
        grep -F -e "${2-}" | head -n 1
}

# The command cron runs for crontab line $1: an unescaped % ends it, and
# \% is a %.
cron_command() {
    printf '%s\n' "$1" | cut -d' ' -f6- |
        awk '{ gsub(/\\%/, "\001"); sub(/%.*/, ""); gsub("\001", "%"); print }'
}
