# Read by the tests of the Debian package and the RPM: the files each
# package holds.
packaged_files='/usr/bin/quobrnt2 /usr/share/man/man1/quobrnt2.1.gz
    /usr/share/doc/quobrnt2/copyright /usr/share/doc/quobrnt2/changelog.gz
    /usr/share/doc/quobrnt2/README.md
    /usr/share/doc/quobrnt2/examples/taglines.txt
    /usr/share/doc/quobrnt2/examples/signature.txt
    /usr/share/doc/quobrnt2/examples/quotes.txt
    /usr/lib/systemd/user/quobrnt2.service
    /usr/lib/systemd/user/quobrnt2.timer'
