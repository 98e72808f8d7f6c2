#pragma once
// Text equality of the model: two texts are equal when they are canonically
// equivalent Unicode (a precomposed letter equals the letter followed by its
// combining accent); apart from that, comparison is exact and case-sensitive.
//
// Both equality and the records' hash go through one canonical form, the
// canonical decomposition (NFD), so that equal texts always hash alike.
// Plain ASCII texts, by far the common case, are their own canonical form
// and are never decomposed.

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
    void clear() { size_ = 0; }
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

// The length of the ASCII prefix of `text`, checked a word at a time.
std::size_t asciiPrefix(std::string_view text);

inline bool isAscii(std::string_view text)
{
    return asciiPrefix(text) == text.size();
}
