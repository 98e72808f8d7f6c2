// The reference for the helper's idle memory: a program that links the same
// libraries as tidewatch and does nothing but wait to be killed.

#include <unistd.h>

int main()
{
    for (;;)
        ::pause();
}
