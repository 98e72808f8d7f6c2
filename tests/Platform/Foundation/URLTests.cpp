/*
 * Fixes which texts URL::fromString takes as a URL. Relative paths, a lone query and a lone
 * fragment count, and come back from absoluteString unchanged; empty text, raw spaces, broken
 * percent escapes, an unclosed bracket and raw non-ASCII letters give none.
 */
#include "Foundation/URL.h"

#include <gtest/gtest.h>

using platform::URL;

TEST(URL, ReferencesOfTheGrammarParseAndKeepTheirText)
{
    for (const char* s : {"https://example.com/a/b?x=1&y=2#frag", "quenlark://build/42", "mailto:a@b.example",
             "docs/readme.md", "/abs/path", "#top", "?q=1", "https://e.x/%20space", "http://[::1]:8080/",
             "file:///home/u/f%C3%BC.txt"}) {
        SCOPED_TRACE(s);
        auto url = URL::fromString(s);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), s);
    }
}

TEST(URL, EmptyAndUngrammaticalStringsGiveNone)
{
    for (const char* s : {"", " ", "https://e x/", "https://e.x/a b", "%", "%zz", "http://[::1/",
             "https://e.x/<tag>", "a\nb", "https://e.x/\"q\"", " https://e.x",
             // Non-ASCII is outside the grammar until percent-encoded.
             "https://e.x/über"})
        EXPECT_FALSE(URL::fromString(s)) << '"' << s << '"';
}
