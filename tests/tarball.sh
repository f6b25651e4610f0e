# Read by the package tests: release_tarball writes the release tarball of
# the source tree $1 into the folder $2 and prints its path.  It is made as
# the dist target makes it, but from the tree as its files stand: the
# commit checked out, with the changes to tracked files not yet committed.
release_version() {
    sed -n 's/^project(quobrant2 VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt"
}
release_tarball() {
    version=$(release_version "$1")
    commit=$(git -C "$1" stash create)
    git -C "$1" archive --format=tar.gz --prefix="quobrnt2-$version/" \
        -o "$2/quobrnt2-$version.tar.gz" "${commit:-HEAD}"
    echo "$2/quobrnt2-$version.tar.gz"
}
