#pragma once
// A value, or why it could not be made: what setup that can fail returns, in
// place of a half-built object or an exception thrown through a run loop.
//
// The error type is a parameter: by default an Error, a plain description a
// person can read, on one line and shown as it stands, and the system's
// errno where one caused it; FileResult (Foundation/File.h) is a Result of
// a FileError. Result<void> is for setup that makes nothing to hand back.
//
// Exceptions stay where an interface throws by design (the Live Activity
// service's requests, the store under it); setup in the platform layer
// answers with a Result.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
    std::string description;
    int code = 0; // errno, or 0 where the system gave none

    bool operator==(const Error&) const = default;
};

template<class T, class E = Error> class Result {
public:
    Result(T value)
        : content_(std::in_place_index<0>, std::move(value))
    {
    }
    Result(E error)
        : content_(std::in_place_index<1>, std::move(error))
    {
    }

    bool hasValue() const { return content_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() & { return std::get<0>(content_); }
    const T& value() const& { return std::get<0>(content_); }
    T&& value() && { return std::get<0>(std::move(content_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const { return std::get<1>(content_); }

private:
    std::variant<T, E> content_;
};

// Setup that makes nothing but can fail: success, or why not.
template<class E> class Result<void, E> {
public:
    Result() = default;
    Result(E error)
        : error_(std::move(error))
    {
    }

    bool hasValue() const { return !error_.has_value(); }
    explicit operator bool() const { return hasValue(); }

    const E& error() const { return *error_; }

private:
    std::optional<E> error_;
};

} // namespace platform
