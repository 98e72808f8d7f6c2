#pragma once
// Text equality of the model: two texts are equal when they are canonically
// equivalent Unicode (a precomposed letter equals the letter followed by its
// combining accent); apart from that, comparison is exact and case-sensitive.
//
// Both equality and the records' hash go through one canonical form, the
// canonical composition (NFC), so that equal texts always hash alike. Most
// texts, plain ASCII and precomposed accented letters alike, are their own
// canonical form; a quick check tells them apart, and only the rest is
// normalized.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

bool textEquals(std::string_view a, std::string_view b);

// Bytes that canonical texts are written into. Its owner keeps it from one
// text to the next, so it allocates only while texts grow.
class TextBuffer {
public:
    std::string_view view() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void resize(std::size_t n) { size_ = n; } // never past what was written
    void push(char c) { *tail(1) = c, ++size_; }
    void append(const void* bytes, std::size_t n);

    // Room for `n` more bytes after the end, to be written and then counted
    // with `commit`.
    char* tail(std::size_t n)
    {
        if (capacity_ - size_ < n)
            grow(n);
        return data_.get() + size_;
    }
    void commit(std::size_t n) { size_ += n; }

private:
    void grow(std::size_t n);
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Appends the canonical form of `text` to `out`. Bytes that are no UTF-8
// (a text set in code may be anything; a text read from JSON is always
// valid) are their own canonical form, so such a text equals only itself.
void appendCanonical(std::string_view text, TextBuffer& out);

// Whether the code point can never be changed by normalization nor combine
// with the one before it: ASCII, most letters (precomposed or not), CJK,
// emoji. A text made only of such code points is its own canonical form.
bool keepsItsForm(char32_t point);

// The length of the longest prefix of `text` made of whole, well-formed
// UTF-8 sequences of code points that keep their form; ASCII is checked 16
// bytes at a time. When it is the whole text, the text is its own canonical
// form; so is any concatenation of texts that passes as a whole (a text
// that is no UTF-8 is its own canonical form anyway).
std::size_t keptPrefix(std::string_view text);

// A text whose bytes are all below this one is its own canonical form: it
// is either no UTF-8 or made of code points below U+0300 (ASCII, Latin
// letters with accents, precomposed, IPA), none of which ever changes.
inline constexpr unsigned char firstChangingByte = 0xCC;

inline bool keepsItsForm(std::string_view text)
{
    return keptPrefix(text) == text.size();
}
