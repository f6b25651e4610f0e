// The passes over a buffer's bytes that the text streams make, over a
// vector type V: included by vector_loops.h, whose comment explains V.
namespace {

// One pass over n bytes, a word of positions at a time, with one test a
// word for a byte that stops the quick way: a Ctrl-Z, or a CR until one
// has been seen.  Counts the byte c if Counting.
template <typename V, bool Counting>
KERNEL_INLINE pass_result pass_bytes(const unsigned char *bytes, std::size_t n,
                                     unsigned char c) {
    const char *text = reinterpret_cast<const char *>(bytes);
    const typename V::vec counted = V::splat(static_cast<char>(c)),
                          ctrl_z = V::splat(ascii::ctrl_z),
                          cr = V::splat(ascii::cr);
    typename V::vec stop = cr;
    bool has_cr = false;
    std::size_t count = 0, at = 0;
    for (; at + word_positions <= n; at += word_positions) {
        std::uint64_t found = 0;
        typename V::flags stops = V::none();
        for (std::size_t q = 0; q < word_positions; q += V::lanes) {
            const typename V::vec v = V::load(text + at + q);
            if constexpr (Counting)
                found |= V::bits(V::eq(v, counted)) << q;
            stops = V::flags_or(stops,
                                V::flags_or(V::eq(v, ctrl_z), V::eq(v, stop)));
        }
        if (V::bits(stops) != 0) {
            std::uint64_t ends = 0, returns = 0;
            for (std::size_t q = 0; q < word_positions; q += V::lanes) {
                const typename V::vec v = V::load(text + at + q);
                ends |= V::bits(V::eq(v, ctrl_z)) << q;
                returns |= V::bits(V::eq(v, cr)) << q;
            }
            if (ends != 0) {
                const auto cut = static_cast<unsigned>(std::countr_zero(ends));
                const std::uint64_t before = (std::uint64_t{1} << cut) - 1;
                count += static_cast<std::size_t>(V::count(found & before));
                return {count, at + cut, has_cr || (returns & before) != 0};
            }
            has_cr = true;
            stop = ctrl_z;
        }
        if constexpr (Counting)
            count += static_cast<std::size_t>(V::count(found));
    }
    for (; at < n; ++at) {
        if (bytes[at] == ascii::ctrl_z)
            return {count, at, has_cr};
        if constexpr (Counting)
            count += bytes[at] == c;
        has_cr |= bytes[at] == ascii::cr;
    }
    return {count, n, has_cr};
}

// The count_byte_fn.
template <typename V>
KERNEL_TARGET pass_result count_byte(const unsigned char *bytes, std::size_t n,
                                     unsigned char c) {
    return pass_bytes<V, true>(bytes, n, c);
}

// The text_end_fn.
template <typename V>
KERNEL_TARGET pass_result text_end(const unsigned char *bytes, std::size_t n) {
    return pass_bytes<V, false>(bytes, n, 0);
}

// The crlf_end_fn: the text_end pass, and with it whether the bytes are
// text with CR LF line ends: such text holds a CR at each place right
// before an LF, and nowhere else, so the two kinds of flags are compared over
// the whole text, and looked at once.  A Ctrl-Z, which text seldom holds, ends
// this pass, and text_end's is made instead.
template <typename V>
KERNEL_TARGET pass_result crlf_end(const unsigned char *bytes, std::size_t n) {
    const char *text = reinterpret_cast<const char *>(bytes);
    assert(n > 0);
    const typename V::vec cr = V::splat(ascii::cr), lf = V::splat(ascii::lf),
                          ctrl_z = V::splat(ascii::ctrl_z);
    typename V::flags wrong = V::none(), returns = V::none();
    std::size_t at = 0;
    for (; at + word_positions < n; at += word_positions) {
        typename V::flags ends = V::none();
        for (std::size_t q = 0; q < word_positions; q += V::lanes) {
            const typename V::vec v = V::load(text + at + q);
            const typename V::flags crs = V::eq(v, cr);
            wrong = V::flags_or(
                wrong,
                V::flags_xor(crs, V::eq(V::load(text + at + q + 1), lf)));
            returns = V::flags_or(returns, crs);
            ends = V::flags_or(ends, V::eq(v, ctrl_z));
        }
        if (V::bits(ends) != 0)
            return pass_bytes<V, false>(bytes, n, 0);
    }
    bool right = V::bits(wrong) == 0 && bytes[0] != ascii::lf &&
                 bytes[n - 1] != ascii::cr;
    bool has_cr = V::bits(returns) != 0;
    for (; at < n; ++at) {
        if (bytes[at] == ascii::ctrl_z)
            return pass_bytes<V, false>(bytes, n, 0);
        has_cr |= bytes[at] == ascii::cr;
        if (at + 1 < n)
            right &= (bytes[at] == ascii::cr) == (bytes[at + 1] == ascii::lf);
    }
    return {0, n, has_cr, right};
}

// The utf16_ascii_fn: for each vector of characters, the low bytes of
// their 16-bit units and the high ones, from loads one byte apart.  The
// low bytes' vector is written whole, and taken as far as its characters
// are ASCII, whose high byte is zero and whose low byte is below 0x80, and
// not Ctrl-Z.
template <typename V>
KERNEL_TARGET std::size_t utf16_ascii(const unsigned char *in, std::size_t n,
                                      bool big, unsigned char *out) {
    const char *text = reinterpret_cast<const char *>(in);
    char *to = reinterpret_cast<char *>(out);
    const typename V::vec top = V::splat(static_cast<char>(0x80)),
                          ctrl_z = V::splat(ascii::ctrl_z);
    const std::uint64_t all = V::lanes == word_positions
                                  ? ~std::uint64_t{0}
                                  : (std::uint64_t{1} << V::lanes) - 1;
    const std::size_t low = big ? 1 : 0, high = 1 - low;
    std::size_t taken = 0;
    for (; 2 * (taken + V::lanes) + 1 <= n; taken += V::lanes) {
        const char *t = text + 2 * taken;
        const typename V::vec lo =
            V::narrow(V::load(t + low), V::load(t + low + V::lanes));
        const typename V::vec hi =
            V::narrow(V::load(t + high), V::load(t + high + V::lanes));
        const std::uint64_t plain =
            V::bits(V::is_zero(V::bytes_or(hi, V::bytes_and(lo, top)))) &
            ~V::bits(V::eq(lo, ctrl_z));
        V::store(to + taken, lo);
        if (plain != all)
            return taken + static_cast<std::size_t>(std::countr_zero(~plain));
    }
    return taken;
}

} // namespace
