#pragma once
// One environment variable set (or unset) for a scope and put back as it
// was when the scope ends, also when an assertion leaves the test early:
// a test that changes the environment never leaks it into the next.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace test_support {

class ScopedEnvironmentVariable {
public:
    // `value` none unsets the variable.
    ScopedEnvironmentVariable(std::string name, std::optional<std::string> value)
        : name_(std::move(name))
    {
        if (const char* before = std::getenv(name_.c_str()))
            before_ = before;
        set(value);
    }
    ~ScopedEnvironmentVariable() { set(before_); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

    // Changes the variable again within the scope.
    void set(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
        if (name_ == "TZ")
            ::tzset(); // the C library reads the zone once, not on each call
    }

private:
    std::string name_;
    std::optional<std::string> before_;
};

} // namespace test_support
