# Read by the tests of the Debian package and the RPM: the files both
# packages hold, and those of the Debian package alone, its copyright file
# and changelog, where the RPM has %license and %changelog.
packaged_files='/usr/bin/quobrnt2 /usr/share/man/man1/quobrnt2.1.gz
    /usr/share/doc/quobrnt2/README.md
    /usr/share/doc/quobrnt2/examples/taglines.txt
    /usr/share/doc/quobrnt2/examples/signature.txt
    /usr/share/doc/quobrnt2/examples/quotes.txt
    /usr/lib/systemd/user/quobrnt2.service
    /usr/lib/systemd/user/quobrnt2.timer'
debian_only_files='/usr/share/doc/quobrnt2/copyright
    /usr/share/doc/quobrnt2/changelog.gz'
